// The collage renderer: fits the background, builds every visible layer (scale, turn, warp, opacity,
// rounded and faded edge, background resolution), and lays the layers in stacking order with integer
// "over" compositing or a multiply blend.
#include "collage/puzzle.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "base/parallel.hpp"
#include "collage/caches.hpp"
#include "collage/visible.hpp"
#include "image/blur.hpp"
#include "image/raster.hpp"

namespace korvane::collage {

using namespace korvane::base;
using image::Point;

namespace {

// The largest picture any stage may make; an oversized layer is refused by the command before it gets
// here, so this only keeps the renderer itself from allocating without bound.
constexpr double kMaxStagePixels = static_cast<double>(uint64_t{1} << 28);

bool stage_fits(double w, double h) {
    return w >= 1.0 && h >= 1.0 && w <= 4294967295.0 && h <= 4294967295.0 && w * h <= kMaxStagePixels;
}

// Rotation about the picture's centre with the bounds grown: the coefficients of the backward map from
// output pixel centres to input positions, and the output size.
struct RotationFrame {
    double a, b, d, e;
    double tx, ty;
    double nw, nh;
};

double round15(double v) {
    return std::round(v * 1e15) / 1e15;
}

RotationFrame rotation_frame(double w, double h, double degrees) {
    const double angle = -degrees * 0.017453292519943295;
    const double s = std::sin(angle);
    const double c = std::cos(angle);
    RotationFrame f{};
    f.a = round15(c);
    f.b = round15(s);
    f.d = round15(-s);
    f.e = f.a;
    const double tx = f.a * (-w / 2) + f.b * (-h / 2) + w / 2;
    const double ty = f.d * (-w / 2) + f.e * (-h / 2) + h / 2;
    double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
    double min_y = min_x, max_y = -min_x;
    const double corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    for (const auto& p : corners) {
        const double x = f.a * p[0] + f.b * p[1] + tx;
        const double y = f.d * p[0] + f.e * p[1] + ty;
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
    f.nw = std::ceil(max_x) - std::floor(min_x);
    f.nh = std::ceil(max_y) - std::floor(min_y);
    f.tx = f.a * (-(f.nw - w) / 2) + f.b * (-(f.nh - h) / 2) + tx;
    f.ty = f.d * (-(f.nw - w) / 2) + f.e * (-(f.nh - h) / 2) + ty;
    return f;
}

// Cubic convolution (a = −0.5) through four samples, in this order of operations.
double cubic(double p0, double p1, double p2, double p3, double t) {
    return p1 + t * ((p2 - p0) + t * (2 * (p0 - p1) + p2 - p3 + t * (p1 - p0 - p2 + p3)));
}

// The perspective margin and extent of a layer's destination quadrilateral, relative to its position.
struct WarpFrame {
    double min_x, max_x, min_y, max_y;
    double margin_x, margin_y;
};

WarpFrame warp_frame(const std::vector<Point>& points, int64_t x, int64_t y) {
    WarpFrame f{};
    f.min_x = f.min_y = std::numeric_limits<double>::infinity();
    f.max_x = f.max_y = -std::numeric_limits<double>::infinity();
    for (const Point& p : points) {
        const double qx = p.first - static_cast<double>(x);
        const double qy = p.second - static_cast<double>(y);
        f.min_x = std::min(f.min_x, qx), f.max_x = std::max(f.max_x, qx);
        f.min_y = std::min(f.min_y, qy), f.max_y = std::max(f.max_y, qy);
    }
    f.margin_x = std::max(50.0 - f.min_x, 0.0);
    f.margin_y = std::max(50.0 - f.min_y, 0.0);
    return f;
}

// The warped picture's side: the quadrilateral, moved by the margin, with 50 units to spare past its
// far end, and never less than the picture's own side. With a margin the near end sits at 50, so this is
// the span plus 100; corners that all lie further in keep their own offset and need the room past it.
double warp_extent(double side, double min, double max, double margin) {
    const double reach = margin > 0 ? (max - min) + 100.0 : max + 50.0;
    return std::max(std::trunc(std::max(side, reach)), 1.0);
}

// The weight of the layer colour and the new alpha of integer "over" for one pair of layer and output
// alpha. Kept in a table for every pair, so that the division leaves the pixel loop.
struct OverStep {
    uint16_t c1;
    uint8_t alpha;
};

OverStep over_step(uint32_t a, uint32_t out_alpha) {
    const uint32_t t = (255 - a) * out_alpha + 255 * a;
    return {static_cast<uint16_t>((a * 8323200u) / t),
            static_cast<uint8_t>((t + ((t + 128) >> 8) + 128) >> 8)};
}

const std::vector<OverStep>& over_table() {
    static const std::vector<OverStep> table = [] {
        std::vector<OverStep> t(65536, OverStep{0, 0});
        for (uint32_t a = 1; a < 256; ++a) {
            for (uint32_t o = 0; o < 256; ++o) t[a * 256 + o] = over_step(a, o);
        }
        return t;
    }();
    return table;
}

// Integer "over" of one layer row onto one output row.
void composite_row(uint8_t* out, const uint8_t* layer, uint32_t count, const std::vector<OverStep>& table) {
    for (uint32_t i = 0; i < count; ++i, out += 4, layer += 4) {
        const uint32_t a = layer[3];
        if (a == 0) continue;
        if (a == 255) {
            // What the formula gives for an opaque pixel.
            out[0] = layer[0], out[1] = layer[1], out[2] = layer[2], out[3] = 255;
            continue;
        }
        const OverStep step = table[a * 256 + out[3]];
        const uint32_t c1 = step.c1;
        const uint32_t c2 = 32640u - c1;
        for (int c = 0; c < 3; ++c) {
            const uint32_t n = c2 * out[c] + c1 * layer[c] + 16384u;
            out[c] = static_cast<uint8_t>((n + (n >> 8)) >> 15);
        }
        out[3] = step.alpha;
    }
}

// The multiplied colour of one channel: the product eased toward the layer's own colour by k.
uint8_t multiply_value(uint32_t layer, uint32_t out, float k) {
    const int m = static_cast<int>((layer * out) / 255);
    const float v = static_cast<float>(m - static_cast<int>(layer)) * k + static_cast<float>(layer);
    return static_cast<uint8_t>(std::min(std::trunc(v), 255.0f));
}

// multiply_value for every (layer, output) pair at one strength: 65536 evaluations instead of three per
// pixel.
std::vector<uint8_t> multiply_table(float k) {
    std::vector<uint8_t> t(65536);
    for (uint32_t l = 0; l < 256; ++l) {
        for (uint32_t o = 0; o < 256; ++o) t[l * 256 + o] = multiply_value(l, o, k);
    }
    return t;
}

// Multiply of the layer's colours with the output, then pasted through the layer's alpha as an opaque
// picture.
void multiply_row(uint8_t* out, const uint8_t* layer, uint32_t count, const std::vector<uint8_t>& table) {
    for (uint32_t i = 0; i < count; ++i, out += 4, layer += 4) {
        const uint32_t a = layer[3];
        uint32_t src[4];
        for (int c = 0; c < 3; ++c) src[c] = table[uint32_t{layer[c]} * 256 + out[c]];
        src[3] = 255;
        for (int c = 0; c < 4; ++c) {
            const uint32_t n = src[c] * a + out[c] * (255 - a) + 128;
            out[c] = static_cast<uint8_t>((n + (n >> 8)) >> 8);
        }
    }
}

}  // namespace

BgGeometry bg_geometry(const std::string& fit, uint32_t canvas_width, uint32_t canvas_height,
                       uint32_t bg_width, uint32_t bg_height) {
    const double W = std::max<uint32_t>(canvas_width, 1);
    const double H = std::max<uint32_t>(canvas_height, 1);
    const double w = std::max<uint32_t>(bg_width, 1);
    const double h = std::max<uint32_t>(bg_height, 1);
    BgGeometry g;
    if (fit == "stretch") {
        g.sx = W / w;
        g.sy = H / h;
        return g;
    }
    if (fit == "fill") {
        const double k = std::max(W / w, H / h);
        const double sw = std::trunc(k * w), sh = std::trunc(k * h);
        g.sx = sw / w;
        g.sy = sh / h;
        g.crop_x = std::max(sw - W, 0.0) / 2;
        g.crop_y = std::max(sh - H, 0.0) / 2;
        return g;
    }
    double k = std::min(W / w, H / h);
    if (k > 1) k = std::min(k, 2.0);
    const double sw = std::trunc(k * w), sh = std::trunc(k * h);
    g.sx = sw / w;
    g.sy = sh / h;
    g.off_x = (W - sw) / 2;
    g.off_y = (H - sh) / 2;
    return g;
}

std::pair<double, double> rotated_size(uint32_t width, uint32_t height, double degrees) {
    const RotationFrame f = rotation_frame(width, height, degrees);
    return {f.nw, f.nh};
}

namespace {

// Premultiplied, so that transparent neighbours do not bleed their colour into the edge.
ImageBuf premultiplied(ImageBuf pre) {
    parallel_rows(pre.height, [&](uint32_t y) {
        uint8_t* p = pre.row(y);
        for (uint32_t x = 0; x < pre.width; ++x, p += 4) {
            for (int c = 0; c < 3; ++c) {
                const uint16_t n = static_cast<uint16_t>(p[c] * p[3] + 128);
                p[c] = static_cast<uint8_t>((n + n / 256) >> 8);
            }
        }
    });
    return pre;
}

// The pixels `out` of the turn of a w × h picture, from its premultiplied pixels `pre` that start at
// (px, py) in it and hold every pixel those output pixels read.
ImageBuf rotate_rows(const ImageBuf& pre, int64_t px, int64_t py, uint32_t w, uint32_t h,
                     const RotationFrame& f, PixelRect rect) {
    const uint32_t nw = static_cast<uint32_t>(rect.width()), nh = static_cast<uint32_t>(rect.height());
    ImageBuf out = ImageBuf::make(nw, nh, 4);
    // Offsets into `pre` are worked out as numbers, and a pointer is formed only for a row that is read.
    const int64_t stride = int64_t{pre.width} * 4;
    parallel_rows(nh, [&](uint32_t row) {
        uint8_t* o = out.row(row);
        const double j = static_cast<double>(rect.y0 + row);
        for (uint32_t col = 0; col < nw; ++col, o += 4) {
            const double i = static_cast<double>(rect.x0 + col);
            const double xin = f.a * (i + 0.5) + f.b * (j + 0.5) + f.tx;
            const double yin = f.d * (i + 0.5) + f.e * (j + 0.5) + f.ty;
            if (xin < 0 || yin < 0 || xin >= w || yin >= h) continue;
            const double X = xin - 0.5, Y = yin - 0.5;
            const double fx0 = std::floor(X), fy0 = std::floor(Y);
            const double fx = X - fx0, fy = Y - fy0;
            const int64_t x0 = static_cast<int64_t>(fx0), y0 = static_cast<int64_t>(fy0);
            int64_t cols[4];
            for (int k = 0; k < 4; ++k) cols[k] = (std::clamp<int64_t>(x0 - 1 + k, 0, w - 1) - px) * 4;
            const uint8_t* rows[4];
            rows[0] = pre.data.data() + (std::clamp<int64_t>(y0 - 1, 0, h - 1) - py) * stride;
            bool inside[4] = {true, false, false, false};
            for (int k = 1; k < 4; ++k) {
                const int64_t y = y0 - 1 + k;
                inside[k] = y >= 0 && y < h;
                rows[k] = inside[k] ? pre.data.data() + (y - py) * stride : nullptr;
            }
            for (int c = 0; c < 4; ++c) {
                double v[4];
                for (int k = 0; k < 4; ++k) {
                    if (!inside[k]) {
                        v[k] = v[k - 1];
                        continue;
                    }
                    const uint8_t* r = rows[k] + c;
                    v[k] = cubic(r[cols[0]], r[cols[1]], r[cols[2]], r[cols[3]], fx);
                }
                const double value = cubic(v[0], v[1], v[2], v[3], fy);
                o[c] = value <= 0 ? 0 : value >= 255 ? 255 : static_cast<uint8_t>(value);
            }
        }
        o = out.row(row);
        for (uint32_t col = 0; col < nw; ++col, o += 4) {
            const uint32_t a = o[3];
            if (a == 0 || a == 255) continue;
            for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(std::min<uint32_t>(o[c] * 255u / a, 255));
        }
    });
    return out;
}

// The pixels `out` of a warp onto out pictures of any size, sampled from `picture`, which starts at
// (px, py) in a w × h source and holds every source pixel those output pixels read.
ImageBuf warp_rows(const ImageBuf& picture, int64_t px, int64_t py, uint32_t w, uint32_t ht,
                   const image::Homography& h, PixelRect rect) {
    ImageBuf out =
        ImageBuf::make(static_cast<uint32_t>(rect.width()), static_cast<uint32_t>(rect.height()), 4);
    const uint32_t n = picture.channels;
    if (w == 0 || ht == 0 || n == 0) return out;
    const uint32_t ch[4] = {0, std::min(1u, n - 1), std::min(2u, n - 1), 3};
    // As in rotate_rows: offsets as numbers, pointers only to the pixels read.
    const int64_t stride = int64_t{picture.width} * n;
    parallel_rows(out.height, [&](uint32_t row) {
        uint8_t* o = out.row(row);
        const double ys = static_cast<double>(rect.y0 + row) + 0.5;
        for (uint32_t col = 0; col < out.width; ++col, o += 4) {
            const double xs = static_cast<double>(rect.x0 + col) + 0.5;
            const double den = h[6] * xs + h[7] * ys + 1;
            const double sx = (h[0] * xs + h[1] * ys + h[2]) / den;
            const double sy = (h[3] * xs + h[4] * ys + h[5]) / den;
            if (!(sx >= 0) || !(sy >= 0) || sx >= w || sy >= ht) continue;
            const double fx0 = std::floor(sx), fy0 = std::floor(sy);
            const uint32_t x0 = static_cast<uint32_t>(fx0), y0 = static_cast<uint32_t>(fy0);
            const uint32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, ht - 1);
            const double fx = sx - fx0, fy = sy - fy0;
            const uint8_t* r0 = picture.data.data() + (int64_t{y0} - py) * stride;
            const uint8_t* r1 = picture.data.data() + (int64_t{y1} - py) * stride;
            const int64_t c0 = (int64_t{x0} - px) * n, c1 = (int64_t{x1} - px) * n;
            const uint8_t* p00 = r0 + c0;
            const uint8_t* p10 = r0 + c1;
            const uint8_t* p01 = r1 + c0;
            const uint8_t* p11 = r1 + c1;
            // The products are formed left to right as written, so the weights can be formed once.
            const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
            const int planes = n >= 4 ? 4 : 3;
            for (int c = 0; c < planes; ++c) {
                const uint32_t k = ch[c];
                const double v = w00 * p00[k] + w10 * p10[k] + w01 * p01[k] + w11 * p11[k];
                o[c] = v <= 0 ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(v);
            }
            if (n < 4) o[3] = 255;
        }
    });
    return out;
}

// The smallest rectangle of whole pixels that holds the given positions, grown by `grow` on each side
// and cut to [0, w) × [0, h); empty when a position is not a number.
PixelRect cover(std::initializer_list<Point> points, int64_t grow, uint32_t w, uint32_t h) {
    double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
    for (const Point& p : points) {
        if (!std::isfinite(p.first) || !std::isfinite(p.second)) return {};
        x0 = std::min(x0, p.first), x1 = std::max(x1, p.first);
        y0 = std::min(y0, p.second), y1 = std::max(y1, p.second);
    }
    auto pin = [](double v, double hi) { return static_cast<int64_t>(std::clamp(v, 0.0, hi)); };
    return {pin(std::floor(x0) - static_cast<double>(grow), w),
            pin(std::floor(y0) - static_cast<double>(grow), h),
            pin(std::floor(x1) + static_cast<double>(grow) + 1, w),
            pin(std::floor(y1) + static_cast<double>(grow) + 1, h)};
}

}  // namespace

ImageBuf rotate_bicubic_expand(const ImageBuf& picture, double degrees) {
    const uint32_t w = picture.width, h = picture.height;
    const RotationFrame f = rotation_frame(w, h, degrees);
    if (w == 0 || h == 0 || !stage_fits(f.nw, f.nh)) return ImageBuf::make(0, 0, 4);
    return rotate_rows(premultiplied(picture), 0, 0, w, h, f,
                       {0, 0, static_cast<int64_t>(f.nw), static_cast<int64_t>(f.nh)});
}

PixelRect rotate_source_rect(uint32_t width, uint32_t height, double degrees, PixelRect out) {
    if (out.empty() || width == 0 || height == 0) return {};
    const RotationFrame f = rotation_frame(width, height, degrees);
    auto at = [&](int64_t i, int64_t j) {
        const double x = static_cast<double>(i) + 0.5, y = static_cast<double>(j) + 0.5;
        return Point{f.a * x + f.b * y + f.tx - 0.5, f.d * x + f.e * y + f.ty - 0.5};
    };
    // A turn is affine, so the corners bound every position; a row and a column of neighbours on each
    // side feed the cubic, and one more covers the rounding of the positions.
    return cover(
        {at(out.x0, out.y0), at(out.x1 - 1, out.y0), at(out.x0, out.y1 - 1), at(out.x1 - 1, out.y1 - 1)}, 3,
        width, height);
}

ImageBuf rotate_part(const PicturePart& source, double degrees, PixelRect out) {
    const RotationFrame f = rotation_frame(source.full_width, source.full_height, degrees);
    return rotate_rows(premultiplied(source.picture), source.x, source.y, source.full_width,
                       source.full_height, f, out);
}

ImageBuf warp_perspective_bilinear(const ImageBuf& picture, const image::Homography& h, uint32_t out_width,
                                   uint32_t out_height) {
    return warp_rows(picture, 0, 0, picture.width, picture.height, h, {0, 0, out_width, out_height});
}

PixelRect warp_source_rect(uint32_t width, uint32_t height, const image::Homography& h, PixelRect out) {
    if (out.empty() || width == 0 || height == 0) return {};
    const double xs[2] = {static_cast<double>(out.x0) + 0.5, static_cast<double>(out.x1) - 0.5};
    const double ys[2] = {static_cast<double>(out.y0) + 0.5, static_cast<double>(out.y1) - 0.5};
    Point corners[4];
    double sign = 0;
    for (int k = 0; k < 4; ++k) {
        const double x = xs[k & 1], y = ys[k >> 1];
        const double den = h[6] * x + h[7] * y + 1;
        // Where the denominator changes sign inside the rectangle its positions run off to both ends.
        if (!(den != 0) || (sign != 0 && (den > 0) != (sign > 0))) return {0, 0, width, height};
        sign = den;
        corners[k] = {(h[0] * x + h[1] * y + h[2]) / den, (h[3] * x + h[4] * y + h[5]) / den};
    }
    // With one sign the map takes the rectangle onto a quadrilateral that its corners bound; a pixel reads
    // its position's pixel and the next one, and one more covers the rounding.
    return cover({corners[0], corners[1], corners[2], corners[3]}, 2, width, height);
}

ImageBuf warp_part(const PicturePart& source, const image::Homography& h, PixelRect out) {
    return warp_rows(source.picture, source.x, source.y, source.full_width, source.full_height, h, out);
}

float fade_box_radius(int64_t fade) {
    const float f = static_cast<float>(fade);
    const float sigma2 = f * f / 3.0f;
    const double L = std::sqrt(12.0 * static_cast<double>(sigma2) + 1.0);
    const float l = static_cast<float>(std::floor((L - 1.0) / 2.0));
    return l + (2 * l + 1) * ((l + 1) * l - 3 * sigma2) / (6 * (sigma2 - (l + 1) * (l + 1)));
}

PixelRect alpha_box(const ImageBuf& picture) {
    const uint32_t w = picture.width, h = picture.height;
    int64_t left = w, right = 0, top = h, bottom = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* p = picture.row(y);
        for (uint32_t x = 0; x < w; ++x) {
            if (p[size_t{x} * 4 + 3] == 0) continue;
            left = std::min<int64_t>(left, x), right = std::max<int64_t>(right, x + 1);
            top = std::min<int64_t>(top, y), bottom = std::max<int64_t>(bottom, y + 1);
        }
    }
    if (right == 0) return {};
    return {left, top, right, bottom};
}

void cut_edge_and_round_mask(PicturePart& part, PixelRect box, int64_t corner_radius,
                             int64_t edge_fade_radius) {
    ImageBuf& picture = part.picture;
    const int64_t w = part.full_width, h = part.full_height;
    if ((corner_radius <= 1 && edge_fade_radius <= 0) || picture.width == 0 || picture.height == 0 ||
        box.empty())
        return;
    const int64_t f = std::max<int64_t>(edge_fade_radius, 0);
    // Sides are below 2^32, so a fade this wide leaves nothing; it also keeps the sums below from
    // overflowing.
    const bool too_wide = f >= (int64_t{1} << 33);
    const int64_t x0 = too_wide ? 0 : std::max<int64_t>(box.x0 + f, 0);
    const int64_t x1 = too_wide ? 0 : std::min<int64_t>(w, box.x1 - f);
    const int64_t y0 = too_wide ? 0 : std::max<int64_t>(box.y0 + f, 0);
    const int64_t y1 = too_wide ? 0 : std::min<int64_t>(h, box.y1 - f);
    if (x0 >= x1 || y0 >= y1) {
        for (size_t i = 3; i < picture.data.size(); i += 4) picture.data[i] = 0;
        return;
    }
    const int64_t r = std::min((std::min(x1 - x0, y1 - y0)) / 2, std::max<int64_t>(corner_radius, 0));
    // The mask is made over the part and, for a fade, as far around it as the blur reaches, cut to the
    // picture: the part's own values are those of a mask over the whole picture.
    const float radius = f > 0 ? fade_box_radius(f) : 0.0f;
    const int64_t reach = f > 0 ? 3 * (static_cast<int64_t>(std::ceil(radius)) + 2) : 0;
    const int64_t mx = std::max<int64_t>(part.x - reach, 0), my = std::max<int64_t>(part.y - reach, 0);
    const int64_t mw = std::min<int64_t>(w, part.x + picture.width + reach) - mx;
    const int64_t mh = std::min<int64_t>(h, part.y + picture.height + reach) - my;
    ImageBuf mask = ImageBuf::make(static_cast<uint32_t>(mw), static_cast<uint32_t>(mh), 1);
    if (r > 0) {
        image::rounded_rect_fill(mask.data, mask.width, mask.height, x0 - mx, y0 - my, x1 - 1 - mx,
                                 y1 - 1 - my, r, image::Corners{}, 255);
    } else {
        const int64_t xb = std::max(x0, mx), xe = std::min<int64_t>(std::min(x1, w - 1), mx + mw - 1);
        const int64_t yb = std::max(y0, my), ye = std::min<int64_t>(std::min(y1, h - 1), my + mh - 1);
        for (int64_t y = yb; y <= ye; ++y) {
            uint8_t* row = mask.row(static_cast<uint32_t>(y - my));
            if (xb <= xe) std::fill(row + (xb - mx), row + (xe - mx) + 1, 255);
        }
    }
    if (f > 0) mask = image::box_blur_8(mask, 3, radius, radius);
    const int64_t ox = part.x - mx, oy = part.y - my;
    parallel_rows(picture.height, [&](uint32_t y) {
        uint8_t* p = picture.row(y);
        const uint8_t* m = mask.row(static_cast<uint32_t>(y + oy)) + ox;
        for (uint32_t x = 0; x < picture.width; ++x)
            p[size_t{x} * 4 + 3] = static_cast<uint8_t>(p[size_t{x} * 4 + 3] * m[x] / 255);
    });
}

ImageBuf apply_edge_and_round_mask(ImageBuf picture, int64_t corner_radius, int64_t edge_fade_radius) {
    if ((corner_radius <= 1 && edge_fade_radius <= 0) || picture.width == 0 || picture.height == 0)
        return picture;
    const PixelRect box = alpha_box(picture);
    PicturePart part{std::move(picture), 0, 0, 0, 0};
    part.full_width = part.picture.width, part.full_height = part.picture.height;
    cut_edge_and_round_mask(part, box, corner_radius, edge_fade_radius);
    return std::move(part.picture);
}

Transformed transform_layer(const ImageBuf& picture, bool perspective_enabled,
                            const std::vector<Point>& points, int64_t x, int64_t y, double rotation,
                            double scale, double opacity) {
    Transformed t;
    t.picture = picture;
    if (scale != 1.0) {
        const double sw = std::max(std::trunc(scale * picture.width), 1.0);
        const double sh = std::max(std::trunc(scale * picture.height), 1.0);
        if (!stage_fits(sw, sh)) return {ImageBuf::make(0, 0, 4), 0, 0};
        t.picture = resize_lanczos(picture, static_cast<uint32_t>(sw), static_cast<uint32_t>(sh));
    }
    if (rotation != 0) t.picture = rotate_bicubic_expand(t.picture, rotation);
    if (perspective_enabled && points.size() == 4 && t.picture.width > 0) {
        const WarpFrame f = warp_frame(points, x, y);
        const double w = t.picture.width, h = t.picture.height;
        const image::Homography coeffs = warp_coefficients(points, x, y, w, h);
        const double ow = warp_extent(w, f.min_x, f.max_x, f.margin_x);
        const double oh = warp_extent(h, f.min_y, f.max_y, f.margin_y);
        if (!stage_fits(ow, oh)) return {ImageBuf::make(0, 0, 4), 0, 0};
        t.picture = warp_perspective_bilinear(t.picture, coeffs, static_cast<uint32_t>(ow),
                                              static_cast<uint32_t>(oh));
        // Corners that all sit far off can make a margin beyond any position; such a layer lands
        // nowhere, and the offset only has to stay a valid number.
        t.dx = -static_cast<int64_t>(std::min(std::trunc(f.margin_x), 9e18));
        t.dy = -static_cast<int64_t>(std::min(std::trunc(f.margin_y), 9e18));
    }
    apply_opacity(t.picture, opacity);
    return t;
}

void apply_opacity(ImageBuf& picture, double opacity) {
    if (opacity == 1.0) return;
    parallel_rows(picture.height, [&](uint32_t row) {
        uint8_t* q = picture.row(row);
        for (uint32_t i = 0; i < picture.width; ++i) {
            const double v = opacity * q[size_t{i} * 4 + 3];
            q[size_t{i} * 4 + 3] = v > 0 ? static_cast<uint8_t>(std::min(std::trunc(v), 255.0)) : 0;
        }
    });
}

image::Homography warp_coefficients(const std::vector<Point>& points, int64_t x, int64_t y, double w,
                                    double h) {
    const WarpFrame f = warp_frame(points, x, y);
    const image::Quad source = {Point{0, 0}, Point{w, 0}, Point{w, h}, Point{0, h}};
    image::Quad dest;
    for (int k = 0; k < 4; ++k) {
        dest[k] = {points[k].first - static_cast<double>(x) + f.margin_x,
                   points[k].second - static_cast<double>(y) + f.margin_y};
    }
    return image::solve_homography_inv(source, dest);
}

LayerStages layer_stages(const PuzzleLayer& layer, uint32_t width, uint32_t height, double sx, double sy) {
    LayerStages st;
    st.picture = {width, height};
    double w = width, h = height;
    st.scaled = layer.scale != 1.0;
    if (st.scaled) {
        w = std::max(std::trunc(layer.scale * w), 1.0);
        h = std::max(std::trunc(layer.scale * h), 1.0);
    }
    st.sized = {w, h};
    st.turned = layer.rotation != 0;
    if (st.turned && stage_fits(w, h)) {
        const RotationFrame f = rotation_frame(w, h, layer.rotation);
        w = f.nw, h = f.nh;
    }
    st.rotated = {w, h};
    st.warped = layer.warped();
    if (st.warped && stage_fits(w, h)) {
        const WarpFrame f = warp_frame(layer.perspective_points, layer.x, layer.y);
        w = warp_extent(w, f.min_x, f.max_x, f.margin_x);
        h = warp_extent(h, f.min_y, f.max_y, f.margin_y);
    }
    st.transformed = {w, h};
    st.built = {std::max(std::nearbyint(w / sx), 1.0), std::max(std::nearbyint(h / sy), 1.0)};
    st.resized = st.built != st.transformed;
    return st;
}

std::vector<std::pair<double, double>> layer_stage_sizes(const PuzzleLayer& layer, double sx, double sy) {
    std::vector<std::pair<double, double>> sizes;
    if (!layer.image) return sizes;
    const LayerStages st = layer_stages(layer, layer.image->width, layer.image->height, sx, sy);
    sizes.push_back(st.picture);
    const std::pair<bool, std::pair<double, double>> made[] = {
        {st.scaled, st.sized}, {st.turned, st.rotated}, {st.warped, st.transformed}};
    for (const auto& [on, size] : made) {
        if (!on) continue;
        sizes.push_back(size);
        if (!stage_fits(size.first, size.second)) return sizes;
    }
    if (sx > 0 && sy > 0) sizes.push_back(st.built);
    return sizes;
}

PixelRect turned_box(uint32_t width, uint32_t height, double degrees, PixelRect box) {
    if (box.empty()) return {};
    const RotationFrame f = rotation_frame(width, height, degrees);
    // The output position whose centre the turn maps to the source position (x, y): the inverse of its
    // linear part, then the pixel-centre offset.
    const double det = f.a * f.e - f.b * f.d;
    auto at = [&](double x, double y) {
        const double u = x - f.tx, v = y - f.ty;
        return Point{(f.e * u - f.b * v) / det, (f.a * v - f.d * u) / det};
    };
    const double x0 = static_cast<double>(box.x0), y0 = static_cast<double>(box.y0);
    const double x1 = static_cast<double>(box.x1), y1 = static_cast<double>(box.y1);
    const PixelRect r = cover({at(x0, y0), at(x1, y0), at(x1, y1), at(x0, y1)}, 0,
                              static_cast<uint32_t>(f.nw), static_cast<uint32_t>(f.nh));
    return r;
}

PixelRect warped_box(const image::Homography& h, uint32_t out_width, uint32_t out_height, PixelRect box) {
    if (box.empty()) return {};
    // The inverse of the map from output to source positions (h8 = 1), by its adjugate.
    const double m[9] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0};
    const double inv[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                           m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                           m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    bool bad = false;
    auto at = [&](double x, double y) {
        const double den = inv[6] * x + inv[7] * y + inv[8];
        if (!(std::fabs(den) > 1e-300)) bad = true;
        return Point{(inv[0] * x + inv[1] * y + inv[2]) / den, (inv[3] * x + inv[4] * y + inv[5]) / den};
    };
    const double x0 = static_cast<double>(box.x0), y0 = static_cast<double>(box.y0);
    const double x1 = static_cast<double>(box.x1), y1 = static_cast<double>(box.y1);
    const Point corners[4] = {at(x0, y0), at(x1, y0), at(x1, y1), at(x0, y1)};
    if (bad) return {0, 0, out_width, out_height};
    return cover({corners[0], corners[1], corners[2], corners[3]}, 0, out_width, out_height);
}

SharedImage turned_layer(const PuzzleLayer& layer) {
    auto build = [&] {
        return std::make_shared<const ImageBuf>(
            transform_layer(*layer.image, false, {}, 0, 0, layer.rotation, layer.scale, 1.0).picture);
    };
    if (!layer.prewarp_key) return build();
    const std::string key = *layer.prewarp_key + "|prewarp";
    SharedImage pre = layer_cache_find(key);
    if (!pre) {
        pre = build();
        layer_cache_insert(key, pre);
    }
    return pre;
}

ImageBuf build_layer_out(const PuzzleLayer& layer, double sx, double sy) {
    count_layer_build();
    Transformed t;
    if (layer.prewarp_key && layer.warped()) {
        // Scale and turn come first and do not depend on the corners, so their result can be kept.
        t = transform_layer(*turned_layer(layer), true, layer.perspective_points, layer.x, layer.y, 0.0, 1.0,
                            layer.opacity);
    } else {
        t = transform_layer(*layer.image, layer.perspective_enabled, layer.perspective_points, layer.x,
                            layer.y, layer.rotation, layer.scale, layer.opacity);
    }
    ImageBuf picture =
        apply_edge_and_round_mask(std::move(t.picture), layer.corner_radius, layer.edge_fade_radius);
    if (picture.width == 0 || picture.height == 0) return picture;
    const double tw = std::max(std::nearbyint(picture.width / sx), 1.0);
    const double th = std::max(std::nearbyint(picture.height / sy), 1.0);
    if (!stage_fits(tw, th)) return ImageBuf::make(0, 0, 4);
    if (tw != picture.width || th != picture.height) {
        picture = resize_lanczos(picture, static_cast<uint32_t>(tw), static_cast<uint32_t>(th));
    }
    return picture;
}

std::string built_layer_key(const std::string& cache_key, double sx, double sy, const std::string& fit) {
    char buf[800];
    std::snprintf(buf, sizeof buf, "|g%.6f|%.6f|", sx, sy);
    return cache_key + buf + fit;
}

std::optional<std::string> warped_layer_key(const PuzzleLayer& layer) {
    if (!layer.prewarp_key || !layer.warped()) return std::nullopt;
    // A warp depends on its corners only relative to the layer's position: a moved warped layer is the
    // same picture, drawn elsewhere.
    std::string key = *layer.prewarp_key + "|warp";
    char buf[160];
    for (const Point& p : layer.perspective_points) {
        std::snprintf(buf, sizeof buf, "|%.17g,%.17g", p.first - static_cast<double>(layer.x),
                      p.second - static_cast<double>(layer.y));
        key += buf;
    }
    std::snprintf(buf, sizeof buf, "|o%.17g|c%lld|f%lld", layer.opacity,
                  static_cast<long long>(layer.corner_radius),
                  static_cast<long long>(layer.edge_fade_radius));
    return key + buf;
}

SharedImage built_layer(const PuzzleLayer& layer, const BgGeometry& g, const std::string& fit) {
    const std::optional<std::string> base = layer.cache_key ? layer.cache_key : warped_layer_key(layer);
    std::string key;
    if (base) {
        key = built_layer_key(*base, g.sx, g.sy, fit);
        if (SharedImage hit = layer_cache_find(key)) return hit;
    }
    auto picture = std::make_shared<const ImageBuf>(build_layer_out(layer, g.sx, g.sy));
    if (base) layer_cache_insert(key, picture);
    return picture;
}

std::optional<std::pair<int64_t, int64_t>> layer_origin(const PuzzleLayer& layer, const BgGeometry& g) {
    double dx = 0, dy = 0;
    if (layer.warped()) {
        const WarpFrame f = warp_frame(layer.perspective_points, layer.x, layer.y);
        dx = -std::trunc(f.margin_x);
        dy = -std::trunc(f.margin_y);
    }
    const double u = std::nearbyint((static_cast<double>(layer.x) + dx - g.off_x + g.crop_x) / g.sx);
    const double v = std::nearbyint((static_cast<double>(layer.y) + dy - g.off_y + g.crop_y) / g.sy);
    // Anything this far away cannot touch the output.
    if (!(std::fabs(u) < 9e15 && std::fabs(v) < 9e15)) return std::nullopt;
    return std::pair{static_cast<int64_t>(u), static_cast<int64_t>(v)};
}

std::vector<std::pair<uint32_t, uint32_t>> picture_sizes(const std::vector<PuzzleLayer>& layers) {
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    sizes.reserve(layers.size());
    for (const PuzzleLayer& layer : layers) {
        sizes.emplace_back(layer.image ? layer.image->width : 0, layer.image ? layer.image->height : 0);
    }
    return sizes;
}

ImageBuf puzzle_render(const ImageBuf* background, uint32_t canvas_width, uint32_t canvas_height,
                       const std::string& fit, const std::vector<PuzzleLayer>& layers) {
    ImageBuf out;
    BgGeometry g;
    if (background != nullptr) {
        out = image::to_rgba(*background);
        g = bg_geometry(fit, canvas_width, canvas_height, background->width, background->height);
    } else {
        out = ImageBuf::make(canvas_width, canvas_height, 4);
        for (size_t i = 0; i < out.data.size(); i += 4) out.data[i] = out.data[i + 1] = out.data[i + 2] = 255;
    }
    // A background shrunk to nothing on an axis leaves no place to put a layer.
    if (!(g.sx > 0 && g.sy > 0)) return out;

    const std::vector<LayerPlan> plans = plan_layers(layers, picture_sizes(layers), g, out.width, out.height);
    std::vector<size_t> order;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (plans[i].drawn) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return layers[a].z_index < layers[b].z_index; });

    for (const size_t index : order) {
        const PuzzleLayer* layer = &layers[index];
        const PlacedPicture placed = place_layer(*layer, plans[index], g, fit);
        const SharedImage& picture = placed.picture;
        if (picture->width == 0 || picture->height == 0) continue;
        const int64_t px = placed.x, py = placed.y;
        const int64_t c0 = std::max<int64_t>(px, 0), c1 = std::min<int64_t>(out.width, px + picture->width);
        const int64_t r0 = std::max<int64_t>(py, 0), r1 = std::min<int64_t>(out.height, py + picture->height);
        if (c0 >= c1 || r0 >= r1) continue;
        const uint32_t count = static_cast<uint32_t>(c1 - c0);
        const bool multiply = layer->multiplies();
        const std::vector<uint8_t> mul =
            multiply ? multiply_table(static_cast<float>(std::clamp(layer->blend_strength, 0.0, 1.0)))
                     : std::vector<uint8_t>{};
        const std::vector<OverStep>& over = over_table();
        parallel_rows(static_cast<uint32_t>(r1 - r0), [&](uint32_t i) {
            const int64_t y = r0 + i;
            uint8_t* o = out.row(static_cast<uint32_t>(y)) + c0 * 4;
            const uint8_t* s = picture->row(static_cast<uint32_t>(y - py)) + (c0 - px) * 4;
            if (multiply) {
                multiply_row(o, s, count, mul);
            } else {
                composite_row(o, s, count, over);
            }
        });
    }
    return out;
}

}  // namespace korvane::collage
