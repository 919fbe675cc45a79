// Warps and overlays of the photo-embedding mode: homography, bicubic perspective warp, cylinder, bulge,
// overlay blend and perspective overlay; and RGBA promotion.
#include "image/transform.hpp"

#include <algorithm>
#include <cmath>

#include "base/parallel.hpp"
#include "image/raster.hpp"

namespace korvane::image {

using namespace korvane::base;

// A 4-channel image comes back as a plain copy. For the rest, each loop writes all four bytes of
// every output pixel, so nothing in the buffer depends on what it held before.
ImageBuf to_rgba(const ImageBuf& image) {
    if (image.channels == 4) return image;
    ImageBuf out = ImageBuf::for_overwrite(image.width, image.height, 4);
    const uint32_t ch = image.channels;
    parallel_rows(image.height, [&](uint32_t y) {
        const uint8_t* s = image.row(y);
        uint8_t* d = out.row(y);
        const uint32_t w = image.width;
        switch (ch) {
            case 3:
                for (uint32_t x = 0; x < w; ++x, s += 3, d += 4)
                    d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
                break;
            case 2:
                for (uint32_t x = 0; x < w; ++x, s += 2, d += 4) d[0] = d[1] = d[2] = s[0], d[3] = s[1];
                break;
            default:
                for (uint32_t x = 0; x < w; ++x, s += ch, d += 4) d[0] = d[1] = d[2] = s[0], d[3] = 255;
                break;
        }
    });
    return out;
}

// Works inside the image's own buffer only for a 3-channel image whose data is exactly three bytes
// per pixel; anything else takes the copying overload. The cast to a const reference is what
// selects that overload instead of calling this one again.
ImageBuf to_rgba(ImageBuf&& image) {
    if (image.channels == 4) return std::move(image);
    const uint64_t n = image.pixel_count();
    if (image.channels != 3 || image.data.size() != n * 3)
        return to_rgba(static_cast<const ImageBuf&>(image));
    // Spread in place from the end: each wave takes the pixels whose new places lie at or beyond the end
    // of the old bytes still to be read, so the pixels of one wave can be spread at once.
    image.data.resize(static_cast<size_t>(n * 4));
    uint8_t* p = image.data.data();
    // Pixels from b on are already spread. The old bytes still unread end at 3b, so a pixel i may
    // be written in this wave when 4i ≥ 3b. With 8 pixels the waves start at 6, 5, 4, 3, 2, 1 and
    // 0.
    uint64_t b = n;
    while (b > 0) {
        uint64_t a = (3 * b + 3) / 4;
        // For b of 3 or less the rounded-up quotient is b itself, which would leave the wave empty
        // and the loop endless, so one pixel is taken alone.
        if (a >= b) a = b - 1;
        parallel_items(b - a, [&](uint64_t k) {
            const uint64_t i = a + k;
            // All three bytes are read before any is written, because the first pixels overlap
            // their own new places: pixel 1 reads bytes 3 to 5 and writes 4 to 7.
            const uint8_t r = p[i * 3], g = p[i * 3 + 1], bl = p[i * 3 + 2];
            p[i * 4] = r, p[i * 4 + 1] = g, p[i * 4 + 2] = bl, p[i * 4 + 3] = 255;
        });
        b = a;
    }
    // The channel count changes only once all bytes are spread; until then the buffer is a mix of
    // both layouts.
    image.channels = 4;
    return std::move(image);
}

// Each point pair gives two linear equations in the eight coefficients: x = (a·u + b·v + c) / (g·u
// + h·v + 1), multiplied out, becomes a·u + b·v + c − x·u·g − x·v·h = x, and likewise for y.
// Gauss-Jordan elimination then solves the 8 × 8 system.
Homography solve_homography_inv(const Quad& first, const Quad& second) {
    double m[8][8];
    double rhs[8];
    for (int k = 0; k < 4; ++k) {
        const double x = first[k].first, y = first[k].second;
        const double u = second[k].first, v = second[k].second;
        const double r0[8] = {u, v, 1, 0, 0, 0, -x * u, -x * v};
        const double r1[8] = {0, 0, 0, u, v, 1, -y * u, -y * v};
        std::copy(r0, r0 + 8, m[2 * k]);
        std::copy(r1, r1 + 8, m[2 * k + 1]);
        rhs[2 * k] = x;
        rhs[2 * k + 1] = y;
    }
    // Taking the largest remaining entry of the column as pivot avoids dividing by a small or zero
    // one; a zero on the diagonal is normal here, since half of the rows begin with three zeros.
    for (int i = 0; i < 8; ++i) {
        int pivot = i;
        for (int r = i + 1; r < 8; ++r) {
            if (std::fabs(m[r][i]) > std::fabs(m[pivot][i])) pivot = r;
        }
        if (pivot != i) {
            std::swap(m[pivot], m[i]);
            std::swap(rhs[pivot], rhs[i]);
        }
        const double p = m[i][i];
        // No usable pivot means the equations are dependent, as when points coincide. The caller
        // gets the identity and no error, so it cannot tell this from a real identity solution.
        if (std::fabs(p) < 1e-12) return {1, 0, 0, 0, 1, 0, 0, 0};
        // Columns left of i are already zero in this row, so the division can start at i. The
        // pivot has to be held in p, as the first step overwrites m[i][i].
        for (int c = i; c < 8; ++c) m[i][c] /= p;
        rhs[i] /= p;
        for (int j = 0; j < 8; ++j) {
            if (j == i) continue;
            const double f = m[j][i];
            if (f == 0.0) continue;
            for (int c = i; c < 8; ++c) m[j][c] -= f * m[i][c];
            rhs[j] -= f * rhs[i];
        }
    }
    // The matrix has been reduced to the identity, so the right-hand side now holds the
    // coefficients in order.
    Homography h;
    std::copy(rhs, rhs + 8, h.begin());
    return h;
}

// A point on the horizon line makes w zero and the result infinite or NaN; callers have to cope
// with that, as apply_perspective does in its bounds test.
Point apply_homography(const Homography& h, double x, double y) {
    const double w = (h[6] * x + h[7] * y) + 1.0;
    return {(h[2] + (h[0] * x + h[1] * y)) / w, (h[5] + (h[3] * x + h[4] * y)) / w};
}

namespace {

// Cubic convolution with a = −1, in this exact order of operations.
double cubic(double p0, double p1, double p2, double p3, double t) {
    // The curve passes through the middle samples: t = 0 gives p1 and t = 1 gives p2. Between them
    // it may leave their range: 0, 255, 255, 0 at t = 0.5 gives 318.75, which is why results go
    // through cubic_byte.
    const double c1 = p2 - p0;
    const double c2 = ((p0 - p1) + (p0 - p1)) + p2 - p3;
    const double c3 = ((p1 - p0) - p2) + p3;
    return t * (c1 + t * (c2 + t * c3)) + p1;
}

// Clamps, then drops the fraction: 127.9 becomes 127, unlike a rounding conversion.
uint8_t cubic_byte(double v) {
    if (v <= 0.0) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

}  // namespace

// Here h maps output to source, the direction solve_homography_inv yields when the source
// quadrilateral is its first argument. Each output pixel is computed independently, so rows can
// run in parallel.
ImageBuf apply_perspective(const ImageBuf& source, const Homography& h, uint32_t width, uint32_t height) {
    ImageBuf out = ImageBuf::make(width, height, 4);
    if (width == 0 || height == 0) return out;
    if (source.width == 0 || source.height == 0 || source.channels == 0) return out;
    const uint32_t ch = source.channels;
    const bool opaque = ch == 3;
    const uint32_t sampled = opaque ? 3 : 4;
    const int64_t sw = source.width, sh = source.height;
    parallel_rows(height, [&](uint32_t y) {
        uint8_t* row = out.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* px = row + static_cast<size_t>(x) * 4;
            // Set before the bounds test, so an output pixel that falls outside a 3-channel source
            // still ends up with alpha 255. perspective_overlay clears such pixels with its mask.
            if (opaque) px[3] = 255;
            const auto [sx, sy] = apply_homography(h, x + 0.5, y + 0.5);
            // The negated comparisons also reject NaN, which must not reach the integer casts
            // below.
            if (!(sx >= 0.0) || !(sy >= 0.0) || sx >= static_cast<double>(sw) ||
                sy >= static_cast<double>(sh)) {
                continue;
            }
            // Pixel centres lie at half coordinates, so 0.5 is taken off to count from the centre
            // of pixel 0. For sx = 0.2, X is −0.3, x0 is −1 and tx is 0.7; the columns −2 to 1 are
            // clamped to 0, 0, 0, 1, repeating the edge.
            const double X = sx - 0.5, Y = sy - 0.5;
            const double fx0 = std::floor(X), fy0 = std::floor(Y);
            const int64_t x0 = static_cast<int64_t>(fx0), y0 = static_cast<int64_t>(fy0);
            const double tx = X - fx0, ty = Y - fy0;
            int64_t cols[4], rows[4];
            for (int k = 0; k < 4; ++k) {
                cols[k] = std::clamp<int64_t>(x0 - 1 + k, 0, sw - 1);
                rows[k] = std::clamp<int64_t>(y0 - 1 + k, 0, sh - 1);
            }
            for (uint32_t c = 0; c < sampled; ++c) {
                const uint32_t sc = std::min(c, ch - 1);
                double r[4];
                // Four rows are interpolated along x, then their results along y. The intermediate
                // values stay unclamped doubles, so only the final value loses precision.
                for (int k = 0; k < 4; ++k) {
                    const uint8_t* srow = source.row(static_cast<uint32_t>(rows[k]));
                    r[k] = cubic(srow[cols[0] * ch + sc], srow[cols[1] * ch + sc], srow[cols[2] * ch + sc],
                                 srow[cols[3] * ch + sc], tx);
                }
                px[c] = cubic_byte(cubic(r[0], r[1], r[2], r[3], ty));
            }
        }
    });
    return out;
}

ImageBuf apply_cylindrical(const ImageBuf& image, double strength) {
    if (std::fabs(strength) < 0.01) return to_rgba(image);
    const uint32_t w = image.width, h = image.height, ch = image.channels;
    ImageBuf out = ImageBuf::make(w, h, 4);
    // The angle runs from −π at the left edge to almost π at the right, so the left edge and the
    // middle stay in place and the quarter points move most. With a height of 100 and strength 1,
    // amp is 20, and the column at w/4 reads 20 rows higher.
    const double cx = w * 0.5;
    const double amp = (strength * h) * 0.2;
    parallel_items(out.pixel_count(), [&](uint64_t i) {
        const uint32_t x = static_cast<uint32_t>(i % w), y = static_cast<uint32_t>(i / w);
        const double sy = std::sin(((x - cx) / cx) * 3.141592653589793) * amp + y;
        // Rows that would come from above or below the image are skipped and stay as make left
        // them; the others take the one row sy truncates to, without interpolation.
        if (sy < 0.0 || sy >= static_cast<double>(h)) return;
        const uint8_t* s = image.row(static_cast<uint32_t>(sy)) + static_cast<size_t>(x) * ch;
        uint8_t* d = out.data.data() + i * 4;
        d[0] = s[0];
        d[1] = ch >= 3 ? s[1] : s[0];
        d[2] = ch >= 3 ? s[2] : s[0];
        d[3] = ch == 4 ? s[3] : 255;
    });
    return out;
}

ImageBuf apply_concave_convex(const ImageBuf& image, double cx, double cy, double strength, double radius) {
    if (std::fabs(strength) < 0.001) return image;
    const double r12 = radius * 1.2;
    const int64_t w = image.width, h = image.height;
    // The box around the circle of 1.2 radii, cut to the image, with exclusive upper ends. Pixels
    // outside it keep their copied values.
    const int32_t x_lo = static_cast<int32_t>(std::max<double>(std::trunc(cx - r12), 0.0));
    const int32_t x_hi = static_cast<int32_t>(std::min<double>(std::trunc(cx + r12), static_cast<double>(w)));
    const int32_t y_lo = static_cast<int32_t>(std::max<double>(std::trunc(cy - r12), 0.0));
    const int32_t y_hi = static_cast<int32_t>(std::min<double>(std::trunc(cy + r12), static_cast<double>(h)));
    if (x_hi <= x_lo || y_hi <= y_lo) return image;
    const double k = strength < 0.0 ? 0.5 : 0.6;
    const uint32_t ch = image.channels;
    // Sampling reads the untouched input while the rows write to this copy; working in place would
    // let one row read what another has already warped.
    ImageBuf out = image;
    parallel_rows(static_cast<uint32_t>(y_hi - y_lo), [&](uint32_t ry) {
        const int64_t y = y_lo + static_cast<int64_t>(ry);
        uint8_t* orow = out.row(static_cast<uint32_t>(y));
        for (int64_t x = x_lo; x < x_hi; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d >= radius * 1.2) continue;
            const double r = std::clamp(d / radius, 0.0, 1.2);
            double t;
            if (strength >= 0.0) {
                t = (std::cos(r * 3.141592653589793) + 1.0) * 0.5;
            } else {
                t = r <= 1.0 ? (std::cos((r * 3.141592653589793) * 0.8) + 1.0) * 0.5 : 0.3;
            }
            // The factor scales the distance from the centre at which the source is read. At the
            // centre t is 1, so strength 1 gives 0.4, which magnifies, and strength −1 gives 1.5,
            // which shrinks. The lower limit keeps a strong bulge from reaching zero or mirroring:
            // strength 2 would give −0.2 and is held at 0.3.
            const double a = std::clamp(1.0 - t * (strength * k), 0.3, 2.0);
            const double sx = std::clamp(cx + dx * a, 0.0, static_cast<double>(w - 1));
            const double sy = std::clamp(cy + dy * a, 0.0, static_cast<double>(h - 1));
            const int64_t x0 = static_cast<int64_t>(std::floor(sx)),
                          y0 = static_cast<int64_t>(std::floor(sy));
            // On the last column or row the second neighbour falls back onto the first, so the
            // bilinear read stays inside the image.
            const int64_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
            const double fx = sx - x0, fy = sy - y0;
            const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
            const uint8_t* r0 = image.row(static_cast<uint32_t>(y0));
            const uint8_t* r1 = image.row(static_cast<uint32_t>(y1));
            for (uint32_t c = 0; c < ch; ++c) {
                const double v = ((w00 * r0[x0 * ch + c] + w10 * r0[x1 * ch + c]) + w01 * r1[x0 * ch + c]) +
                                 w11 * r1[x1 * ch + c];
                orow[x * ch + c] = static_cast<uint8_t>(std::min(std::trunc(v), 255.0));
            }
        }
    });
    return out;
}

namespace {

// One row of n RGBA pixels of the overlay tp blended over the row bp (normal or multiply, at an opacity).
void blend_row(uint8_t* bp, const uint8_t* tp, uint32_t n, bool multiply, float op) {
    for (uint32_t x = 0; x < n; ++x, bp += 4, tp += 4) {
        // Where the overlay's alpha is 0, a is 0 and the pixel keeps its colour and alpha.
        // overlay_region_into relies on this to skip everything outside its region.
        const float a = (tp[3] / 255.0f) * op;
        for (int c = 0; c < 3; ++c) {
            const float top =
                multiply ? (static_cast<float>(bp[c]) * tp[c]) / 255.0f : static_cast<float>(tp[c]);
            // Half opacity over an opaque overlay turns 200 under 100 into 150; with multiply, top
            // is about 78.4 and the result 139 after truncation.
            const float v = std::clamp((1.0f - a) * bp[c] + a * top, 0.0f, 255.0f);
            bp[c] = static_cast<uint8_t>(v);
        }
        // Alpha is the larger of the two, not their sum, so the overlay never makes the background
        // more transparent.
        const float alpha = std::min(std::max(static_cast<float>(bp[3]), op * tp[3]), 255.0f);
        bp[3] = static_cast<uint8_t>(alpha);
    }
}

}  // namespace

ImageBuf overlay_composite(const ImageBuf& background, const ImageBuf& overlay, bool multiply,
                           double opacity) {
    // to_rgba yields a fresh image, which selects the overload below that blends in place; the
    // caller's background stays unchanged.
    return overlay_composite(to_rgba(background), overlay, multiply, opacity);
}

ImageBuf overlay_composite(ImageBuf&& background, const ImageBuf& overlay, bool multiply, double opacity) {
    ImageBuf b = to_rgba(std::move(background));
    // Converts only when needed; an overlay that is already RGBA is used through the reference
    // without a copy.
    const ImageBuf converted = overlay.channels == 4 ? ImageBuf{} : to_rgba(overlay);
    const ImageBuf& o = overlay.channels == 4 ? overlay : converted;
    if (opacity == 1.0 && !multiply) {
        alpha_composite_into(b, o);
        return b;
    }
    if (opacity == 0.0) return b;
    // The row loop indexes both buffers with the same offsets, so an overlay of another size is
    // not blended and the background is returned alone.
    if (o.width != b.width || o.height != b.height || o.data.size() != b.data.size()) return b;
    const float op = (multiply && opacity == 1.0) ? 1.0f : static_cast<float>(opacity);
    const uint32_t w = b.width;
    parallel_rows(b.height, [&](uint32_t y) {
        const size_t first = static_cast<size_t>(y) * w * 4;
        blend_row(b.data.data() + first, o.data.data() + first, w, multiply, op);
    });
    return b;
}

bool overlay_region_into(ImageBuf& background, const ImageBuf& region, uint32_t ox, uint32_t oy,
                         bool multiply, double opacity) {
    // Elsewhere a transparent overlay pixel leaves the background as it is only for a finite opacity.
    if (background.channels != 4 || region.channels != 4 || !std::isfinite(opacity)) return false;
    if (opacity == 0.0) return true;
    const bool over = opacity == 1.0 && !multiply;
    const float op = (multiply && opacity == 1.0) ? 1.0f : static_cast<float>(opacity);
    // Testing ox first keeps the unsigned subtraction from wrapping. A region 30 wide at ox = 90
    // on a background 100 wide keeps 10 columns.
    const uint32_t cols = static_cast<uint32_t>(
        std::min<uint64_t>(region.width, ox < background.width ? background.width - ox : 0));
    const uint32_t rows = static_cast<uint32_t>(
        std::min<uint64_t>(region.height, oy < background.height ? background.height - oy : 0));
    if (cols == 0) return true;
    parallel_rows(rows, [&](uint32_t j) {
        uint8_t* d = background.row(oy + j) + static_cast<size_t>(ox) * 4;
        if (over) {
            composite_over_row(d, region.row(j), cols);
        } else {
            blend_row(d, region.row(j), cols, multiply, op);
        }
    });
    return true;
}

ImageBuf perspective_overlay(const ImageBuf& background, const ImageBuf& overlay, const Quad& overlay_quad,
                             const Quad& dest_quad, bool multiply, double opacity) {
    const uint32_t w = background.width, h = background.height;
    // With the overlay's corners first, the coefficients lead from the canvas back into the
    // overlay, as the backward warp needs. The warp is made at canvas size to satisfy
    // overlay_composite's size check.
    const Homography coeffs = solve_homography_inv(overlay_quad, dest_quad);
    ImageBuf warped = apply_perspective(overlay, coeffs, w, h);
    std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
    polygon_fill_value(dest_quad, w, h, 255, mask);
    // The warp samples wherever the mapping lands inside the overlay, even beyond the destination
    // quadrilateral. Zeroing alpha outside the mask removes those pixels; their colours can stay.
    parallel_items(mask.size(), [&](uint64_t i) {
        if (mask[i] == 0) warped.data[i * 4 + 3] = 0;
    });
    return overlay_composite(background, warped, multiply, opacity);
}

}  // namespace korvane::image
