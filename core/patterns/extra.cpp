// The extra family of pattern generators: rings, scales, waves, weaves, rays and optical-illusion grids.
//
// Each mask is a pure function of the clamped density, intensity and size and of its size. The formulas
// are evaluated in double precision in a fixed order, products before the sums that use them; where a
// line edge falls depends on the last bit, so keep that order when editing.
#include "patterns/extra.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/parallel.hpp"
#include "patterns/numeric.hpp"

namespace korvane::patterns {

using base::parallel_rows;

namespace {

// Masks start as zeros and the tests below only ever write this value, so overlapping strokes
// merge and the order in which shapes are tested does not change the result.
constexpr uint8_t kOn = 255;

// The three inputs clamped to [0, 100] in single precision, then widened; lower case is the fraction.
struct Inputs {
    // Both scales are kept because the formulas mix them: density 50 gives D = 50, used mostly for
    // pitches in pixels, and d = 0.5, used for counts and frequencies.
    double D, I, S;
    double d, i, s;
};

Inputs read_inputs(const GenParams& p) {
    Inputs in{};
    in.D = clamp_percent(p.density);
    in.I = clamp_percent(p.intensity);
    in.S = clamp_percent(p.size);
    in.d = in.D / 100.0;
    in.i = in.I / 100.0;
    in.s = in.S / 100.0;
    return in;
}

// Round to nearest, ties away from zero.
int64_t round_away(double v) {
    return static_cast<int64_t>(std::round(v));
}
// The low bit also gives the right parity for negative numbers: -1 & 1 is 1, whereas -1 % 2 would
// be -1. The honeycomb relies on this for the row above the mask.
bool is_odd(int64_t k) {
    return (k & 1) != 0;
}
// Floor keeps the result in the positive cycle for negative input: -0.2 gives 0.8. The fingerprint
// needs this, as its phase goes below zero near the centre.
double frac(double v) {
    return v - std::floor(v);
}
// Truncation keeps the sign, so -0.2 stays -0.2. Use it only for phases that cannot be negative,
// such as sums of turns and radii.
double fract(double v) {
    return v - std::trunc(v);
}

// θ′ ÷ 2π for a centred pixel: the polar angle mapped to [0, 2π) and scaled to [0, 1).
double turn(double yc, double xc) {
    // At the centre itself atan2(0, 0) is 0, so that pixel counts as lying at the start of the
    // first turn.
    double t = std::atan2(yc, xc);
    if (t < 0.0) t += kTwoPi;
    return t / kTwoPi;
}

// Runs row_fn(y, row) for every row, spread over the worker pool: a row's pixels depend only on its
// index and the parameters.
template <class RowFn>
MaskBuf draw_rows(uint32_t width, uint32_t height, RowFn&& row_fn) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    // All rows share one row_fn by reference, so it must not modify anything it captures and may
    // write only to the row it is given. Returning early from it leaves the rest of the row at
    // zero.
    parallel_rows(height, [&](uint32_t y) { row_fn(static_cast<double>(y), mask.row(y)); });
    return mask;
}

// Sets every pixel for which on_fn(yc, xc) holds, yc and xc the pixel's offsets from a centre half-way
// across and the share `down` of the way down the mask.
template <class PixelFn>
MaskBuf draw_about(uint32_t width, uint32_t height, double down, PixelFn&& on_fn) {
    const double W = width;
    const double H = height;
    return draw_rows(width, height, [&](double y, uint8_t* row) {
        const double yc = y - down * H;
        for (uint32_t xi = 0; xi < width; ++xi) {
            // The centre is not rounded to a pixel: a width of 4 puts it on column 2, a width of 5
            // at 2.5, between two columns.
            const double xc = static_cast<double>(xi) - 0.5 * W;
            if (on_fn(yc, xc)) row[xi] = kOn;
        }
    });
}

}  // namespace

// Rows of double rings, every other row shifted by one radius. R runs from 15 at density 0 to 8 at
// density 100. Rows are 1.25 R apart, less than a ring's diameter, and a pixel is tested only
// against the nearest centre in its nearest row, so each ring is cut off 0.625 R above and below
// its centre, where the next row takes over.
MaskBuf chain_link(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const double R = std::max(15.0 - 0.07 * in.D, 5.0);
    const double v = 1.25 * R;
    const double pitch = 2.0 * R;
    const double r2 = R * (0.2 * in.s + 0.72);
    const double a = 2.6 * in.i + 0.7;
    const double b = 0.6 * a;
    return draw_rows(width, height, [&](double y, uint8_t* row) {
        // With density 50, R is 11.5 and v is 14.375: y = 20 gives k = 1, an odd row shifted by
        // 11.5, and dy = 5.625.
        const int64_t k = round_away(y / v);
        const double o = is_odd(k) ? R : 0.0;
        const double dy = y - v * static_cast<double>(k);
        for (uint32_t xi = 0; xi < width; ++xi) {
            const double x = xi;
            const double n = static_cast<double>(round_away((x - o) / pitch));
            const double dx = x - (o + pitch * n);
            const double q = std::sqrt(dy * dy + dx * dx);
            if (std::fabs(q - R) <= a || std::fabs(q - r2) <= b) row[xi] = kOn;
        }
    });
}

// Overlapping rows of arcs, each the lower part of a circle of radius r. The nearest-row choice
// already limits dy to about 0.72 r either way, so hi, which runs from 0.5 r to r, shortens the
// arcs only for sizes below 44; larger sizes all look alike.
MaskBuf fish_scale(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const double P = std::max(34.0 - 0.2 * in.D, 9.0);
    const double r = 0.5 * P;
    const double v = 0.72 * P;
    const double lo = -0.35 * r;
    const double hi = r * (0.5 * in.s + 0.5);
    const double t = 2.4 * in.i + 0.8;
    return draw_rows(width, height, [&](double y, uint8_t* row) {
        const int64_t k = round_away(y / v);
        // The product is formed as (P · k) · -0.72 and not as v · k, which can round differently
        // in the last bit and move an arc's edge.
        const double dy = y + P * static_cast<double>(k) * -0.72;
        // The whole row lies above the part of the circle that is drawn, so it stays zero.
        if (dy <= lo) return;
        const double o = is_odd(k) ? r : 0.0;
        for (uint32_t xi = 0; xi < width; ++xi) {
            const double x = xi;
            const double n = static_cast<double>(round_away((x - o) / P));
            const double dx = x - (o + n * P);
            const double q = std::sqrt(dy * dy + dx * dx);
            if (dy < hi && std::fabs(q - r) <= t) row[xi] = kOn;
        }
    });
}

// Stacked wavy traces, one per pitch P, each a sum of three sines. The sum can reach 1.85 and A
// can reach 0.42 P, so from about size 50 a peak may pass half the pitch; it is then cut there,
// because a pixel is tested only against its nearest baseline.
MaskBuf sound_wave(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const double f = 0.075 * in.d + 0.01;
    const double f2 = 2.13 * f;
    const double f3 = 3.37 * f;
    const double P = std::max(150.0 - 1.15 * in.D, 20.0);
    const double a = P * (0.05 * in.i + 0.02);
    const double A = P * (0.3 * in.s + 0.12);
    return draw_rows(width, height, [&](double y, uint8_t* row) {
        const double k = static_cast<double>(round_away(y / P));
        // The phase depends on the trace number, so neighbouring traces have different shapes
        // instead of repeating one another.
        const double phi = 1.7 * k;
        const double phi2 = phi * 1.3;
        const double phi3 = phi * 0.9;
        const double c = P * k;
        for (uint32_t xi = 0; xi < width; ++xi) {
            const double x = xi;
            const double w =
                (std::sin(phi + f * x) + 0.55 * std::sin(phi2 + f2 * x)) + 0.3 * std::sin(phi3 + f3 * x);
            // The distance is measured vertically, so steep stretches of a trace come out thinner
            // than flat ones.
            if (std::fabs(y - (c + A * w)) <= a) row[xi] = kOn;
        }
    });
}

// Concentric ridges bent by a five-lobed angular term of up to 14 ridge periods, centred 62% of
// the way down. There are e ridges per pixel of radius, so their spacing falls from 10 pixels at
// density 0 to about 1.5 at density 100. A ridge covers 2b of each period, from 20% to 80%.
MaskBuf fingerprint(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const double e = 0.55 * in.d + 0.1;
    const double b = 0.3 * in.i + 0.1;
    const double g = 14.0 * in.s;
    return draw_about(width, height, 0.62, [&](double Y, double X) {
        // The angle is deliberately not wrapped: the whorl has its seam along the negative x axis.
        const double v = g * std::sin(5.0 * std::atan2(Y, X)) + e * std::sqrt(Y * Y + X * X);
        // At intensity 50, b is 0.25: a phase of -0.2 wraps to 0.8 and is on, while -0.3 wraps to
        // 0.7 and is off.
        const double fv = frac(v);
        return fv < b || fv > 1.0 - b;
    });
}

// A checkerboard of T-sized tiles: filled tiles lose a square of side f at each corner, and empty
// tiles gain a centred square of side 2f. The factors keep f below 0.31 T, so the corner cuts
// never meet and the centre square never leaves its tile.
MaskBuf houndstooth(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const double T = std::max(30.0 - 0.16 * in.D, 9.0);
    // With all three inputs at 50, T is 22 and f = 0.995 · 3.74 = 3.72, so the centre square runs
    // from 7.28 to 14.72, which is pixels 8 to 14 of the tile.
    const double f = (0.55 * in.i + 0.72) * (T * (0.14 * in.s + 0.1));
    const double lo = 0.5 * T - f;
    const double hi = 0.5 * T + f;
    const double period = 2.0 * T;
    return draw_rows(width, height, [&](double y, uint8_t* row) {
        const double v = std::fmod(y, period);
        const bool top = v < T;
        const double by = top ? v : v - T;
        for (uint32_t xi = 0; xi < width; ++xi) {
            const double u = std::fmod(static_cast<double>(xi), period);
            const bool left = u < T;
            const double bx = left ? u : u - T;
            bool on;
            // Both halves agree in the upper-left and lower-right tiles of the period, which are
            // the filled ones.
            if (left == top) {
                const bool corner = (bx < f && by < f) || (bx < f && by > T - f) ||
                                    (bx > T - f && by > T - f) || (bx > T - f && by < f);
                on = !corner;
            } else {
                on = lo < bx && bx < hi && lo < by && by < hi;
            }
            if (on) row[xi] = kOn;
        }
    });
}

// Rings whose spacing swells and shrinks slowly with the radius. The ripple changes the phase's
// slope by at most 20%, since 0.2 · E is at most 0.2, so the phase always grows outwards and rings
// never fold back on each other.
MaskBuf radial_wave(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const double g = 0.08 * in.i + 0.03;
    // A line takes g after each whole phase but only half of g before it, so it covers 1.5 g of
    // the period and sits off centre.
    const double h = 1.0 - 0.5 * g;
    const double B = (20.0 * in.d + 6.0) / 60.0;
    const double E = 0.45 * in.s + 0.55;
    return draw_about(width, height, 0.5, [&](double yc, double xc) {
        const double q = B * std::sqrt(yc * yc + xc * xc);
        const double fv = frac(q + E * std::sin(0.2 * q));
        return fv > h || fv < g;
    });
}

// Cells of side T alternate like a checkerboard: even cells carry bars along their top and bottom,
// odd cells along their left and right. The branches below spell this out by row position. With
// all inputs at 50, T is 21 and f is 3.57, so in the odd cell starting at x = 21, columns 21 to 24
// form its left bar.
MaskBuf basket_weave(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const double T = std::max(28.0 - 0.14 * in.D, 8.0);
    const double f = std::min(T * (0.1 * in.i + (0.1 * in.s + 0.07)), 0.42 * T);
    return draw_rows(width, height, [&](double y, uint8_t* row) {
        const double v = std::fmod(y, T);
        const int64_t cy = static_cast<int64_t>(std::floor(y / T));
        for (uint32_t xi = 0; xi < width; ++xi) {
            const double x = xi;
            const double u = std::fmod(x, T);
            const bool even = !is_odd(static_cast<int64_t>(std::floor(x / T)) + cy);
            bool on;
            if (v < f) {
                on = u < f || u > T - f || even;
            } else if (!even) {
                on = u < f || u > T - f;
            } else {
                on = v > T - f;
            }
            if (on) row[xi] = kOn;
        }
    });
}

// Spiral arms, spaced q pixels apart along a radius: 69 at size 0 down to 14 at size 100.
MaskBuf spiral_guilloche(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    // The arm count must be a whole number: where the turn jumps from 1 back to 0 the phase then
    // changes by an integer and the arms join without a break. Density 50 gives 8.5, rounded away
    // from zero to 9.
    const double n = static_cast<double>(round_away(11.0 * in.d + 3.0));
    const double q = (100.0 - in.S) * 0.55 + 14.0;
    const double l = 0.05 * in.i + 0.02;
    return draw_about(width, height, 0.5, [&](double yc, double xc) {
        const double rho = std::sqrt(yc * yc + xc * xc);
        const double fv = fract(n * turn(yc, xc) + rho / q);
        return fv < l || fv > 1.0 - l;
    });
}

// Spots where two diagonal waves peak together. The mean must exceed g, which is at least 0.86, so
// each sine's magnitude must be above 0.72 and a single wave's crest never shows as a line. At
// size 60, a equals u and the lattice is regular; other sizes stretch it along one diagonal.
MaskBuf diamond_interference(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const double g = -0.08 * in.i + 0.94;
    const double u = (7.0 * in.d + 1.0) / 42.0;
    const double a = u * (0.75 * in.s + 0.55);
    return draw_rows(width, height, [&](double y, uint8_t* row) {
        for (uint32_t xi = 0; xi < width; ++xi) {
            const double x = xi;
            if ((std::fabs(std::sin(u * (y + x))) + std::fabs(std::sin(a * (x - y)))) * 0.5 > g)
                row[xi] = kOn;
        }
    });
}

// n rays and, beyond the core radius, rings of period q; the intensity sets the width of both. A ring is
// the start of each period, or with both_edges its start and its end.
MaskBuf rays_and_rings(uint32_t width, uint32_t height, const Inputs& in, double n, double q, double core,
                       bool both_edges) {
    // Rays take a share of the angle, so they widen with distance from the centre, while rings
    // take a share of the period q and keep the same width at every radius.
    const double m = 0.05 * in.i + 0.012;
    const double l = 0.06 * in.i + 0.02;
    return draw_about(width, height, 0.5, [&](double yc, double xc) {
        const double rho = std::sqrt(yc * yc + xc * xc);
        const bool ray = fract(n * turn(yc, xc)) < m;
        // Inside the core only rays are drawn. Without this the period starting at radius 0 would
        // add a solid disc at the centre.
        if (!(rho > core)) return ray;
        const double t = fract(rho / q);
        // With both edges a ring straddles each multiple of q: for q = 35.5 and l = 0.05, the
        // first runs from about 33.7 to 37.3.
        return ray || t < l || (both_edges && t > 1.0 - l);
    });
}

// Between 24 and 120 rays, with ring periods from 5 to 40 pixels. A ring is at most 0.08 of its
// period, 3.2 pixels, so the core radius of 4 always covers the disc at the centre.
MaskBuf mackay(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const double n = static_cast<double>(round_away(96.0 * in.d + 24.0));
    const double q = (30.0 - 0.25 * in.D) + 0.1 * in.S;
    return rays_and_rings(width, height, in, n, q, 4.0, false);
}

// Grid lines of width g with a square of side f cleared at each crossing. Taking f no smaller than
// g means the crossing is always wholly empty. The square starts at the tile's corner, so any
// excess over g shortens the lines only to the right of and below the crossing.
MaskBuf hermann(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const double T = std::max(30.0 - 0.16 * in.D, 9.0);
    const double g = in.i * (0.1 * T) + 1.0;
    const double f = std::max(0.1 * T + in.s * T * 0.28, g);
    return draw_rows(width, height, [&](double y, uint8_t* row) {
        const double v = std::fmod(y, T);
        for (uint32_t xi = 0; xi < width; ++xi) {
            const double u = std::fmod(static_cast<double>(xi), T);
            if ((v < g || u < g) && !(v < f && u < f)) row[xi] = kOn;
        }
    });
}

// Vertical bars every T pixels, with a second stroke of the same width that starts against the bar
// at the top of each band and drifts sideways by up to 0.16 T down the band.
MaskBuf zollner(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const double T = std::max(30.0 - 0.16 * in.D, 10.0);
    const double m = 3.0 * in.i + 1.0;
    const double o = std::max(0.5 * T + in.s * T * 0.5, 6.0);
    const double a = 0.16 * T;
    return draw_rows(width, height, [&](double y, uint8_t* row) {
        const int64_t k = static_cast<int64_t>(std::floor(y / o));
        // In even bands the stroke slides left and disappears behind the bar; in odd bands it
        // slides right, away from it.
        const double sigma = is_odd(k) ? -a : a;
        const double w = (std::fmod(y, o) / o) * sigma;
        for (uint32_t xi = 0; xi < width; ++xi) {
            const double c = std::fmod(static_cast<double>(xi), T);
            bool on = c < m;
            if (!on) {
                // For T = 22 and m = 1, halfway down an odd band w is -1.76, so the stroke covers
                // c from 2.76 to 3.76, which is pixel 3.
                const double t = w + (c - m);
                on = 0.0 <= t && t < m;
            }
            if (on) row[xi] = kOn;
        }
    });
}

// Each pixel finds its nearest cell centre, then compares its hexagonal distance with an outer
// outline at R and a thinner inner one at ri. Columns are 1.5 R apart, less than the hexagon's
// width of 2 R, so outlines are cut where neighbouring cells meet.
MaskBuf honeycomb(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const double P = std::max(34.0 - 0.2 * in.D, 9.0);
    const double R = 0.5 * P;
    const double lw = 2.2 * in.i + 0.8;
    const double ri = R * (0.3 * in.s + 0.62);
    const double inner = 0.7 * lw;
    // This is the row pitch, P · √3 / 2. At density 50, P is 24, which gives about 20.8, with
    // columns 18 apart and odd rows shifted by 9.
    const double g = P * 1.7320508075688772 * 0.25 * 2.0;
    const double c = 1.5 * R;
    const double h = 0.75 * R;
    constexpr double k = 0.8660254037844386;
    return draw_rows(width, height, [&](double y, uint8_t* row) {
        const int64_t z = round_away(y / g);
        std::array<double, 3> shift{};
        std::array<double, 3> dy{};
        for (int j = 0; j < 3; ++j) {
            const int64_t r = z - 1 + j;
            // Floor modulo: row -1 counts as odd.
            shift[j] = is_odd(r) ? h : 0.0;
            dy[j] = y - g * static_cast<double>(r);
        }
        for (uint32_t xi = 0; xi < width; ++xi) {
            const double x = xi;
            // The column is rounded without the row's shift, and a shifted row can be nearer than
            // the rounded one, so three rows and three columns are searched.
            const int64_t n = round_away(x / c);
            double best = std::numeric_limits<double>::max();
            double best_dx = 0.0;
            double best_dy = 0.0;
            for (int j = 0; j < 3; ++j) {
                for (int64_t col = n - 1; col <= n + 1; ++col) {
                    const double dx = x - (shift[j] + c * static_cast<double>(col));
                    const double e = dy[j] * dy[j] + dx * dx;
                    // The strict comparison keeps the first of equally near centres, in row and
                    // then column order. Two such centres can give different hexagonal distances,
                    // so the search order affects border pixels.
                    if (e < best) {
                        best = e;
                        best_dx = dx;
                        best_dy = dy[j];
                    }
                }
            }
            const double ax = std::fabs(best_dx);
            // The largest distance to a pair of sides, for a hexagon with vertical left and right
            // sides; it equals R exactly on the outline.
            const double hd = std::max(ax, 0.5 * ax + std::fabs(best_dy) * k);
            if (std::fabs(hd - R) <= lw || std::fabs(hd - ri) <= inner) row[xi] = kOn;
        }
    });
}

// Between 8 and 64 rays, with rings starting only beyond half a period so that none forms around
// the centre.
MaskBuf starburst(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const double n = static_cast<double>(round_away(56.0 * in.d + 8.0));
    const double q = (44.0 - 0.35 * in.D) + 0.18 * in.S;
    return rays_and_rings(width, height, in, n, q, 0.5 * q, true);
}

MaskBuf vibration(const GenParams& params, uint32_t width, uint32_t height) {
    const Inputs in = read_inputs(params);
    const double fx = 0.42 * in.d + 0.06;
    const double fy = fx * (0.22 * in.s + 1.08);
    const double l = -0.76 * in.i + 0.88;
    return draw_rows(width, height, [&](double y, uint8_t* row) {
        const double sy = std::sin(fy * y);
        for (uint32_t xi = 0; xi < width; ++xi) {
            if ((sy + std::sin(fx * static_cast<double>(xi))) * 0.5 > l) row[xi] = kOn;
        }
    });
}

namespace {

// The length is written out, so change it together with the entries: too many fail to compile, but
// too few leave empty entries at the end without an error.
constexpr std::array<NamedGenerator, 15> kExtra{{
    {"chain_link", chain_link},
    {"fish_scale", fish_scale},
    {"sound_wave", sound_wave},
    {"fingerprint", fingerprint},
    {"houndstooth", houndstooth},
    {"radial_wave", radial_wave},
    {"basket_weave", basket_weave},
    {"spiral_guilloche", spiral_guilloche},
    {"diamond_interference", diamond_interference},
    {"mackay", mackay},
    {"hermann", hermann},
    {"zollner", zollner},
    {"honeycomb", honeycomb},
    {"starburst", starburst},
    {"vibration", vibration},
}};

}  // namespace

// The table has static lifetime, so callers may keep the span.
std::span<const NamedGenerator> extra_generators() {
    return kExtra;
}

}  // namespace korvane::patterns
