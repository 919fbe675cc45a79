// The commercial family of pattern generators, modelled on security printing.
//
// Derived values are formed in double precision from the clamped inputs and narrowed to single precision
// at exactly the points shown (`f32(...)`); everything per row and per pixel is single precision, with
// float literals, in the written order. Where a line edge falls depends on the last bit of these values,
// so the narrowing points and the order of operations are part of each pattern: do not fold or reorder.
#include "patterns/commercial.hpp"

#include <ft2build.h>

#include "base/textcodec.hpp"
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/parallel.hpp"
#include "patterns/numeric.hpp"

namespace korvane::patterns {

using namespace korvane::base;

namespace {

// Density, intensity and size as fractions, where 50 percent becomes 0.5. They stay double so that
// each derived value is rounded to single precision once, at its f32 call.
struct Inputs {
    double d, i, s;
};

Inputs read_inputs(const GenParams& p) {
    return Inputs{static_cast<double>(clamp_percent(p.density)) / 100.0,
                  static_cast<double>(clamp_percent(p.intensity)) / 100.0,
                  static_cast<double>(clamp_percent(p.size)) / 100.0};
}

// Marks the places where a double is rounded to single precision. Moving a call, for example
// narrowing a factor before its product, can change the last bit and shift a line edge by a pixel.
float f32(double v) {
    return static_cast<float>(v);
}

// Distance from a to the nearest multiple of m.
float dist(float a, float m) {
    // With a = 8 and m = 10 the remainder is 8 and the result min(8, 2) = 2. A test of the form
    // dist(a, m) < w therefore draws a band about 2 * w wide centred on each multiple of m, and
    // the result never exceeds m / 2. m has to be positive.
    const float r = floor_mod_f(a, m);
    return std::min(r, m - r);
}

// Runs row_fn(Y, row) for every row, spread over the worker pool: a row's pixels depend only on its
// index and the parameters.
template <class RowFn>
MaskBuf draw_rows(uint32_t width, uint32_t height, RowFn&& row_fn) {
    // The mask starts at zero and a row function writes just its "on" pixels. Since each call gets
    // its own row pointer and writes nowhere else, the workers need no locking.
    MaskBuf mask = MaskBuf::zeros(width, height);
    parallel_rows(height, [&](uint32_t y) { row_fn(static_cast<float>(y), mask.row(y)); });
    return mask;
}

}  // namespace

// Maps the intensity fraction to the value written for a drawn pixel: 0 gives 150, 0.5 gives
// trunc(202.5) = 202 and 1 gives 255. Even the faintest setting stays well above the zero
// background.
uint8_t line_level(double i) {
    // The lower bound only matters for callers passing an unclamped negative intensity.
    return static_cast<uint8_t>(std::clamp(std::trunc(105.0 * i + 150.0), 0.0, 255.0));
}

MaskBuf fine_plaid(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const uint8_t L = line_level(in.i);
    const float a = f32(24.0 - 18.2 * in.d);
    const float b = f32(0.8999999999999999 * in.s + 0.55);
    const double c_wide = (24.0 - 18.2 * in.d) * (3.0 * in.s + 3.0);
    const float c = f32(c_wide);
    const float e = f32(2.1 * in.s + 1.1);
    const float q = f32(c_wide * 1.7);
    // The floor matters at small sizes: at size 0 the product is 0.55 * 0.8 = 0.44, which is
    // raised to 0.5 so that the diagonals do not thin out further.
    const float h = std::max(f32((0.8999999999999999 * in.s + 0.55) * 0.8), 0.5f);
    return draw_rows(width, height, [&](float Y, uint8_t* row) {
        // Horizontal lines depend on Y alone, so both grids are tested once per row and the whole
        // row is filled when one of them hits.
        const bool row_on = dist(Y, a) < b || dist(Y, c) < e;
        const int64_t ry = static_cast<int64_t>(std::floor(Y / c));
        for (uint32_t xi = 0; xi < width; ++xi) {
            const float X = static_cast<float>(xi);
            // The parity test picks coarse cells like the squares of one colour on a chessboard:
            // cell (0, 0) has an even sum and can carry a diagonal, cell (1, 0) cannot. A diagonal
            // follows constant X + Y, so it falls from right to left.
            const bool on = row_on || dist(X, a) < b || dist(X, c) < e ||
                            (((static_cast<int64_t>(std::floor(X / c)) + ry) & 1) == 0 && dist(Y + X, q) < h);
            if (on) row[xi] = L;
        }
    });
}

// Bends a square grid by displacing each pixel before the grid test. The shift of X depends on the
// row and the shift of Y on the column, so vertical lines sway as they go down and horizontal
// lines sway as they go across. The spacing runs from 30 down to 7 pixels, and the sway A from
// 0.45 to 1.85 pixels.
MaskBuf woven_mesh(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const uint8_t L = line_level(in.i);
    const double P = 30.0 - 23.0 * in.d;
    const float pitch = f32(P);
    // Half the line width as a share of the spacing, from 0.08 to 0.20. Even the widest lines
    // cover 0.40 of the spacing in one direction, so openings remain.
    const float w = f32(P * (0.12000000000000001 * in.s + 0.08));
    const float A = f32(1.4000000000000001 * in.s + 0.45);
    const float row_wave = f32(P * 2.7);
    const float col_wave = f32(P * 2.4);
    MaskBuf mask = MaskBuf::zeros(width, height);
    parallel_rows(height, [&](uint32_t yi) {
        uint8_t* row = mask.row(yi);
        const float Y = static_cast<float>(yi);
        // The argument is 2 * pi * Y / row_wave, one full sway every row_wave rows (81 at density
        // 0). It is the same for the whole row, so it is computed outside the pixel loop.
        const float sx = std::sin(((Y + Y) * kPiF) / row_wave);
        for (uint32_t xi = 0; xi < width; ++xi) {
            const float X = static_cast<float>(xi);
            const float sy = std::sin(((X + X) * kPiF) / col_wave);
            const float U = sx * A + X;
            const float V = sy * A + Y;
            if (w > dist(U, pitch) || w > dist(V, pitch)) row[xi] = L;
        }
    });
    return mask;
}

MaskBuf contour_line(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const uint8_t L = line_level(in.i);
    const float f = f32(0.014500000000000002 * in.i + 0.0065);
    const float b = f32(0.155 - 0.12 * in.d);
    const double g = 3.1999999999999997 * in.s + 1.4;
    const float g1 = f32(g);
    const float g2 = f32(g * 0.78);
    const float g3 = f32(g * 1.35);
    // Coordinates are divided by the mask size, so the same field stretches over a mask of any
    // size instead of repeating. The lower bound of 1 keeps the divisor non-zero for an empty
    // mask.
    const float sh = f32(std::max(static_cast<double>(height), 1.0));
    const float sw = f32(std::max(static_cast<double>(width), 1.0));
    return draw_rows(width, height, [&](float Y, uint8_t* row) {
        const float u = Y / sh;
        const float v = u * 0.34f;
        const float A = u * 2.45f;
        for (uint32_t xi = 0; xi < width; ++xi) {
            const float n = static_cast<float>(xi) / sw;
            const float F = (std::sin((v + n * 1.95f) * g1 * kPiF) * 0.56f +
                             std::sin((A + n * -0.82f) * g2 * kPiF + 1.1f) * 0.34f) +
                            std::sin((u + n) * g3 * kPiF + 2.4f) * 0.22f;
            if (dist(F, b) < f) row[xi] = L;
        }
    });
}

// Places one round dot per square cell of side c and varies its radius with a diagonal wave (p)
// and with closeness to the mask centre (fx * fy). Both factors peak at 1, so the radius is at
// most r0, which is at most 0.46 * c. That is below half a cell, and neighbouring dots stay apart.
MaskBuf gradient_dot(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const uint8_t L = line_level(in.i);
    const float c = f32(28.0 - 22.0 * in.d);
    const float hc = c * 0.5f;
    const float Fw = f32(2.4 * in.s + 1.0);
    const float r0 = c * f32(0.26 * in.s + 0.2);
    const float sh = f32(std::max(static_cast<double>(height), 1.0));
    const float sw = f32(std::max(static_cast<double>(width), 1.0));
    return draw_rows(width, height, [&](float Y, uint8_t* row) {
        const float t = Y / sh;
        // The cosine is 1 at mid-height and falls to about 0 at the top edge; fx does the same
        // across the width. Their product lifts the radius factor from 0.84 at the borders to 1.0
        // in the centre.
        const float fy = std::cos((t - 0.5f) * kPiF);
        const float t2 = t * 1.4f;
        // Signed offset from the centre of the cell: with c = 28 and Y = 40 the row is 12 into its
        // cell, so dy = 12 - 14 = -2.
        const float dy = (Y - std::floor(Y / c) * c) - hc;
        for (uint32_t xi = 0; xi < width; ++xi) {
            const float X = static_cast<float>(xi);
            const float n = X / sw;
            const float p = std::sin((t2 + n * 2.2f) * kPiF * Fw);
            const float fx = std::cos((n - 0.5f) * kPiF);
            const float dx = (X - std::floor(X / c) * c) - hc;
            const float rho = (fy * (fx * 0.16f) + 0.84f) * (r0 * (p * 0.22f + 0.78f));
            // Comparing squares avoids a square root. The radius is evaluated at the pixel and not
            // once per dot, so a dot can be slightly out of round where the wave is steep.
            if (dy * dy + dx * dx <= rho * rho) row[xi] = L;
        }
    });
}

// Combines three layers: a rosette in each tile of side h, slanted lines of spacing m, and a
// second slanted set of spacing o that is interrupted in broad bands. Tiles shrink from 210 to 62
// pixels as density grows, and the line spacings shrink with them.
MaskBuf rosette_mesh(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const uint8_t L = line_level(in.i);
    const float h = f32(210.0 - 148.0 * in.d);
    const float v = f32((210.0 - 148.0 * in.d) * 0.5);
    const float J = std::max(h, 6.0f);
    const float m = f32(24.0 - 17.0 * in.d);
    const float o = f32((24.0 - 17.0 * in.d) * 1.42);
    const float u = f32(3.2 * in.s + 1.2);
    const float B = f32((3.2 * in.s + 1.2) * 0.82);
    const float C = f32(0.73 * in.i + 0.42);
    const float A = std::max(f32((0.73 * in.i + 0.42) * 0.75), 0.35f);
    const float Dr = f32(0.3600000000000001 * in.s + 0.72);
    const float E = f32(0.11999999999999998 * in.i + 0.085);
    const float H1 = f32(21.0 * in.d + 13.0);
    const float F1 = f32((21.0 * in.d + 13.0) * 0.72);
    const float K1 = f32(7.0 * in.s + 5.0);
    const float G1 = f32((7.0 * in.s + 5.0) + 2.0);
    return draw_rows(width, height, [&](float Y, uint8_t* row) {
        // Sways the first line set by up to 3 pixels. The phase comes from the row alone, so the
        // value is shared by the row.
        const float M3 = std::sin((Y / J) * kPiF * u) * 3.0f;
        const float N = std::floor(Y / h);
        // Odd tile rows move by half a tile, like bricks. At density 50 percent h = 136 and v =
        // 68, so row 1 starts 68 pixels into a tile and row 2 is aligned with row 0 again.
        const float ox = floor_mod_f(N, 2.0f) * v;
        // Maps the position in the tile to -1 to 1 with 0 in the middle; xr does the same across.
        // The rosette is then computed in tile units and scales with h.
        const float yr = ((Y - N * h) / h + -0.5f) * 2.0f;
        for (uint32_t xi = 0; xi < width; ++xi) {
            const float X = static_cast<float>(xi);
            const float e = ox + X;
            const float xr = (floor_mod_f(e, h) / h + -0.5f) * 2.0f;
            const float rho = std::hypot(xr, yr) + 0.0001f;
            const float theta = std::atan2(yr, xr);
            // The two sines mix angle and radius with opposite radial signs, and pixels where
            // their sum is close to zero form the interlaced curves; E sets how thick these are.
            // The limit on rho cuts the figure to a disc. Dr passes 1 for sizes above about 78
            // percent, and then the tile sides clip the disc.
            const bool rosette = std::fabs(std::sin(theta * K1 + rho * H1) +
                                           std::sin((theta * G1 - rho * F1) + 1.4f) * 0.62f) < E &&
                                 rho < Dr;
            const bool first = dist(M3 + (Y * 0.35f + X * 0.76f), m) < C;
            // The slow sine switches this layer along the diagonal with a period of about 370
            // pixels. The threshold of -0.28 keeps it for roughly 59 percent of that period, which
            // leaves blank bands.
            const bool second = dist((Y * 0.91f + X * -0.42f) + std::sin((X / J) * kPiF * B) * 2.4f, o) < A &&
                                std::sin((Y + X) * 0.017f) > -0.28f;
            if (rosette || first || second) row[xi] = L;
        }
    });
}

// Divides the mask into square cells of side l and decides for each cell, by modular arithmetic on
// its row G and column K, which parts it gets: a centred pad or an off-centre via, plus vertical
// and horizontal traces. No random source is involved, so the layout repeats exactly.
MaskBuf circuit_trace(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const uint8_t L = line_level(in.i);
    const float l = f32(42.0 - 32.0 * in.d);
    const float m = f32((42.0 - 32.0 * in.d) * 0.5);
    const double p = 2.9 * in.s + 1.9;
    // The radius is narrowed first and squared in single precision. Squaring in double and
    // narrowing afterwards could differ in the last bit and move the edge of the pad.
    const float r2 = f32(p) * f32(p);
    const float o = f32(2.2 * in.s + 1.0);
    // The via centre sits 18 percent across and 82 percent down the cell, clear of the centre
    // lines at m that the traces follow. Its radius is 0.72 of the pad radius.
    const float vx = f32((42.0 - 32.0 * in.d) * 0.18);
    const float vy = f32((42.0 - 32.0 * in.d) * 0.82);
    const float h2 = f32(p * 0.72) * f32(p * 0.72);
    return draw_rows(width, height, [&](float Y, uint8_t* row) {
        const float gy = std::floor(Y / l);
        const int32_t G = static_cast<int32_t>(gy);
        const float by = Y - gy * l;
        const float Cy = (by - m) * (by - m);
        const float Ey = (by - vy) * (by - vy);
        const bool h_band = std::fabs(by - m) < o;
        for (uint32_t xi = 0; xi < width; ++xi) {
            const float X = static_cast<float>(xi);
            const float gx = std::floor(X / l);
            const int32_t K = static_cast<int32_t>(gx);
            const float bx = X - gx * l;
            // Cell indices are non-negative and small, so these sums cannot overflow.
            const int32_t k = (5 * G + 3 * K) % 5;
            // Each cell has a pad or a via but not both: k below 3 selects the pad and k of 3 or 4
            // the via. Columns 0 to 4 give k = 0, 3, 1, 4, 2, so columns 0, 2 and 4 get pads and
            // columns 1 and 3 get vias.
            const bool pad = Cy + (bx - m) * (bx - m) <= r2 && k < 3;
            // One cell in four lacks its vertical trace, for example G = 1, K = 0, where the sum
            // is 1. The horizontal test likewise drops one in four, for example G = 0, K = 2.
            // Elsewhere a trace crosses its whole cell and joins those next to it.
            const bool vertical = (G + 2 * K) % 4 != 1 && std::fabs(bx - m) < o;
            const bool horizontal = (2 * G + K) % 4 != 2 && h_band;
            const bool via = k > 2 && Ey + (bx - vx) * (bx - vx) <= h2;
            if (pad || vertical || horizontal || via) row[xi] = L;
        }
    });
}

// Draws a dot in each cell of a whole-pixel grid and modulates the radius with two slow sines.
// Unlike gradient_dot, the waves are measured in pixels, so a larger mask shows more of them
// instead of stretching them.
MaskBuf poster_halftone(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const uint8_t L = line_level(in.i);
    const float b = f32(0.4 * in.i + 0.52);
    // The cell side is truncated to an integer, so 14.5 at density 50 percent becomes 14. Dot
    // centres then keep the same position relative to the pixel grid in every cell.
    const int64_t cell = std::max(static_cast<int64_t>(std::trunc(24.0 - 19.0 * in.d)), int64_t{4});
    const float t = static_cast<float>(cell);
    const float hv = t * 0.5f;
    const float Hs = f32(std::max((0.26 * in.s + 0.2) * static_cast<double>(cell), 1.0));
    return draw_rows(width, height, [&](float Y, uint8_t* row) {
        const float dy = (Y - std::floor(Y / t) * t) - hv;
        const float Gy = Y * 0.021f;
        const float Ey = Y * 0.049f;
        for (uint32_t xi = 0; xi < width; ++xi) {
            const float X = static_cast<float>(xi);
            const float dx = (X - std::floor(X / t) * t) - hv;
            float z = (std::sin(Gy + X * 0.037f) * 0.055f + std::sin((X * 0.013f - Ey) + 1.7f) * 0.035f) + b;
            // The base b runs from 0.52 to 0.92 and the sines add at most 0.09 either way, so it
            // is the upper limit that acts, at high intensity. It also holds the radius to 0.96 *
            // 0.46, about 0.44 of a cell, and dots do not meet.
            z = std::clamp(z, 0.42f, 0.96f);
            const float rho = z * Hs;
            if (dy * dy + dx * dx <= rho * rho) row[xi] = L;
        }
    });
}

// Merges four line sets: two slanted sets over the whole mask, a spiral figure around the centre,
// and hatching in a border strip r pixels wide. The slanted and hatched lines use a one-sided
// test, remainder below o, so o is the full width and not half of it.
MaskBuf ticket_security(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const uint8_t L = line_level(in.i);
    const double h = 22.0 - 16.0 * in.d;
    const float r = f32(h);
    const float lb = std::max(f32(h * 0.8), 4.0f);
    const float Bp = f32(h * 1.35);
    const float o = f32(1.8 * in.s + 0.8);
    const float v = f32(0.09999999999999999 * in.i + 0.08);
    const float w = f32(50.0 * in.d + 28.0);
    const float A = f32(7.0 * in.s + 5.0);
    const float sy = f32(std::max(static_cast<double>(height), 1.0));
    const float sx = f32(std::max(static_cast<double>(width), 1.0));
    const float cx = static_cast<float>(width) * 0.5f;
    const float cy = static_cast<float>(height) * 0.5f;
    return draw_rows(width, height, [&](float Y, uint8_t* row) {
        const float yr = (Y - cy) / sy;
        // With a height of 100 and r = 14, rows 0 to 13 and 87 to 99 belong to the border. Columns
        // are tested the same way in the pixel loop, which completes the frame.
        const bool row_border = Y < r || Y > sy - r;
        for (uint32_t xi = 0; xi < width; ++xi) {
            const float X = static_cast<float>(xi);
            const float xr = (X - cx) / sx;
            // xr and yr run from -0.5 to about 0.5 whatever the mask size, so the limit of 0.42
            // describes an ellipse that stretches with the mask and ends before its sides.
            const float rho = std::hypot(xr, yr);
            const float theta = std::atan2(yr, xr);
            const bool on = floor_mod_f(Y * 0.4f + X, r) < o || floor_mod_f(Y + X * -0.28f, Bp) < o ||
                            (std::fabs(std::sin(rho * w + theta * A)) < v && rho < 0.42f) ||
                            ((row_border || X < r || X > sx - r) && floor_mod_f(Y + X, lb) < o);
            if (on) row[xi] = L;
        }
    });
}

// Layers two families of wavy lines. The first is nearly horizontal with spacing v and swings up
// and down by a1; the second is slanted with spacing o, swings by a2 and appears just where a slow
// diagonal sine exceeds g.
MaskBuf banknote_engraving(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const uint8_t L = line_level(in.i);
    // The threshold rises from -0.2 to 0.2 with intensity, so the second family covers less of the
    // mask as intensity grows, from about 56 to about 44 percent of each wave, while the level
    // written becomes brighter.
    const float g = f32((0.4 * in.i + 0.15) - 0.35);
    const double p = 2.05 * in.s + 0.75;
    const float t = f32(p);
    // At size 0 the product is 0.54 and the floor of 0.75 takes over, which makes the second
    // family as wide as the first, whose width is also 0.75 there.
    const float l = std::max(f32(p * 0.72), 0.75f);
    const double q = 18.0 - 13.8 * in.d;
    const float v = f32(q);
    const float o = f32(q * 1.55);
    const double T = 140.0 - 104.0 * in.d;
    // Turns a wavelength in pixels into radians per pixel. T runs from 140 down to 36 pixels, and
    // the second wave is shorter by the factor 0.82.
    const float k1 = f32(kTwoPi / T);
    const float k2 = f32(kTwoPi / (T * 0.82));
    const float a1 = f32(15.0 * in.s + 3.0);
    const float a2 = f32((15.0 * in.s + 3.0) * 0.65);
    return draw_rows(width, height, [&](float Y, uint8_t* row) {
        const float Fy = Y * 0.18f;
        const float Hy = Y * 0.28f;
        const float Jy = Y * 0.78f;
        for (uint32_t xi = 0; xi < width; ++xi) {
            const float X = static_cast<float>(xi);
            const bool first = floor_mod_f(std::sin((Fy + X) * k1) * a1 + Y, v) < t;
            const bool second = floor_mod_f((Jy + X * 0.62f) + std::sin((X * 0.75f - Hy) * k2) * a2, o) < l &&
                                std::sin((Y + X) * 0.018f) > g;
            if (first || second) row[xi] = L;
        }
    });
}

// Derives the constants that guilloche reads by index, so both functions must agree on the order:
// p[0] and p[1] are line spacings, p[2] and p[3] half-widths, p[4] to p[6] wave amplitudes, p[7]
// and p[8] the angular and radial frequency of the rosette term, p[9] and p[10] wave numbers. The
// arguments are fractions, not percentages, and are not clamped here.
GuillocheParams guilloche_params(double d, double i, double s) {
    const double q = (1.25 * i + 0.45) * (0.32999999999999996 * s + 0.85);
    const double r = 8.1 * s + 2.4;
    const double T = 150.0 - 104.0 * d;
    GuillocheParams g{};
    g.p[0] = f32(15.0 - 10.4 * d);
    g.p[1] = f32((15.0 - 10.4 * d) * 1.72);
    g.p[2] = f32(q);
    g.p[3] = std::max(f32(0.58 * q), 0.45f);
    // At intensity and size 0, q is about 0.38 and the product about 0.22, so the floor of 0.45
    // applies. The main half-width in p[2] has no floor and is then the smaller of the two.
    g.p[4] = f32(r);
    g.p[5] = f32(0.38 * r);
    g.p[6] = f32(0.45 * r);
    g.p[7] = f32(5.0 * s + 4.0);
    g.p[8] = f32(24.0 * d + 18.0);
    g.p[9] = f32(kTwoPi / T);
    g.p[10] = f32(kTwoPi / (1.25 * T));
    g.level = line_level(i);
    return g;
}

// Bends horizontal lines with a plane wave plus a wave around the centre, then adds a slanted wavy
// family in diagonal bands. The constants come from guilloche_params, and the arithmetic on them
// here is single precision.
MaskBuf guilloche(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const GuillocheParams gp = guilloche_params(in.d, in.i, in.s);
    const auto& P = gp.p;
    const uint8_t L = gp.level;
    const float cx = static_cast<float>(width) * 0.5f;
    const float cy = static_cast<float>(height) * 0.5f;
    const float sx = f32(std::max(static_cast<double>(width), 1.0));
    const float sy = f32(std::max(static_cast<double>(height), 1.0));
    MaskBuf mask = MaskBuf::zeros(width, height);
    parallel_rows(height, [&](uint32_t yi) {
        uint8_t* row = mask.row(yi);
        const float Y = static_cast<float>(yi);
        const float yr = (Y - cy) / sy;
        for (uint32_t xi = 0; xi < width; ++xi) {
            const float X = static_cast<float>(xi);
            const float xr = (X - cx) / sx;
            const float rho = std::hypot(xr, yr);
            const float theta = std::atan2(yr, xr);
            // a is the row number plus two displacements, so lines of constant a are horizontal
            // lines pushed up or down by at most p[4] + p[5] pixels.
            const float a = (P[4] * std::sin((Y * 0.12f + X * 0.62f) * P[9]) +
                             P[5] * std::sin(theta * P[7] + rho * P[8])) +
                            Y;
            // The second family is worked out only for pixels the first one missed. Both write the
            // same level, so the result equals a plain "or" and the extra sines are saved.
            bool on = dist(a, P[0]) < P[2];
            if (!on) {
                const float e = (Y * 0.91f + X * 0.42f) + P[6] * std::sin((X * 0.16f - Y * 0.36f) * P[10]);
                // The sine exceeds 0.38 for about 38 percent of its period, so the second family
                // shows up as separate bands.
                on = dist(e, P[1]) < P[3] && std::sin(Y * 0.023f + X * 0.019f) > 0.38f;
            }
            if (on) row[xi] = L;
        }
    });
    return mask;
}

// ---------------------------------------------------------------------------------------------------
// Micro-text: rows of small repeated text drawn glyph by glyph.

namespace {

// Windows and macOS locations first, then the fonts a Debian desktop ships.
constexpr const char* kMicroTextFonts[] = {
    "C:\\Windows\\Fonts\\arial.ttf",
    "arial.ttf",
    "/System/Library/Fonts/STSong.ttf",
    "/System/Library/Fonts/STKaiti.ttf",
    "/Library/Fonts/Arial Unicode.ttf",
    "/System/Library/Fonts/Helvetica.ttc",
    "/System/Library/Fonts/PingFang.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
};

// The trailing space separates one copy from the next, as the space appended to caller text does.
constexpr std::u32string_view kDefaultText = U"COPYRIGHT ";
// Counts code points, not bytes, and includes the appended space.
constexpr size_t kMaxChars = 32;

// Tests for Unicode white space beyond ASCII, such as the no-break space (0xA0) and the
// ideographic space (0x3000). The zero-width space 0x200B is not in the set and counts as text.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Turns the optional text into the characters of one copy: outer white space is trimmed, inner
// white space is kept, and one space is appended as a gap.
std::u32string micro_text_chars(const std::optional<std::string>& text) {
    const std::u32string all = text ? korvane::base::decode_utf8(*text) : std::u32string(kDefaultText);
    size_t b = 0;
    size_t e = all.size();
    while (b < e && is_unicode_space(all[b])) ++b;
    while (e > b && is_unicode_space(all[e - 1])) --e;
    // Reached for empty text and for text of white space alone, so the result always holds
    // something to draw.
    if (b == e) return std::u32string(kDefaultText);
    std::u32string out = all.substr(b, e - b);
    out.push_back(U' ');
    // Text of 31 characters keeps its appended space. From 32 characters on, the cut removes the
    // space, and with longer text the tail as well.
    if (out.size() > kMaxChars) out.resize(kMaxChars);
    return out;
}

// Owns the FreeType library handle. A failed start leaves lib null, which the caller has to test.
// Copying is disabled because two owners would release the same handle twice.
struct FtLibrary {
    FT_Library lib = nullptr;
    FtLibrary() {
        if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    }
    ~FtLibrary() {
        if (lib) FT_Done_FreeType(lib);
    }
    FtLibrary(const FtLibrary&) = delete;
    FtLibrary& operator=(const FtLibrary&) = delete;
};

// A parsed face over its file bytes, which must outlive it.
struct FtFace {
    std::vector<FT_Byte> bytes;
    FT_Face face = nullptr;
    FtFace() = default;
    // The destructor body runs before the members are destroyed, so the face is closed while its
    // bytes still exist.
    ~FtFace() {
        if (face) FT_Done_Face(face);
    }
    FtFace(const FtFace&) = delete;
    FtFace& operator=(const FtFace&) = delete;
};

// Whole-file read through C stdio, which reports a directory or an unreadable file as a failed read
// instead of throwing.
bool read_file(const char* path, std::vector<FT_Byte>& out) {
    // One buffer serves every candidate path, so data from the previous font must go first. After
    // a failed read the buffer may hold a partial file, which the caller ignores.
    out.clear();
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + got);
    // The error flag has to be read before fclose, after which the stream no longer exists. A loop
    // that ended at end of file leaves the flag clear.
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// The first font of the list that reads, is not empty and parses (face 0) with usable vertical metrics.
bool open_first_font(FT_Library lib, std::span<const char* const> paths, FtFace& out) {
    for (const char* path : paths) {
        if (!read_file(path, out.bytes) || out.bytes.empty()) continue;
        if (FT_New_Memory_Face(lib, out.bytes.data(), static_cast<FT_Long>(out.bytes.size()), 0, &out.face) !=
            0) {
            // A null face tells the FtFace destructor that there is nothing to release.
            out.face = nullptr;
            continue;
        }
        // A face without outlines or with ascent ≤ descent cannot be scaled to a pixel size.
        if (FT_IS_SCALABLE(out.face) && out.face->ascender - out.face->descender > 0) return true;
        // The face refers to out.bytes, which the next pass overwrites, so it is closed before the
        // loop continues.
        FT_Done_Face(out.face);
        out.face = nullptr;
    }
    return false;
}

struct Pt {
    float x, y;
};

// Coverage rasteriser over a small box: signed areas accumulated per pixel and summed along each row,
// so a pixel inside the outline gets 1 (slightly more where rounding adds up).
class Coverage {
  public:
    // The four spare cells take the deposits that line makes one column past the right edge on the
    // last row. On other rows such a deposit lands in the first cell of the next row, which fits
    // the continuous running sum in for_each.
    Coverage(int32_t w, int32_t h)
        : w_(w), h_(h), acc_(static_cast<size_t>(w) * static_cast<size_t>(h) + 4, 0.0f) {}

    // Adds one segment as changes in coverage. A vertical edge at x = 2.25 through a full row puts
    // 0.75 in column 2 and 0.25 in column 3; summed from the left this gives 0.75 and then 1 until
    // an edge running the other way takes it off again.
    void line(Pt p0, Pt p1) {
        // A horizontal segment has no height and changes no coverage. Leaving early also avoids a
        // division by nearly zero in dxdy.
        if (std::fabs(p0.y - p1.y) <= 1e-6f) return;
        float dir = 1.0f;
        // Rows are walked downwards, so a rising segment is swapped and its direction kept in dir.
        // The opposite signs make the two sides of a shape cancel.
        if (p0.y > p1.y) {
            std::swap(p0, p1);
            dir = -1.0f;
        }
        const float dxdy = (p1.x - p0.x) / (p1.y - p0.y);
        float x = p0.x;
        // Moves x to where the segment crosses the top of the box: with p0.y = -2 and a slope of
        // 0.5, x grows by 1. Rows below the box are cut off by y_end.
        if (p0.y < 0.0f) x -= p0.y * dxdy;
        const int32_t y_start = p0.y > 0.0f ? static_cast<int32_t>(p0.y) : 0;
        const int32_t y_end = std::min(h_, static_cast<int32_t>(std::ceil(p1.y)));
        for (int32_t y = y_start; y < y_end; ++y) {
            const int64_t line_start = static_cast<int64_t>(y) * w_;
            const float dy =
                std::min(static_cast<float>(y + 1), p1.y) - std::max(static_cast<float>(y), p0.y);
            const float x_next = x + dxdy * dy;
            // Signed height of the part inside this row. The deposits made for the row add up to
            // d, apart from rounding.
            const float d = dy * dir;
            const float x0 = std::min(x, x_next);
            const float x1 = std::max(x, x_next);
            const float x0_floor = std::floor(x0);
            const int32_t x0i = static_cast<int32_t>(x0_floor);
            const float x1_ceil = std::ceil(x1);
            const int32_t x1i = static_cast<int32_t>(x1_ceil);
            // The part stays within one column, so its mean x position alone determines how the
            // area splits between this column and the next.
            if (x1i <= x0i + 1) {
                const float xmf = 0.5f * (x + x_next) - x0_floor;
                add(line_start + x0i, d - d * xmf);
                add(line_start + x0i + 1, d * xmf);
            } else {
                // The part crosses several columns. From x = 0.5 to 2.5 over a full row, s = 0.5
                // and a0 = am = 0.0625, and the deposits are 0.0625, 0.4375, 0.4375 and 0.0625.
                // Their running sum 0.0625, 0.5, 0.9375, 1 is the covered share of each column.
                const float s = 1.0f / (x1 - x0);
                const float x0f = x0 - x0_floor;
                const float a0 = 0.5f * s * (1.0f - x0f) * (1.0f - x0f);
                const float x1f = x1 - x1_ceil + 1.0f;
                const float am = 0.5f * s * x1f * x1f;
                add(line_start + x0i, d * a0);
                if (x1i == x0i + 2) {
                    add(line_start + x0i + 1, d * (1.0f - a0 - am));
                } else {
                    const float a1 = s * (1.5f - x0f);
                    add(line_start + x0i + 1, d * (a1 - a0));
                    for (int32_t xi = x0i + 2; xi < x1i - 1; ++xi) add(line_start + xi, d * s);
                    const float a2 = a1 + static_cast<float>(x1i - x0i - 3) * s;
                    add(line_start + x1i - 1, d * (1.0f - a2 - am));
                }
                add(line_start + x1i, d * am);
            }
            x = x_next;
        }
    }

    // Replaces a quadratic curve by straight pieces, more of them the further it bends. For (0,0),
    // (4,8), (8,0) the deviation is 16, devsq is 256, and the fourth root of 768 is about 5.3, so
    // n = 6.
    void quad(Pt p0, Pt p1, Pt p2) {
        const float devx = p0.x - 2.0f * p1.x + p2.x;
        const float devy = p0.y - 2.0f * p1.y + p2.y;
        const float devsq = devx * devx + devy * devy;
        if (devsq < 0.333f) {
            line(p0, p2);
            return;
        }
        const int32_t n = 1 + static_cast<int32_t>(std::floor(std::sqrt(std::sqrt(3.0f * devsq))));
        const float step = 1.0f / static_cast<float>(n);
        Pt p = p0;
        float t = 0.0f;
        for (int32_t k = 0; k < n - 1; ++k) {
            t += step;
            const Pt a = lerp(t, p0, p1);
            const Pt b = lerp(t, p1, p2);
            const Pt pn = lerp(t, a, b);
            line(p, pn);
            p = pn;
        }
        // The last piece ends exactly at p2 and not at a computed point, so rounding in t leaves
        // no gap before the next segment.
        line(p, p2);
    }

    // Halves the curve until the path through its control points is hardly longer than the
    // straight line between its ends. The depth limit bounds the recursion even if the lengths
    // never meet the tolerance, for example with NaN-free but huge coordinates.
    void cubic(Pt p0, Pt p1, Pt p2, Pt p3, int depth = 0) {
        constexpr float kFlatness = 0.35f;
        const float long_len = length(p0, p1) + length(p1, p2) + length(p2, p3);
        const float short_len = length(p0, p3);
        if (depth < 16 && long_len * long_len - short_len * short_len > kFlatness * kFlatness) {
            const Pt p01 = lerp(0.5f, p0, p1);
            const Pt p12 = lerp(0.5f, p1, p2);
            const Pt p23 = lerp(0.5f, p2, p3);
            const Pt p012 = lerp(0.5f, p01, p12);
            const Pt p123 = lerp(0.5f, p12, p23);
            const Pt mid = lerp(0.5f, p012, p123);
            cubic(p0, p01, p012, mid, depth + 1);
            cubic(mid, p123, p23, p3, depth + 1);
        } else {
            line(p0, p3);
        }
    }

    // Calls fn(gx, gy, c) for every box pixel with non-zero coverage, in row-major order.
    template <class Fn>
    void for_each(Fn&& fn) const {
        // The sum is not reset between rows: for closed contours the deposits of a row cancel by
        // its end, so it returns to about zero by itself. A contour left open would smear coverage
        // over the following pixels.
        float sum = 0.0f;
        for (int32_t gy = 0; gy < h_; ++gy) {
            for (int32_t gx = 0; gx < w_; ++gx) {
                sum += acc_[static_cast<size_t>(gy) * static_cast<size_t>(w_) + static_cast<size_t>(gx)];
                // The sign depends on the direction in which the contour runs; taking the absolute
                // value makes both directions fill alike.
                const float c = std::fabs(sum);
                if (c > 0.0f) fn(gx, gy, c);
            }
        }
    }

  private:
    static Pt lerp(float t, Pt a, Pt b) { return Pt{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }
    static float length(Pt a, Pt b) { return std::hypot(b.x - a.x, b.y - a.y); }

    void add(int64_t idx, float v) {
        // Segments outside the box (a hinting-free outline never leaves it by more than rounding) are
        // dropped.
        if (idx >= 0 && static_cast<size_t>(idx) < acc_.size()) acc_[static_cast<size_t>(idx)] += v;
    }

    int32_t w_;
    int32_t h_;
    // Holds changes of coverage, not coverage itself; the values make sense only once for_each has
    // summed them.
    std::vector<float> acc_;
};

// Walks the outline's contours (on-curve, quadratic and cubic control points, in font units) and feeds
// each segment, mapped into the glyph box, to the rasteriser.
void draw_outline(const FT_Outline& ol, float k, float left, float top, Coverage& cov) {
    // Font coordinates grow upwards and mask rows downwards, hence the minus sign on y. With k =
    // 0.01 and top = -7, a point at height 700 lands at 7 - 7 = 0, the top of the box.
    auto map = [&](Pt p) { return Pt{(0.0f - left) + k * p.x, (0.0f - top) - k * p.y}; };
    auto point = [&](int i) {
        return Pt{static_cast<float>(ol.points[i].x), static_cast<float>(ol.points[i].y)};
    };
    auto tag = [&](int i) { return FT_CURVE_TAG(ol.tags[i]); };
    auto mid = [](Pt a, Pt b) { return Pt{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; };

    // The outline stores just the index of the last point of each contour, so the next contour
    // starts one after it. The update happens before the early exits so that a skipped contour
    // does not shift the later ones.
    int first = 0;
    for (int c = 0; c < ol.n_contours; ++c) {
        int last = ol.contours[c];
        const int contour_first = first;
        first = last + 1;
        if (last < contour_first) continue;

        Pt start = point(contour_first);
        int idx = contour_first;
        if (tag(contour_first) == FT_CURVE_TAG_CUBIC) continue;  // malformed contour
        if (tag(contour_first) == FT_CURVE_TAG_CONIC) {
            // The contour starts on a control point: start from the last point, or the midpoint.
            if (tag(last) == FT_CURVE_TAG_ON) {
                start = point(last);
                // The last point now serves as the start, so it is taken out of the range and not
                // visited a second time.
                --last;
            } else {
                start = mid(point(contour_first), point(last));
            }
            // Steps back by one because the loop increments first; the leading control point is
            // then handled like any other.
            idx = contour_first - 1;
        }
        Pt pen = start;
        bool closed = false;
        while (idx < last && !closed) {
            ++idx;
            const int t = tag(idx);
            if (t == FT_CURVE_TAG_ON) {
                const Pt p = point(idx);
                cov.line(map(pen), map(p));
                pen = p;
            } else if (t == FT_CURVE_TAG_CONIC) {
                Pt control = point(idx);
                // Consecutive quadratic control points imply an on-curve point halfway between
                // them. Each pass ends one curve at that midpoint and carries the new control
                // point over, until a real on-curve point or the end of the contour.
                for (;;) {
                    if (idx < last) {
                        ++idx;
                        const Pt p = point(idx);
                        if (tag(idx) == FT_CURVE_TAG_ON) {
                            cov.quad(map(pen), map(control), map(p));
                            pen = p;
                            break;
                        }
                        if (tag(idx) != FT_CURVE_TAG_CONIC) return;  // malformed outline
                        const Pt m = mid(control, p);
                        cov.quad(map(pen), map(control), map(m));
                        pen = m;
                        control = p;
                        continue;
                    }
                    // The contour ends on a control point, so the last curve leads back to the
                    // start and no closing line is needed.
                    cov.quad(map(pen), map(control), map(start));
                    pen = start;
                    closed = true;
                    break;
                }
            } else {
                if (idx + 1 > last || tag(idx + 1) != FT_CURVE_TAG_CUBIC) return;  // malformed outline
                const Pt c1 = point(idx);
                const Pt c2 = point(idx + 1);
                idx += 2;
                // A cubic that uses up the last point ends at the start of the contour.
                const Pt end = idx <= last ? point(idx) : start;
                cov.cubic(map(pen), map(c1), map(c2), map(end));
                pen = end;
                if (idx > last) closed = true;
            }
        }
        // Joins the last point to the start. Without this edge the deposits of the affected rows
        // would not cancel in for_each.
        if (!closed) cov.line(map(pen), map(start));
    }
}

// One glyph of the text: its advance and, when it has an outline, its coverage over its pixel box.
struct GlyphRaster {
    float advance = 0.0f;  // pixels
    bool has_outline = false;
    // Box corner in pixels relative to the pen position and the baseline; top is negative for a
    // glyph that rises above the baseline.
    int32_t left = 0;
    int32_t top = 0;
    struct Px {
        int32_t gx, gy;
        float c;
    };
    std::vector<Px> pixels;
};

// Loads the glyph in font units and scales it by k, pixels per unit. Failures return what is known
// so far: a glyph that cannot be loaded, or a space, still has its advance, so the characters
// after it keep their places.
GlyphRaster raster_glyph(FT_Face face, FT_UInt gid, float k) {
    GlyphRaster g;
    FT_Fixed adv = 0;
    if (FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE, &adv) == 0) g.advance = k * static_cast<float>(adv);
    if (FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE) != 0) return g;
    const FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0 ||
        slot->outline.n_contours == 0)
        return g;
    // Unscaled metrics are the glyph's bounding box in font units.
    const float x_min = static_cast<float>(slot->metrics.horiBearingX);
    const float y_max = static_cast<float>(slot->metrics.horiBearingY);
    const float x_max = x_min + static_cast<float>(slot->metrics.width);
    const float y_min = y_max - static_cast<float>(slot->metrics.height);
    g.has_outline = true;
    // Floor on the near side and ceiling on the far side make the box hold the whole outline. With
    // k = 0.005, an extent of 150 to 1250 units is 0.75 to 6.25 pixels and gives columns 0 to 6.
    g.left = static_cast<int32_t>(std::floor(k * x_min));
    const int32_t right = static_cast<int32_t>(std::ceil(k * x_max));
    g.top = static_cast<int32_t>(std::floor(0.0f - k * y_max));
    const int32_t bottom = static_cast<int32_t>(std::ceil(0.0f - k * y_min));
    const int32_t bw = right - g.left;
    const int32_t bh = bottom - g.top;
    if (bw <= 0 || bh <= 0) return g;
    Coverage cov(bw, bh);
    draw_outline(slot->outline, k, static_cast<float>(g.left), static_cast<float>(g.top), cov);
    // The glyph slot belongs to the face and is reused by the next load, so the pixels are copied
    // out here.
    cov.for_each([&](int32_t gx, int32_t gy, float c) { g.pixels.push_back({gx, gy, c}); });
    return g;
}

}  // namespace

std::span<const char* const> micro_text_fonts() {
    return kMicroTextFonts;
}

// Tiles the mask with copies of the text, using the first usable font of the list. If FreeType
// does not start or no font can be used, the mask is returned blank instead of an error. Rows are
// drawn one after another, since glyphs may overlap and each blend reads the pixel it changes.
MaskBuf micro_text_with_fonts(const GenParams& params, uint32_t width, uint32_t height,
                              std::span<const char* const> font_paths) {
    const Inputs in = read_inputs(params);
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (width == 0 || height == 0) return mask;

    const std::u32string chars = micro_text_chars(params.text);
    // z is the text height, Q the row step and R the step between copies, all in whole pixels. At
    // size and density 50 percent they are 11, 18 and 76. R does not depend on the text, so a long
    // text overlaps the next copy.
    const int64_t z = std::max(static_cast<int64_t>(std::trunc(10.0 * in.s + 6.0)), int64_t{6});
    const int64_t Q = std::max(static_cast<int64_t>(std::trunc(26.0 - 16.0 * in.d)), int64_t{10});
    const int64_t R = std::max(static_cast<int64_t>(std::trunc(118.0 - 84.0 * in.d)), int64_t{34});
    // Opacity of the text: 155 / 255, about 0.61, at intensity 0, and 1 at full intensity.
    const float alpha = f32(std::trunc(100.0 * in.i + 155.0)) / 255.0f;

    // Declared before the font so that it is destroyed after it: closing the library also frees
    // its faces, and the face must be released first.
    FtLibrary ft;
    if (!ft.lib) return mask;
    FtFace font;
    if (!open_first_font(ft.lib, font_paths, font)) return mask;
    const FT_Face face = font.face;
    // Scales the font so that ascender to descender spans z pixels. open_first_font accepts a face
    // only if this difference is positive, so the division is valid.
    const float k = static_cast<float>(z) / static_cast<float>(face->ascender - face->descender);
    const float ascent = k * static_cast<float>(face->ascender);

    // Every copy of the text draws the same glyphs at the same scale: raster each character once.
    std::vector<GlyphRaster> glyphs;
    glyphs.reserve(chars.size());
    for (char32_t ch : chars) glyphs.push_back(raster_glyph(face, FT_Get_Char_Index(face, ch), k));

    const float fw = static_cast<float>(width);
    const float fr = static_cast<float>(R);
    const int64_t H = height;
    // Runs one step beyond the bottom; whatever falls outside the mask is clipped per pixel.
    for (int64_t y0 = 0; y0 < H + Q; y0 += Q) {
        const int64_t j = y0 / Q;
        const float baseline = ascent + static_cast<float>(y0);
        // Odd rows start half a step to the left, -38 for R = 76, which staggers the copies. Even
        // rows start at 0.
        for (float x0 = static_cast<float>(-(R / 2) * (j % 2)); x0 < fw + fr; x0 = x0 + fr) {
            float pen = x0;
            for (const GlyphRaster& g : glyphs) {
                if (g.has_outline) {
                    const float ox = pen + static_cast<float>(g.left);
                    const float oy = baseline + static_cast<float>(g.top);
                    for (const GlyphRaster::Px& px : g.pixels) {
                        // The glyph is moved by whole pixels: its coverage is not recomputed for
                        // the fractional pen position, only the target column and row are rounded.
                        const float col = std::round(ox + static_cast<float>(px.gx));
                        const float row = std::round(oy + static_cast<float>(px.gy));
                        // The range test is done on the floats, before the conversion to size_t,
                        // because converting a negative value would be undefined.
                        if (col < 0.0f || row < 0.0f || col >= fw || row >= static_cast<float>(height))
                            continue;
                        uint8_t& dst = mask.data[static_cast<size_t>(row) * width + static_cast<size_t>(col)];
                        const float a = alpha * px.c;
                        // Blends white over the present value, so overlaps get brighter without
                        // passing 255. With alpha = 205 / 255 and full coverage, a blank pixel
                        // becomes 205 and a second hit makes it 245. The clamp takes care of
                        // coverage slightly above 1.
                        const float v =
                            std::round((a + (1.0f - a) * (static_cast<float>(dst) / 255.0f)) * 255.0f);
                        dst = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
                    }
                }
                pen = pen + g.advance;
            }
        }
    }
    return mask;
}

// Binds the built-in font list, which gives micro_text the same signature as the other generators
// in the table below.
MaskBuf micro_text(const GenParams& params, uint32_t width, uint32_t height) {
    return micro_text_with_fonts(params, width, height, kMicroTextFonts);
}

namespace {

// Pairs each name with its function. The array size is written out, so it has to change with the
// list: too many entries do not compile, while too few would leave value-initialised ones at the
// end.
constexpr std::array<NamedGenerator, 11> kCommercial{{
    {"fine_plaid", fine_plaid},
    {"micro_text", micro_text},
    {"woven_mesh", woven_mesh},
    {"contour_line", contour_line},
    {"gradient_dot", gradient_dot},
    {"rosette_mesh", rosette_mesh},
    {"circuit_trace", circuit_trace},
    {"poster_halftone", poster_halftone},
    {"ticket_security", ticket_security},
    {"banknote_engraving", banknote_engraving},
    {"guilloche", guilloche},
}};

}  // namespace

// The view refers to a constant with static storage, so it stays valid for the whole run and the
// caller releases nothing.
std::span<const NamedGenerator> commercial_generators() {
    return kCommercial;
}

}  // namespace korvane::patterns
