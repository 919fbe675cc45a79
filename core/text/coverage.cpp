// Signed-area coverage accumulation of glyph outlines: lines split per row with their area shared
// between the cells they cross, curves flattened into lines by their deviation.
#include "text/coverage.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace korvane::text {

namespace {

// The count grows with the fourth root of the squared deviation: 100 gives sqrt(sqrt(300)) = 4.16,
// so 5 lines. The cap bounds the work for huge outlines.
int segments_for(float devsq) {
    const float n = 1.0f + std::floor(std::sqrt(std::sqrt(3.0f * devsq)));
    return static_cast<int>(std::min(n, 65536.0f));
}

}  // namespace

// The row is not checked, so callers must clamp it. With x0 = 10 and w = 5, column 7 goes into the
// first cell, where the running sum still carries it, and column 15 is dropped.
void CoverageWindow::add(int64_t row, int64_t col, float v) {
    int64_t c = col - x0;
    if (c >= static_cast<int64_t>(w)) return;
    if (c < 0) c = 0;
    acc[static_cast<size_t>(row - y0) * w + static_cast<size_t>(c)] += v;
}

// Each row crossed receives shares that sum to its signed height, negative for a line that ran
// upwards, so opposite sides of a contour cancel to the right of the shape. Horizontal lines
// enclose no height and would divide by zero in the slope.
void CoverageWindow::line(float ax, float ay, float bx, float by) {
    if (std::fabs(ay - by) <= FLT_EPSILON) return;
    float dir = 1.0f;
    if (ay > by) {
        std::swap(ax, bx);
        std::swap(ay, by);
        dir = -1.0f;
    }
    const float dxdy = (bx - ax) / (by - ay);
    const int64_t first = std::max<int64_t>(static_cast<int64_t>(std::floor(ay)), y0);
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(std::ceil(by)), y0 + h);
    for (int64_t y = first; y < end; ++y) {
        const float top = std::max(static_cast<float>(y), ay);
        const float bottom = std::min(static_cast<float>(y + 1), by);
        const float dy = bottom - top;
        if (!(dy > 0)) continue;
        const float xa = ax + (top - ay) * dxdy;
        const float xb = xa + dxdy * dy;
        const float d = dy * dir;
        const float lo = std::min(xa, xb);
        const float hi = std::max(xa, xb);
        const float lo_f = std::floor(lo);
        const float hi_c = std::ceil(hi);
        const auto loi = static_cast<int64_t>(lo_f);
        const auto hii = static_cast<int64_t>(hi_c);
        // Within one column the mean x splits the height: from 2.25 to 2.75 with d = 1, xm is 0.5,
        // so columns 2 and 3 get 0.5 each and the running sum reads 0.5, then 1.
        if (hii <= loi + 1) {
            const float xm = 0.5f * (xa + xb) - lo_f;
            add(y, loi, d - d * xm);
            add(y, loi + 1, d * xm);
            continue;
        }
        // s is the share of the height spent per column; a0 and am are the corner triangles in the
        // first and last cells. From 0.5 to 2.5 with d = 1, s = 0.5 and the columns get 0.0625,
        // 0.4375, 0.4375, 0.0625, which sum to 1.
        const float s = 1.0f / (hi - lo);
        const float x0f = lo - lo_f;
        const float a0 = 0.5f * s * (1.0f - x0f) * (1.0f - x0f);
        const float x1f = hi - hi_c + 1.0f;
        const float am = 0.5f * s * x1f * x1f;
        add(y, loi, d * a0);
        if (hii == loi + 2) {
            add(y, loi + 1, d * (1.0f - a0 - am));
        } else {
            const float a1 = s * (1.5f - x0f);
            add(y, loi + 1, d * (a1 - a0));
            const int64_t run_lo = loi + 2;
            const int64_t run_hi = hii - 1;  // exclusive
            // Middle columns left of the window are added as one product and those right of it are
            // skipped, so a long flat line costs at most w steps here.
            const int64_t left_end = std::min(run_hi, x0);
            if (left_end > run_lo) add(y, x0, static_cast<float>(left_end - run_lo) * (d * s));
            const int64_t in_hi = std::min<int64_t>(run_hi, x0 + w);
            for (int64_t xi = std::max(run_lo, x0); xi < in_hi; ++xi) add(y, xi, d * s);
            const float a2 = a1 + static_cast<float>(hii - loi - 3) * s;
            add(y, hii - 1, d * (1.0f - a2 - am));
        }
        add(y, hii, d * am);
    }
}

// The deviation is the curve's second difference; below the threshold the chord stands in for it.
// Each line starts at the previous end, so no gap opens between them.
void CoverageWindow::quad(Point p0, Point p1, Point p2) {
    const float devx = p0.first - 2.0f * p1.first + p2.first;
    const float devy = p0.second - 2.0f * p1.second + p2.second;
    const float devsq = devx * devx + devy * devy;
    if (devsq < 0.333f) {
        line(p0.first, p0.second, p2.first, p2.second);
        return;
    }
    const int n = segments_for(devsq);
    auto prev = p0;
    for (int i = 1; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const float u = 1.0f - t;
        const Point p{u * u * p0.first + 2.0f * u * t * p1.first + t * t * p2.first,
                      u * u * p0.second + 2.0f * u * t * p1.second + t * t * p2.second};
        line(prev.first, prev.second, p.first, p.second);
        prev = p;
    }
}

// The larger of the two second differences decides. The factor 2.25 asks for more lines than a
// quad of equal deviation: at 100 it gives 6 instead of 5.
void CoverageWindow::cubic(Point p0, Point p1, Point p2, Point p3) {
    const float ax = p0.first - 2.0f * p1.first + p2.first, ay = p0.second - 2.0f * p1.second + p2.second;
    const float bx = p1.first - 2.0f * p2.first + p3.first, by = p1.second - 2.0f * p2.second + p3.second;
    const float devsq = std::max(ax * ax + ay * ay, bx * bx + by * by);
    if (devsq < 0.333f) {
        line(p0.first, p0.second, p3.first, p3.second);
        return;
    }
    const int n = segments_for(devsq * 2.25f);
    auto prev = p0;
    for (int i = 1; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const float u = 1.0f - t;
        const float c0 = u * u * u, c1 = 3.0f * u * u * t, c2 = 3.0f * u * t * t, c3 = t * t * t;
        const Point p{c0 * p0.first + c1 * p1.first + c2 * p2.first + c3 * p3.first,
                      c0 * p0.second + c1 * p1.second + c2 * p2.second + c3 * p3.second};
        line(prev.first, prev.second, p.first, p.second);
        prev = p;
    }
}

// With k = 0.5, left = 1 and top = -20, the font point (10, 30) lands on (4, 5). A count other
// than 2 or 3 is read as a cubic with four points.
void CoverageWindow::outline(const GlyphOutline& g, float k, float left, float top) {
    auto place = [&](Point p) { return Point{(0.0f - left) + k * p.first, (0.0f - top) - k * p.second}; };
    for (const OutlineSegment& s : g.segments) {
        if (s.count == 2) {
            const Point a = place(s.points[0]), b = place(s.points[1]);
            line(a.first, a.second, b.first, b.second);
        } else if (s.count == 3) {
            quad(place(s.points[0]), place(s.points[1]), place(s.points[2]));
        } else {
            cubic(place(s.points[0]), place(s.points[1]), place(s.points[2]), place(s.points[3]));
        }
    }
}

}  // namespace korvane::text
