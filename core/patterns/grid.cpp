// The grid family of pattern generators.
#include "patterns/grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/parallel.hpp"
#include "patterns/numeric.hpp"

namespace korvane::patterns {

using namespace korvane::base;

// Draws six kinds of grid into a mask, with density setting the spacing while intensity and size
// set line width, grey level or distortion. Except in hexagon, a pixel is mapped to a pattern
// coordinate, reduced by floor_mod to a position within one spacing, and lit when that position is
// below the line width. Those loops go through parallel_rows: each call writes just its own row
// and reads tables finished beforehand, so rows need no order. hexagon instead stamps dots in a
// plain loop, since the dots of one centre cross many rows. A disabled pattern or empty mask
// returns zeros first.
MaskBuf grid(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const double d = params.density, i = params.intensity, s_in = params.size;
    const double spacing = std::max(80.0 - round_even(d), 5.0);
    // The cap of 0.45 of the spacing keeps gaps between thick lines. Density 64, intensity 68 and
    // size 34 give spacing 16 and width 3 + (2 + 1) = 6, under the cap of 7.2, so pixels 0 to 5 of
    // each 16 are lit.
    const double line = std::min(
        std::max(std::floor(i / 20.0) + (std::floor(round_even(s_in) / 12.0) + 1.0), 1.0), 0.45 * spacing);

    // The column test does not depend on the row: prepare it once, then every row is either a full line
    // or a copy of it.
    std::vector<uint8_t> columns(width);
    for (uint32_t x = 0; x < width; ++x)
        columns[x] = floor_mod(static_cast<double>(x), spacing) < line ? 255 : 0;

    parallel_rows(height, [&](uint32_t y) {
        uint8_t* row = mask.row(y);
        if (floor_mod(static_cast<double>(y), spacing) < line) {
            std::fill(row, row + width, uint8_t{255});
        } else {
            std::copy(columns.begin(), columns.end(), row);
        }
    });
    return mask;
}

// Builds one ring of dots around the origin, then stamps it at every lattice centre. Dots only
// ever set 255, so overlapping rings and the order of centres make no difference.
MaskBuf hexagon(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    // The clamped conversion turns a NaN into 0 and leaves room for the subtraction. Density 68
    // gives a cell of 12, and the floor of 10 bounds how many centres a mask can need.
    const int64_t cell = std::max<int64_t>(80 - trunc_i64_clamp62(round_even(params.density)), 10);
    const int64_t ri = trunc_i64_clamp62(round_even(params.intensity));
    // Higher intensity packs the ring with dots: intensity 80 gives an angle step of 12 - 8 = 4
    // degrees and 80 / 25 = 3 circles, so 90 * 3 = 270 dots. The floor of 3 also keeps the angle
    // loop advancing.
    const int64_t step = std::max<int64_t>(12 - ri / 10, 3);
    const int64_t circles = std::max<int64_t>(ri / 25, 1);
    const double r0 = std::max(0.4 * static_cast<double>(params.size) + 3.0, 3.0) * 0.9;
    const double py = 1.5 * static_cast<double>(cell);
    const double px = static_cast<double>(cell) * 1.7320508075688772;
    const int64_t last_row = trunc_i64_clamp62(static_cast<double>(height) / py) + 2;
    const int64_t last_col = trunc_i64_clamp62(static_cast<double>(width) / px) + 2;

    // The ring offsets are the same around every lattice point.
    struct Dot {
        double dx, dy;
    };
    std::vector<Dot> ring;
    for (int64_t a = 0; a < 360; a += step) {
        const double theta = static_cast<double>(a) * kPi / 180.0;
        const double c = std::cos(theta), sn = std::sin(theta);
        for (int64_t j = 0; j < circles; ++j) {
            // The circles lie one pixel apart, so they read as a thicker ring.
            const double rho = r0 + static_cast<double>(j);
            ring.push_back({c * rho, sn * rho});
        }
    }

    // Centres start two cells before the mask and run past its far edges, so rings centred outside
    // still show where they reach in.
    for (int64_t v = -2; v <= last_row; ++v) {
        for (int64_t k = -2; k <= last_col; ++k) {
            const double cx = px * static_cast<double>(k);
            double cy = py * static_cast<double>(v);
            // Odd columns drop by half a row pitch, which staggers the lattice. The bit test holds
            // for negative k too, as -1 & 1 is 1.
            if ((k & 1) != 0) cy += py / 2.0;
            for (const Dot& dot : ring) {
                // Truncation toward zero: a dot between -1 and 0 lands on row or column 0.
                const double fx = std::trunc(cx + dot.dx);
                const double fy = std::trunc(cy + dot.dy);
                // Bounds are tested on the doubles because converting an out-of-range double to
                // uint32_t is undefined. A NaN gets past this test but fails the next one.
                if (fx < 0.0 || fy < 0.0) continue;
                if (fx < static_cast<double>(width) && fy < static_cast<double>(height)) {
                    mask.row(static_cast<uint32_t>(fy))[static_cast<uint32_t>(fx)] = 255;
                }
            }
        }
    }
    return mask;
}

// Shifts both coordinates by the same sine displacement, in opposite directions, before the line
// test. The displacement reaches at most twice amp: intensity 70 gives amp 1.4 and a shift of up
// to 2.8 pixels.
MaskBuf warped_grid(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const double spacing = std::max(60.0 - static_cast<double>(params.density), 6.0);
    const double line = std::max(std::floor(spacing / 6.0), 1.0);
    // Adding 1 keeps the wavelength from being zero at size 0.
    const double wave = static_cast<double>(params.size) + 1.0;
    const double amp = static_cast<double>(params.intensity) / 50.0;

    std::vector<double> col_sin(width);
    for (uint32_t x = 0; x < width; ++x) col_sin[x] = std::sin(static_cast<double>(x) * kTwoPi / wave);

    parallel_rows(height, [&](uint32_t y) {
        const double fy = static_cast<double>(y);
        const double sy = std::sin(fy * kTwoPi / wave);
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double d = amp * (sy + col_sin[x]);
            // Near the top or left edge the shifted coordinate can be negative; floor_mod still
            // returns a position within the spacing, so the pattern continues unbroken there.
            const double m =
                std::min(floor_mod(fy - d, spacing), floor_mod(static_cast<double>(x) + d, spacing));
            row[x] = m < line ? 255 : 0;
        }
    });
    return mask;
}

// Scales each pixel's offset from the centre by a factor k that grows with the radius, then tests
// the scaled point against a straight grid. Lines therefore crowd together towards the edges.
MaskBuf fisheye_grid(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const double spacing = std::max(70.0 - static_cast<double>(std::floor(params.density)), 6.0);
    const double line = std::max(std::floor(spacing / 6.0), 2.0);
    const double norm = std::max((static_cast<double>(width) + static_cast<double>(height)) * 0.5, 1.0);
    const double strength = static_cast<double>(params.size) / 120.0;
    const double cx = static_cast<double>(width) / 2.0, cy = static_cast<double>(height) / 2.0;
    const double i = params.intensity;
    // Below 85 the grey level follows the intensity, so 25 gives 0.7 * 255, truncated to 178. From
    // 85 upwards it jumps to full 255.
    const uint8_t on = params.intensity < 85.0f ? level_byte((i / 250.0 + 0.6) * 255.0) : 255;

    parallel_rows(height, [&](uint32_t y) {
        const double dy = static_cast<double>(y) - cy;
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double dx = static_cast<double>(x) - cx;
            // k is 1 at the centre. In a 200 by 200 mask with size 60, strength is 0.5 and norm
            // 200, so a pixel 100 to the right gets k = 1.25 and samples 125 from the centre.
            const double k = strength * (std::sqrt(dy * dy + dx * dx) / norm) + 1.0;
            const double m = std::min(floor_mod(cy + dy * k, spacing), floor_mod(cx + dx * k, spacing));
            row[x] = m < line ? on : 0;
        }
    });
    return mask;
}

// Projects each pixel onto two directions, 0.3 radians either side of its polar angle about the
// centre, and lights it when either projection falls on a line.
MaskBuf rotating_grid(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    // The level count is an integer quotient of the integer part of the size.
    const int64_t levels = trunc_i64_clamp62(std::trunc(static_cast<double>(params.size))) / 15;
    const double spacing = std::max(70.0 - static_cast<double>(params.density), 6.0);
    // Larger sizes shrink the divisor and thicken the line: size 60 gives level 4, so spacing 30
    // yields 30 / 6 = 5. Capping the level at 8 keeps the divisor at 2 or more.
    const double line =
        std::max(std::floor(spacing / static_cast<double>(10 - std::min<int64_t>(levels, 8))), 1.0);
    const double gain = params.intensity < 80.0f ? static_cast<double>(params.intensity) / 200.0 + 0.6 : 1.0;
    const uint8_t on = level_byte(gain * 255.0);
    const double cx = static_cast<double>(width) / 2.0, cy = static_cast<double>(height) / 2.0;

    parallel_rows(height, [&](uint32_t y) {
        const double fy = static_cast<double>(y);
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double fx = static_cast<double>(x);
            const double a = floor_mod(std::atan2(fy - cy, fx - cx) + kTwoPi, kTwoPi);
            const double p1 = a - 0.3, p2 = a + 0.3;
            // The angle is taken about the centre, but the projection uses coordinates measured
            // from the top-left corner.
            const double m1 = floor_mod(std::cos(p1) * fx + std::sin(p1) * fy, spacing);
            const double m2 = floor_mod(std::cos(p2) * fx + std::sin(p2) * fy, spacing);
            row[x] = std::min(m1, m2) < line ? on : 0;
        }
    });
    return mask;
}

// Divides coordinates by a depth z that is 1 on the top row and grows downwards, so spacing and
// line width both widen by z on screen.
MaskBuf perspective_grid(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const double spacing = std::max(60.0 - static_cast<double>(std::floor(params.density)), 6.0);
    const double line =
        std::max(std::floor(std::floor(static_cast<double>(params.intensity) / 30.0) + 1.0), 1.0);
    // The clamp limits z to 3.5 on the last row; size 30 gives depth 1.2 and a last-row z of 2.2.
    const float depth = static_cast<float>(std::clamp(static_cast<double>(params.size) / 25.0, 0.0, 2.5));
    // A one-row mask would otherwise divide 0 by 0.
    const float denom = static_cast<float>(std::max<uint32_t>(height - 1, 1));
    const double cx = static_cast<double>(width) * 0.5;

    parallel_rows(height, [&](uint32_t y) {
        // The depth of a row is a single-precision value; everything after it is double.
        const float z32 = static_cast<float>(y) / denom * depth + 1.0f;
        const double z = z32;
        // Constant along the row, so a row term below the line width lights the whole row.
        const double row_term = floor_mod(static_cast<double>(y) / z, spacing);
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double px = cx + (static_cast<double>(x) - cx) / z;
            row[x] = std::min(row_term, floor_mod(px, spacing)) < line ? 255 : 0;
        }
    });
    return mask;
}

// The table is static, so the returned span stays valid after the call. A further entry will not
// compile until the array size of 6 is raised with it.
std::span<const NamedGenerator> grid_generators() {
    static constexpr std::array<NamedGenerator, 6> kTable{{
        {"grid", &grid},
        {"hexagon", &hexagon},
        {"warped_grid", &warped_grid},
        {"fisheye_grid", &fisheye_grid},
        {"rotating_grid", &rotating_grid},
        {"perspective_grid", &perspective_grid},
    }};
    return kTable;
}

}  // namespace korvane::patterns
