// The layers over one layer as a scale and a sum per colour. A normal layer of colour L and alpha a
// turns what lies under it into (1 − a) · out + a · L; a multiply layer of strength k into
// out · (1 − a + a · k · L) + a · (1 − k) · L (colours as fractions); stacked, these compose into one
// scale and one sum per pixel and colour.
#include "collage/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/parallel.hpp"
#include "collage/visible.hpp"

namespace korvane::collage {

namespace {

struct Placed {
    SharedImage picture;
    int64_t x = 0, y = 0;
    bool multiply = false;
    float k = 1.0f;
};

// One layer's span of one row over the row's running scale and sum (three floats a pixel each).
void stack_span(float* scale, float* add, const uint8_t* layer, uint32_t count, const Placed& p) {
    for (uint32_t i = 0; i < count; ++i, layer += 4, scale += 3, add += 3) {
        if (layer[3] == 0) continue;
        const float a = layer[3] / 255.0f;
        for (int c = 0; c < 3; ++c) {
            const float l = layer[c] / 255.0f;
            const float by = p.multiply ? 1 - a + a * p.k * l : 1 - a;
            const float plus = p.multiply ? a * (1 - p.k) * l : a * l;
            scale[c] *= by;
            add[c] = add[c] * by + plus;
        }
    }
}

uint8_t to_byte(float v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

}  // namespace

Overlay layers_overlay(uint32_t width, uint32_t height, const BgGeometry& g, const std::string& fit,
                       const std::vector<PuzzleLayer>& layers) {
    const std::vector<LayerPlan> plans = plan_layers(layers, picture_sizes(layers), g, width, height);
    std::vector<size_t> order;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (plans[i].drawn) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return layers[a].z_index < layers[b].z_index; });
    std::vector<Placed> placed;
    if (g.sx > 0 && g.sy > 0) {
        for (const size_t index : order) {
            const PuzzleLayer* layer = &layers[index];
            Placed p;
            const PlacedPicture at = place_layer(*layer, plans[index], g, fit);
            p.picture = at.picture;
            if (p.picture->width == 0 || p.picture->height == 0) continue;
            p.x = at.x, p.y = at.y;
            p.multiply = layer->multiplies();
            p.k = static_cast<float>(std::clamp(layer->blend_strength, 0.0, 1.0));
            placed.push_back(std::move(p));
        }
    }
    Overlay o{ImageBuf::make(width, height, 4), ImageBuf::make(width, height, 4)};
    base::parallel_rows(height, [&](uint32_t y) {
        uint8_t* s = o.scale.row(y);
        uint8_t* d = o.add.row(y);
        const bool covered = std::any_of(placed.begin(), placed.end(), [&](const Placed& p) {
            const int64_t v = static_cast<int64_t>(y) - p.y;
            return v >= 0 && v < p.picture->height && p.x < static_cast<int64_t>(width) &&
                   p.x + p.picture->width > 0;
        });
        if (!covered) {
            std::fill(s, s + size_t{width} * 4, 255);
            for (uint32_t x = 0; x < width; ++x) d[size_t{x} * 4 + 3] = 255;
            return;
        }
        // Kept per worker: a row's running scale and sum.
        thread_local std::vector<float> scale, add;
        scale.assign(size_t{width} * 3, 1.0f);
        add.assign(size_t{width} * 3, 0.0f);
        for (const Placed& p : placed) {
            const int64_t v = static_cast<int64_t>(y) - p.y;
            if (v < 0 || v >= p.picture->height) continue;
            const int64_t c0 = std::max<int64_t>(p.x, 0);
            const int64_t c1 = std::min<int64_t>(width, p.x + p.picture->width);
            if (c0 >= c1) continue;
            stack_span(scale.data() + c0 * 3, add.data() + c0 * 3,
                       p.picture->row(static_cast<uint32_t>(v)) + (c0 - p.x) * 4,
                       static_cast<uint32_t>(c1 - c0), p);
        }
        for (uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
            for (int c = 0; c < 3; ++c) {
                s[c] = to_byte(scale[x * 3 + c]);
                d[c] = to_byte(add[x * 3 + c]);
            }
            s[3] = d[3] = 255;
        }
    });
    return o;
}

}  // namespace korvane::collage
