// Corner radius, box blur and edge fade: rounding an image's corners, fading its edges (smoothly or with a
// noisy outline), the fractional-radius box blur on one-byte planes and the box radius of a Gaussian.
#include "image/blur.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "base/parallel.hpp"
#include "image/raster.hpp"

namespace korvane::image {

using namespace korvane::base;

namespace {

// Any 1- to 4-channel pixel as RGBA (grey replicated, missing alpha opaque).
void pixel_rgba(const uint8_t* p, uint8_t channels, uint8_t out[4]) {
    if (channels >= 3) {
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        out[3] = channels == 4 ? p[3] : 255;
    } else {
        out[0] = out[1] = out[2] = p[0];
        out[3] = channels == 2 ? p[1] : 255;
    }
}

ImageBuf as_rgba(const ImageBuf& image) {
    if (image.channels == 4) return image;
    ImageBuf out = ImageBuf::for_overwrite(image.width, image.height, 4);
    parallel_rows(image.height, [&](uint32_t y) {
        const uint8_t* s = image.row(y);
        uint8_t* d = out.row(y);
        for (uint32_t x = 0; x < image.width; ++x, s += image.channels, d += 4)
            pixel_rgba(s, image.channels, d);
    });
    return out;
}

}  // namespace

CornerRows::CornerRows(uint32_t width, uint32_t height, int64_t radius) : height_(height) {
    if (radius < 1 || width == 0 || height == 0) return;
    // Only the rows through the corner arcs are partly covered. Their rows are those of a rounded
    // rectangle just tall enough to hold both corners and one row between: the arcs are drawn from their
    // own boxes, which move with the bottom edge row for row. Radii that reach across the image bend the
    // whole outline, and then every row is kept.
    const int64_t d = std::min<int64_t>(radius, int64_t{1} << 40) * 2;
    const int64_t w = width, h = height;
    const int64_t band = d + 1;
    const bool spans = d < w - 2 && d < h - 2 && 2 * band + 1 <= h;
    const int64_t rows = spans ? 2 * band + 1 : h;
    top_ = static_cast<uint32_t>(spans ? band : h);
    shift_ = static_cast<uint32_t>(h - rows);
    mask_ = MaskBuf::zeros(width, static_cast<uint32_t>(rows));
    rounded_rect_fill(mask_.data, width, mask_.height, 0, 0, w - 1, rows - 1, radius, Corners{}, 255);
}

const uint8_t* CornerRows::row(uint32_t y) const {
    if (mask_.data.empty()) return nullptr;
    if (y < top_) return mask_.row(y);
    if (y >= height_ - top_) return mask_.row(y - shift_);
    return nullptr;
}

int64_t corner_radius_px(double corner_radius, uint32_t width, uint32_t height) {
    if (!(corner_radius > 1.0)) return 0;
    const double m = ((corner_radius - 1.0) / 99.0) * (static_cast<double>(std::min(width, height)) / 2.0);
    // Radii beyond half the image all draw the same ellipse; pinning keeps the integer maths in range.
    return static_cast<int64_t>(std::min(m, 4.0e18));
}

void CornerRows::paint_row(uint32_t y, uint8_t* rgba, uint32_t width, Rgb background) const {
    const uint8_t* m = row(y);
    if (m == nullptr) return;
    for (uint32_t x = 0; x < width; ++x, rgba += 4) {
        if (m[x] != 0) continue;
        rgba[0] = background.r;
        rgba[1] = background.g;
        rgba[2] = background.b;
        rgba[3] = 255;
    }
}

ImageBuf apply_corner_radius(const ImageBuf& image, Rgb background, double corner_radius) {
    const int64_t m = corner_radius_px(corner_radius, image.width, image.height);
    if (m < 1) return image;
    const CornerRows corners(image.width, image.height, m);
    ImageBuf out = as_rgba(image);
    parallel_rows(out.height, [&](uint32_t y) { corners.paint_row(y, out.row(y), out.width, background); });
    return out;
}

void apply_corner_radius_into(ImageBuf& image, Rgb background, double corner_radius) {
    const int64_t m = corner_radius_px(corner_radius, image.width, image.height);
    if (m < 1 || image.channels != 4) return;
    const CornerRows corners(image.width, image.height, m);
    parallel_rows(image.height,
                  [&](uint32_t y) { corners.paint_row(y, image.row(y), image.width, background); });
}

ImageBuf apply_corner_radius_alpha(const ImageBuf& image, double corner_radius) {
    const int64_t m = corner_radius_px(corner_radius, image.width, image.height);
    if (m < 1) return image;
    const CornerRows corners(image.width, image.height, m);
    ImageBuf out = as_rgba(image);
    parallel_rows(out.height, [&](uint32_t y) {
        const uint8_t* mask = corners.row(y);
        if (mask == nullptr) return;
        uint8_t* p = out.row(y);
        for (uint32_t x = 0; x < out.width; ++x) p[x * 4 + 3] = std::min(p[x * 4 + 3], mask[x]);
    });
    return out;
}

void edge_fade_alpha_row(uint32_t width, uint32_t height, double radius, uint32_t y, float* row) {
    std::fill_n(row, width, 1.0f);
    if (width == 0 || height == 0 || !(radius > 0)) return;
    const double dy = std::min<double>(y, static_cast<double>(height) - 1 - y);
    for (uint32_t x = 0; x < width; ++x) {
        const double d = std::min(std::min<double>(x, static_cast<double>(width) - 1 - x), dy);
        if (d < radius) {
            const double t = std::clamp(d / radius, 0.0, 1.0);
            row[x] = static_cast<float>((t * t) * (3.0 - (t + t)));
        }
    }
}

void fade_alpha_row(uint8_t* rgba, uint32_t width, uint32_t height, double radius, uint32_t y) {
    thread_local std::vector<float> fade;
    fade.resize(width);
    edge_fade_alpha_row(width, height, radius, y, fade.data());
    for (uint32_t x = 0; x < width; ++x, rgba += 4) {
        const float a = static_cast<float>(rgba[3]);
        rgba[3] = static_cast<uint8_t>(std::min(std::round(fade[x] * a), 255.0f));
    }
}

std::vector<float> edge_fade_alpha(uint32_t width, uint32_t height, double radius) {
    std::vector<float> field(static_cast<size_t>(width) * height, 1.0f);
    if (width == 0 || height == 0 || !(radius > 0)) return field;
    parallel_rows(height, [&](uint32_t y) {
        edge_fade_alpha_row(width, height, radius, y, field.data() + static_cast<size_t>(y) * width);
    });
    return field;
}

namespace {

// The fixed-point constants of one pass of fractional radius: the integer reach, the weight of a
// whole pixel and the weight of each of the two partly covered pixels just outside the reach.
struct BoxPass {
    int32_t ri;
    uint32_t ww;
    uint32_t fw;
};

BoxPass box_pass(float radius) {
    const float rt = std::trunc(radius);
    const int32_t ri = rt >= 2147483647.0f ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(rt);
    const float wf = 16777216.0f / ((radius + radius) + 1.0f);
    const uint32_t ww = static_cast<uint32_t>(static_cast<int64_t>(wf));
    const uint32_t fw = (ww * static_cast<uint32_t>(-2 * static_cast<int64_t>(ri) - 1) + 16777216u) >> 1;
    return {ri, ww, fw};
}

inline uint8_t box_value(uint32_t sum, uint32_t outer, const BoxPass& b) {
    return static_cast<uint8_t>((sum * b.ww + outer * b.fw + 8388608u) >> 24);
}

// One pass along a row of n pixels, read from p and written to out (a different buffer).
void box_row(const uint8_t* p, uint8_t* out, uint32_t n, const BoxPass& b) {
    const int64_t ri = b.ri;
    const int64_t last = static_cast<int64_t>(n) - 1;
    auto at = [last](int64_t i) { return std::clamp<int64_t>(i, 0, last); };
    // Window sum at x = 0: the first pixel repeats ri + 1 times, then the row (its end repeated).
    const int64_t inside = std::min<int64_t>(ri, last);
    uint64_t s0 = (static_cast<uint64_t>(ri) + 1) * p[0];
    for (int64_t k = 1; k <= inside; ++k) s0 += p[k];
    s0 += static_cast<uint64_t>(ri - inside) * p[last];
    uint32_t sum = static_cast<uint32_t>(s0);
    // Edges read through the clamp; the interior, where the window and its two outer pixels lie
    // inside the row, reads directly.
    const int64_t inner_from = std::min<int64_t>(ri + 1, last + 1);
    const int64_t inner_to = std::max<int64_t>(last - ri - 1, inner_from);
    auto edge_pixel = [&](int64_t x) {
        if (x > 0) sum += static_cast<uint32_t>(p[at(x + ri)]) - p[at(x - ri - 1)];
        const uint32_t outer = static_cast<uint32_t>(p[at(x - ri - 1)]) + p[at(x + ri + 1)];
        out[x] = box_value(sum, outer, b);
    };
    int64_t x = 0;
    for (; x < inner_from; ++x) edge_pixel(x);
    {
        // The running sum in a register of its own: the edge lambda holds it by reference.
        uint32_t s = sum;
        const uint8_t* __restrict in = p;
        uint8_t* __restrict o = out;
        const BoxPass k = b;
        for (; x < inner_to; ++x) {
            s += static_cast<uint32_t>(in[x + ri]) - in[x - ri - 1];
            const uint32_t outer = static_cast<uint32_t>(in[x - ri - 1]) + in[x + ri + 1];
            o[x] = box_value(s, outer, k);
        }
        sum = s;
    }
    for (; x <= last; ++x) edge_pixel(x);
}

// One pass down the columns x0..x1 of a plane: the same arithmetic as a row pass on each column, done
// for a block of columns at once so that every step reads and writes whole row segments.
void box_columns(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, uint32_t x0, uint32_t x1,
                 const BoxPass& b) {
    const int64_t ri = b.ri;
    const int64_t last = static_cast<int64_t>(height) - 1;
    const uint32_t n = x1 - x0;
    auto row = [&](int64_t y) {
        return src + static_cast<size_t>(std::clamp<int64_t>(y, 0, last)) * width + x0;
    };
    std::vector<uint64_t> s0(n);
    std::vector<uint32_t> sum(n);
    const int64_t inside = std::min<int64_t>(ri, last);
    {
        const uint8_t* first = row(0);
        const uint8_t* end = row(last);
        for (uint32_t i = 0; i < n; ++i)
            s0[i] = (static_cast<uint64_t>(ri) + 1) * first[i] + static_cast<uint64_t>(ri - inside) * end[i];
        for (int64_t k = 1; k <= inside; ++k) {
            const uint8_t* r = row(k);
            for (uint32_t i = 0; i < n; ++i) s0[i] += r[i];
        }
        for (uint32_t i = 0; i < n; ++i) sum[i] = static_cast<uint32_t>(s0[i]);
    }
    uint32_t* __restrict s = sum.data();
    for (int64_t y = 0; y <= last; ++y) {
        const uint8_t* __restrict behind = row(y - ri - 1);
        const uint8_t* __restrict ahead = row(y + ri + 1);
        uint8_t* __restrict out = dst + static_cast<size_t>(y) * width + x0;
        if (y > 0) {
            const uint8_t* __restrict enter = row(y + ri);
            for (uint32_t i = 0; i < n; ++i) s[i] += static_cast<uint32_t>(enter[i]) - behind[i];
        }
        for (uint32_t i = 0; i < n; ++i)
            out[i] = box_value(s[i], static_cast<uint32_t>(behind[i]) + ahead[i], b);
    }
}

// Column blocks wide enough for long vector runs and few enough to share out.
constexpr uint32_t kColumnBlock = 256;

void box_pass_rows(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, const BoxPass& b) {
    base::parallel_rows(height, [&](uint32_t y) {
        const size_t at = static_cast<size_t>(y) * width;
        box_row(src + at, dst + at, width, b);
    });
}

void box_pass_columns(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, const BoxPass& b) {
    const uint64_t blocks = (uint64_t{width} + kColumnBlock - 1) / kColumnBlock;
    base::parallel_rows(static_cast<uint32_t>(blocks), [&](uint32_t k) {
        const uint32_t x0 = static_cast<uint32_t>(k * kColumnBlock);
        box_columns(src, dst, width, height, x0, std::min(width, x0 + kColumnBlock), b);
    });
}

}  // namespace

void box_blur_h8(std::span<uint8_t> plane, uint32_t row_length, uint32_t rows, float radius) {
    // The pass is defined for positive radii; anything else leaves the plane as it is.
    if (row_length == 0 || rows == 0 || !(radius > 0)) return;
    const BoxPass b = box_pass(radius);
    base::parallel_rows(rows, [&](uint32_t y) {
        thread_local std::vector<uint8_t> scratch;
        scratch.resize(row_length);
        uint8_t* p = plane.data() + static_cast<size_t>(y) * row_length;
        box_row(p, scratch.data(), row_length, b);
        std::copy(scratch.begin(), scratch.begin() + row_length, p);
    });
}

void box_blur_h8(std::span<uint8_t> plane, uint32_t row_length, uint32_t rows, float radius,
                 std::vector<uint8_t>& scratch) {
    // The calling thread's version, for the many small blurs of one render: no pool, no allocation
    // once the buffer has grown.
    if (row_length == 0 || rows == 0 || !(radius > 0)) return;
    const BoxPass b = box_pass(radius);
    scratch.resize(row_length);
    for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* p = plane.data() + static_cast<size_t>(y) * row_length;
        box_row(p, scratch.data(), row_length, b);
        std::copy(scratch.begin(), scratch.begin() + row_length, p);
    }
}

namespace {

void transpose_into(std::span<const uint8_t> plane, uint32_t width, uint32_t height, std::span<uint8_t> out) {
    // Tiles keep both the rows read and the rows written in cache.
    constexpr uint32_t kTile = 64;
    for (uint32_t ty = 0; ty < height; ty += kTile) {
        const uint32_t y_end = std::min(height, ty + kTile);
        for (uint32_t tx = 0; tx < width; tx += kTile) {
            const uint32_t x_end = std::min(width, tx + kTile);
            for (uint32_t y = ty; y < y_end; ++y) {
                const uint8_t* in = plane.data() + static_cast<size_t>(y) * width;
                for (uint32_t x = tx; x < x_end; ++x) out[static_cast<size_t>(x) * height + y] = in[x];
            }
        }
    }
}

}  // namespace

std::vector<uint8_t> transpose8(std::span<const uint8_t> plane, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height);
    transpose_into(plane, width, height, out);
    return out;
}

ImageBuf box_blur_8(const ImageBuf& image, uint32_t passes, float radius_x, float radius_y) {
    if (image.channels != 1) std::abort();  // every caller builds a 1-channel plane
    const uint32_t w = image.width, h = image.height;
    // A pass is defined for positive radii; anything else leaves its direction alone.
    const uint64_t across = radius_x > 0 ? passes : 0;
    const uint64_t down = radius_y > 0 ? passes : 0;
    const uint64_t total = across + down;
    if (w == 0 || h == 0 || total == 0 || image.data.size() != uint64_t{w} * h) return image;
    // Passes go back and forth between the result and one scratch plane, arranged so that the last
    // pass writes the result; every pass writes every byte of its target.
    ImageBuf out = ImageBuf::make(w, h, 1);
    const std::unique_ptr<uint8_t[]> scratch(new uint8_t[image.data.size()]);
    const uint8_t* src = image.data.data();
    for (uint64_t i = 0; i < total; ++i) {
        uint8_t* dst = (total - 1 - i) % 2 == 0 ? out.data.data() : scratch.get();
        if (i < across) {
            box_pass_rows(src, dst, w, h, box_pass(radius_x));
        } else {
            box_pass_columns(src, dst, w, h, box_pass(radius_y));
        }
        src = dst;
    }
    return out;
}

float three_pass_box_radius(float sigma) {
    const float t = (sigma * sigma) / 3.0f;
    const float l =
        static_cast<float>(std::floor((std::sqrt(static_cast<double>(t) * 12.0 + 1.0) - 1.0) * 0.5));
    return (((l + l) + 1.0f) * ((l + 1.0f) * l - t * 3.0f)) / ((t - (l + 1.0f) * (l + 1.0f)) * 6.0f) + l;
}

double GaussianStream::next() {
    if (held) {
        held = false;
        return held_value;
    }
    double x1, x2, s;
    do {
        const double u1 = rng.next_f64();
        const double u2 = rng.next_f64();
        x1 = (u1 + u1) - 1.0;
        x2 = (u2 + u2) - 1.0;
        s = x1 * x1 + x2 * x2;
    } while (s >= 1.0 || s == 0.0);
    const double f = std::sqrt((std::log(s) * -2.0) / s);
    held_value = x1 * f;
    held = true;
    return x2 * f;
}

std::vector<float> smooth_noise(std::span<const float> field, uint32_t width, uint32_t height,
                                uint32_t sigma) {
    const size_t n = static_cast<size_t>(width) * height;
    if (n == 0 || field.size() < n) return std::vector<float>(field.begin(), field.end());
    const auto [lo_it, hi_it] = std::minmax_element(field.begin(), field.begin() + static_cast<ptrdiff_t>(n));
    const float lo = *lo_it;
    const float range = *hi_it - lo;
    const float den = static_cast<float>(static_cast<double>(range) + 1e-8);
    ImageBuf plane = ImageBuf::make(width, height, 1);
    for (size_t i = 0; i < n; ++i) {
        const float v = ((field[i] - lo) / den) * 255.0f;
        plane.data[i] = static_cast<uint8_t>(std::min(255.0f, std::trunc(v)));
    }
    const float r = three_pass_box_radius(static_cast<float>(sigma));
    const ImageBuf blurred = box_blur_8(plane, 3, r, r);
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = lo + range * (static_cast<float>(blurred.data[i]) / 255.0f);
    return out;
}

MaskBuf edge_fade_mask(uint32_t width, uint32_t height, uint32_t seed, double radius) {
    const size_t n = static_cast<size_t>(width) * height;
    base::Mt19937 rng = base::Mt19937::init_genrand(seed);
    GaussianStream gauss{rng};
    const double amp = std::min(radius * 0.3, 15.0);
    std::vector<float> nx(n), ny(n);
    for (size_t i = 0; i < n; ++i) nx[i] = static_cast<float>(amp * gauss.next());
    for (size_t i = 0; i < n; ++i) ny[i] = static_cast<float>(amp * gauss.next());

    const double kf = std::max(std::floor(radius / 10.0), 1.0);
    const auto k = static_cast<uint32_t>(std::min(kf, 4294967295.0));
    if (k >= 2) {
        nx = smooth_noise(nx, width, height, k);
        ny = smooth_noise(ny, width, height, k);
    }

    ImageBuf mask = ImageBuf::make(width, height, 1);
    const float rf = static_cast<float>(radius);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            const float dx = std::min(std::max(static_cast<float>(x) + nx[i], 0.0f),
                                      std::max(static_cast<float>(width - 1 - x) - nx[i], 0.0f));
            const float dy = std::min(std::max(static_cast<float>(y) + ny[i], 0.0f),
                                      std::max(static_cast<float>(height - 1 - y) - ny[i], 0.0f));
            const float d = std::min(dx, dy);
            if (d >= rf) {
                mask.data[i] = 255;
            } else {
                const double t = std::clamp(static_cast<double>(d) / radius, 0.0, 1.0);
                const float v = static_cast<float>(((t * t) * (3.0 - (t + t))) * 255.0);
                mask.data[i] = static_cast<uint8_t>(std::min(255.0f, std::trunc(v)));
            }
        }
    }

    if (radius > 2) {
        double b;
        if (radius <= 20) {
            b = std::max(std::floor(radius / 5.0), 1.0);
        } else if (radius <= 50) {
            b = std::max(std::floor(radius / 7.0), 2.0);
        } else {
            b = std::max(std::floor(radius / 10.0), 3.0);
        }
        b = std::min(b, 8.0);
        const float r = three_pass_box_radius(static_cast<float>(b));
        mask = box_blur_8(mask, 3, r, r);
        const double extra = std::floor(radius / 20.0);
        if (radius > 10 && extra >= 1) {
            const float r2 = static_cast<float>(std::min(extra, 3.0));
            mask = box_blur_8(mask, 1, r2, r2);
        }
    }
    return MaskBuf{std::move(mask.data), width, height};
}

ImageBuf apply_edge_fade(const ImageBuf& image, uint32_t seed, double radius) {
    ImageBuf out = as_rgba(image);
    if (!(radius > 0)) return out;
    const MaskBuf m = edge_fade_mask(image.width, image.height, seed, radius);
    parallel_rows(out.height, [&](uint32_t y) {
        uint8_t* p = out.row(y);
        const uint8_t* f = m.row(y);
        for (uint32_t x = 0; x < out.width; ++x) {
            uint8_t& a = p[size_t{x} * 4 + 3];
            const float v = (static_cast<float>(f[x]) / 255.0f) * static_cast<float>(a);
            a = static_cast<uint8_t>(std::min(255.0f, std::trunc(std::min(v, 255.0f))));
        }
    });
    return out;
}

}  // namespace korvane::image