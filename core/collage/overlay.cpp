// The layers over one layer as a scale and a sum per colour. A normal layer of colour L and alpha a
// turns what lies under it into (1 − a) · out + a · L; a multiply layer of strength k into
// out · (1 − a + a · k · L) + a · (1 − k) · L (colours as fractions); stacked, these compose into one
// scale and one sum per pixel and colour.
#include "collage/overlay.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/parallel.hpp"

namespace korvane::collage {

namespace {

struct Placed {
    SharedImage picture;
    int64_t x = 0, y = 0;
    bool multiply = false;
    double k = 1.0;
};

}  // namespace

Overlay layers_overlay(uint32_t width, uint32_t height, const BgGeometry& g, const std::string& fit,
                       const std::vector<PuzzleLayer>& layers) {
    std::vector<const PuzzleLayer*> order;
    for (const PuzzleLayer& layer : layers) {
        if (layer.visible && layer.image) order.push_back(&layer);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const PuzzleLayer* a, const PuzzleLayer* b) { return a->z_index < b->z_index; });
    std::vector<Placed> placed;
    if (g.sx > 0 && g.sy > 0) {
        for (const PuzzleLayer* layer : order) {
            Placed p;
            p.picture = built_layer(*layer, g, fit);
            const auto at = layer_origin(*layer, g);
            if (p.picture->width == 0 || p.picture->height == 0 || !at) continue;
            std::tie(p.x, p.y) = *at;
            p.multiply = layer->multiplies();
            p.k = std::clamp(layer->blend_strength, 0.0, 1.0);
            placed.push_back(std::move(p));
        }
    }
    Overlay o{ImageBuf::make(width, height, 4), ImageBuf::make(width, height, 4)};
    base::parallel_rows(height, [&](uint32_t y) {
        uint8_t* s = o.scale.row(y);
        uint8_t* d = o.add.row(y);
        for (uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
            double scale[3] = {1, 1, 1}, add[3] = {0, 0, 0};
            for (const Placed& p : placed) {
                const int64_t u = static_cast<int64_t>(x) - p.x, v = static_cast<int64_t>(y) - p.y;
                if (u < 0 || v < 0 || u >= p.picture->width || v >= p.picture->height) continue;
                const uint8_t* q = p.picture->row(static_cast<uint32_t>(v)) + u * 4;
                const double a = q[3] / 255.0;
                for (int c = 0; c < 3; ++c) {
                    const double l = q[c] / 255.0;
                    const double by = p.multiply ? 1 - a + a * p.k * l : 1 - a;
                    const double plus = p.multiply ? a * (1 - p.k) * l : a * l;
                    scale[c] *= by;
                    add[c] = add[c] * by + plus;
                }
            }
            for (int c = 0; c < 3; ++c) {
                s[c] = static_cast<uint8_t>(std::lround(std::clamp(scale[c], 0.0, 1.0) * 255));
                d[c] = static_cast<uint8_t>(std::lround(std::clamp(add[c], 0.0, 1.0) * 255));
            }
            s[3] = d[3] = 255;
        }
    });
    return o;
}

}  // namespace korvane::collage
