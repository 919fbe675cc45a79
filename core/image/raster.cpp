// Raster primitives: polygon, ellipse, pie-slice and rounded-rectangle fills of one-byte masks, the
// half-plane clip tree of the pie slice, and integer alpha compositing of RGBA images.
#include "image/raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/parallel.hpp"

namespace korvane::image {

using namespace korvane::base;

namespace {

// Ellipse boxes are kept within ±2^30 so that the walk's exact delta products fit in 128 bits.
constexpr double kEllipseCoordLimit = 1073741824.0;

int64_t trunc_ellipse_coord(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(std::clamp(v, -kEllipseCoordLimit, kEllipseCoordLimit));
}

// The integer form of the same limit, for the callers that already hold whole coordinates. With
// both corners within ±2^30 a side of the box is at most 2^31 long.
int64_t clamp_ellipse_coord(int64_t v) {
    constexpr int64_t lim = int64_t{1} << 30;
    return std::clamp(v, -lim, lim);
}

// Drops the fraction of a polygon vertex. The two limits are tested before the cast because
// casting a double outside the int32 range is undefined; NaN becomes 0.
int32_t trunc_saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

// A float pixel position as a 64-bit integer; values far outside any mask are pinned, not wrapped.
int64_t float_to_i64(float v) {
    // The limit lies below 2^63 (about 9.2e18), so the cast stays in range and there is room left
    // to add 1 or compare with a width.
    constexpr float lim = 4.0e18f;
    return static_cast<int64_t>(std::clamp(v, -lim, lim));
}

// Rounds half away from zero; a boundary far off the segment is pinned rather than overflowing.
int64_t round_to_i64(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(std::round(std::clamp(v, -4.0e18, 4.0e18)));
}

// Writes rows ya..yb of columns xa..xb (inclusive), only the rows that lie in the mask.
void fill_rect(std::span<uint8_t> mask, uint32_t width, uint32_t height, int64_t xa, int64_t ya, int64_t xb,
               int64_t yb, uint8_t value) {
    // Only the rows are clipped here; fill_span cuts the columns and drops a row whose xa lies
    // past xb. A rectangle with ya past yb runs no loop, so callers may pass an empty strip.
    const int64_t from = std::max<int64_t>(ya, 0);
    const int64_t to = std::min<int64_t>(yb, static_cast<int64_t>(height) - 1);
    for (int64_t y = from; y <= to; ++y) fill_span(mask, width, height, y, xa, xb, value);
}

using Edge = PolygonScratch::Edge;

// The slope is the change of x per row, and the edge is anchored at its first vertex, which may be
// the lower one. The differences are taken in 64 bits because two int32 vertices can be further
// apart than an int32 holds. Example: (2, 0) to (6, 8) gives a slope of 0.5, so edge_x at row 4 is
// 4. A horizontal side gets slope 0 and never reaches edge_x, since polygon_table keeps it out of
// the table.
Edge make_edge(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Edge e{};
    e.xmin = std::min(x0, x1);
    e.xmax = std::max(x0, x1);
    e.ymin = std::min(y0, y1);
    e.ymax = std::max(y0, y1);
    e.dx = (y0 != y1) ? static_cast<float>(static_cast<int64_t>(x1) - x0) /
                            static_cast<float>(static_cast<int64_t>(y1) - y0)
                      : 0.0f;
    e.x0 = static_cast<float>(x0);
    e.y0 = static_cast<float>(y0);
    return e;
}

float edge_x(const Edge& e, int64_t y) {
    return (static_cast<float>(y) - e.y0) * e.dx + e.x0;
}

// The crossings of one row with the edge table, including the corner correction that keeps two edges
// meeting at a vertex from leaving a notch or a spur on that row.
void row_crossings(const std::vector<Edge>& table, int64_t y, int64_t ymax, std::vector<float>& xs) {
    xs.clear();
    for (size_t i = 0; i < table.size(); ++i) {
        const Edge& e = table[i];
        // Both end rows belong to an edge, so at a vertex two edges answer for the same row.
        if (y < e.ymin || y > e.ymax) continue;
        float x = edge_x(e, y);
        // An edge that ends above the polygon's last row counts twice, and one that starts here
        // counts once. Where a side runs on through a vertex at x = 5 with the opposite side at
        // 12, the row gets 5, 5, 5, 12: the pairs are 5 to 5 and 5 to 12. With one crossing per
        // edge it would get 5, 5, 12 and lose the span. On the last row each edge counts once, so
        // two edges meeting at the bottom form a pair.
        if (y == e.ymax && y < ymax) {
            xs.push_back(x);
            xs.push_back(x);
            continue;
        }
        int offset = 0;
        // Only a sloped edge can leave its neighbour row more than a pixel away. The row compared
        // is the one below where the edge starts, and the one above on the polygon's last row.
        if (e.dx != 0.0f) {
            if (y == e.ymax && e.ymax == ymax) {
                offset = -1;
            } else if (y == e.ymin) {
                offset = 1;
            }
        }
        if (offset != 0) {
            const int64_t yn = y + offset;
            // Only edges earlier in the table are searched, so of two edges that meet the later
            // one is moved and the earlier keeps the vertex itself.
            for (size_t k = 0; k < i; ++k) {
                const Edge& o = table[k];
                if (o.ymin != y && o.ymax != y) continue;
                if (o.dx == 0.0f) continue;
                if (yn < o.ymin || yn > o.ymax) continue;
                if (std::round(x) != std::round(edge_x(o, y))) continue;
                const float p = edge_x(e, yn);
                const float q = edge_x(o, yn);
                // Both edges run off to the same side by more than a pixel, so the vertex alone
                // would be cut off from the next row. The crossing is moved to one pixel short of
                // the nearer edge there: with x = 10 and neighbours at 4.2 and 6.4 it becomes
                // round(6.4) + 1 = 7. The row then spans 7 to 10 and touches the neighbour row,
                // which ends at 6.
                if (x > p + 1.0f && x > q + 1.0f) {
                    x = std::round(std::max(p, q)) + 1.0f;
                } else if (x < p - 1.0f && x < q - 1.0f) {
                    x = std::round(std::min(p, q)) - 1.0f;
                }
                // The first edge that meets this one at the vertex settles the matter, whether or
                // not x was moved.
                break;
            }
        }
        xs.push_back(x);
    }
}

}  // namespace

// The one place where mask bytes are written in this code: xa and xb are inclusive and may lie
// outside the mask or be in the wrong order, which writes nothing. Existing bytes are replaced,
// not blended, so shapes may paint a pixel twice without changing the result.
void fill_span(std::span<uint8_t> mask, uint32_t width, uint32_t height, int64_t y, int64_t xa, int64_t xb,
               uint8_t value) {
    if (y < 0 || y >= static_cast<int64_t>(height) || xa >= static_cast<int64_t>(width) || xb < 0) return;
    xa = std::max<int64_t>(xa, 0);
    xb = std::min<int64_t>(xb, static_cast<int64_t>(width) - 1);
    if (xa > xb) return;
    const uint64_t at = static_cast<uint64_t>(y) * width;
    // A mask shorter than width × height loses the whole span rather than part of it. The offset
    // is computed in 64 bits, where a 32-bit row times a 32-bit width fits.
    if (at + static_cast<uint64_t>(xb) >= mask.size()) return;
    std::fill(mask.begin() + static_cast<ptrdiff_t>(at + xa),
              mask.begin() + static_cast<ptrdiff_t>(at + xb + 1), value);
}

namespace {

// The edge table of a polygon; hands its horizontal sides to `sink` at once. Answers the rows the table
// spans, or false when no row is left to scan.
template <class Sink>
bool polygon_table(std::span<const std::pair<double, double>> points, uint32_t width, uint32_t height,
                   Sink&& sink, PolygonScratch& sc, int64_t& ymin, int64_t& ymax, int64_t& last_row) {
    // The points are taken as a closed outline; two points give a line drawn there and back, and
    // fewer give nothing.
    if (points.size() < 2 || width == 0 || height == 0) return false;
    auto& v = sc.vertices;
    v.resize(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        v[i] = {trunc_saturate_i32(points[i].first), trunc_saturate_i32(points[i].second)};
    }

    auto& edges = sc.edges;
    edges.clear();
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        const auto [x0, y0] = v[i];
        const auto [x1, y1] = v[i + 1];
        // A horizontal side that continues the previous horizontal side in the same direction lengthens
        // it instead of adding an edge.
        if (y0 == y1 && i > 0 && y0 == v[i - 1].second) {
            const int32_t px = v[i - 1].first;
            if (x1 > x0 && x0 > px) {
                edges.back().xmax = x1;
                continue;
            }
            if (x1 < x0 && x0 < px) {
                edges.back().xmin = x1;
                continue;
            }
        }
        edges.push_back(make_edge(x0, y0, x1, y1));
    }
    // The closing side is added only when the outline does not already end at its first point,
    // which would give an edge of no length.
    if (v.back() != v.front()) {
        edges.push_back(make_edge(v.back().first, v.back().second, v.front().first, v.front().second));
    }

    ymin = static_cast<int64_t>(height) - 1;
    ymax = 0;
    auto& table = sc.table;
    table.clear();
    for (const Edge& e : edges) {
        ymin = std::min<int64_t>(ymin, e.ymin);
        ymax = std::max<int64_t>(ymax, e.ymax);
        if (e.ymin == e.ymax) {
            // Horizontal sides go out with their own row, unclipped, even when the function then
            // answers false. The sink has to cope with rows and columns outside the mask, as
            // fill_span does.
            sink(e.ymin, e.xmin, e.xmax);
        } else {
            table.push_back(e);
        }
    }
    ymin = std::max<int64_t>(ymin, 0);
    // The limit is height, not height - 1. For a polygon that runs on below the mask, an edge
    // ending on the last mask row must still be below ymax so that row_crossings counts it twice;
    // only the rows scanned stop at height - 1.
    ymax = std::min<int64_t>(ymax, height);
    if (ymin > ymax || table.empty()) return false;
    last_row = std::min<int64_t>(ymax, static_cast<int64_t>(height) - 1);
    return last_row >= ymin;
}

// The spans the edge table gives row y, in order.
template <class Sink>
void polygon_row(const std::vector<Edge>& table, int64_t y, int64_t ymax, uint32_t width,
                 std::vector<float>& xs, Sink&& sink) {
    row_crossings(table, y, ymax, xs);
    // Rows of small polygons have a handful of crossings: an insertion sort (stable, like stable_sort)
    // needs no temporary buffer.
    if (xs.size() <= 16) {
        for (size_t i = 1; i < xs.size(); ++i) {
            const float v = xs[i];
            size_t j = i;
            for (; j > 0 && v < xs[j - 1]; --j) xs[j] = xs[j - 1];
            xs[j] = v;
        }
    } else {
        std::stable_sort(xs.begin(), xs.end());
    }
    // Sorted crossings are taken two by two as the entry and exit of the filled part; a last one
    // without a partner is ignored.
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
        const float u = xs[i];
        const float w = xs[i + 1];
        // Ties are rounded inwards for positive positions: an entry at 2.5 starts at column 3 and
        // an exit at 6.5 ends at column 6. A pair whose ends are both 2.5 gives 3 to 2, an empty
        // span that fill_span drops, so another sink must expect start past end too.
        const int64_t start = float_to_i64(u >= 0 ? std::floor(u + 0.5f) : -std::floor(std::fabs(u) + 0.5f));
        const int64_t end = float_to_i64(w >= 0 ? std::ceil(w - 0.5f) : -std::ceil(std::fabs(w) - 0.5f));
        if (end < 0 || start >= static_cast<int64_t>(width)) continue;
        sink(y, start, end);
    }
}

}  // namespace

void polygon_fill_value(std::span<const std::pair<double, double>> points, uint32_t width, uint32_t height,
                        uint8_t value, std::span<uint8_t> mask) {
    PolygonScratch sc;
    int64_t ymin = 0, ymax = 0, last_row = 0;
    const auto fill = [&](int64_t y, int64_t xa, int64_t xb) {
        fill_span(mask, width, height, y, xa, xb, value);
    };
    // The horizontal sides are already painted when this returns, before the rows start. From here
    // on the table is only read, and each row has its own crossing list and writes its own mask
    // row, so rows can run side by side.
    if (!polygon_table(points, width, height, fill, sc, ymin, ymax, last_row)) return;
    const auto rows = static_cast<uint32_t>(last_row - ymin + 1);
    parallel_rows(rows, [&](uint32_t r) {
        std::vector<float> xs;
        xs.reserve(sc.table.size() * 2);
        polygon_row(sc.table, ymin + r, ymax, width, xs, fill);
    });
}

// Gives the same fill as polygon_fill_value on the calling thread alone. The scratch keeps the
// capacity of its lists from one call to the next, and its contents are overwritten each time, so
// two calls running at once need a scratch each.
void polygon_fill_serial(std::span<const std::pair<double, double>> points, uint32_t width, uint32_t height,
                         uint8_t value, std::span<uint8_t> mask, PolygonScratch& scratch) {
    int64_t ymin = 0, ymax = 0, last_row = 0;
    const auto fill = [&](int64_t y, int64_t xa, int64_t xb) {
        fill_span(mask, width, height, y, xa, xb, value);
    };
    if (!polygon_table(points, width, height, fill, scratch, ymin, ymax, last_row)) return;
    for (int64_t y = ymin; y <= last_row; ++y) polygon_row(scratch.table, y, ymax, width, scratch.xs, fill);
}

// Only the scanned rows are put to row_wanted. The horizontal sides reach the sink first and
// unasked, so the sink sees rows out of order and may see one that is not wanted.
void polygon_spans(std::span<const std::pair<double, double>> points, uint32_t width, uint32_t height,
                   const std::function<bool(int64_t y)>& row_wanted, const SpanSink& sink) {
    PolygonScratch sc;
    int64_t ymin = 0, ymax = 0, last_row = 0;
    if (!polygon_table(points, width, height, sink, sc, ymin, ymax, last_row)) return;
    for (int64_t y = ymin; y <= last_row; ++y) {
        if (row_wanted(y)) polygon_row(sc.table, y, ymax, width, sc.xs, sink);
    }
}

namespace {

using i128 = __int128;

// How far a point is from the ellipse's curve, as |a²y² + b²x² − a²b²|, which is 0 on the curve.
// Coordinates are measured from the box's centre in half pixels, so x runs from -a to a for a box
// a pixels from first to last column. With extents up to 2^31 each product stays near 2^124,
// inside 128 bits.
i128 ellipse_delta(int64_t a, int64_t b, int64_t x, int64_t y) {
    const i128 a2 = static_cast<i128>(a) * a;
    const i128 b2 = static_cast<i128>(b) * b;
    const i128 v = a2 * y * y + b2 * x * x - a2 * b2;
    return v < 0 ? -v : v;
}

// Boxes are pinned to ±2^30 (their extents to 2^31), so a band wider than that is the solid ellipse.
int64_t band_inset(int64_t w) {
    // Extents count in half pixels from the centre, so moving in by one pixel on both sides takes
    // 2 off. The inner outline belongs to the band: a width of 3 shrinks the extents by 4, which
    // leaves columns 0, 1 and 2 at the left end. A width of 1 has inset 0 and paints the outline
    // alone.
    return 2 * (std::min<int64_t>(w, int64_t{1} << 32) - 1);
}

}  // namespace

// The walk starts at the right end of the middle row, or just beside it when q is odd. It moves in
// steps of 2, so x and y keep the parity of p and q, and halving x + p later is exact. A negative
// extent yields no points.
QuarterWalk::QuarterWalk(int64_t p_, int64_t q_)
    : p(p_), q(q_), x(p_), y(q_ < 0 ? 0 : q_ % 2), done(p_ < 0 || q_ < 0) {}

// Hands out the current point and then moves to whichever of up, diagonal and left lies closest to
// the curve; on a tie the earlier of these is kept. Example with p = q = 2: from (2, 0), up scores
// 16, the diagonal (0, 2) scores 0 and left scores 16, so the next point is (0, 2), which is also
// the last.
bool QuarterWalk::next(int64_t& out_x, int64_t& out_y) {
    if (done) return false;
    out_x = x;
    out_y = y;
    if (x == p % 2 && y == q) {
        done = true;
        return true;
    }
    int64_t nx = x;
    int64_t ny = y + 2;
    i128 nd = ellipse_delta(p, q, nx, ny);
    // At x of 0 or 1 the walk is at the centre and can only go up; a step left would cross into
    // the other quarter.
    if (x > 1) {
        const i128 diag = ellipse_delta(p, q, x - 2, y + 2);
        if (diag < nd) {
            nx = x - 2;
            ny = y + 2;
            nd = diag;
        }
        const i128 side = ellipse_delta(p, q, x - 2, y);
        if (side < nd) {
            nx = x - 2;
            ny = y;
        }
    }
    x = nx;
    y = ny;
    return true;
}

// A band as wide as the larger extent leaves the inner walk empty: the solid ellipse.
EllipseWalk::EllipseWalk(int64_t a, int64_t b) : EllipseWalk(a, b, std::max(a, b) / 2 + 2) {}

EllipseWalk::EllipseWalk(int64_t a, int64_t b, int64_t w) : outer(a, b), leftmost(a % 2) {
    // Returning here leaves the walk finished, so a band thinner than one pixel gives no segments.
    // Otherwise r and y now hold the first point of the lowest level, read ahead of ellipse_next.
    if (w < 1 || !outer.next(r, y)) return;
    finished = false;
    const int64_t inset = band_inset(w);
    // For a = 10 a band of 3 gives an inner extent of 6. The solid ellipse asks for a band of 10 /
    // 2 + 2 = 7, an inset of 12 and an extent of -2, so its inner walk is over at once.
    inner = QuarterWalk(a - inset, b - inset);
    l = leftmost;
}

// Works out one level at a time and mirrors it into up to four segments: left and right, above and
// below the centre. They wait in pending and are handed out one per call. For a = b = 2 the
// segments cover the middle row in full and only the centre column above and below.
std::optional<EllipseWalk::Segment> ellipse_next(EllipseWalk& w) {
    if (w.pending_count > 0) return w.pending[--w.pending_count];
    if (w.finished) return std::nullopt;
    const int64_t y = w.y;
    const int64_t r = w.r;
    int64_t l = w.l;
    // Points further along the same level have smaller X and are covered by r.
    for (;;) {
        // The first point of a level has its largest x, so the rest of the level is skipped. The
        // first point of the next level is kept in r and y for the next call; when there is none,
        // this level is the last.
        int64_t nx, ny;
        if (!w.outer.next(nx, ny)) {
            w.finished = true;
            break;
        }
        if (ny > y) {
            w.r = nx;
            w.y = ny;
            break;
        }
    }
    // Follows the inner outline up to this level and keeps its smallest x there. The inner point
    // that belongs to a higher level was read too early, so it stays in inner_x and inner_y,
    // marked by inner_ahead, until its level comes.
    for (;;) {
        if (!w.inner_ahead) {
            if (!w.inner.next(w.inner_x, w.inner_y)) break;
            w.inner_ahead = true;
        }
        if (w.inner_y > y) break;
        l = w.inner_x;
        w.inner_ahead = false;
    }
    // Once the inner outline is used up, the levels above it are painted right through to the
    // centre.
    w.l = w.inner_ahead ? w.inner_x : w.leftmost;
    // With an even extent the centre column is x = 0 and belongs to the left segment, so the right
    // one starts at 2. When l and r are both 0 there is only that column and no right segment.
    const int64_t l2 = (l == 0) ? 2 : l;
    const bool right = l > 0 || l < r;
    // Pushed in this order and handed out last first.
    int n = 0;
    // Level 0 is its own mirror image, so the copies at +y are added only above it.
    if (right && y > 0) w.pending[n++] = {l2, y, r};
    if (y > 0) w.pending[n++] = {-r, y, -l};
    if (right) w.pending[n++] = {l2, -y, r};
    w.pending[n++] = {-r, -y, -l};
    w.pending_count = n;
    return w.pending[--w.pending_count];
}

namespace {

// Walks that would spend longer than this many levels above or below the mask before reaching it jump
// to the mask instead; no ellipse of a sensible size comes near it, so they all take the exact walk.
constexpr int64_t kEllipseSkipLevels = int64_t{1} << 17;

// Puts a solid walk of the ellipse (a, b) on `level` (of b's parity, beyond the current one) at the point
// of that level nearest the curve.
void ellipse_skip_to(EllipseWalk& w, int64_t a, int64_t b, int64_t level) {
    // Solves the ellipse equation for x on this level, then corrects the rounding with the exact
    // delta. The level must not exceed b, or the root would be of a negative number; the caller
    // limits it. Only the outer walk is moved, which is enough because a solid walk has no inner
    // one.
    const i128 a2 = static_cast<i128>(a) * a;
    const i128 b2 = static_cast<i128>(b) * b;
    const i128 y2 = static_cast<i128>(level) * level;
    const long double x_real =
        b == 0 ? 0.0L : std::sqrt(static_cast<long double>(a2 * (b2 - y2))) / static_cast<long double>(b);
    int64_t guess = static_cast<int64_t>(x_real);
    guess -= (guess - a % 2) % 2;  // the walk's x keeps a's parity
    // The search covers six either side of the guess in steps of 2, never beyond the current r
    // because x only shrinks as the levels rise. On a tie the larger x is kept.
    int64_t best = std::min<int64_t>(w.r, guess + 6);
    best -= (best - a % 2) % 2;
    i128 best_d = ellipse_delta(a, b, best, level);
    for (int64_t x = best - 2; x >= std::max<int64_t>(guess - 6, a % 2); x -= 2) {
        const i128 d = ellipse_delta(a, b, x, level);
        if (d < best_d) best = x, best_d = d;
    }
    // The outer walk is put on the found point and read once, so r and y describe this level just
    // as they do after an ordinary step.
    w.outer.x = best;
    w.outer.y = level;
    w.outer.next(w.r, w.y);
}

// The spans of the solid ellipse in the inclusive box, rows outside the mask left out. Level y writes
// rows y0 + (b − y) / 2 and y0 + (b + y) / 2, so the levels whose rows lie in the mask form two ranges;
// the walk is clipped to them: it jumps over a long run of levels outside the mask and stops after the
// last level inside.
template <class Sink>
void ellipse_box_spans(uint32_t width, uint32_t height, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                       Sink&& sink) {
    const int64_t a = x1 - x0;
    const int64_t b = y1 - y0;
    if (a < 0 || b < 0 || a + b < 1) return;
    const int64_t h = static_cast<int64_t>(height);
    if (x0 >= static_cast<int64_t>(width) || x1 < 0 || y0 >= h || y1 < 0) return;
    // The first range is for the row below the centre, the second for the row above. With height
    // 100 and a box from row -50 to 149, b is 199 and the ranges are -99 to 100 and -100 to 99.
    // Level 99 writes rows 0 and 99; level 101 would write -1 and 100, both outside.
    const std::pair<int64_t, int64_t> ranges[2] = {{-2 * y0 - b, 2 * (h - y0) - b - 1},
                                                   {b - 2 * (h - y0) + 1, b + 2 * y0}};
    const auto next_level_in_mask = [&](int64_t level) -> std::optional<int64_t> {
        std::optional<int64_t> best;
        for (auto [lo, hi] : ranges) {
            // The lowest level that is not behind the walk, lies in the range and has b's parity;
            // no level lies above b. The smaller answer of the two ranges is taken, and none means
            // that the rest of the ellipse misses the mask.
            hi = std::min(hi, b);
            int64_t c = std::max({level, lo, b % 2});
            c += (c - b % 2) % 2;
            if (c <= hi && (!best || c < *best)) best = c;
        }
        return best;
    };
    EllipseWalk walk(a, b);
    for (;;) {
        // The level is checked only between levels, when walk.y already names the next one.
        // Stopping or jumping while segments are still pending would lose part of the current
        // level.
        if (walk.pending_count == 0 && !walk.finished) {
            const auto next = next_level_in_mask(walk.y);
            if (!next) break;
            if (*next - walk.y > kEllipseSkipLevels) ellipse_skip_to(walk, a, b, *next);
        }
        const auto p = ellipse_next(walk);
        if (!p) break;
        // A level is visited when either of its rows is in the mask, so the sink can also be
        // handed the other row, and columns come uncut.
        sink(y0 + (p->y + b) / 2, x0 + (p->x0 + a) / 2, x0 + (p->x1 + a) / 2);
    }
}

void ellipse_fill_box(std::span<uint8_t> mask, uint32_t width, uint32_t height, uint8_t value, int64_t x0,
                      int64_t y0, int64_t x1, int64_t y1) {
    ellipse_box_spans(width, height, x0, y0, x1, y1, [&](int64_t y, int64_t xa, int64_t xb) {
        fill_span(mask, width, height, y, xa, xb, value);
    });
}

}  // namespace

void ellipse_fill(std::span<uint8_t> mask, uint32_t width, uint32_t height, uint8_t value, double x0,
                  double y0, double x1, double y1) {
    ellipse_fill_box(mask, width, height, value, trunc_ellipse_coord(x0), trunc_ellipse_coord(y0),
                     trunc_ellipse_coord(x1), trunc_ellipse_coord(y1));
}

// Gives other code the same whole coordinates that ellipse_fill uses for its box.
int64_t ellipse_coord(double v) {
    return trunc_ellipse_coord(v);
}

void ellipse_spans(uint32_t width, uint32_t height, double x0, double y0, double x1, double y1,
                   const SpanSink& sink) {
    ellipse_box_spans(width, height, trunc_ellipse_coord(x0), trunc_ellipse_coord(y0),
                      trunc_ellipse_coord(x1), trunc_ellipse_coord(y1), sink);
}

namespace {

// A short event list on the stack: clip trees of up to 8 half-planes give at most 16 events per list.
struct SmallEvents {
    ClipEvent e[16];
    size_t n = 0;
    size_t size() const { return n; }
    bool empty() const { return n == 0; }
    const ClipEvent& operator[](size_t i) const { return e[i]; }
    const ClipEvent& back() const { return e[n - 1]; }
    // The list has a fixed size, so it may be used only for trees that leaf_count puts at 8
    // half-planes or fewer: each gives at most one interval, and merging never makes more
    // intervals than went in.
    void push_back(ClipEvent v) { e[n++] = v; }
};

// Merges two sorted lists of starts (1) and ends (-1), with k1 and k2 telling whether each side is
// open. For 0 to 6 and 4 to 10, And opens when both are open and closes at the first end, giving 4
// to 6; Or closes when both are shut, giving 0 to 10. Since ends are inclusive, taking starts
// first at an equal x lets And keep the one shared position, and Or join touching intervals.
template <class List>
void merge_events(const List& l, const List& r, bool is_and, List& out) {
    size_t i = 0, j = 0;
    int k1 = 0, k2 = 0;
    while (i < l.size() || j < r.size()) {
        bool take_left;
        if (i == l.size()) {
            take_left = false;
        } else if (j == r.size()) {
            take_left = true;
        } else if (l[i].x != r[j].x) {
            take_left = l[i].x < r[j].x;
        } else {
            // A start before an end at the same x; on a full tie the right list goes first.
            take_left = l[i].type > r[j].type;
        }
        const ClipEvent ev = take_left ? l[i++] : r[j++];
        (take_left ? k1 : k2) += ev.type;
        const bool open = !out.empty() && out.back().type == 1;
        if (ev.type == 1) {
            if (!open && (!is_and || (k1 >= 1 && k2 >= 1))) out.push_back(ev);
        } else if (is_and) {
            if (open && (k1 == 0 || k2 == 0)) out.push_back(ev);
        } else if (k1 == 0 && k2 == 0) {
            out.push_back(ev);
        }
    }
}

// Appends the parts of the segment x0 to x1 on level y that the tree keeps, as start and end
// events in order of x. A null node keeps the whole segment. Inner nodes clip the same segment by
// both children and merge the results.
template <class List>
void clip_into(const ClipNode* node, int64_t x0, int64_t y, int64_t x1, List& out) {
    if (node == nullptr) {
        out.push_back({x0, 1});
        out.push_back({x1, -1});
        return;
    }
    if (node->kind == ClipNode::Kind::HalfPlane) {
        const double yd = static_cast<double>(y);
        // Without an x term the half-plane takes the level whole or not at all, and the division
        // below would blow up.
        if (std::fabs(node->a) < 1e-9) {
            if (node->b * yd + node->c >= -1e-9) {
                out.push_back({x0, 1});
                out.push_back({x1, -1});
            }
            return;
        }
        // An end that lies outside is moved to the boundary. For x - 4 ≥ 0 and the segment -6 to
        // 6, ix is 4, the left end fails and the result is 4 to 6. When both ends are outside, one
        // of them moves past the other and the test x0 <= x1 drops the segment.
        const double ix = -(node->b * yd + node->c) / node->a;
        const int64_t ox0 = x0;
        const int64_t ox1 = x1;
        if (node->c + (node->a * static_cast<double>(ox0) + node->b * yd) < 1e-9) {
            x0 = round_to_i64(std::max(static_cast<double>(ox0), ix));
        }
        if (node->c + (node->a * static_cast<double>(ox1) + node->b * yd) < 1e-9) {
            x1 = round_to_i64(std::min(static_cast<double>(ox1), ix));
        }
        if (x0 <= x1) {
            out.push_back({x0, 1});
            out.push_back({x1, -1});
        }
        return;
    }
    List l, r;
    clip_into(node->left.get(), x0, y, x1, l);
    clip_into(node->right.get(), x0, y, x1, r);
    merge_events(l, r, node->kind == ClipNode::Kind::And, out);
}

size_t leaf_count(const ClipNode* node) {
    if (node == nullptr) return 0;
    if (node->kind == ClipNode::Kind::HalfPlane) return 1;
    return leaf_count(node->left.get()) + leaf_count(node->right.get());
}

// Fills the inside parts of one walk segment on its mask row.
void fill_clipped(std::span<uint8_t> mask, uint32_t width, uint32_t height, const ClipNode* tree, bool small,
                  int64_t row, int64_t x0, int64_t a, const EllipseWalk::Segment& p, uint8_t value) {
    // Events come in start and end pairs in half pixels from the centre; adding a and halving
    // gives the column within the box. A clipped end may have lost the walk's parity, in which
    // case the halving rounds down.
    auto fill = [&](const auto& events) {
        for (size_t i = 0; i + 1 < events.size(); i += 2) {
            fill_span(mask, width, height, row, x0 + (events[i].x + a) / 2, x0 + (events[i + 1].x + a) / 2,
                      value);
        }
    };
    if (small) {
        SmallEvents events;
        clip_into(tree, p.x0, p.y, p.x1, events);
        fill(events);
    } else {
        fill(clip_tree(tree, p.x0, p.y, p.x1));
    }
}

}  // namespace

std::vector<ClipEvent> clip_tree(const ClipNode* node, int64_t x0, int64_t y, int64_t x1) {
    std::vector<ClipEvent> out;
    clip_into(node, x0, y, x1, out);
    return out;
}

namespace {

// Keeps the points where a·x + b·y + c is at least 0, with x and y in the walk's half pixels from
// the centre and y growing downwards.
std::unique_ptr<ClipNode> half_plane(double a, double b, double c) {
    auto n = std::make_unique<ClipNode>();
    n->kind = ClipNode::Kind::HalfPlane;
    n->a = a;
    n->b = b;
    n->c = c;
    return n;
}

std::unique_ptr<ClipNode> join(ClipNode::Kind kind, std::unique_ptr<ClipNode> l,
                               std::unique_ptr<ClipNode> r) {
    auto n = std::make_unique<ClipNode>();
    n->kind = kind;
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
}

}  // namespace

void pieslice_fill(std::span<uint8_t> mask, uint32_t width, uint32_t height, int64_t x0, int64_t y0,
                   int64_t x1, int64_t y1, double start, double end, uint8_t value) {
    x0 = clamp_ellipse_coord(x0);
    y0 = clamp_ellipse_coord(y0);
    x1 = clamp_ellipse_coord(x1);
    y1 = clamp_ellipse_coord(y1);
    const int64_t a = x1 - x0;
    const int64_t b = y1 - y0;
    // The walk is that of a filled ellipse, which yields nothing for a single-point box.
    if (a < 0 || b < 0 || a + b < 1) return;

    const float s = static_cast<float>(start);
    const float e = static_cast<float>(end);
    // A full turn is recognised before the angles are reduced, because afterwards it could not be
    // told from a slice of no extent.
    if (e - s >= 360.0f) {
        ellipse_fill_box(mask, width, height, value, x0, y0, x1, y1);
        return;
    }
    // Angles run clockwise from the right. A start of -90 becomes 270, and an end before the start
    // goes on into the next turn: 270 to 90 has a span of 180 and ends at 450.
    const float s1 = (s < 0) ? 360.0f - std::fmod(-s, 360.0f) : std::fmod(s, 360.0f);
    const float span = (e < s) ? 360.0f - std::fmod(s - e, 360.0f) : e - s;
    const float e1 = s1 + span;
    // An end that lies a whole number of turns before the start, such as 360 to 0, gives a span of
    // 360 and is drawn as the full ellipse. Equal angles draw nothing.
    if (static_cast<double>(s1) + 360.0 == static_cast<double>(e1)) {
        ellipse_fill_box(mask, width, height, value, x0, y0, x1, y1);
        return;
    }
    if (s1 == e1) return;

    constexpr double kPi = 3.141592653589793;
    const double as = (static_cast<double>(s1) * kPi) / 180.0;
    const double ae = (static_cast<double>(e1) * kPi) / 180.0;
    const double ad = static_cast<double>(a);
    const double bd = static_cast<double>(b);
    // Each boundary is the line through the centre and the ellipse's point at that angle, (a·cos,
    // b·sin), so on a box that is not square the angles are stretched with it. The left half-plane
    // keeps what lies clockwise of the start, the right one what lies before the end.
    auto left = half_plane(-(std::sin(as) * bd), std::cos(as) * ad, 0.0);
    auto right = half_plane(std::sin(ae) * bd, -(std::cos(ae) * ad), 0.0);
    const float extent = e1 - s1;
    // Below a half turn a point must be past the start and before the end; from a half turn on
    // either is enough.
    auto root =
        join(extent < 180.0f ? ClipNode::Kind::And : ClipNode::Kind::Or, std::move(left), std::move(right));
    // The two lines of a narrow slice nearly coincide, and rounding to whole positions can let
    // pixels through on the far side of the centre. A third half-plane facing along the middle of
    // the slice removes them.
    if (extent < 90.0f) {
        auto middle = half_plane((std::cos(as) * ad + std::cos(ae) * ad) * 0.5,
                                 (std::sin(as) * bd + std::sin(ae) * bd) * 0.5, 0.0);
        root = join(ClipNode::Kind::And, std::move(root), std::move(middle));
    }

    const bool small = leaf_count(root.get()) <= 8;
    EllipseWalk walk(a, b);
    while (auto p = ellipse_next(walk)) {
        const int64_t row = y0 + (p->y + b) / 2;
        if (row < 0 || row >= static_cast<int64_t>(height)) continue;
        fill_clipped(mask, width, height, root.get(), small, row, x0, a, *p, value);
    }
}

namespace {

// Pillow-style angle normalisation in single precision: start into [0, 360), end = start + the span
// modulo 360.
void normalize_angles(float& start, float& end) {
    // Leaves start in [0, 360) and end less than a turn after it, except for a full turn, which
    // becomes 0 to 360. 270 to 30 becomes 270 to 390. An end that is whole turns before the start
    // comes out equal to it, so arc_fill draws nothing where pieslice_fill draws the full ellipse.
    if (end - start >= 360.0f) {
        start = 0.0f;
        end = 360.0f;
        return;
    }
    start = std::fmod(start < 0 ? 360.0f - std::fmod(-start, 360.0f) : start, 360.0f);
    const float span = end < start ? 360.0f - std::fmod(start - end, 360.0f) : end - start;
    end = start + std::fmod(span, 360.0f);
}

void band_rows(std::span<uint8_t> mask, uint32_t width, uint32_t height, int64_t x0, int64_t y0, int64_t a,
               int64_t b, int64_t w, const ClipNode* tree, uint8_t value) {
    const bool small = leaf_count(tree) <= 8;
    EllipseWalk walk(a, b, w);
    while (auto p = ellipse_next(walk)) {
        const int64_t row = y0 + (p->y + b) / 2;
        if (row < 0 || row >= static_cast<int64_t>(height)) continue;
        // No tree means a closed ring, whose segments are written as the walk gives them.
        if (tree == nullptr) {
            fill_span(mask, width, height, row, x0 + (p->x0 + a) / 2, x0 + (p->x1 + a) / 2, value);
            continue;
        }
        fill_clipped(mask, width, height, tree, small, row, x0, a, *p, value);
    }
}

}  // namespace

// Builds the clip tree of an arc in a box at least as wide as it is high; a taller one has to be
// mirrored first, as arc_fill does. The angles are normalised here again because the mirrored ones
// can be negative. Null means that nothing is cut away.
std::unique_ptr<ClipNode> arc_clip_tree_wide(int64_t a, int64_t b, float start, float end) {
    normalize_angles(start, end);
    if (end - start >= 360.0f || static_cast<double>(end) == static_cast<double>(start) + 360.0)
        return nullptr;
    constexpr double kPi = 3.141592653589793;
    const double s = start;
    const double e = end;
    const auto ad = static_cast<double>(a);
    const auto bd = static_cast<double>(b);
    // Each cut runs through the ellipse's point at the angle and at right angles to the curve, so
    // the band ends squarely. Such a line misses the centre unless a equals b, and the constant
    // term moves it: at (a·cos s, b·sin s) the three terms add up to 0.
    const double a2b2 = ad * ad - bd * bd;
    auto left = half_plane(-(ad * std::sin(s * kPi / 180)), std::cos(s * kPi / 180) * bd,
                           a2b2 * std::sin(s * 2 * kPi / 180) * 0.5);
    auto right = half_plane(std::sin(e * kPi / 180) * ad, std::cos(e * kPi / 180) * -bd,
                            -a2b2 * std::sin(e * 2 * kPi / 180) * 0.5);
    const ClipNode::Kind k = end - start < 180.0f ? ClipNode::Kind::And : ClipNode::Kind::Or;
    // At a multiple of 180 degrees the cut is the horizontal axis itself, so that half-plane
    // already parts the upper half from the lower.
    if (std::fmod(start, 180.0f) == 0 || std::fmod(end, 180.0f) == 0) {
        return join(k, std::move(left), std::move(right));
    }
    const auto i = static_cast<int64_t>(start / 180.0f);
    const auto j = static_cast<int64_t>(end / 180.0f);
    // The ends lie in different halves, so each cut is applied only in its own half. For 30 to
    // 200, i is 0 and j is 1: the lower half keeps what follows 30 and the upper half what comes
    // before 200.
    if ((i + j) % 2 == 1) {
        auto side_s = half_plane(0.0, i % 2 == 0 ? 1.0 : -1.0, 0.0);
        auto side_e = half_plane(0.0, j % 2 == 0 ? 1.0 : -1.0, 0.0);
        return join(ClipNode::Kind::Or, join(ClipNode::Kind::And, std::move(side_s), std::move(left)),
                    join(ClipNode::Kind::And, std::move(side_e), std::move(right)));
    }
    auto half = half_plane(0.0, (end > 540.0f || end < 180.0f) ? 1.0 : -1.0, 0.0);
    return join(ClipNode::Kind::And, join(k, std::move(left), std::move(right)), std::move(half));
}

// Mirrors the tree along the diagonal by exchanging the x and y factors of each node; the constant
// term does not depend on either.
void clip_tree_transpose(ClipNode* node) {
    if (node == nullptr) return;
    std::swap(node->a, node->b);
    clip_tree_transpose(node->left.get());
    clip_tree_transpose(node->right.get());
}

void arc_fill(std::span<uint8_t> mask, uint32_t width, uint32_t height, int64_t x0, int64_t y0, int64_t x1,
              int64_t y1, double start, double end, int64_t line_width, uint8_t value) {
    x0 = clamp_ellipse_coord(x0);
    y0 = clamp_ellipse_coord(y0);
    x1 = clamp_ellipse_coord(x1);
    y1 = clamp_ellipse_coord(y1);
    // Unlike the pie slice, a box of a single point goes on from here, and its walk gives that one
    // pixel.
    if (x1 < x0 || y1 < y0) return;
    const int64_t a = x1 - x0;
    const int64_t b = y1 - y0;
    float s = static_cast<float>(start);
    float e = static_cast<float>(end);
    if (e - s >= 360.0f) {
        band_rows(mask, width, height, x0, y0, a, b, line_width, nullptr, value);
        return;
    }
    normalize_angles(s, e);
    if (static_cast<double>(e) == static_cast<double>(s) + 360.0) {
        band_rows(mask, width, height, x0, y0, a, b, line_width, nullptr, value);
        return;
    }
    if (e == s) return;
    std::unique_ptr<ClipNode> tree;
    if (a >= b) {
        tree = arc_clip_tree_wide(a, b, s, e);
    } else {
        // Mirroring along the diagonal turns an angle t into 90 - t and reverses the direction, so
        // the ends change places: 0 to 30 becomes 60 to 90. The tree is built for the mirrored,
        // wide box and then mirrored back.
        tree = arc_clip_tree_wide(b, a, 90.0f - e, 90.0f - s);
        clip_tree_transpose(tree.get());
    }
    band_rows(mask, width, height, x0, y0, a, b, line_width, tree.get(), value);
}

void rounded_rect_fill(std::span<uint8_t> mask, uint32_t width, uint32_t height, int64_t x0, int64_t y0,
                       int64_t x1, int64_t y1, int64_t radius, Corners corners, uint8_t value) {
    // Far beyond any mask the box and radius are pinned so that their sums and doubling cannot overflow.
    constexpr int64_t lim = int64_t{1} << 40;
    x0 = std::clamp(x0, -lim, lim);
    y0 = std::clamp(y0, -lim, lim);
    x1 = std::clamp(x1, -lim, lim);
    y1 = std::clamp(y1, -lim, lim);
    int64_t d = std::clamp(radius, -lim, lim) * 2;
    bool full_x = false;
    bool full_y = false;
    const bool all = corners.top_left && corners.top_right && corners.bottom_right && corners.bottom_left;
    if (all) {
        // A diameter within a pixel of the side is stretched to fill it, since no straight part
        // would be left between the corners. For a box from 0 to 21 and a radius of 10, d is 20,
        // which reaches 21 - 1, so d becomes 21. The height is then tested with the new d.
        if (d >= (x1 - x0) - 1) {
            full_x = true;
            d = x1 - x0;
        }
        if (d >= (y1 - y0) - 1) {
            full_y = true;
            d = y1 - y0;
        }
        if (full_x && full_y) {
            ellipse_fill_box(mask, width, height, value, x0, y0, x1, y1);
            return;
        }
    }
    const bool any = corners.top_left || corners.top_right || corners.bottom_right || corners.bottom_left;
    if (d == 0 || !any) {
        fill_rect(mask, width, height, x0, y0, x1, y1, value);
        return;
    }
    const int64_t r = d / 2;
    // The middle band also takes the single column left when the left and right corner columns end
    // exactly one pixel apart; otherwise that column would stay unpainted down the whole box.
    auto middle = [&] {
        if (x0 + r + 1 <= x1 - r - 1) fill_rect(mask, width, height, x0 + r + 1, y0, x1 - r - 1, y1, value);
    };
    // The corners meet across the width, so the top and bottom are half discs and only the rows
    // between them need filling.
    if (full_x) {
        pieslice_fill(mask, width, height, x0, y0, x0 + d, y0 + d, 180, 360, value);
        pieslice_fill(mask, width, height, x0, y1 - d, x0 + d, y1, 0, 180, value);
        fill_rect(mask, width, height, x0, y0 + r + 1, x1, y1 - r - 1, value);
        return;
    }
    if (full_y) {
        pieslice_fill(mask, width, height, x0, y0, x0 + d, y0 + d, 90, 270, value);
        pieslice_fill(mask, width, height, x1 - d, y0, x1, y0 + d, 270, 90, value);
        middle();
        return;
    }
    // Each rounded corner is a quarter of a disc of diameter d that reaches to its centre column
    // and row; square corners are left to the side strips below.
    if (corners.top_left) pieslice_fill(mask, width, height, x0, y0, x0 + d, y0 + d, 180, 270, value);
    if (corners.top_right) pieslice_fill(mask, width, height, x1 - d, y0, x1, y0 + d, 270, 360, value);
    if (corners.bottom_right) pieslice_fill(mask, width, height, x1 - d, y1 - d, x1, y1, 0, 90, value);
    if (corners.bottom_left) pieslice_fill(mask, width, height, x0, y1 - d, x0 + d, y1, 90, 180, value);
    middle();
    // The side strips start just past a rounded corner and run to the box's edge at a square one.
    // For a box from 0 to 20 with r = 4, the corner takes rows 0 to 4 and the strip starts at 5,
    // while the columns split into 0 to 4, 5 to 15 and 16 to 20.
    fill_rect(mask, width, height, x0, corners.top_left ? y0 + r + 1 : y0, x0 + r,
              corners.bottom_left ? y1 - r - 1 : y1, value);
    fill_rect(mask, width, height, x1 - r, corners.top_right ? y0 + r + 1 : y0, x1,
              corners.bottom_right ? y1 - r - 1 : y1, value);
}

ImageBuf alpha_composite(const ImageBuf& background, const ImageBuf& overlay) {
    if (background.channels != 4 || overlay.channels != 4 || overlay.width != background.width ||
        overlay.height != background.height || overlay.data.size() != background.data.size()) {
        // Images that do not match are not an error: the caller gets a copy of the background
        // without the overlay.
        return background;
    }
    // Written straight from both images: no copy of the background first.
    ImageBuf out = ImageBuf::for_overwrite(background.width, background.height, 4);
    const uint32_t w = background.width;
    parallel_rows(background.height,
                  [&](uint32_t y) { composite_over_row(out.row(y), background.row(y), overlay.row(y), w); });
    return out;
}

void alpha_composite_into(ImageBuf& background, const ImageBuf& overlay) {
    // The same conditions as in alpha_composite, since both buffers are addressed with one offset
    // below; when they fail the background stays as it is.
    if (background.channels != 4 || overlay.channels != 4 || overlay.width != background.width ||
        overlay.height != background.height || overlay.data.size() != background.data.size()) {
        return;
    }
    const uint8_t* ov = overlay.data.data();
    uint8_t* bg = background.data.data();
    const uint32_t w = background.width;
    parallel_rows(background.height, [&](uint32_t y) {
        // Widened before multiplying: at 40000 × 40000 pixels the byte offsets pass what 32 bits
        // hold.
        const size_t first = static_cast<size_t>(y) * w * 4;
        composite_over_row(bg + first, ov + first, w);
    });
}

}  // namespace korvane::image
