// Mosaic drawing primitives: paste through alpha, crop, expanding rotation, tile shadow and polylines.
#include "mosaic/primitives.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/blur.hpp"
#include "image/raster.hpp"

namespace korvane::mosaic {

namespace {

// Rounds to 15 decimals: v·10^15 to the nearest integer (ties away from zero), then back.
double round15(double v) {
    // Snaps the tiny residue of a right angle to an exact zero: the cosine of a quarter turn comes
    // out near 6.1e-17, which scales to 0.061 and rounds to 0. With the residue left in, ceil or
    // floor in rotate_expand could widen the box by a pixel.
    return std::round(v * 1e15) / 1e15;
}

// Source coordinate of a rotated pixel: −1 for anything negative (also NaN), else the truncation; huge
// values are pinned far outside any tile.
int64_t source_coord(double v) {
    // The sign is tested before the cast because truncation would turn −0.3 into 0, a valid
    // column. The negated comparison is also true for NaN, whose cast to an integer is undefined.
    if (!(v >= 0)) return -1;
    // A double past the int64 range has no defined cast; 2^62 is larger than any 32-bit tile side,
    // so the caller's bounds test rejects it.
    if (v >= 9.0e18) return int64_t{1} << 62;
    return static_cast<int64_t>(v);
}

// Pixel (x, y) goes to index x·height + y, so the result is `height` wide and `width` tall: in a
// 3×2 plane, (1, 0) moves from index 1 to 2. A second call with the sides swapped restores the
// plane. The buffers must not overlap.
void transpose_plane(const uint8_t* in, uint32_t width, uint32_t height, uint8_t* out) {
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = in + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; ++x) out[static_cast<size_t>(x) * height + y] = row[x];
    }
}

}  // namespace

// Works out once which tile columns and rows land on the canvas, so the pixel loop needs no bounds
// tests. An empty tile, or a buffer without four channels, leaves the canvas as it was.
void paste_alpha(ImageBuf& canvas, const ImageBuf& tile, int64_t x, int64_t y) {
    const auto cw = static_cast<int64_t>(canvas.width);
    const auto ch = static_cast<int64_t>(canvas.height);
    const auto tw = static_cast<int64_t>(tile.width);
    const auto th = static_cast<int64_t>(tile.height);
    if (tw == 0 || th == 0 || canvas.channels != 4 || tile.channels != 4) return;
    // Positions are kept well inside 64 bits by the callers; the tests below never overflow for them.
    if (x >= cw || y >= ch || x <= -tw || y <= -th) return;
    // Tile columns [j0, j1) fall on the canvas. A tile 30 wide at x = −10 on a canvas 100 wide
    // gives j0 = 10 and j1 = min(30, 110) = 30, so its columns 10 to 29 cover canvas columns 0 to
    // 19.
    const int64_t j0 = std::max<int64_t>(0, -x);
    const int64_t j1 = std::min<int64_t>(tw, cw - x);
    const int64_t i0 = std::max<int64_t>(0, -y);
    const int64_t i1 = std::min<int64_t>(th, ch - y);
    for (int64_t i = i0; i < i1; ++i) {
        const uint8_t* s = tile.data.data() + (static_cast<size_t>(i) * tile.width + j0) * 4;
        uint8_t* d = canvas.data.data() + (static_cast<size_t>(y + i) * canvas.width + (x + j0)) * 4;
        for (int64_t j = j0; j < j1; ++j, s += 4, d += 4) {
            const uint32_t a = s[3];
            // This case and the opaque one below are shortcuts: the blend formula would give the
            // same bytes for alpha 0 and 255.
            if (a == 0) continue;
            if (a == 255) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
                continue;
            }
            const uint32_t na = 255 - a;
            for (int c = 0; c < 4; ++c) {
                // Division by 255 with rounding, done in shifts. Source 200 at alpha 128 over 100
                // gives v = 25600 + 12700 + 128 = 38428, then (38428 + 150) >> 8 = 150. Alpha
                // passes through the same formula, so 128 over an opaque pixel leaves 191.
                const uint32_t v = s[c] * a + d[c] * na + 128;
                d[c] = static_cast<uint8_t>((v + (v >> 8)) >> 8);
            }
        }
    }
}

ImageBuf crop(const ImageBuf& image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    // Only the far edges are clamped; a start beyond the image is caught by the next test, since
    // x0 >= xe then holds. With width 10, x0 = 8 and x1 = 20 keep two columns.
    const uint32_t xe = std::min(x1, image.width);
    const uint32_t ye = std::min(y1, image.height);
    if (x0 >= xe || y0 >= ye) return ImageBuf::make(0, 0, image.channels);
    ImageBuf out = ImageBuf::make(xe - x0, ye - y0, image.channels);
    const size_t row_bytes = static_cast<size_t>(out.width) * image.channels;
    for (uint32_t r = 0; r < out.height; ++r) {
        std::copy_n(image.row(y0 + r) + static_cast<size_t>(x0) * image.channels, row_bytes, out.row(r));
    }
    return out;
}

// Builds the matrix that leads from an output pixel back to its source, sizes the box, then walks
// the output; going backwards leaves no holes between turned pixels. The tile must hold four bytes
// per pixel, and `out` must be another buffer, because it is cleared before the tile is read.
void rotate_expand(const ImageBuf& tile, double degrees, ImageBuf& out) {
    if (!std::isfinite(degrees)) degrees = 0.0;
    // The factor is π/180, negated because the matrix maps output to source. At 90 degrees s = −1
    // and c = 0, so relative to the centre the source is (−y, x), and the tile's right side ends
    // up on top.
    const double theta = degrees * -0.017453292519943295;
    const double s = round15(std::sin(theta));
    const double c = round15(std::cos(theta));
    const double w = tile.width;
    const double h = tile.height;
    // Translation that keeps the centre in place, formed as the matrix maps (−w/2, −h/2), plus the centre.
    double t1 = (c * (-w / 2.0) + s * (-h / 2.0) + 0.0) + w / 2.0;
    double t2 = (-s * (-w / 2.0) + c * (-h / 2.0) + 0.0) + h / 2.0;
    const double corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    // The corners pass through the backward matrix, yet the box has the right size: a rectangle is
    // symmetric about its centre, so turning it either way spans the same extent. The first corner
    // seeds the limits, as the zeros above are not points of the shape.
    for (int k = 0; k < 4; ++k) {
        const double px = c * corners[k][0] + s * corners[k][1] + t1;
        const double py = -s * corners[k][0] + c * corners[k][1] + t2;
        xmin = k == 0 ? px : std::min(xmin, px);
        xmax = k == 0 ? px : std::max(xmax, px);
        ymin = k == 0 ? py : std::min(ymin, py);
        ymax = k == 0 ? py : std::max(ymax, py);
    }
    // Rounded outwards so that partly covered edge pixels are kept. A 100×50 tile at 90 degrees
    // has x from 25 to 75 and y from −25 to 75, hence a 50×100 box.
    const auto nw = static_cast<int64_t>(std::ceil(xmax) - std::floor(xmin));
    const auto nh = static_cast<int64_t>(std::ceil(ymax) - std::floor(ymin));
    // The new box's origin in the old frame, half the growth to the left and above. Sending it
    // through the matrix moves the translation, so that output (0, 0) can be used directly below.
    // For the 100×50 tile at 90 degrees, (ox, oy) = (25, −25) and the translation becomes (100,
    // 0).
    const double ox = -static_cast<double>(nw - static_cast<int64_t>(tile.width)) / 2.0;
    const double oy = -static_cast<double>(nh - static_cast<int64_t>(tile.height)) / 2.0;
    const double n1 = c * ox + s * oy + t1;
    const double n2 = -s * ox + c * oy + t2;
    t1 = n1;
    t2 = n2;

    out.width = static_cast<uint32_t>(std::max<int64_t>(nw, 0));
    out.height = static_cast<uint32_t>(std::max<int64_t>(nh, 0));
    out.channels = 4;
    // Clears whatever a reused buffer held; pixels skipped in the loop below rely on these zeros
    // to be transparent.
    out.data.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
    const auto tw = static_cast<int64_t>(tile.width);
    const auto th = static_cast<int64_t>(tile.height);
    for (uint32_t i = 0; i < out.height; ++i) {
        // Pixel centres are sampled. In a half turn, column 0 maps to w − 0.5 and truncates to w −
        // 1; without the half it would map to w, outside the tile.
        const double fi = i + 0.5;
        uint8_t* d = out.row(i);
        for (uint32_t j = 0; j < out.width; ++j, d += 4) {
            const double fj = j + 0.5;
            const int64_t sx = source_coord(t1 + (fi * s + fj * c));
            const int64_t sy = source_coord(t2 + (fi * c + fj * -s));
            if (sx < 0 || sy < 0 || sx >= tw || sy >= th) continue;
            const uint8_t* p = tile.data.data() + (static_cast<size_t>(sy) * tile.width + sx) * 4;
            d[0] = p[0];
            d[1] = p[1];
            d[2] = p[2];
            d[3] = p[3];
        }
    }
}

ImageBuf rotate_expand(const ImageBuf& tile, double degrees) {
    ImageBuf out;
    rotate_expand(tile, degrees, out);
    return out;
}

// Scales the alpha into `scratch.plane`, blurs it there along both axes, then writes it out as the
// alpha of a black picture. The scratch contents carry nothing between calls, only their memory.
void shadow_image(const ImageBuf& tile, uint8_t alpha, double blur, ImageBuf& out, ShadowScratch& scratch) {
    const uint32_t w = tile.width;
    const uint32_t h = tile.height;
    const size_t n = static_cast<size_t>(w) * h;
    auto& m = scratch.plane;
    m.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t t = static_cast<uint32_t>(tile.data[i * 4 + 3]) * alpha + 128;
        m[i] = static_cast<uint8_t>((t + (t >> 8)) >> 8);
    }
    // Zero, negative and NaN blur all fail this test and leave the scaled alpha sharp.
    if (blur > 0 && n > 0) {
        const float r = image::three_pass_box_radius(static_cast<float>(blur));
        if (r != 0) {
            // The box blur works along rows only, so columns are blurred by turning the plane,
            // running the same passes with the sides swapped, and turning it back.
            for (int p = 0; p < 3; ++p) image::box_blur_h8(m, w, h, r, scratch.row);
            scratch.turned.resize(n);
            transpose_plane(m.data(), w, h, scratch.turned.data());
            for (int p = 0; p < 3; ++p) image::box_blur_h8(scratch.turned, h, w, r, scratch.row);
            transpose_plane(scratch.turned.data(), h, w, m.data());
        }
    }
    out.width = w;
    out.height = h;
    out.channels = 4;
    out.data.assign(n * 4, 0);
    for (size_t i = 0; i < n; ++i) out.data[i * 4 + 3] = m[i];
}

ImageBuf shadow_image(const ImageBuf& tile, uint8_t alpha, double blur) {
    ImageBuf out;
    ShadowScratch scratch;
    shadow_image(tile, alpha, blur, out, scratch);
    return out;
}

namespace {

// Drops positions outside the mask, which lets the line code pass unclipped coordinates. The
// comparison is signed and precedes the cast, since a negative value would become a huge index.
void set_pixel(std::span<uint8_t> mask, uint32_t width, uint32_t height, int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= static_cast<int64_t>(width) || y >= static_cast<int64_t>(height)) return;
    mask[static_cast<size_t>(y) * width + static_cast<size_t>(x)] = 255;
}

// Bresenham segment without its end pixel. The minor coordinate after i steps is
// floor((2·minor·i + major) / (2·major)), so only the steps whose major coordinate lies in the mask are
// visited, however long the segment.
void bresenham(std::span<uint8_t> mask, uint32_t width, uint32_t height, int64_t x0, int64_t y0, int64_t x1,
               int64_t y1) {
    const int64_t xs = x1 < x0 ? -1 : 1;
    const int64_t ys = y1 < y0 ? -1 : 1;
    const int64_t dx = x1 < x0 ? x0 - x1 : x1 - x0;
    const int64_t dy = y1 < y0 ? y0 - y1 : y1 - y0;
    // A segment of zero length also counts as x-major; its major length is 0, so the loop below
    // never runs and never divides by zero.
    const bool x_major = dx > dy || dy == 0;
    const int64_t major = x_major ? dx : dy;
    const int64_t minor = x_major ? dy : dx;
    const int64_t m0 = x_major ? x0 : y0;
    const int64_t ms = x_major ? xs : ys;
    const auto limit = static_cast<int64_t>(x_major ? width : height);
    // Steps i in [0, major) with 0 ≤ m0 + ms·i < limit.
    int64_t from = 0, to = major;
    // Solves the range for i instead of testing each step. Going forward from −50, steps start at
    // 50; going backward from 120 with limit 100, they start at 21, which is coordinate 99.
    if (ms > 0) {
        from = std::max<int64_t>(from, -m0);
        to = std::min<int64_t>(to, limit - m0);
    } else {
        from = std::max<int64_t>(from, m0 - limit + 1);
        to = std::min<int64_t>(to, m0 + 1);
    }
    for (int64_t i = from; i < to; ++i) {
        // The product can reach about 2^83 with pinned coordinates, hence 128 bits. From (0, 0) to
        // (5, 2), steps 0 to 4 give k = 0, 0, 1, 1, 2.
        const auto k = static_cast<int64_t>((static_cast<__int128>(2 * minor) * i + major) /
                                            (2 * static_cast<__int128>(major)));
        const int64_t a = m0 + ms * i;
        const int64_t b = (x_major ? y0 : x0) + (x_major ? ys : xs) * k;
        if (x_major) {
            set_pixel(mask, width, height, a, b);
        } else {
            set_pixel(mask, width, height, b, a);
        }
    }
}

constexpr int64_t kLineLimit = int64_t{1} << 40;

int64_t round_down(double v) {
    const double r = v >= 0 ? std::ceil(v - 0.5) : -std::ceil(std::fabs(v) - 0.5);
    if (std::isnan(r)) return 0;
    return static_cast<int64_t>(std::clamp(r, -4.0e18, 4.0e18));
}

}  // namespace

void draw_lines(std::span<uint8_t> mask, uint32_t width, uint32_t height,
                std::span<const std::pair<int64_t, int64_t>> points, int64_t line_width) {
    image::PolygonScratch scratch;
    draw_lines(mask, width, height, points, line_width, scratch);
}

void draw_lines(std::span<uint8_t> mask, uint32_t width, uint32_t height,
                std::span<const std::pair<int64_t, int64_t>> points, int64_t line_width,
                image::PolygonScratch& scratch) {
    if (points.size() < 2) return;
    // Coordinates far outside any mask are pinned so that differences and sums stay in range.
    auto pin = [](int64_t v) { return std::clamp(v, -kLineLimit, kLineLimit); };
    if (line_width <= 1) {
        // Each segment omits its end pixel, which the next one draws as its start; only the last
        // point remains for the call after the loop.
        for (size_t k = 0; k + 1 < points.size(); ++k) {
            bresenham(mask, width, height, pin(points[k].first), pin(points[k].second),
                      pin(points[k + 1].first), pin(points[k + 1].second));
        }
        set_pixel(mask, width, height, points.back().first, points.back().second);
        return;
    }
    // Splits the width around the centre line so that up + down = width − 1. Width 3 gives 1 and
    // 1; width 4 gives 2 and 1, the odd pixel going to one side.
    const double half = (static_cast<double>(line_width) - 1.0) * 0.5;
    const double up = std::floor(half + 0.5);
    const double down = std::ceil(half - 0.5);
    for (size_t k = 0; k + 1 < points.size(); ++k) {
        const int64_t x0 = pin(points[k].first), y0 = pin(points[k].second);
        const int64_t x1 = pin(points[k + 1].first), y1 = pin(points[k + 1].second);
        // A repeated point has no direction, and its zero length would be a divisor below, so it
        // marks a single pixel whatever the width.
        if (x0 == x1 && y0 == y1) {
            set_pixel(mask, width, height, x0, y0);
            continue;
        }
        const auto dx = static_cast<double>(x1 - x0);
        const auto dy = static_cast<double>(y1 - y0);
        const double len = std::hypot(dx, dy);
        const double rmax = up / len;
        const double rmin = down / len;
        // Offsets perpendicular to the segment, rounded to whole pixels. For (10, 10) to (20, 10)
        // at width 4, dymax = 2 and dymin = 1, so the corners span y from 9 to 12.
        const int64_t dxmin = round_down(rmin * dy);
        const int64_t dymax = round_down(rmax * dx);
        const int64_t dxmax = round_down(rmax * dy);
        const int64_t dymin = round_down(rmin * dx);
        const std::pair<double, double> quad[4] = {
            {static_cast<double>(x0 - dxmin), static_cast<double>(y0 + dymax)},
            {static_cast<double>(x1 - dxmin), static_cast<double>(y1 + dymax)},
            {static_cast<double>(x1 + dxmax), static_cast<double>(y1 - dymin)},
            {static_cast<double>(x0 + dxmax), static_cast<double>(y0 - dymin)},
        };
        image::polygon_fill_serial(quad, width, height, 255, mask, scratch);
    }
}

}  // namespace korvane::mosaic
