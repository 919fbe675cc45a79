// The wave family of pattern generators.
#include "patterns/wave.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/parallel.hpp"
#include "patterns/numeric.hpp"

namespace korvane::patterns {

using base::parallel_rows;

namespace {

// Shared by the sawtooth and triangle waves: bars of half-period max(0.07·I, 2.2) whose rows shift by
// amplitude × profile(phase of the row within its period).
template <class Profile>
MaskBuf shifted_bars(const GenParams& params, uint32_t width, uint32_t height, Profile profile) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (width == 0 || height == 0) return mask;
    const double d = params.density, i = params.intensity, s = params.size;
    // Density 80 gives 1 / 0.16, cut to a period of 6 rows; a density of zero or less falls back
    // to 50 rows.
    const double m = d * 0.002;
    // A density above 500 would give a period of 0; one row is the shortest period there is.
    const int64_t period = m > 0.0 ? std::max<int64_t>(trunc_i64_clamp62(1.0 / m), 1) : 50;
    // The bar width need not be whole. With the minimum of 2.2, columns 0 to 2 are on, 3 and 4
    // off, 5 and 6 on, so bar widths vary by a pixel.
    const double half = std::max(i * 0.07, 2.2);
    const double amp = s * 0.3;
    // Intensity sets the grey level as well as the bar width, so this mask is not limited to 0 and
    // 255.
    const uint8_t on = i / 100.0 == 1.0 ? 255 : level_byte(i / 100.0 * 255.0);

    parallel_rows(height, [&](uint32_t y) {
        // The phase runs from 0 up to, but not including, 1, so each period starts again with the
        // profile's value at 0.
        const double phase =
            static_cast<double>(static_cast<int64_t>(y) % period) / static_cast<double>(period);
        // Rows move by whole pixels: size 50 gives an amplitude of 15, and a profile value of 0.5
        // shifts the row by 7.
        const int64_t shift = trunc_i64_clamp62(std::trunc(amp * profile(phase)));
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double v = std::fmod(static_cast<double>(static_cast<int64_t>(x) + shift), 2.0 * half);
            if (v < half) row[x] = on;
        }
    });
    return mask;
}

}  // namespace

// Draws thin slanted lines. The cycle is 100 - density pixels, at least 8, and the line takes 3 to
// 13 percent of it as intensity goes from 0 to 100, so intensity 0 still draws.
MaskBuf shear_wave(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (width == 0 || height == 0) return mask;
    const double d = params.density, i = params.intensity, s = params.size;
    const double f = 1.0 / std::max(100.0 - d, 8.0);
    const double duty = i / 100.0 * 0.1 + 0.03;
    const double slant = s / 100.0 * 0.9;
    // The slant is measured from the middle row, so changing size tilts the lines about that row
    // instead of moving them sideways.
    const double mid = static_cast<double>(height) / 2.0;

    parallel_rows(height, [&](uint32_t y) {
        const double u = slant * (static_cast<double>(y) - mid);
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double c = f * (u + static_cast<double>(x));
            // Subtracting the floor keeps the phase in [0, 1) for the negative positions above the
            // middle row, where fmod would return negative values.
            row[x] = c - std::floor(c) < duty ? 255 : 0;
        }
    });
    return mask;
}

// Overlays two sets of spiral arms winding in opposite directions, one following r - s and the
// other r + s. Size affects the pitch, the number of arms and the line width together.
MaskBuf double_spiral(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (width == 0 || height == 0) return mask;
    const double d = std::clamp(params.density, 0.0f, 100.0f);
    const double c = static_cast<double>(std::clamp(params.size, 0.0f, 100.0f)) / 100.0;
    const double t = static_cast<double>(std::clamp(params.intensity, 0.0f, 100.0f)) / 100.0;
    const double pitch = std::max((d / 100.0 * -29.5 + 36.0) * (c * 0.36 + 0.82), 5.0);
    const double arms = std::min(std::max(round_even(c * 5.0 + 2.0), 2.0), 7.0);
    // Limiting a line to 34 percent of the pitch leaves background between neighbouring arms at
    // full intensity.
    const double widest = pitch * 0.34;
    const double lw = std::clamp((c * 0.29999999999999993 + 0.88) * (t * 1.62 + 0.58), 0.5, widest);
    const double half_lw = lw / 2.0;
    const uint8_t on = level_byte(std::trunc(t * 105.0 + 150.0));
    // One full turn moves the spiral by pitch × arms. Because arms is whole, the jump of atan2
    // from π to -π is a whole number of pitches and leaves no seam.
    const double wind = pitch * arms / kTwoPi;
    const double cx = static_cast<double>(width) / 2.0, cy = static_cast<double>(height) / 2.0;

    parallel_rows(height, [&](uint32_t y) {
        const double dy = static_cast<double>(y) - cy;
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double dx = static_cast<double>(x) - cx;
            const double r = std::sqrt(dy * dy + dx * dx) + 0.001;
            const double s = wind * std::atan2(dy, dx);
            const double a = floor_mod(r - s, pitch), b = floor_mod(s + r, pitch);
            // Takes the distance to the nearest arm on either side: with pitch 10, a remainder of
            // 9 is 1 pixel from the next arm.
            const double da = std::min(a, pitch - a), db = std::min(b, pitch - b);
            if (da <= half_lw || db <= half_lw) row[x] = on;
        }
    });
    return mask;
}

// The shift grows evenly down the period, then snaps back to 0.
MaskBuf sawtooth_wave(const GenParams& params, uint32_t width, uint32_t height) {
    return shifted_bars(params, width, height, [](double f) { return f; });
}

MaskBuf triangle_wave(const GenParams& params, uint32_t width, uint32_t height) {
    return shifted_bars(params, width, height, [](double f) {
        // Rises to 1 at mid-period and falls back. The power lifts the values between: phase 0.25
        // gives 0.5, then about 0.62, so the flanks start steeply and the peak is blunter.
        const double p = f < 0.5 ? f + f : 2.0 - (f + f);
        return std::pow(p, 0.7);
    });
}

// Lays two dot screens, turned opposite ways, over each other. Density 50 gives cells of 31
// pixels, and size 50 a dot radius of 18 percent of that, about 5.6 pixels.
MaskBuf halftone_angle(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (width == 0 || height == 0) return mask;
    const double d = params.density, i = params.intensity, s = params.size;
    const double period = std::max(d * -0.5 + 56.0, 5.0);
    const double half = period * 0.5;
    const double rd = std::max(period * (s / 100.0 * 0.16 + 0.1), 1.5);
    const double rd2 = rd * rd;
    // The screens are turned by ±0.26 radians.
    constexpr double kSin = 0.2570805518921551, kCos = 0.9663899781345132;
    // The formula reaches 255 at intensity 80, so the two branches meet without a jump; intensity
    // 40 gives 0.8 × 255 = 204.
    const uint8_t on = params.intensity < 80.0f ? level_byte((i / 200.0 + 0.6) * 255.0) : 255;

    parallel_rows(height, [&](uint32_t y) {
        const double fy = static_cast<double>(y);
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double fx = static_cast<double>(x);
            // Subtracting half a cell puts the origin at the cell's centre, so each pair is the
            // pixel's offset from a dot centre in one turned screen.
            const double a1 = floor_mod(fx * kCos - fy * kSin, period) - half;
            const double b1 = floor_mod(fy * kCos + fx * kSin, period) - half;
            const double a2 = floor_mod(fy * kSin + fx * kCos, period) - half;
            const double b2 = floor_mod(fy * kCos - fx * kSin, period) - half;
            // The smaller squared distance decides, so a pixel inside a dot of either screen is
            // on.
            if (rd2 > std::min(a1 * a1 + b1 * b1, a2 * a2 + b2 * b2)) row[x] = on;
        }
    });
    return mask;
}

MaskBuf pentad_interference(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (width == 0 || height == 0) return mask;
    const double d = std::clamp(params.density, 0.0f, 100.0f);
    const double i = std::clamp(params.intensity, 0.0f, 100.0f);
    const double s = std::clamp(params.size, 0.0f, 100.0f);

    // Large masks are evaluated on a coarser grid and scaled up by lookup.
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    // A 2000 × 1000 mask has 2,000,000 pixels, so m is 2 and only a 1000 × 500 grid is evaluated.
    const uint32_t m = pixels > 3'000'000 ? 3 : pixels > 1'200'000 ? 2 : 1;
    // Rounding up keeps the lookup x / m in range: width 5 with m = 2 needs three grid columns for
    // indexes 0 to 2.
    const uint64_t gw = std::max<uint64_t>((uint64_t{width} + m - 1) / m, 2);
    const uint64_t gh = std::max<uint64_t>((uint64_t{height} + m - 1) / m, 2);

    const double lambda = std::max((d / 100.0 * -78.0 + 96.0) * (s / 100.0 * 1.1300000000000001 + 0.42), 6.0);
    // The wavelength counts grid cells, not mask pixels: with m = 2, a wave of 50 cells spans 100
    // pixels.
    const double k = kTwoPi / lambda;
    // Higher intensity lowers the level and turns more pixels on: 207 at intensity 0, 127 at 50
    // and 47 at 100.
    const int64_t threshold = trunc_i64_clamp62(std::trunc((50.0 - i) * 1.6)) + 127;

    std::vector<uint8_t> reduced(gw * gh);
    parallel_rows(static_cast<uint32_t>(gh), [&](uint32_t ri) {
        const double fi = static_cast<double>(ri);
        for (uint64_t rj = 0; rj < gw; ++rj) {
            const double fj = static_cast<double>(rj);
            // The five waves travel in directions 72 degrees apart, and each phase is 0.72 radians
            // beyond the one before.
            const double s0 = std::sin(k * fj);
            const double s1 = std::sin(k * (fi * 0.9510565162951535 + fj * 0.30901699437494745) + 0.72);
            const double s2 = std::sin(k * (fi * 0.5877852522924732 + fj * -0.8090169943749473) + 1.44);
            const double s3 = std::sin(k * (fi * -0.587785252292473 + fj * -0.8090169943749475) + 2.16);
            const double s4 = std::sin(k * (fj * 0.30901699437494723 - fi * 0.9510565162951536) + 2.88);
            // The sum and its squashing are single-precision steps: each wave is narrowed before it is added.
            float sum = 0.0f;
            sum += static_cast<float>(s0);
            sum += static_cast<float>(s1);
            sum += static_cast<float>(s2);
            sum += static_cast<float>(s3);
            sum += static_cast<float>(s4);
            // The mean of the waves lies in -1..1, so after tanh the bytes span about 10 to 245.
            // Each threshold from 47 to 207 falls inside that span.
            const float value = std::tanh(sum / 5.0f * 1.6f);
            reduced[ri * gw + rj] = level_byte_f((value + 1.0f) * 127.5f);
        }
    });

    // This pass reads the whole reduced grid, so the first pass must have finished. Each grid
    // value covers a block of m × m pixels, cut off at the right and bottom edges.
    parallel_rows(height, [&](uint32_t y) {
        const uint8_t* src = reduced.data() + (y / m) * gw;
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) row[x] = static_cast<int64_t>(src[x / m]) > threshold ? 255 : 0;
    });
    return mask;
}

std::span<const NamedGenerator> wave_generators() {
    // The table is static because the returned span refers to it after the call.
    static constexpr std::array<NamedGenerator, 6> kTable{{
        {"shear_wave", &shear_wave},
        {"double_spiral", &double_spiral},
        {"sawtooth_wave", &sawtooth_wave},
        {"triangle_wave", &triangle_wave},
        {"halftone_angle", &halftone_angle},
        {"pentad_interference", &pentad_interference},
    }};
    return kTable;
}

}  // namespace korvane::patterns
