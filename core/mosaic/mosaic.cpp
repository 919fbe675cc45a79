// The fragment mosaic: the shape table, the one tile frame every shape runs through and the 28 masks.
//
// Each shape is a row of the table: its canvas factor, how it tiles, which frame steps it uses and the
// function that cuts its mask. The frame keeps the order of the random draws fixed per tile: dropout test,
// the shape's own draws, rotation, position jitter, shadow; the shapes without options (random, stripe,
// triangle, organic, grid) keep their departures in the rotation and jitter kinds below.
#include "mosaic/mosaic.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "base/rng.hpp"
#include "image/raster.hpp"
#include "mosaic/primitives.hpp"

namespace korvane::mosaic {

using base::Mt19937;

namespace {

constexpr double kPi = 3.141592653589793;
// Paste positions are pinned to ±2^62: far off any canvas, and sums with tile sizes cannot overflow.
constexpr int64_t kPosLimit = int64_t{1} << 62;
// The jitter amplitude is capped so that 2·O + 1 values fit one 32-bit output.
constexpr int64_t kMaxOffset = 2147483647;

// Converting a double outside the integer's range is undefined, so NaN and both bounds are dealt
// with before the cast. The rest is cut towards zero: −2.7 gives −2. The bounds used in this file,
// ±2^62 and 2147483647, are exact as doubles.
int64_t trunc_sat(double v, int64_t lo, int64_t hi) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(lo)) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(v);
}

int64_t trunc_i64(double v) {
    return trunc_sat(v, -kPosLimit, kPosLimit);
}

// The call's random stream; counts the draws for the statistics.
struct Stream {
    // One seeded stream serves the whole call, so an added, removed or reordered draw changes
    // every tile after it. `draws` counts calls, not the generator's raw outputs.
    Mt19937 g;
    uint64_t draws = 0;
    double f64() {
        ++draws;
        return g.next_f64();
    }
    uint32_t below(uint32_t n) {
        ++draws;
        return g.next_below(n);
    }
};

enum class Tiling : uint8_t { Square, Stripe, Grid };
// Rotation: the options' jitter before the position jitter, a quarter turn by coin (stripe), whole degrees
// −15 … 15 after the jitter when randomness > 0.5 (random), whole degrees −30 … 30 after the jitter
// (triangle), or none.
enum class Rot : uint8_t { None, Jitter, Quarter, Whole15, Tri30 };
// Position jitter: O = trunc(randomness·s) around 2s; amplitude s around s (stripe, triangle); s / 2
// around 2s (organic); none (grid).
enum class Jit : uint8_t { Offset, Spacing, Half, None };
// What replaces the tile's alpha.
enum class Alpha : uint8_t { Keep, Mask, Pixelate };

struct Tile;
struct NoiseTables;
using MaskFn = void (*)(Tile&);

// The step flags only permit a step: `plan_mosaic` and `enh_ctx` combine them with the caller's
// `enhance` switch and strengths before it acts.
struct Shape {
    std::string_view key;
    // The canvas grows by this many spacings in each direction: factor 8 with spacing 10 adds 80
    // pixels to the width and 80 to the height.
    uint8_t factor;
    Tiling tiling;
    Alpha alpha;
    Rot rot;
    Jit jit;
    bool dropout;
    bool flow;
    bool shadow;
    bool checker;
    // Must be set when `alpha` is Mask, since `shape_tile` calls it without a test; it is null for
    // the other kinds.
    MaskFn mask;
};

using Points = std::vector<std::pair<double, double>>;

// Everything a mask function sees of one tile.
struct Tile {
    // Position and size are refreshed by `shape_tile` for each tile. At the right and bottom edges
    // `tw` and `th` can be smaller than `t`, so masks that take their line widths from `t` must
    // cope with a narrow tile.
    int64_t tx = 0, ty = 0;
    uint32_t tw = 0, th = 0;
    int64_t t = 1;  // nominal tile size
    uint32_t W = 0, H = 0;
    const MosaicParams* params = nullptr;
    Stream* rng = nullptr;
    // One byte per pixel, row by row, `tw` × `th` in size and zeroed before the mask function
    // runs. `mask2` has no such promise: its user sizes it itself.
    std::vector<uint8_t>* mask = nullptr;
    std::vector<uint8_t>* mask2 = nullptr;
    // Filled polygons take real-valued corners from `pts`, drawn lines take whole-pixel ones from
    // `ipts`. Both keep the previous tile's points, so a mask must assign or clear them first.
    Points* pts = nullptr;
    std::vector<std::pair<int64_t, int64_t>>* ipts = nullptr;
    image::PolygonScratch* poly = nullptr;
    const NoiseTables* noise = nullptr;
    bool give_up = false;  // concentric: the tile is too small for its rings
};

// Writes 255 and leaves the other pixels alone, so several fills in one mask add up, as in
// `mask_diag`.
void fill_polygon(Tile& tl) {
    image::polygon_fill_serial(*tl.pts, tl.tw, tl.th, 255, *tl.mask, *tl.poly);
}

void fill_ellipse(Tile& tl, double x0, double y0, double x1, double y1, uint8_t value) {
    image::ellipse_fill(*tl.mask, tl.tw, tl.th, value, x0, y0, x1, y1);
}

// --- masks -------------------------------------------------------------------------------------------

void mask_organic(Tile& tl) {
    const double u = tl.rng->f64();
    if (u > 0.5) {
        fill_ellipse(tl, 0, 0, tl.tw, tl.th, 255);
    } else {
        // The narrow variant covers the middle half of the width: a tile 20 wide gets an ellipse
        // from x = 5 to x = 15.
        const uint32_t three = 3u * tl.tw;
        fill_ellipse(tl, tl.tw >> 2, 0, three >> 2, tl.th, 255);
    }
}

void mask_triangle(Tile& tl) {
    // The draw chooses where the tip points: 0 up, 1 down, 2 left, 3 right.
    const uint32_t r = tl.rng->below(4);
    const double w = tl.tw, h = tl.th;
    // The width is halved in whole numbers and the height in real ones: a 7 × 7 tile gives hw = 3
    // but hh = 3.5. Making them alike would move the edges of odd-sized tiles.
    const double hw = tl.tw / 2;
    const double hh = h / 2;
    auto& p = *tl.pts;
    switch (r) {
        case 0:
            p = {{hw, 0}, {0, h}, {w, h}};
            break;
        case 1:
            p = {{0, 0}, {w, 0}, {hw, h}};
            break;
        case 2:
            p = {{0, hh}, {w, 0}, {w, h}};
            break;
        default:
            p = {{0, 0}, {0, h}, {w, hh}};
            break;
    }
    fill_polygon(tl);
}

// Flat at the top and bottom, pointed at the sides: on a 20 × 20 tile the top edge runs from x = 5
// to x = 15 and the side points lie at y = 10. It draws no random number.
void mask_hex(Tile& tl) {
    const double w = tl.tw, h = tl.th;
    *tl.pts = {{w * 0.25, 0}, {w * 0.75, 0}, {w, h * 0.5}, {w * 0.75, h}, {w * 0.25, h}, {0, h * 0.5}};
    fill_polygon(tl);
}

void mask_diamond(Tile& tl) {
    const double w = tl.tw, h = tl.th;
    // Both halves are whole numbers, so on an odd side the centre leans to the top left: 7 gives
    // 3.
    const double hw = tl.tw / 2, hh = tl.th / 2;
    *tl.pts = {{hw, 0}, {w, hh}, {hw, h}, {0, hh}};
    fill_polygon(tl);
}

void mask_ring(Tile& tl) {
    // The ring's thickness comes from the nominal size. With t = 20 it is 5, so the disc spans 0 …
    // 19 and the hole 5 … 14.
    const int64_t m = std::max<int64_t>(tl.t / 4, 2);
    const int64_t tw = tl.tw, th = tl.th;
    fill_ellipse(tl, 0, 0, static_cast<double>(tw - 1), static_cast<double>(th - 1), 255);
    const int64_t x1 = std::max<int64_t>(tw - m - 1, 0);
    const int64_t y1 = std::max<int64_t>(th - m - 1, 0);
    // An edge tile too narrow for the hole keeps the full disc: with tw = 8 and m = 5, x1 is 2,
    // left of where the hole would start.
    if (x1 < m || y1 < m) return;
    fill_ellipse(tl, static_cast<double>(m), static_cast<double>(m), static_cast<double>(x1),
                 static_cast<double>(y1), 0);
}

// Builds a triangle pointing from the tile's centre to the picture's centre. Its base passes
// through the tile's centre at right angles to that direction; on a 20 × 20 tile the base reaches
// 10 to each side and the tip lies 15 away.
void mask_radial(Tile& tl) {
    const double tw = tl.tw, th = tl.th;
    const double dxc = static_cast<double>(tl.W) / 2 - (static_cast<double>(tl.tx) + tw / 2);
    const double dyc = static_cast<double>(tl.H) / 2 - (static_cast<double>(tl.ty) + th / 2);
    const double dist = std::hypot(dxc, dyc);
    // The small addend avoids 0 / 0 for a tile centred on the picture's centre. Both components
    // are then 0 and the three corners fall on one point.
    const double ux = dxc / (dist + 1e-06);
    const double uy = dyc / (dist + 1e-06);
    const double half = std::min(tw, th) * 0.5;
    const double reach = std::max(tw, th) * 0.75;
    *tl.pts = {{tw / 2 - uy * half, th / 2 + ux * half},
               {tw / 2 + uy * half, th / 2 - ux * half},
               {tw / 2 + reach * ux, th / 2 + reach * uy}};
    fill_polygon(tl);
}

void mask_star(Tile& tl) {
    // Five to seven points, hence 10 to 14 corners that alternate between a half and a quarter of
    // the shorter side: radii 10 and 5 on a 20 × 20 tile. The first point lies to the right, at
    // angle 0.
    const uint32_t n = 5 + tl.rng->below(3);
    const double tw = tl.tw, th = tl.th;
    const double mn = std::min(tw, th);
    auto& p = *tl.pts;
    p.clear();
    for (uint32_t i = 0; i < 2 * n; ++i) {
        const double a = (static_cast<double>(i) * kPi) / n;
        const double r = (i % 2 == 0) ? mn * 0.5 : mn * 0.25;
        p.emplace_back(tw / 2 + std::cos(a) * r, th / 2 + std::sin(a) * r);
    }
    fill_polygon(tl);
}

void mask_sector(Tile& tl) {
    // The start is 0 … 300 degrees and the span 40 … 140, so the end can reach 440. It is passed
    // on without being brought back below 360.
    const uint32_t start = tl.rng->below(301);
    const uint32_t end = start + 40 + tl.rng->below(101);
    image::pieslice_fill(*tl.mask, tl.tw, tl.th, 0, 0, int64_t{tl.tw} - 1, int64_t{tl.th} - 1, start, end,
                         255);
}

void crack_line(Tile& tl, double a, int64_t width) {
    const double tw = tl.tw, th = tl.th;
    // The line runs the longer side's full length both ways from the centre. Half the diagonal is
    // at most about 0.71 of that length, so the line crosses the whole tile at any angle.
    const double len = std::max(tw, th);
    auto& p = *tl.ipts;
    p = {{trunc_i64(tw / 2 - len * std::cos(a)), trunc_i64(th / 2 - len * std::sin(a))},
         {trunc_i64(tw / 2 + len * std::cos(a)), trunc_i64(th / 2 + len * std::sin(a))}};
    draw_lines(*tl.mask, tl.tw, tl.th, p, width, *tl.poly);
}

void mask_crack(Tile& tl) {
    // The second crack is one pixel thinner, but never below 1: t = 40 gives widths 5 and 4.
    const int64_t w1 = std::max<int64_t>(tl.t >> 3, 1);
    const int64_t w2 = std::max<int64_t>(w1 - 1, 1);
    const double a = tl.rng->f64() * kPi;
    crack_line(tl, a, w1);
    // Four tiles in ten get a second crack, turned 0.7 to 1.2 radians from the first. Its angle is
    // drawn only in that case, so a tile uses two or three draws.
    if (tl.rng->f64() > 0.6) {
        const double w = tl.rng->f64();
        crack_line(tl, a + (w * 0.5 + 0.7), w2);
    }
}

void mask_quad(Tile& tl) {
    static constexpr double kBase[4] = {0, 1.5707963267948966, 3.141592653589793, 4.71238898038469};
    const double tw = tl.tw, th = tl.th;
    const double half = std::min(tw, th) * 0.5;
    auto& p = *tl.pts;
    p.clear();
    // One corner near each of the four axis directions, shifted by up to 0.25 radians and placed
    // at 0.7 to 1.0 of the half side. The shifts are too small for neighbours to swap places, so
    // the outline does not cross itself.
    for (int i = 0; i < 4; ++i) {
        const double u = tl.rng->f64();
        const double v = tl.rng->f64();
        double a = u * 0.5 - 0.25;
        if (i > 0) a += kBase[i];
        const double r = half * (v * 0.30000000000000004 + 0.7);
        p.emplace_back(tw / 2 + std::cos(a) * r, th / 2 + std::sin(a) * r);
    }
    fill_polygon(tl);
}

void mask_random_polygon(Tile& tl) {
    const uint32_t n = 5 + tl.rng->below(3);
    const double tw = tl.tw, th = tl.th;
    const double half = std::min(tw, th) * 0.5;
    auto& p = *tl.pts;
    p.clear();
    for (uint32_t i = 0; i < n; ++i) {
        const double u = tl.rng->f64();
        const double v = tl.rng->f64();
        // Corners are spread evenly and shifted by up to 0.25 radians. Even with seven corners the
        // spacing is about 0.9, more than the 0.5 by which two neighbours can approach, so they
        // stay in order around the centre.
        const double a = (6.283185307179586 * i) / n + (u * 0.5 - 0.25);
        const double r = half * (v * 0.4 + 0.6);
        p.emplace_back(tw / 2 + std::cos(a) * r, th / 2 + std::sin(a) * r);
    }
    fill_polygon(tl);
}

void mask_halftone(Tile& tl) {
    const double u = tl.rng->f64();
    // The radius is a quarter to just under half of the shorter side: 5 … 9 on a 20 × 20 tile. A
    // one-pixel tile gets radius 0.
    const int64_t r = trunc_i64((u * 0.25 + 0.25) * std::min(tl.tw, tl.th));
    const int64_t cx = tl.tw / 2, cy = tl.th / 2;
    fill_ellipse(tl, static_cast<double>(cx - r), static_cast<double>(cy - r), static_cast<double>(cx + r),
                 static_cast<double>(cy + r), 255);
}

void mask_zigzag(Tile& tl) {
    const double q = static_cast<double>(std::max<int64_t>(4, tl.t / 3));
    const int64_t n = std::max<int64_t>(3, trunc_i64(tl.th / q));
    const int64_t amp = std::max<int64_t>(2, trunc_i64(tl.tw * 0.2));
    auto& p = *tl.ipts;
    p.clear();
    // Includes i = n, so the last point lands on the tile's bottom edge; n segments need n + 1
    // points.
    for (int64_t i = 0; i <= n; ++i) {
        const double x =
            (i % 2 == 0) ? tl.tw * 0.5 + static_cast<double>(amp) : tl.tw * 0.5 - static_cast<double>(amp);
        const double y = (static_cast<double>(tl.th) * static_cast<double>(i)) / static_cast<double>(n);
        p.emplace_back(trunc_i64(x), trunc_i64(y));
    }
    draw_lines(*tl.mask, tl.tw, tl.th, p, std::max<int64_t>(tl.t / 4, 2), *tl.poly);
}

void mask_diag(Tile& tl) {
    // Stripe widths beyond 2^40 all saturate the polygon's vertices alike.
    const int64_t e = std::min<int64_t>(std::max<int64_t>(2, tl.t / 5), int64_t{1} << 40);
    const int64_t tw = tl.tw, th = tl.th;
    // Each stripe is a parallelogram that moves right by the tile's height on its way down,
    // followed by a gap of equal width. For a 20 × 20 tile e is 4, so o runs 0, 8, … 40 and the
    // first stripe goes from x = −20 … −16 at the top to 0 … 4 at the bottom.
    for (int64_t o = 0;; o += 2 * e) {
        *tl.pts = {{static_cast<double>(o - th), 0.0},
                   {static_cast<double>(o - th + e), 0.0},
                   {static_cast<double>(o + e), static_cast<double>(th)},
                   {static_cast<double>(o), static_cast<double>(th)}};
        fill_polygon(tl);
        if (o >= tw + th) break;
    }
}

void mask_wavy(Tile& tl) {
    const double len = static_cast<double>(std::max<int64_t>(4, trunc_i64(tl.th * 0.6)));
    const auto amp = static_cast<double>(std::max<int64_t>(2, trunc_i64(tl.tw * 0.15)));
    // One point for every second row, rounded up: 10 points for th = 20, 4 for th = 7. Raising th
    // to at least 2 gives a one-row tile its single point.
    const uint32_t count = (std::max<uint32_t>(tl.th, 2) - 1) / 2 + 1;
    auto& p = *tl.ipts;
    p.clear();
    for (uint32_t k = 0; k < count; ++k) {
        const double y = 2.0 * k;
        // One wave takes 0.6 of the tile's height, at least 4 pixels, so a tile of 20 rows shows
        // about one and two thirds waves of 12 rows each.
        const double x = tl.tw * 0.5 + std::sin(((y / len) * 2) * kPi) * amp;
        p.emplace_back(trunc_i64(x), static_cast<int64_t>(2 * k));
    }
    draw_lines(*tl.mask, tl.tw, tl.th, p, std::max<int64_t>(tl.t / 4, 2), *tl.poly);
}

// Works in two passes: straight horizontal bands go into `mask2`, then each row is copied into
// `mask` with its own sideways shift. Source and target must differ, or a shifted row would
// overwrite pixels still to be read.
void mask_twist(Tile& tl) {
    const int64_t band = std::max<int64_t>(2, tl.t / 5);
    const int64_t tw = tl.tw, th = tl.th;
    auto& m = *tl.mask2;
    m.assign(static_cast<size_t>(tw) * th, 0);
    for (int64_t y = 0; y < th; y += 2 * band) {
        // The last row is included, so a band is one row thicker than `band`: for t = 20 and th =
        // 20, rows 0 … 4, 8 … 12 and 16 … 19 are filled.
        const int64_t last = std::min(y + band, th - 1);
        std::fill(m.begin() + y * tw, m.begin() + (last + 1) * tw, 255);
        if (2 * band >= th) break;
    }
    const double amp = static_cast<double>(std::max<int64_t>(1, tl.t / 6));
    auto& out = *tl.mask;
    for (int64_t k = 0; k < th; ++k) {
        // Drawn for every row, even where the shift comes out as 0, so the tile uses exactly `th`
        // draws.
        const double u = tl.rng->f64();
        const double f = u * 0.5999999999999999 + 0.8;
        // The shift follows a sine down the tile. With t = 24 the amplitude is 4, and the middle
        // row with f = 1 moves by 4 pixels. When f exceeds 1 the angle can pass π near the bottom,
        // and the shift turns negative.
        const int64_t d = trunc_i64(std::sin(((static_cast<double>(k) / th) * kPi) * f) * amp);
        const uint8_t* src = m.data() + k * tw;
        uint8_t* dst = out.data() + k * tw;
        // Limits the copy to pixels that land inside the row: for tw = 20 a shift of 3 copies 0 …
        // 16 and a shift of −3 copies 3 … 19. Uncovered pixels stay 0.
        const int64_t from = std::max<int64_t>(0, -d);
        const int64_t to = std::min<int64_t>(tw, tw - d);
        for (int64_t l = from; l < to; ++l) dst[l + d] = src[l];
    }
}

void mask_crosshatch(Tile& tl) {
    // Half the bar's thickness, so a bar is 2h + 1 pixels: t = 20 gives h = 2 and, on a 20-wide
    // tile, columns 8 … 12. The ranges below are clamped because an edge tile may be thinner than
    // the bar.
    const int64_t h = std::max<int64_t>(2, tl.t / 5) / 2;
    const int64_t tw = tl.tw, th = tl.th;
    const int64_t cx = tw / 2, cy = th / 2;
    auto& m = *tl.mask;
    const int64_t c0 = std::max<int64_t>(0, cx - h), c1 = std::min<int64_t>(cx + h, tw - 1);
    for (int64_t y = 0; y < th; ++y) {
        for (int64_t x = c0; x <= c1; ++x) m[y * tw + x] = 255;
    }
    const int64_t r0 = std::max<int64_t>(0, cy - h), r1 = std::min<int64_t>(cy + h, th - 1);
    for (int64_t y = r0; y <= r1; ++y) std::fill(m.begin() + y * tw, m.begin() + (y + 1) * tw, 255);
}

void mask_trapezoid(Tile& tl) {
    const double u1 = tl.rng->f64();
    const double u2 = tl.rng->f64();
    const double u3 = tl.rng->f64();
    const double tw = tl.tw, th = tl.th;
    const double wt = (u1 * 0.5 + 0.5) * tw;
    const double wb = (u2 * 0.5 + 0.5) * tw;
    // The skew moves the top edge one way and the bottom edge the other. On a 20-wide tile with
    // draws 0.5, 0.5 and 0.75 both edges are 15 long and the skew is 2: the top spans 4.5 … 19.5,
    // the bottom 0.5 … 15.5.
    const double sh = (u3 * 0.4 - 0.2) * tw;
    const double tl_ = (tw - wt) * 0.5 + sh;
    const double bl = (tw - wb) * 0.5 - sh;
    *tl.pts = {{tl_, 0}, {wt + tl_, 0}, {wb + bl, th}, {bl, th}};
    fill_polygon(tl);
}

void mask_chamfer(Tile& tl) {
    const double u = tl.rng->f64();
    const double tw = tl.tw, th = tl.th;
    // The cut is 10 to 35 per cent of the shorter side: a 20 × 20 tile with u = 0.5 gives 4.5, cut
    // to 4. The minimum of 1 keeps a corner cut on tiny tiles.
    int64_t ci = trunc_i64((u * 0.24999999999999997 + 0.1) * std::min(tw, th));
    ci = std::max<int64_t>(ci, 1);
    const auto c = static_cast<double>(ci);
    *tl.pts = {{c, 0}, {tw - c, 0}, {tw, c}, {tw, th - c}, {tw - c, th}, {c, th}, {0, th - c}, {0, c}};
    fill_polygon(tl);
}

void mask_lowpoly(Tile& tl) {
    const double u1 = tl.rng->f64();
    // The value is dropped, but the draw must stay: without it every later number in the stream
    // would move up by one. A tile thus uses two or three draws.
    if (u1 <= 0.5) tl.rng->f64();
    const double v = tl.rng->f64();
    const double tw = tl.tw, th = tl.th;
    // Both triangles share the diagonal from top left to bottom right; the coin picks the upper
    // right or the lower left half.
    if (v > 0.5) {
        *tl.pts = {{0, 0}, {tw, 0}, {tw, th}};
    } else {
        *tl.pts = {{0, 0}, {0, th}, {tw, th}};
    }
    fill_polygon(tl);
}

// The field is a function of the source position only: its three terms come from per-call tables of
// cos(Y·0.13), sin(X·0.1) and sin((X + Y)·0.07), the same calls the per-pixel sum would make.
struct NoiseTables {
    std::vector<double> cos_y, sin_x, sin_xy;
};

void mask_noise(Tile& tl) {
    // The field is a mean of three values in −1 … 1. The threshold grows with randomness, from 0.1
    // at 0 to 0.6 at 1, so a higher setting leaves fewer pixels.
    const double thr = tl.params->randomness * 0.5 + 0.1;
    const NoiseTables& nt = *tl.noise;
    auto& m = *tl.mask;
    for (uint32_t j = 0; j < tl.th; ++j) {
        // Positions are those of the whole picture, not of the tile, so the pattern continues
        // across neighbouring tiles. The tables must cover the picture, which is why they are
        // built before the tile loop.
        const int64_t Y = tl.ty + j;
        const double cy = nt.cos_y[static_cast<size_t>(Y)];
        for (uint32_t i = 0; i < tl.tw; ++i) {
            const int64_t X = tl.tx + i;
            const double v =
                ((cy + nt.sin_x[static_cast<size_t>(X)]) + nt.sin_xy[static_cast<size_t>(X + Y)]) / 3;
            m[static_cast<size_t>(j) * tl.tw + i] = v > thr ? 255 : 0;
        }
    }
}

NoiseTables noise_tables(uint32_t width, uint32_t height) {
    NoiseTables nt;
    nt.cos_y.resize(height);
    for (uint32_t y = 0; y < height; ++y) nt.cos_y[y] = std::cos(static_cast<double>(y) * 0.13);
    nt.sin_x.resize(width);
    for (uint32_t x = 0; x < width; ++x) nt.sin_x[x] = std::sin(static_cast<double>(x) * 0.1);
    // The largest index read is width + height − 2, so this length covers every X + Y.
    nt.sin_xy.resize(static_cast<size_t>(width) + height);
    for (size_t k = 0; k < nt.sin_xy.size(); ++k) nt.sin_xy[k] = std::sin(static_cast<double>(k) * 0.07);
    return nt;
}

void mask_dotgrid(Tile& tl) {
    // With t = 24 the radius is 4 and the step 8, so centres fall at 4, 12 and 20 and neighbouring
    // dots touch. Each place takes one draw, whether or not its dot appears.
    const int64_t r = std::max<int64_t>(1, tl.t / 6);
    const int64_t step = std::max<int64_t>(3, tl.t / 3);
    if (r >= tl.tw) return;
    for (int64_t cy = r; cy < tl.th; cy += step) {
        for (int64_t cx = r; cx < tl.tw; cx += step) {
            if (tl.rng->f64() < 0.7) {
                fill_ellipse(tl, static_cast<double>(cx - r), static_cast<double>(cy - r),
                             static_cast<double>(cx + r), static_cast<double>(cy + r), 255);
            }
        }
    }
}

void mask_concentric(Tile& tl) {
    const int64_t q = std::max<int64_t>(tl.t / 6, 2);
    // Selects two or three arcs. The draws come before the size test, so a tile that gives up has
    // used its numbers already.
    const uint32_t r = tl.rng->below(2);
    const uint32_t start = tl.rng->below(301);
    const uint32_t end = start + 60 + tl.rng->below(121);
    const int64_t tw = tl.tw, th = tl.th;
    // The innermost arc needs a box of at least one pixel. With t = 24, q is 4: two arcs need 9
    // pixels on each side, three need 17. A narrow tile at the picture's edge can therefore end
    // the whole call.
    if (tw < 2 * q + 1 || th < 2 * q + 1 || (r == 1 && (tw < 4 * q + 1 || th < 4 * q + 1))) {
        tl.give_up = true;
        return;
    }
    for (int64_t i = 0; i <= 1 + static_cast<int64_t>(r); ++i) {
        image::arc_fill(*tl.mask, tl.tw, tl.th, i * q, i * q, tw - 1 - i * q, th - 1 - i * q, start, end, q,
                        255);
    }
}

// --- the shape table ---------------------------------------------------------------------------------

constexpr Shape shape(std::string_view key, uint8_t k, MaskFn mask, Rot rot, bool dropout, bool flow,
                      bool shadow) {
    // A row built here has square tiling and the offset jitter, and replaces the alpha exactly
    // when it has a mask function. Rows that differ are written out in full in the table.
    return Shape{
        key,   k,   Tiling::Square, mask ? Alpha::Mask : Alpha::Keep, rot, Jit::Offset, dropout, flow, shadow,
        false, mask};
}

// The first row doubles as the answer for an unknown key, so its place matters; the others may
// stand in any order.
constexpr std::array<Shape, 28> kShapes = {{
    // Shapes without options keep their own tiling, rotation and jitter.
    {"随机碎片", 10, Tiling::Square, Alpha::Keep, Rot::Whole15, Jit::Offset, false, false, false, false,
     nullptr},
    {"规则网格", 6, Tiling::Grid, Alpha::Keep, Rot::None, Jit::None, false, false, false, false, nullptr},
    {"有机形状", 8, Tiling::Square, Alpha::Mask, Rot::None, Jit::Half, false, false, false, false,
     mask_organic},
    {"条状碎片", 6, Tiling::Stripe, Alpha::Keep, Rot::Quarter, Jit::Spacing, false, false, false, false,
     nullptr},
    {"三角碎片", 8, Tiling::Square, Alpha::Mask, Rot::Tri30, Jit::Spacing, false, false, false, false,
     mask_triangle},
    // The shapes with options run the whole frame; only their masks and step flags differ.
    shape("蜂窝碎片", 8, mask_hex, Rot::Jitter, true, true, false),
    shape("菱形碎片", 8, mask_diamond, Rot::Jitter, true, true, false),
    shape("圆环碎片", 8, mask_ring, Rot::Jitter, true, true, true),
    shape("放射碎片", 8, mask_radial, Rot::None, true, true, true),
    shape("星形碎片", 8, mask_star, Rot::Jitter, false, true, false),
    shape("扇形碎片", 8, mask_sector, Rot::Jitter, false, true, true),
    {"棋盘碎片", 6, Tiling::Square, Alpha::Keep, Rot::Jitter, Jit::Offset, true, false, false, true, nullptr},
    shape("波纹条带", 8, mask_wavy, Rot::Jitter, false, true, false),
    shape("裂缝碎片", 6, mask_crack, Rot::Jitter, false, false, false),
    shape("四边碎片", 8, mask_quad, Rot::Jitter, false, true, true),
    shape("半调圆点", 8, mask_halftone, Rot::Jitter, false, true, true),
    shape("之字条带", 8, mask_zigzag, Rot::Jitter, false, true, false),
    shape("同心圆段", 8, mask_concentric, Rot::Jitter, false, true, true),
    shape("交叉条带", 8, mask_crosshatch, Rot::Jitter, false, true, false),
    shape("梯形碎片", 8, mask_trapezoid, Rot::Jitter, false, true, true),
    shape("低多边形", 8, mask_lowpoly, Rot::Jitter, false, true, false),
    shape("斜向条带", 8, mask_diag, Rot::Jitter, false, true, false),
    shape("噪声阈值", 8, mask_noise, Rot::None, false, true, false),
    shape("倒角碎片", 8, mask_chamfer, Rot::Jitter, false, true, false),
    shape("网格圆点", 8, mask_dotgrid, Rot::None, false, true, false),
    shape("扭曲条带", 8, mask_twist, Rot::Jitter, false, true, false),
    shape("随机多边形", 8, mask_random_polygon, Rot::Jitter, true, true, true),
    {"像素块", 6, Tiling::Square, Alpha::Pixelate, Rot::Jitter, Jit::Offset, true, false, true, false,
     nullptr},
}};

// Returns a reference into the constant table, which lives as long as the program, so a plan can
// hold it without a copy. An unknown key is not reported.
const Shape& find_shape(std::string_view key) {
    for (const Shape& s : kShapes) {
        if (s.key == key) return s;
    }
    return kShapes[0];
}

// --- the frame -----------------------------------------------------------------------------------------

bool tile_transparent(const ImageBuf& img, int64_t tx, int64_t ty, uint32_t tw, uint32_t th) {
    for (uint32_t r = 0; r < th; ++r) {
        // Starts at the alpha byte of the tile's first pixel and moves one pixel, four bytes, at a
        // time. The rectangle must lie within the picture.
        const uint8_t* p = img.row(static_cast<uint32_t>(ty) + r) + static_cast<size_t>(tx) * 4 + 3;
        for (uint32_t c = 0; c < tw; ++c, p += 4) {
            if (*p != 0) return false;
        }
    }
    return true;
}

void copy_tile(const ImageBuf& img, int64_t tx, int64_t ty, uint32_t tw, uint32_t th, ImageBuf& out) {
    out.width = tw;
    out.height = th;
    out.channels = 4;
    // The same buffer is resized for every tile, so its capacity is reused once the largest tile
    // has been seen.
    out.data.resize(static_cast<size_t>(tw) * th * 4);
    for (uint32_t r = 0; r < th; ++r) {
        std::copy_n(img.row(static_cast<uint32_t>(ty) + r) + static_cast<size_t>(tx) * 4,
                    static_cast<size_t>(tw) * 4, out.row(r));
    }
}

// Nearest-sample pixelation to half the size in each direction longer than 3 pixels, then back.
void pixelate(ImageBuf& tile, std::vector<uint8_t>& small) {
    const uint32_t tw = tile.width, th = tile.height;
    // A side of 3 pixels or fewer shrinks to one sample.
    const uint32_t sw = tw > 3 ? tw >> 1 : 1;
    const uint32_t sh = th > 3 ? th >> 1 : 1;
    small.resize(static_cast<size_t>(sw) * sh * 4);
    for (uint32_t r = 0; r < sh; ++r) {
        const auto y = std::min<uint32_t>(th - 1, static_cast<uint32_t>(((r + 0.5) * th) / sh));
        for (uint32_t c = 0; c < sw; ++c) {
            // Samples at the centre of each small cell. For tw = 20 and sw = 10, cell 0 reads
            // column 1, and on the way back columns 0 and 1 both take it. All four bytes are
            // copied, so alpha becomes blocky too.
            const auto x = std::min<uint32_t>(tw - 1, static_cast<uint32_t>(((c + 0.5) * tw) / sw));
            std::copy_n(tile.row(y) + static_cast<size_t>(x) * 4, 4,
                        small.data() + (static_cast<size_t>(r) * sw + c) * 4);
        }
    }
    for (uint32_t y = 0; y < th; ++y) {
        const auto sy = std::min<uint32_t>(sh - 1, static_cast<uint32_t>(((y + 0.5) * sh) / th));
        uint8_t* d = tile.row(y);
        for (uint32_t x = 0; x < tw; ++x, d += 4) {
            const auto sx = std::min<uint32_t>(sw - 1, static_cast<uint32_t>(((x + 0.5) * sw) / tw));
            std::copy_n(small.data() + (static_cast<size_t>(sy) * sw + sx) * 4, 4, d);
        }
    }
}

// Buffers that live for the whole call, so the warm tile loop does not allocate.
struct Scratch {
    // `turned` receives a rotation of `tile`, and the mask functions hold pointers to the buffers
    // below, so this object must stay in place for the whole tile loop.
    ImageBuf tile;
    ImageBuf turned;
    ImageBuf shadow;
    ShadowScratch shadow_scratch;
    std::vector<uint8_t> mask;
    std::vector<uint8_t> mask2;
    std::vector<uint8_t> small;
    Points pts;
    std::vector<std::pair<int64_t, int64_t>> ipts;
    image::PolygonScratch poly;
};

// What one call settles before its first tile: the shape, the sizes and steps, and which enhancements act.
struct Plan {
    // Shape and options are kept by reference, so both must outlive the plan.
    Plan(const Shape& s, const MosaicParams& p) : shape(s), params(p) {}

    const Shape& shape;
    const MosaicParams& params;
    int64_t spacing = 0;     // below 2^32 once the canvas fits
    int64_t tile_size = 1;   // the nominal tile side, at least 1
    int64_t tile_width = 1;  // a stripe cuts three tiles' width
    int64_t col_step = 1;
    int64_t row_step = 1;
    int64_t jitter_amplitude = 0;  // the offset jitter's O
    bool rotate = false;
    bool flow = false;
    bool shadow = false;
    double flow_frequency = 0.0;  // 2π / flow period
    EnhCtx ctx;
};

struct TileSteps {
    int64_t tile_width = 1;  // a stripe cuts three tiles' width
    int64_t col_step = 1;
    int64_t row_step = 1;
};

// Steps through a W × H picture for a tile side t ≥ 1 and a spacing s ≥ 0; a step past the picture's end
// stops the loop without overflowing.
TileSteps tile_steps(const Shape& shape, int64_t W, int64_t H, int64_t t, int64_t s) {
    TileSteps steps;
    // The comparisons come before the sum, which keeps t + s from overflowing. In a 100 × 50
    // picture t = 20 and s = 5 step by 25, while a huge t steps by 151, past either side.
    const int64_t grid_step = t > W + H || s > W + H ? W + H + 1 : t + s;
    // A width of 100 and t = 20 give stripes 60 wide. With t = 40, above 100 / 3 + 1 = 34, the
    // width becomes 101 and the loop trims it to the picture.
    steps.tile_width = shape.tiling == Tiling::Stripe ? (t > W / 3 + 1 ? W + 1 : 3 * t) : t;
    // The grid steps by tile plus spacing but cuts only the tile, so source strips as wide as the
    // spacing are left out. The other tilings cover the picture without gaps.
    steps.col_step = shape.tiling == Tiling::Grid ? grid_step : steps.tile_width;
    steps.row_step = shape.tiling == Tiling::Grid ? grid_step : t;
    return steps;
}

Plan plan_mosaic(const ImageBuf& image, const Shape& shape, int64_t size, int64_t spacing,
                 const MosaicParams& params) {
    Plan plan(shape, params);
    const int64_t W = image.width, H = image.height;
    const int64_t s = std::max<int64_t>(spacing, 0);
    const int64_t t = std::max<int64_t>(size, 1);
    plan.spacing = s;
    plan.tile_size = t;
    // The edge mask costs two passes over the whole picture, so the context is built only for
    // shapes that can use part of it. It must come before `plan.shadow`, which reads its shadow
    // alpha.
    if (shape.dropout || shape.shadow) {
        MosaicParams p = params;
        if (!shape.dropout) p.dropout_rate = 0;  // the edge mask is read only by the dropout test
        plan.ctx = enh_ctx(image, p);
    }
    const bool enhance = params.enhance;
    plan.rotate = shape.rot == Rot::Jitter && enhance && params.rot_jitter > 0;
    plan.flow = shape.flow && enhance && params.flow_strength > 0 && params.flow_period > 0;
    plan.shadow = shape.shadow && enhance && plan.ctx.shadow_alpha != 0;
    // Read only when `plan.flow` is set, which requires a period above 0; a zero period therefore
    // does no harm.
    plan.flow_frequency = 6.283185307179586 / params.flow_period;
    // Randomness 0.5 with spacing 11 gives 5. A negative randomness makes it negative, which
    // `draw_jitter` takes as no draw at all.
    plan.jitter_amplitude = trunc_sat(params.randomness * static_cast<double>(s), -kPosLimit, kMaxOffset);
    const TileSteps steps = tile_steps(shape, W, H, t, s);
    plan.tile_width = steps.tile_width;
    plan.col_step = steps.col_step;
    plan.row_step = steps.row_step;
    return plan;
}

// What the mask functions see: the call's picture size, options, stream and buffers; the tile's place is
// set for each tile.
Tile mask_view(const ImageBuf& image, const Plan& plan, Stream& rng, Scratch& scratch,
               const NoiseTables& noise) {
    // Holds pointers to the caller's stream, buffers and tables, so those must stay in place while
    // the view is used.
    Tile tile;
    tile.t = plan.tile_size;
    tile.W = image.width;
    tile.H = image.height;
    tile.params = &plan.params;
    tile.rng = &rng;
    tile.mask = &scratch.mask;
    tile.mask2 = &scratch.mask2;
    tile.pts = &scratch.pts;
    tile.ipts = &scratch.ipts;
    tile.poly = &scratch.poly;
    tile.noise = &noise;
    return tile;
}

// Dropout: a tile is a candidate by chance; a candidate on a flat area (mean edge strength at most 0.2)
// is left out, one on an edge survives by a second chance.
bool dropped_out(const Plan& plan, Stream& rng, const ImageBuf& image, int64_t tx, int64_t ty, uint32_t tw,
                 uint32_t th) {
    // With a dropout rate of 0 there is no edge mask, and the function leaves before drawing.
    // Otherwise a tile takes one draw, and a second only if it is a candidate on an edge.
    if (!plan.shape.dropout || !plan.ctx.edge_mask) return false;
    if (!(rng.f64() < plan.ctx.dropout)) return false;
    double sum = 0;
    const std::vector<uint8_t>& edges = *plan.ctx.edge_mask;
    for (uint32_t r = 0; r < th; ++r) {
        const uint8_t* p = edges.data() + static_cast<size_t>(ty + r) * image.width + tx;
        for (uint32_t c = 0; c < tw; ++c) sum += p[c];
    }
    const double mean = sum / std::max<double>(static_cast<double>(tw) * th, 1);
    // On a 20 × 20 tile with 60 pixels at 255 the mean is 38.25, or 0.15, and the candidate is
    // dropped. With 120 such pixels it is 0.3, and `edge_keep` is its chance to stay.
    if (mean / 255 <= 0.2) return true;
    return rng.f64() > plan.ctx.edge_keep;
}

// Mask or pixelate: replaces the cut tile's alpha by the shape's mask, or pixelates it. False when the
// shape gives up on the tile (its rings do not fit), which ends the whole call.
bool shape_tile(const Plan& plan, Tile& tile, Scratch& scratch, int64_t tx, int64_t ty) {
    if (plan.shape.alpha == Alpha::Mask) {
        const uint32_t tw = scratch.tile.width, th = scratch.tile.height;
        // Cleared for every tile, because the mask functions set the pixels they want and rely on
        // the rest being 0.
        scratch.mask.assign(static_cast<size_t>(tw) * th, 0);
        tile.tx = tx;
        tile.ty = ty;
        tile.tw = tw;
        tile.th = th;
        plan.shape.mask(tile);
        if (tile.give_up) return false;
        // The mask value overwrites the source alpha and is not multiplied with it, so a
        // transparent source pixel inside the shape becomes visible with its stored colour.
        for (size_t i = 0; i < scratch.mask.size(); ++i) scratch.tile.data[i * 4 + 3] = scratch.mask[i];
    } else if (plan.shape.alpha == Alpha::Pixelate) {
        pixelate(scratch.tile, scratch.small);
    }
    return true;
}

// The turn drawn before the position jitter: the options' rotation, or a quarter turn by coin (stripes).
std::optional<double> turn_before_jitter(const Plan& plan, Stream& rng) {
    // `plan.rotate` is set only for shapes with the Jitter kind, so it excludes the quarter turn
    // below. A limit of 15 degrees and u = 0.75 give 7.5.
    if (plan.rotate) {
        const double u = rng.f64();
        return (2 * plan.params.rot_jitter) * u - plan.params.rot_jitter;
    }
    // The kind is tested before the draw, so other shapes take no number from the stream here.
    if (plan.shape.rot == Rot::Quarter && rng.f64() > 0.5) return 90.0;
    return std::nullopt;
}

// The turn drawn after the position jitter: whole degrees −15 … 15 (random shape, when randomness > 0.5;
// no turn at 0) or −30 … 30 (triangles).
std::optional<double> turn_after_jitter(const Plan& plan, Stream& rng) {
    if (plan.shape.rot == Rot::Whole15 && plan.params.randomness > 0.5) {
        const uint32_t k = rng.below(31);
        // No turn means the tile skips the rotation step. The triangles below return a turn even
        // when it is 0 degrees, so they go through it every time.
        if (k != 15) return static_cast<double>(k) - 15.0;
    } else if (plan.shape.rot == Rot::Tri30) {
        return static_cast<double>(rng.below(61)) - 30.0;
    }
    return std::nullopt;
}

// The flow field's displacement at a tile's source position; draws nothing.
std::pair<double, double> flow_shift(const Plan& plan, int64_t tx, int64_t ty) {
    const double g = plan.flow_frequency;
    const double strength = plan.params.flow_strength;
    // Each axis moves by at most the strength, since the two waves together stay within −2 … 2 and
    // are halved. The position comes from the source tile, before jitter, so neighbouring tiles
    // drift alike.
    const double fx =
        strength *
        (std::cos(g * static_cast<double>(ty - 37) * 0.7) + std::sin(g * static_cast<double>(tx + 37))) * 0.5;
    const double fy =
        strength *
        (std::cos(g * static_cast<double>(ty + 37)) - std::sin(g * static_cast<double>(tx - 37) * 0.5)) * 0.5;
    return {fx, fy};
}

// Position jitter: a base offset from the tile's source corner and a drawn displacement on each axis.
struct Jitter {
    int64_t base = 0;
    int64_t dx = 0;
    int64_t dy = 0;
};

Jitter draw_jitter(const Plan& plan, Stream& rng) {
    const int64_t s = plan.spacing;
    Jitter j;
    // The horizontal value is drawn before the vertical one, and both lie in 0 … 2·amplitude;
    // `base` is lowered or chosen so that the range is centred on twice the spacing.
    auto draw_both = [&](int64_t amplitude) {
        // The amplitude must keep 2·n + 1 within 32 bits. The offset jitter is capped for this,
        // and for the other kinds the canvas check bounds the spacing well below the limit.
        const auto n = static_cast<uint32_t>(2 * amplitude + 1);
        j.dx = rng.below(n);
        j.dy = rng.below(n);
    };
    switch (plan.shape.jit) {
        case Jit::Offset: {
            const int64_t o = plan.jitter_amplitude;
            // With spacing 10 and O = 5 the base is 15 and the drawn part 0 … 10, so the tile
            // lands 15 … 25 from its source corner.
            j.base = 2 * s - o;
            // A negative O skips both draws and leaves the displacement at 0, with the base beyond
            // twice the spacing.
            if (o >= 0) draw_both(o);
            break;
        }
        case Jit::Spacing:
            // With spacing 10 the offset is 10 … 30, the widest spread of the four kinds at that
            // spacing unless randomness exceeds 1.
            j.base = s;
            draw_both(s);
            break;
        case Jit::Half: {
            const int64_t h = s >> 1;
            j.base = 2 * s - h;
            draw_both(h);
            break;
        }
        case Jit::None:
            j.base = 2 * s;
            break;
    }
    return j;
}

// Shadow and paste: the shadow (with its drawn distance along the light) under the piece, then the piece.
void paste_piece(const Plan& plan, Stream& rng, Scratch& scratch, const ImageBuf& piece, int64_t x, int64_t y,
                 ImageBuf& canvas) {
    if (plan.shadow) {
        // Built from the piece after its turn, so the shadow has the same outline.
        shadow_image(piece, plan.ctx.shadow_alpha, plan.params.shadow_blur, scratch.shadow,
                     scratch.shadow_scratch);
        // A factor of 0.7 to 1.3 on a distance of 2 pixels, so the shadow lies 1.4 to 2.6 pixels
        // away before truncation on each axis. The draw happens only when shadows are on.
        const double f = (rng.f64() * 0.6 - 0.3) + 1;
        paste_alpha(canvas, scratch.shadow, x + trunc_i64(plan.ctx.light_cos * 2 * f),
                    y + trunc_i64(plan.ctx.light_sin * 2 * f));
    }
    paste_alpha(canvas, piece, x, y);
}

}  // namespace

std::vector<uint8_t> rank3(std::span<const uint8_t> mask, uint32_t width, uint32_t height, bool take_max) {
    const size_t n = static_cast<size_t>(width) * height;
    std::vector<uint8_t> out(n);
    // A mask shorter than the picture yields zeros instead of reading past its end.
    if (n == 0 || mask.size() < n) return out;
    // Separable: rows first, then columns, each with the edge pixel repeated.
    std::vector<uint8_t> rows(n);
    // The maximum or minimum of a 3 × 3 square equals that of three row results, which is why two
    // one-dimensional passes suffice. A row of 0, 255, 0 gives three times 255 for the maximum and
    // three zeros for the minimum.
    auto pick = [take_max](uint8_t a, uint8_t b) { return take_max ? std::max(a, b) : std::min(a, b); };
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = mask.data() + static_cast<size_t>(y) * width;
        uint8_t* d = rows.data() + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t l = s[x == 0 ? 0 : x - 1];
            const uint8_t r = s[x + 1 == width ? x : x + 1];
            d[x] = pick(pick(l, s[x]), r);
        }
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* up = rows.data() + static_cast<size_t>(y == 0 ? 0 : y - 1) * width;
        const uint8_t* mid = rows.data() + static_cast<size_t>(y) * width;
        const uint8_t* dn = rows.data() + static_cast<size_t>(y + 1 == height ? y : y + 1) * width;
        uint8_t* d = out.data() + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; ++x) d[x] = pick(pick(up[x], mid[x]), dn[x]);
    }
    return out;
}

EnhCtx enh_ctx(const ImageBuf& image, const MosaicParams& params) {
    EnhCtx ctx;
    ctx.dropout = params.enhance ? params.dropout_rate : 0.0;
    // Skipped at rate 0, which leaves the edge mask unset; `dropped_out` takes that as the sign to
    // do nothing.
    if (ctx.dropout > 0) {
        const size_t n = static_cast<size_t>(image.pixel_count());
        std::vector<uint8_t> alpha(n);
        for (size_t i = 0; i < n; ++i) alpha[i] = image.data[i * 4 + 3];
        std::vector<uint8_t> hi = rank3(alpha, image.width, image.height, true);
        const std::vector<uint8_t> lo = rank3(alpha, image.width, image.height, false);
        // The difference between the largest and smallest alpha around a pixel: 255 where opaque
        // meets transparent, 0 in an even area. The maximum is never below the minimum, so it
        // cannot wrap.
        for (size_t i = 0; i < n; ++i) hi[i] = static_cast<uint8_t>(hi[i] - lo[i]);
        ctx.edge_mask = std::move(hi);
    }
    const double rad = params.light_angle * 0.017453292519943295;
    ctx.light_cos = std::cos(rad);
    ctx.light_sin = std::sin(rad);
    ctx.edge_keep = params.edge_keep;
    const double a = std::clamp(params.shadow_intensity * 255 / 100, 0.0, 255.0);
    // An intensity of 40 gives 102. NaN passes through the clamp unchanged and is caught here,
    // because converting it to an integer is undefined.
    ctx.shadow_alpha = std::isnan(a) ? 0 : static_cast<uint8_t>(a);
    return ctx;
}

uint32_t mosaic_canvas_factor(std::string_view key) {
    return find_shape(key).factor;
}

uint64_t mosaic_tile_count(std::string_view key, uint32_t width, uint32_t height, int64_t size,
                           int64_t spacing) {
    // Applies the same lower limits to size and spacing as `plan_mosaic`, so both work with the
    // same steps. The result counts grid places, including those the mosaic later skips as
    // transparent or dropped.
    const TileSteps steps =
        tile_steps(find_shape(key), width, height, std::max<int64_t>(size, 1), std::max<int64_t>(spacing, 0));
    // Rounded up without adding the step first: a step near INT64_MAX would wrap.
    const auto along = [](int64_t side, int64_t step) {
        // Stripes of tile size 20 on a 100 × 50 picture step by 60 and 20, so 2 columns × 3 rows
        // make 6 places.
        return static_cast<uint64_t>(side / step + (side % step != 0 ? 1 : 0));
    };
    return along(width, steps.col_step) * along(height, steps.row_step);
}

CanvasSize mosaic_canvas_size(std::string_view key, uint32_t width, uint32_t height, int64_t spacing) {
    const auto s = static_cast<uint64_t>(std::max<int64_t>(spacing, 0));
    const uint64_t k = mosaic_canvas_factor(key);
    // s < 2^63 and k ≤ 10: the product is formed in 128 bits and pinned, never wrapped.
    const unsigned __int128 extra = static_cast<unsigned __int128>(s) * k;
    // Pinning to half the range leaves room to add the 32-bit sides without wrapping, and the
    // result is still far above what `fragment_mosaic_enh` accepts. A 100 × 50 picture with factor
    // 8 and spacing 10 gives 180 × 130.
    const uint64_t add = extra > UINT64_MAX / 2 ? UINT64_MAX / 2 : static_cast<uint64_t>(extra);
    return {width + add, height + add};
}

ImageBuf fragment_mosaic_enh(const ImageBuf& image, std::string_view key, int64_t size, int64_t spacing,
                             const MosaicParams& params, uint32_t seed, MosaicStats* stats) {
    const Shape& shape = find_shape(key);
    const CanvasSize size_of_canvas = mosaic_canvas_size(key, image.width, image.height, spacing);
    // Refused input gives an empty picture and leaves `stats` untouched. Later steps rely on this
    // test: the row arithmetic needs four tightly sized channels, and the jitter needs a spacing
    // that the canvas limit keeps small.
    if (image.channels != 4 || image.data.size() != image.pixel_count() * 4 ||
        size_of_canvas.width > UINT32_MAX || size_of_canvas.height > UINT32_MAX) {
        return ImageBuf::make(0, 0, 4);
    }
    ImageBuf canvas = ImageBuf::make(static_cast<uint32_t>(size_of_canvas.width),
                                     static_cast<uint32_t>(size_of_canvas.height), 4);
    const Plan plan = plan_mosaic(image, shape, size, spacing, params);

    const uint32_t key_word[1] = {seed};
    // The same seed with the same picture and options repeats the same stream, and so the same
    // mosaic.
    Stream rng{Mt19937::init_by_array(key_word)};
    Scratch scratch;
    NoiseTables noise;
    // The tables are built for the one mask that reads them; for other shapes they stay empty.
    if (shape.mask == mask_noise) noise = noise_tables(image.width, image.height);
    Tile tile = mask_view(image, plan, rng, scratch, noise);
    uint64_t tiles = 0;
    auto report = [&] {
        if (stats) stats->draws = rng.draws, stats->tiles = tiles;
    };

    const int64_t W = image.width, H = image.height, side = plan.tile_size;
    // The step is compared with what is left before it is added, so a huge step cannot overflow.
    // With H = 50 and a step of 20, ty is 0, 20 and 40, and the last tile is 10 high.
    for (int64_t ty = 0; ty < H; ty = (plan.row_step >= H - ty) ? H : ty + plan.row_step) {
        const auto th = static_cast<uint32_t>(std::min(side, H - ty));
        for (int64_t tx = 0; tx < W; tx = (plan.col_step >= W - tx) ? W : tx + plan.col_step) {
            const auto tw = static_cast<uint32_t>(std::min(plan.tile_width, W - tx));
            // The tests that draw nothing come first. A transparent or off-colour place therefore
            // leaves the stream untouched, and moving the dropout test up would change every later
            // tile.
            if (tile_transparent(image, tx, ty, tw, th)) continue;
            // Adds the column and row numbers of the tile and skips odd sums, which leaves the top
            // left tile and every second one from there.
            if (shape.checker && ((tx / side + ty / side) % 2) != 0) continue;
            if (dropped_out(plan, rng, image, tx, ty, tw, th)) continue;
            // Counts tiles that are cut, including one whose shape then gives up; skipped places
            // do not count.
            ++tiles;
            copy_tile(image, tx, ty, tw, th, scratch.tile);
            if (!shape_tile(plan, tile, scratch, tx, ty)) {
                // A shape that gives up answers the picture unchanged.
                report();
                return image;
            }
            // Points at whichever buffer holds the current piece, so an unturned tile is pasted
            // without another copy.
            const ImageBuf* piece = &scratch.tile;
            auto turn = [&](std::optional<double> degrees) {
                if (!degrees) return;
                // Turns the cut tile, not an earlier result. This loses nothing, because a shape's
                // rotation kind allows a turn before or after the jitter, not both.
                rotate_expand(scratch.tile, *degrees, scratch.turned);
                piece = &scratch.turned;
            };
            // These three calls must keep their order, as each may draw from the stream. The
            // result of the turn does not affect the jitter.
            turn(turn_before_jitter(plan, rng));
            const Jitter jitter = draw_jitter(plan, rng);
            turn(turn_after_jitter(plan, rng));
            const double ix = static_cast<double>(jitter.base + tx + jitter.dx);
            const double iy = static_cast<double>(jitter.base + ty + jitter.dy);
            int64_t x = trunc_i64(ix), y = trunc_i64(iy);
            if (plan.flow) {
                const auto [fx, fy] = flow_shift(plan, tx, ty);
                // The shift is added before truncation, so its fraction counts: 20 plus 1.5 gives
                // 21, and 20 minus 0.5 gives 19.
                x = trunc_i64(fx + ix);
                y = trunc_i64(fy + iy);
            }
            paste_piece(plan, rng, scratch, *piece, x, y, canvas);
        }
    }
    report();
    return canvas;
}

ImageBuf fragment_mosaic_enh(const ImageBuf& image, std::string_view key, int64_t size, int64_t spacing,
                             const MosaicParams& params, uint32_t seed) {
    return fragment_mosaic_enh(image, key, size, spacing, params, seed, nullptr);
}

}  // namespace korvane::mosaic
