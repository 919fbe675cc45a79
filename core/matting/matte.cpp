// From a model's saliency map to a cut-out. Everything here runs on the calling thread: the engine keeps
// the main thread's work to itself and leaves the cores to the inference library.
#include "matting/matte.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/parallel.hpp"
#include "image/resample.hpp"

namespace korvane::matting {

using image::ImageBuf;

namespace {

// The longest side of the grid the clean-up works on.
constexpr float kWorkingSide = 1024.0f;
constexpr float kForeground = 0.5f;
constexpr float kHoleFloor = 0.65f;

// One output position of the corner-aligned bilinear rule: the two source indices and the fraction.
struct Tap {
    uint32_t i0;
    uint32_t i1;
    float f;
};

Tap axis_tap(uint32_t src, uint32_t dst, uint32_t k) {
    float s = 0.0f;
    if (src >= 2 && dst != 1)
        s = static_cast<float>(src - 1) * static_cast<float>(k) / static_cast<float>(dst - 1);
    const float fl = std::floor(s);
    const auto base = static_cast<int64_t>(fl);
    const int64_t last = static_cast<int64_t>(src) - 1;
    return {static_cast<uint32_t>(std::clamp<int64_t>(base, 0, last)),
            static_cast<uint32_t>(std::clamp<int64_t>(base + 1, 0, last)), s - fl};
}

std::vector<Tap> axis_taps(uint32_t src, uint32_t dst) {
    std::vector<Tap> taps(dst);
    for (uint32_t k = 0; k < dst; ++k) taps[k] = axis_tap(src, dst, k);
    return taps;
}

// One source row interpolated at every output column: (1 − fx)·v[x0] + fx·v[x1].
void interpolate_row(const float* src, const std::vector<Tap>& cols, float* out) {
    for (size_t i = 0; i < cols.size(); ++i) {
        const Tap& c = cols[i];
        out[i] = (1.0f - c.f) * src[c.i0] + c.f * src[c.i1];
    }
}

// round(clamp(a, 0, 1) · 255) with halves away from zero; NaN gives 0. Without branches, so that a row
// of them compiles to vector code; the half is added in double precision, where it is exact.
inline uint8_t alpha_byte(float a) {
    a = a > 0.0f ? a : 0.0f;
    a = a < 1.0f ? a : 1.0f;
    return static_cast<uint8_t>(static_cast<int32_t>(static_cast<double>(a * 255.0f) + 0.5));
}

// round(x / 255) for x of at most 255 · 255. x / 255 never ends in exactly one half, so no rule for halves
// is needed, and x = 255 · v gives v back: what an opaque pixel passes through stays as it was.
inline uint8_t div255(uint32_t x) {
    return static_cast<uint8_t>((x + 127) / 255);
}

// One row of an RGBA picture over white, into RGB.
void over_white_row(const uint8_t* rgba, uint32_t width, uint8_t* rgb) {
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t a = rgba[4 * i + 3];
        const uint32_t white = 255 * (255 - a);
        rgb[3 * i] = div255(rgba[4 * i] * a + white);
        rgb[3 * i + 1] = div255(rgba[4 * i + 1] * a + white);
        rgb[3 * i + 2] = div255(rgba[4 * i + 2] * a + white);
    }
}

// One row of the cut-out from the picture's row and the matte's bytes. The colours stay the picture's
// own, also where it is partly transparent: over a dark backdrop its edge shows as in the picture, not
// paled by the white the model was shown.
void cutout_row(const uint8_t* rgba, const uint8_t* matte, uint32_t width, uint8_t* out) {
    for (uint32_t i = 0; i < width; ++i) {
        out[4 * i] = rgba[4 * i];
        out[4 * i + 1] = rgba[4 * i + 1];
        out[4 * i + 2] = rgba[4 * i + 2];
        out[4 * i + 3] = div255(static_cast<uint32_t>(matte[i]) * rgba[4 * i + 3]);
    }
}

// Fills the 4-connected region of `start` whose pixels satisfy `inside`, marking each in `mark` with
// `value`; `visit(index)` sees every pixel once. An explicit stack: a map of a million pixels cannot
// exhaust the call stack.
template <typename Inside, typename Visit>
void flood(uint32_t start, uint32_t width, uint32_t height, std::vector<uint8_t>& mark, uint8_t value,
           std::vector<uint32_t>& stack, Inside&& inside, Visit&& visit) {
    stack.clear();
    stack.push_back(start);
    mark[start] = value;
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        visit(i);
        const uint32_t x = i % width, y = i / width;
        auto push = [&](uint32_t j) {
            if (mark[j] != value && inside(j)) {
                mark[j] = value;
                stack.push_back(j);
            }
        };
        if (x > 0) push(i - 1);
        if (x + 1 < width) push(i + 1);
        if (y > 0) push(i - width);
        if (y + 1 < height) push(i + width);
    }
}

}  // namespace

ModelProfile model_profile(std::string_view model_name) {
    if (model_name.find("isnet") != std::string_view::npos) {
        return {1024, {0.485f, 0.456f, 0.406f}, {1.0f, 1.0f, 1.0f}};
    }
    return {320, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}};
}

ImageBuf over_white(const ImageBuf& rgba) {
    ImageBuf rgb = ImageBuf::for_overwrite(rgba.width, rgba.height, 3);
    for (uint32_t y = 0; y < rgba.height; ++y) over_white_row(rgba.row(y), rgba.width, rgb.row(y));
    return rgb;
}

std::vector<float> input_tensor(const ImageBuf& rgb, const ModelProfile& profile) {
    const uint32_t t = profile.side;
    // The resampler would spread its rows over the worker pool; they stay on this thread.
    const ImageBuf small =
        base::on_calling_thread([&] { return image::resize(rgb, t, t, image::ResizeFilter::CatmullRom); });
    const size_t plane = static_cast<size_t>(t) * t;
    std::vector<float> tensor(plane * 3);
    for (size_t p = 0; p < plane; ++p) {
        for (size_t c = 0; c < 3; ++c) {
            float x = static_cast<float>(small.data[p * 3 + c]) / 255.0f;
            x = x + (-profile.mean[c]);
            x = x / profile.std[c];
            tensor[c * plane + p] = x;
        }
    }
    return tensor;
}

void normalise(std::span<float> map) {
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (float v : map) {
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (!(lo < hi)) {
        std::fill(map.begin(), map.end(), 0.0f);
        return;
    }
    const float range = hi - lo;
    for (float& v : map) v = (v - lo) / range;
}

std::vector<float> upsample(std::span<const float> values, uint32_t src_w, uint32_t src_h, uint32_t dst_w,
                            uint32_t dst_h) {
    if (dst_w == 0 || dst_h == 0) return {};
    if (src_w == dst_w && src_h == dst_h) return {values.begin(), values.end()};
    const std::vector<Tap> cols = axis_taps(src_w, dst_w);
    std::vector<float> out(static_cast<size_t>(dst_w) * dst_h);
    std::vector<float> top(dst_w), bottom(dst_w);
    for (uint32_t j = 0; j < dst_h; ++j) {
        const Tap row = axis_tap(src_h, dst_h, j);
        interpolate_row(values.data() + static_cast<size_t>(row.i0) * src_w, cols, top.data());
        interpolate_row(values.data() + static_cast<size_t>(row.i1) * src_w, cols, bottom.data());
        float* dst = out.data() + static_cast<size_t>(j) * dst_w;
        for (uint32_t i = 0; i < dst_w; ++i) dst[i] = (1.0f - row.f) * top[i] + row.f * bottom[i];
    }
    return out;
}

Cleanup connected_cleanup(std::span<const float> map, uint32_t width, uint32_t height) {
    Cleanup out;
    const float s = std::min(kWorkingSide / static_cast<float>(std::max(width, height)), 1.0f);
    out.width = std::max<uint32_t>(static_cast<uint32_t>(std::round(s * static_cast<float>(width))), 1);
    out.height = std::max<uint32_t>(static_cast<uint32_t>(std::round(s * static_cast<float>(height))), 1);
    const uint32_t w = out.width, h = out.height;
    const size_t n = static_cast<size_t>(w) * h;
    const std::vector<float> grid = upsample(map, width, height, w, h);
    std::vector<uint8_t> fg(n);
    for (size_t i = 0; i < n; ++i) fg[i] = grid[i] > kForeground ? 1 : 0;
    out.keep.assign(n, 0);
    out.holes.assign(n, 0);

    // Foreground components in raster order: a seed and a size each.
    struct Component {
        uint32_t seed;
        uint32_t size;
    };
    std::vector<Component> components;
    std::vector<uint8_t> seen(n, 0);
    std::vector<uint32_t> stack;
    auto is_fg = [&](uint32_t j) { return fg[j] != 0; };
    for (uint32_t i = 0; i < n; ++i) {
        if (fg[i] == 0 || seen[i] != 0) continue;
        uint32_t size = 0;
        flood(i, w, h, seen, 1, stack, is_fg, [&](uint32_t) { ++size; });
        components.push_back({i, size});
    }
    if (components.empty()) return out;
    uint32_t largest = 0;
    for (const auto& c : components) largest = std::max(largest, c.size);
    const uint32_t keep_min =
        std::max<uint32_t>(static_cast<uint32_t>(static_cast<float>(largest) * 0.05f), 1);
    const uint32_t hole_max =
        std::max<uint32_t>(static_cast<uint32_t>(static_cast<float>(largest) * 0.03f), 4);
    for (const auto& c : components) {
        if (c.size >= keep_min) flood(c.seed, w, h, out.keep, 1, stack, is_fg, [](uint32_t) {});
    }

    // Background regions: small ones touching no border are holes, whatever surrounds them.
    std::vector<uint32_t> region;
    auto is_bg = [&](uint32_t j) { return fg[j] == 0; };
    for (uint32_t i = 0; i < n; ++i) {
        if (fg[i] != 0 || seen[i] != 0) continue;
        region.clear();
        bool border = false;
        flood(i, w, h, seen, 1, stack, is_bg, [&](uint32_t j) {
            region.push_back(j);
            const uint32_t x = j % w, y = j / w;
            if (x == 0 || y == 0 || x + 1 == w || y + 1 == h) border = true;
        });
        if (region.size() < hole_max && !border) {
            for (uint32_t j : region) out.holes[j] = 1;
        }
    }
    for (size_t i = 0; i < n; ++i) out.keep[i] |= out.holes[i];
    return out;
}

ImageBuf cutout_from_map(std::span<const float> normalised, uint32_t side, const ImageBuf& picture) {
    const Cleanup clean = connected_cleanup(normalised, side, side);
    const uint32_t ww = clean.width, wh = clean.height;
    std::vector<float> refined = upsample(normalised, side, side, ww, wh);
    for (size_t i = 0; i < refined.size(); ++i) {
        if (clean.keep[i] == 0) {
            refined[i] = 0.0f;
        } else if (clean.holes[i] != 0 && refined[i] < kHoleFloor) {
            refined[i] = kHoleFloor;
        }
    }

    // The last resampling feeds the RGBA pass a row at a time: no full-size float map. Consecutive output
    // rows mostly share their two source rows, so each interpolated source row is kept while needed.
    const uint32_t W = picture.width, H = picture.height;
    ImageBuf out = ImageBuf::make(W, H, 4);
    const bool same = ww == W && wh == H;
    const std::vector<Tap> cols = same ? std::vector<Tap>{} : axis_taps(ww, W);
    std::vector<float> top(W), bottom(W), line(W);
    std::vector<uint8_t> alpha(W);
    int64_t top_row = -1, bottom_row = -1;
    for (uint32_t j = 0; j < H; ++j) {
        const float* alpha_row = nullptr;
        if (same) {
            alpha_row = refined.data() + static_cast<size_t>(j) * ww;
        } else {
            const Tap row = axis_tap(wh, H, j);
            if (top_row != row.i0) {
                if (bottom_row == row.i0) {
                    std::swap(top, bottom);
                    std::swap(top_row, bottom_row);
                } else {
                    interpolate_row(refined.data() + static_cast<size_t>(row.i0) * ww, cols, top.data());
                    top_row = row.i0;
                }
            }
            if (bottom_row != row.i1) {
                interpolate_row(refined.data() + static_cast<size_t>(row.i1) * ww, cols, bottom.data());
                bottom_row = row.i1;
            }
            for (uint32_t i = 0; i < W; ++i) line[i] = (1.0f - row.f) * top[i] + row.f * bottom[i];
            alpha_row = line.data();
        }
        for (uint32_t i = 0; i < W; ++i) alpha[i] = alpha_byte(alpha_row[i]);
        cutout_row(picture.row(j), alpha.data(), W, out.row(j));
    }
    return out;
}

}  // namespace korvane::matting
