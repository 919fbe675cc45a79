// Bowed-edge warps: control points from strengths, the Bézier clip outline, the bilinear patch grid, the
// parabolic side bowing, cell-by-cell rendering and the clipped overlay onto the photograph.
#include "watermark/arc.hpp"

#include <algorithm>
#include <cmath>

#include "image/raster.hpp"

namespace korvane::watermark {

using namespace korvane::image;

namespace {

// Lays a flat pattern region onto a photograph inside a quadrilateral whose sides may bow. An even
// grid of nodes over the region is carried into the quadrilateral by blending its four corners,
// nodes near a bowed side are pushed along that side's normal, and each grid cell is then drawn by
// scaling its source box onto its destination box. The cells spill past the curved edge, so a
// Bézier outline clears the excess alpha before compositing. Source and destination node arrays
// share one row-major n × n layout, and the corner average tells both bowing steps which way is
// inward.
Point centroid(const Quad& q) {
    return {(((q[0].first + q[1].first) + q[2].first) + q[3].first) * 0.25,
            (((q[0].second + q[1].second) + q[2].second) + q[3].second) * 0.25};
}

}  // namespace

// Each control point is the side's midpoint moved along the side's normal by a quarter of its
// length times the strength. The normal points inward and the factor is negative, so positive
// strengths bow outward. A side 200 long at strength 0.5 moves its control point 25 outward, and
// the curve itself, which reaches half that offset at its middle, bows by 12.5.
std::array<Point, 4> recalculate_arc_points_from_strength(const Quad& quad,
                                                          const std::array<double, 4>& strengths) {
    const Point c = centroid(quad);
    std::array<Point, 4> out;
    for (int i = 0; i < 4; ++i) {
        const Point a = quad[i], b = quad[(i + 1) % 4];
        const double dx = b.first - a.first, dy = b.second - a.second;
        const double l2 = dx * dx + dy * dy;
        const Point mid{(a.first + b.first) * 0.5, (a.second + b.second) * 0.5};
        // A side whose corners coincide has no normal, and dividing by its length would give NaN,
        // so its control point stays on the midpoint.
        if (l2 <= 1e-12) {
            out[i] = mid;
            continue;
        }
        const double l = std::sqrt(l2);
        double nx = -dy / l, ny = dx / l;
        // A negative dot product with the direction to the centre means the normal points outward,
        // so it is flipped. This makes the sign of a strength mean the same for clockwise and
        // anticlockwise corner orders.
        if (nx * (c.first - mid.first) + ny * (c.second - mid.second) < 0) nx = -nx, ny = -ny;
        const double amount = (l * -0.25) * std::clamp(strengths[i], -0.5, 0.5);
        out[i] = {mid.first + nx * amount, mid.second + ny * amount};
    }
    return out;
}

std::vector<Point> curved_boundary_points(const Quad& quad, const std::array<Point, 4>& controls,
                                          uint32_t n) {
    std::vector<Point> out;
    out.reserve(static_cast<size_t>(n) * 4);
    for (int i = 0; i < 4; ++i) {
        const Point a = quad[i], b = quad[(i + 1) % 4], c = controls[i];
        // t stops one step short of 1 because a side's end corner is the next side's first point.
        // With n = 20 the ring has 80 points and no doubled corners.
        for (uint32_t j = 0; j < n; ++j) {
            const double t = static_cast<double>(j) / n, u = 1.0 - t;
            out.emplace_back((a.first * (u * u) + c.first * (t * (u + u))) + b.first * (t * t),
                             (a.second * (u * u) + c.second * (t * (u + u))) + b.second * (t * t));
        }
    }
    return out;
}

void perspective_to_grid(const std::vector<double>& src_x, const std::vector<double>& src_y, uint32_t n,
                         const Quad& q, double width, double height, std::vector<double>& dst_x,
                         std::vector<double>& dst_y) {
    const size_t count = static_cast<size_t>(n) * n;
    dst_x.assign(count, 0.0);
    dst_y.assign(count, 0.0);
    for (size_t k = 0; k < count; ++k) {
        // A zero extent maps its nodes to coordinate 0 instead of dividing by zero.
        const double u = width > 0 ? src_x[k] / width : 0.0;
        const double v = height > 0 ? src_y[k] / height : 0.0;
        // The four weights belong to corners p0 to p3 and add up to 1. At u = 0.5, v = 0 they are
        // 0.5, 0.5, 0, 0, which is the middle of the top side.
        const double w0 = (1 - v) * (1 - u), w1 = u * (1 - v), w2 = v * u, w3 = v * (1 - u);
        dst_x[k] = w3 * q[3].first + (w2 * q[2].first + (w1 * q[1].first + w0 * q[0].first));
        dst_y[k] = w3 * q[3].second + (w2 * q[2].second + (w1 * q[1].second + w0 * q[0].second));
    }
}

// Adds to positions already in dst_x and dst_y, so perspective_to_grid has to run first. Strengths
// are used here without the ±0.5 limit that the control points get.
void arc_distortion_to_grid(std::vector<double>& dst_x, std::vector<double>& dst_y, uint32_t n,
                            const std::array<double, 4>& strengths, const Quad& quad) {
    const Point c = centroid(quad);
    // Number of node rows or columns, counted from a side, that follow its bow. For n = 96 this is
    // trunc(30.72) = 30, and it is at least 1 so the falloff below never divides by zero.
    const uint32_t k = std::max<uint32_t>(1, static_cast<uint32_t>(std::trunc(std::max(n * 0.32, 1.0))));
    for (int side = 0; side < 4; ++side) {
        const double s = strengths[side];
        if (std::fabs(s) <= 0.01) continue;
        const Point a = quad[side], b = quad[(side + 1) % 4];
        const double dx = b.first - a.first, dy = b.second - a.second;
        const double l2 = dx * dx + dy * dy;
        double nx = 0, ny = 0, l = 0;
        // With a zero-length side the normal and length stay 0, so every displacement it adds is 0
        // as well.
        if (l2 != 0.0) {
            l = std::sqrt(l2);
            nx = -dy / l;
            ny = dx / l;
            const Point mid{(a.first + b.first) * 0.5, (a.second + b.second) * 0.5};
            if (((c.first - mid.first) * nx) + ((c.second - mid.second) * ny) < 0) nx = -nx, ny = -ny;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const double t = n == 1 ? 0.0 : static_cast<double>(i) / (n - 1);
            // A parabola along the side: 0 at both corners, which therefore stay put, and −s in
            // the middle. With length 200 and s = 0.5 the middle node moves 0.5 · 200 · 0.18 = 18
            // outward, further than the 12.5 of the matching Bézier outline, so the pattern
            // reaches the curve and the surplus is clipped.
            const double bow = ((-4.0 * s) * t) * (1.0 - t);
            const double ddx = ((nx * bow) * l) * 0.18, ddy = ((ny * bow) * l) * 0.18;
            for (uint32_t j = 0; j < k && j < n; ++j) {
                size_t idx = 0;
                // j counts inward from the side and i runs left to right or top to bottom. The
                // bottom and left sides of the quad run the other way, but the parabola is
                // symmetric in t, so the result is the same.
                switch (side) {
                    case 0:
                        idx = i + static_cast<size_t>(j) * n;
                        break;
                    case 1:
                        idx = static_cast<size_t>(i) * n + (n - 1 - j);
                        break;
                    case 2:
                        idx = static_cast<size_t>(n) * (n - 1) + i - static_cast<size_t>(j) * n;
                        break;
                    default:
                        idx = static_cast<size_t>(i) * n + j;
                        break;
                }
                // The push fades linearly from full on the side itself to 1/k on the innermost
                // node row, which leaves the middle of the grid undisturbed.
                const double f = 1.0 - static_cast<double>(j) / k;
                // Near a corner the bands of two sides overlap, and their displacements add up
                // there.
                dst_x[idx] = ddx * f + dst_x[idx];
                dst_y[idx] = ddy * f + dst_y[idx];
            }
        }
    }
}

// Works on axis-aligned bounding boxes, not on the exact cell shapes. Boxes of neighbouring cells
// can overlap, and the cell drawn later, in row-major order, overwrites the earlier one. All four
// arrays must hold n × n nodes.
ImageBuf bilinear_transform(const ImageBuf& image, const std::vector<double>& src_x,
                            const std::vector<double>& src_y, const std::vector<double>& dst_x,
                            const std::vector<double>& dst_y, uint32_t n, uint32_t ow, uint32_t oh) {
    ImageBuf out = ImageBuf::make(ow, oh, 4);
    if (n < 2 || ow == 0 || oh == 0 || image.width == 0 || image.height == 0) return out;
    const int64_t w = image.width, h = image.height;
    const uint32_t ch = image.channels;
    // Truncation toward zero that saturates at the 64-bit ends (and reads NaN as 0), so a node far off
    // the image still bounds its cell by the image edge.
    auto to_i64 = [](double v) -> int64_t {
        if (!(v == v)) return 0;
        if (v >= 9223372036854775807.0) return INT64_MAX;
        if (v <= -9223372036854775808.0) return INT64_MIN;
        return static_cast<int64_t>(v);
    };
    auto box = [&](const double* v, int64_t hi_limit, int64_t& lo, int64_t& hi) {
        const double mn = std::min(std::min(v[0], v[1]), std::min(v[2], v[3]));
        const double mx = std::max(std::max(v[0], v[1]), std::max(v[2], v[3]));
        // The low end is limited only from below and the high end only from above, so a box
        // entirely off the image comes out reversed and the callers' comparisons reject it. A
        // range of −30 to −10 gives lo = 0 and hi = −10.
        lo = std::max<int64_t>(to_i64(std::trunc(mn)), 0);
        hi = std::min<int64_t>(to_i64(std::trunc(mx)), hi_limit);
    };
    for (uint32_t r = 0; r + 1 < n; ++r) {
        for (uint32_t c = 0; c + 1 < n; ++c) {
            const size_t k00 = static_cast<size_t>(r) * n + c, k10 = k00 + 1;
            const size_t k11 = static_cast<size_t>(r + 1) * n + c + 1,
                         k01 = static_cast<size_t>(r + 1) * n + c;
            const double dxs[4] = {dst_x[k00], dst_x[k10], dst_x[k11], dst_x[k01]};
            const double dys[4] = {dst_y[k00], dst_y[k10], dst_y[k11], dst_y[k01]};
            const double sxs[4] = {src_x[k00], src_x[k10], src_x[k11], src_x[k01]};
            const double sys[4] = {src_y[k00], src_y[k10], src_y[k11], src_y[k01]};
            int64_t dx_lo, dx_hi, dy_lo, dy_hi, sx_lo, sx_hi, sy_lo, sy_hi;
            box(dxs, static_cast<int64_t>(ow) - 1, dx_lo, dx_hi);
            box(dys, static_cast<int64_t>(oh) - 1, dy_lo, dy_hi);
            // Both destination spans must be at least one pixel step, since rx and ry divide by
            // them. A cell from 10.2 to 10.9 truncates to 10 and 10 and is skipped.
            if (!(dx_hi > dx_lo && dy_hi > dy_lo)) continue;
            box(sxs, w - 1, sx_lo, sx_hi);
            box(sys, h - 1, sy_lo, sy_hi);
            // A source cell narrower than a pixel (a region under 96 pixels on a side) still fills its
            // destination from its one source column or row; only a box outside the image is skipped.
            if (sx_hi < sx_lo || sy_hi < sy_lo) continue;
            const float rx = 1.0f / static_cast<float>(dx_hi - dx_lo);
            const float ry = 1.0f / static_cast<float>(dy_hi - dy_lo);
            const float sxw = static_cast<float>(sx_hi - sx_lo), syw = static_cast<float>(sy_hi - sy_lo);
            // Both ends are inclusive, so neighbouring cells share their border pixels and leave
            // no seam.
            for (int64_t Y = dy_lo; Y <= dy_hi; ++Y) {
                const float fy = ry * static_cast<float>(Y - dy_lo);
                const float sy = fy * syw + static_cast<float>(sy_lo);
                // The second row is capped at the last one, so sampling on the bottom edge blends
                // that row with itself and does not read past the image. x1 does the same for
                // columns.
                const int64_t y0 = static_cast<int64_t>(std::floor(sy)), y1 = std::min(y0 + 1, h - 1);
                const float ty = sy - static_cast<float>(y0);
                const uint8_t* r0 = image.row(static_cast<uint32_t>(y0));
                const uint8_t* r1 = image.row(static_cast<uint32_t>(y1));
                uint8_t* orow = out.row(static_cast<uint32_t>(Y));
                for (int64_t X = dx_lo; X <= dx_hi; ++X) {
                    // Position inside the destination box, scaled to the source box. With
                    // destination 10 to 14 and source 0 to 2, X = 12 gives fx = 0.5 and sx = 1.
                    const float fx = rx * static_cast<float>(X - dx_lo);
                    const float sx = fx * sxw + static_cast<float>(sx_lo);
                    const int64_t x0 = static_cast<int64_t>(std::floor(sx)), x1 = std::min(x0 + 1, w - 1);
                    const float tx = sx - static_cast<float>(x0);
                    uint8_t v[4] = {0, 0, 0, 0};
                    for (uint32_t cc = 0; cc < ch && cc < 4; ++cc) {
                        const float val = (1 - ty) * (tx * r0[x1 * ch + cc] + (1 - tx) * r0[x0 * ch + cc]) +
                                          ty * ((1 - tx) * r1[x0 * ch + cc] + tx * r1[x1 * ch + cc]);
                        v[cc] = static_cast<uint8_t>(std::clamp(val, 0.0f, 255.0f));
                    }
                    uint8_t* px = orow + X * 4;
                    if (ch >= 3) {
                        px[0] = v[0], px[1] = v[1], px[2] = v[2];
                        px[3] = ch >= 4 ? v[3] : 255;
                    } else {
                        px[0] = px[1] = px[2] = v[0];
                        px[3] = ch == 2 ? v[1] : 255;
                    }
                }
            }
        }
    }
    return out;
}

ImageBuf apply_arc_grid_transform(const ImageBuf& image, uint32_t w, uint32_t h, const Quad& quad,
                                  const std::array<double, 4>& strengths, uint32_t n, uint32_t ow,
                                  uint32_t oh) {
    // Two nodes per axis is the least that forms a cell, and the node spacing divides by nn − 1.
    const uint32_t nn = std::max<uint32_t>(n, 2);
    const size_t count = static_cast<size_t>(nn) * nn;
    std::vector<double> sx(count), sy(count);
    // Nodes run from the first to the last pixel centre. A width of 200 with 96 nodes spaces them
    // 199 / 95, about 2.09 pixels apart; a one-pixel side still gets a span of 1.
    const double wspan = std::max<double>(static_cast<double>(w) - 1.0, 1.0);
    const double hspan = std::max<double>(static_cast<double>(h) - 1.0, 1.0);
    for (uint32_t l = 0; l < nn; ++l) {
        for (uint32_t i = 0; i < nn; ++i) {
            sx[static_cast<size_t>(l) * nn + i] = (i * wspan) / (nn - 1);
            sy[static_cast<size_t>(l) * nn + i] = (l * hspan) / (nn - 1);
        }
    }
    std::vector<double> dx, dy;
    perspective_to_grid(sx, sy, nn, quad, w, h, dx, dy);
    arc_distortion_to_grid(dx, dy, nn, strengths, quad);
    return bilinear_transform(image, sx, sy, dx, dy, nn, ow, oh);
}

ImageBuf arc_perspective_overlay(const ImageBuf& photo, const ImageBuf& region, const Quad& quad,
                                 const std::array<Point, 4>& controls, const std::array<double, 4>& strengths,
                                 bool multiply, const std::optional<BulgeParams>& bulge, double opacity) {
    const uint32_t w = photo.width, h = photo.height;
    ImageBuf copy =
        bulge ? apply_concave_convex(region, bulge->cx, bulge->cy, bulge->strength, bulge->radius) : region;
    // The size is taken from the copy, so the grid matches the image that is really sampled, and
    // the output has the photo's size so that the mask and compositing line up pixel for pixel.
    ImageBuf warped = apply_arc_grid_transform(copy, copy.width, copy.height, quad, strengths, 96, w, h);
    // Same 0.01 threshold as arc_distortion_to_grid: if no side moves the grid, the outline is the
    // plain quadrilateral and the control points are ignored. Changing one threshold alone would
    // let the clip and the pattern disagree.
    const bool bowed =
        std::any_of(strengths.begin(), strengths.end(), [](double s) { return std::fabs(s) > 0.01; });
    const std::vector<Point> outline =
        bowed ? curved_boundary_points(quad, controls, 20) : std::vector<Point>(quad.begin(), quad.end());
    std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
    polygon_fill_value(outline, w, h, 255, mask);
    // Clearing alpha outside the outline removes what the cell boxes and the stronger grid bow
    // drew beyond it. The offset 3 relies on the warp returning four channels.
    for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] == 0) warped.data[i * 4 + 3] = 0;
    }
    return overlay_composite(photo, warped, multiply, opacity);
}

}  // namespace korvane::watermark
