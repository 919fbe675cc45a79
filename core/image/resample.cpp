// Separable resampling: per-axis weight tables from the filter kernel, a vertical float pass and a
// horizontal pass that rounds to bytes.
#include "image/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "base/parallel.hpp"

namespace korvane::image {

using namespace korvane::base;

namespace {

float sinc(float t) {
    if (t == 0.0f) return 1.0f;
    const float a = t * std::numbers::pi_v<float>;
    return std::sin(a) / a;
}

float kernel(ResizeFilter f, float x) {
    const float ax = std::fabs(x);
    switch (f) {
        case ResizeFilter::Nearest:
            return ax <= 0.5f ? 1.0f : 0.0f;
        case ResizeFilter::Triangle:
            return ax < 1.0f ? 1.0f - ax : 0.0f;
        case ResizeFilter::CatmullRom: {
            // Mitchell-Netravali cubic with B = 0, C = 0.5.
            constexpr float b = 0.0f, c = 0.5f;
            if (ax < 1.0f) {
                return ((12 - 9 * b - 6 * c) * ax * ax * ax + (-18 + 12 * b + 6 * c) * ax * ax +
                        (6 - 2 * b)) /
                       6;
            }
            if (ax < 2.0f) {
                return ((-b - 6 * c) * ax * ax * ax + (6 * b + 30 * c) * ax * ax + (-12 * b - 48 * c) * ax +
                        (8 * b + 24 * c)) /
                       6;
            }
            return 0.0f;
        }
        case ResizeFilter::Lanczos3:
            return ax < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
    }
    return 0.0f;
}

float support(ResizeFilter f) {
    switch (f) {
        case ResizeFilter::Nearest:
            return 0.0f;
        case ResizeFilter::Triangle:
            return 1.0f;
        case ResizeFilter::CatmullRom:
            return 2.0f;
        case ResizeFilter::Lanczos3:
            return 3.0f;
    }
    return 1.0f;
}

// For each output position: the first contributing source index and the normalised weights.
struct Taps {
    std::vector<uint32_t> start;
    std::vector<uint32_t> offset;  // into weights, size out + 1
    std::vector<float> weights;
};

// The taps of the outputs first ≤ o < last of a resize from `in` to `out` positions, indexed from `first`.
Taps make_taps(uint32_t in, uint32_t out, ResizeFilter f, uint32_t first, uint32_t last) {
    Taps t;
    t.start.resize(last - first);
    t.offset.resize(static_cast<size_t>(last - first) + 1);
    const float ratio = static_cast<float>(in) / static_cast<float>(out);
    const float sratio = ratio < 1.0f ? 1.0f : ratio;
    const float src_support = support(f) * sratio;
    for (uint32_t o = first; o < last; ++o) {
        float center = (static_cast<float>(o) + 0.5f) * ratio;
        int64_t left = static_cast<int64_t>(std::floor(center - src_support));
        left = std::clamp<int64_t>(left, 0, static_cast<int64_t>(in) - 1);
        int64_t right = static_cast<int64_t>(std::ceil(center + src_support));
        right = std::clamp<int64_t>(right, left + 1, static_cast<int64_t>(in));
        center -= 0.5f;
        const uint32_t i = o - first;
        t.start[i] = static_cast<uint32_t>(left);
        t.offset[i] = static_cast<uint32_t>(t.weights.size());
        float sum = 0.0f;
        const size_t begin = t.weights.size();
        for (int64_t k = left; k < right; ++k) {
            const float w = kernel(f, (static_cast<float>(k) - center) / sratio);
            t.weights.push_back(w);
            sum += w;
        }
        if (sum != 0.0f) {
            for (size_t k = begin; k < t.weights.size(); ++k) t.weights[k] /= sum;
        }
        // Taps of weight zero at either end only add zeros: they can change no sum but a zero's sign,
        // and every zero rounds to the byte 0, so they are dropped (an upscale by the triangle filter
        // keeps two of its three taps).
        size_t lead = begin;
        while (lead < t.weights.size() && t.weights[lead] == 0.0f) ++lead;
        while (t.weights.size() > lead && t.weights.back() == 0.0f) t.weights.pop_back();
        t.start[i] += static_cast<uint32_t>(lead - begin);
        t.weights.erase(t.weights.begin() + static_cast<ptrdiff_t>(begin),
                        t.weights.begin() + static_cast<ptrdiff_t>(lead));
    }
    t.offset[last - first] = static_cast<uint32_t>(t.weights.size());
    return t;
}

Taps make_taps(uint32_t in, uint32_t out, ResizeFilter f) {
    return make_taps(in, out, f, 0, out);
}

// The source positions [first, end) the taps read.
std::pair<uint32_t, uint32_t> tap_span(const Taps& t) {
    uint32_t first = UINT32_MAX, end = 0;
    for (size_t i = 0; i < t.start.size(); ++i) {
        const uint32_t n = t.offset[i + 1] - t.offset[i];
        first = std::min(first, t.start[i]);
        end = std::max(end, t.start[i] + std::max(n, 1u));
    }
    return {first == UINT32_MAX ? 0 : first, end};
}

uint8_t to_byte(float v) {
    v = std::clamp(v, 0.0f, 255.0f);
    // Halves away from zero, as std::round, without a library call per byte: the fraction of a
    // non-negative float is exact.
    const auto whole = static_cast<uint32_t>(v);
    return static_cast<uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1u : 0u));
}

// One output row of the horizontal pass. The channel count is a template argument so the per-channel
// loops unroll; every channel still sums its taps in the same order.
template <uint32_t Ch>
void horizontal_row(const float* src, uint8_t* dst, uint32_t width, const Taps& ht) {
    const uint32_t* const start = ht.start.data();
    const uint32_t* const offset = ht.offset.data();
    const float* const weights = ht.weights.data();
    for (uint32_t x = 0; x < width; ++x) {
        float acc[Ch] = {};
        const float* p = src + static_cast<size_t>(start[x]) * Ch;
        for (uint32_t k = offset[x]; k < offset[x + 1]; ++k, p += Ch) {
            const float w = weights[k];
            for (uint32_t c = 0; c < Ch; ++c) acc[c] += p[c] * w;
        }
        for (uint32_t c = 0; c < Ch; ++c) dst[static_cast<size_t>(x) * Ch + c] = to_byte(acc[c]);
    }
}

// The output rows of `out`, one per vertical tap set in `vt`, and its columns, one per horizontal tap set
// in `ht`; the horizontal taps count from the source column `col0`, and `part` holds the source from
// (part_x, part_y) on. Each output row is filtered down its columns into a row of floats of its own
// worker, then along that row to bytes: no intermediate image, and the sums keep their order (taps in
// turn, from zero), whatever part of the result is made.
void resize_rows(const ImageBuf& part, int64_t part_x, int64_t part_y, const Taps& vt, const Taps& ht,
                 int64_t col0, uint32_t cols, ImageBuf& out) {
    const uint32_t ch = part.channels;
    const size_t mid_row = static_cast<size_t>(cols) * ch;
    const size_t skip = static_cast<size_t>(col0 - part_x) * ch;
    parallel_rows(out.height, [&](uint32_t y) {
        thread_local std::vector<float> mid;
        if (mid.size() < mid_row) mid.resize(mid_row);
        float* dst = mid.data();
        const int64_t s0 = static_cast<int64_t>(vt.start[y]) - part_y;
        // Blocks of columns keep the partial sums in the first-level cache across the taps.
        constexpr size_t kBlock = 2048;
        for (size_t b0 = 0; b0 < mid_row; b0 += kBlock) {
            const size_t b1 = std::min(mid_row, b0 + kBlock);
            float* __restrict d = dst;
            for (size_t i = b0; i < b1; ++i) d[i] = 0.0f;
            for (uint32_t k = vt.offset[y]; k < vt.offset[y + 1]; ++k) {
                const float w = vt.weights[k];
                const uint8_t* __restrict src =
                    part.row(static_cast<uint32_t>(s0 + (k - vt.offset[y]))) + skip;
                for (size_t i = b0; i < b1; ++i) d[i] += static_cast<float>(src[i]) * w;
            }
        }
        uint8_t* row = out.row(y);
        switch (ch) {
            case 1:
                horizontal_row<1>(dst, row, out.width, ht);
                break;
            case 2:
                horizontal_row<2>(dst, row, out.width, ht);
                break;
            case 3:
                horizontal_row<3>(dst, row, out.width, ht);
                break;
            default:
                horizontal_row<4>(dst, row, out.width, ht);
                break;
        }
    });
}

}  // namespace

ImageBuf resize(const ImageBuf& image, uint32_t width, uint32_t height, ResizeFilter filter) {
    width = std::max<uint32_t>(width, 1);
    height = std::max<uint32_t>(height, 1);
    if (image.width == 0 || image.height == 0) return ImageBuf::make(width, height, image.channels);
    if (image.width == width && image.height == height) return image;
    const Taps vt = make_taps(image.height, height, filter);
    const Taps ht = make_taps(image.width, width, filter);
    ImageBuf out = ImageBuf::make(width, height, image.channels);
    resize_rows(image, 0, 0, vt, ht, 0, image.width, out);
    return out;
}

PixelRect resize_source_rect(uint32_t src_width, uint32_t src_height, uint32_t width, uint32_t height,
                             PixelRect out, ResizeFilter filter) {
    if (out.empty() || src_width == 0 || src_height == 0) return {};
    if (src_width == width && src_height == height) return out;
    const auto [x0, x1] = tap_span(
        make_taps(src_width, width, filter, static_cast<uint32_t>(out.x0), static_cast<uint32_t>(out.x1)));
    const auto [y0, y1] = tap_span(
        make_taps(src_height, height, filter, static_cast<uint32_t>(out.y0), static_cast<uint32_t>(out.y1)));
    return {x0, y0, x1, y1};
}

ImageBuf resize_part(const PicturePart& source, uint32_t width, uint32_t height, PixelRect out,
                     ResizeFilter filter) {
    const ImageBuf& part = source.picture;
    ImageBuf result =
        ImageBuf::make(static_cast<uint32_t>(std::max<int64_t>(out.width(), 0)),
                       static_cast<uint32_t>(std::max<int64_t>(out.height(), 0)), part.channels);
    if (out.empty() || source.full_width == 0 || source.full_height == 0) return result;
    if (source.full_width == width && source.full_height == height) {
        // An unchanged size is a copy.
        const size_t n = static_cast<size_t>(out.width()) * part.channels;
        for (uint32_t y = 0; y < result.height; ++y) {
            const uint8_t* from = part.row(static_cast<uint32_t>(out.y0 + y - source.y)) +
                                  static_cast<size_t>(out.x0 - source.x) * part.channels;
            std::copy(from, from + n, result.row(y));
        }
        return result;
    }
    const Taps vt = make_taps(source.full_height, height, filter, static_cast<uint32_t>(out.y0),
                              static_cast<uint32_t>(out.y1));
    Taps ht = make_taps(source.full_width, width, filter, static_cast<uint32_t>(out.x0),
                        static_cast<uint32_t>(out.x1));
    const auto [c0, c1] = tap_span(ht);
    for (uint32_t& start : ht.start) start -= c0;
    resize_rows(part, source.x, source.y, vt, ht, c0, c1 - c0, result);
    return result;
}

}  // namespace korvane::image
