// The moiré family of pattern generators.
#include "patterns/moire.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/parallel.hpp"
#include "patterns/numeric.hpp"

namespace korvane::patterns {

using namespace korvane::base;

namespace {

// Base level of a wave sum: the tanh squashes the sum, the contrast factor sets how far it reaches.
uint8_t base_level(double t, double contrast) {
    return level_byte((std::tanh(t) * contrast + 1.0) * 0.5 * 255.0);
}

// The intensity acts as a gamma on the base level. It is a single-precision step throughout, so that the
// bytes match the powf curve the pattern was tuned with.
uint8_t gamma_level(uint8_t b, float e) {
    const float unit = static_cast<float>(b) / 255.0f;
    return level_byte_f(std::pow(unit, e) * 255.0f);
}

// What the intensity does to a base level: leaves it plain, or applies the gamma of exponent e.
struct Shading {
    bool plain;
    float e;
};

// The shading of the square, circle and diagonal moirés: exponent 2 at intensity 0 down to 1 at intensity
// 100, where the level stays plain.
Shading falling_shading(float intensity) {
    return {intensity == 100.0f, intensity / -100.0f + 2.0f};
}

// Base level of a wave sum, shaded.
uint8_t shaded_level(double t, double contrast, Shading sh) {
    const uint8_t b = base_level(t, contrast);
    return sh.plain ? b : gamma_level(b, sh.e);
}

// The wave numbers of the two gratings of a moiré: the first wavelength grows with the density, the
// second is longer by a share that grows with the size.
struct WavePair {
    double k1, k2;
};

WavePair wave_pair(double d, double s, double slope, double base, double spread, double spread_base) {
    const double l1 = slope * d + base;
    const double l2 = l1 + l1 * (s / 100.0 * spread + spread_base);
    return {kTwoPi / l1, kTwoPi / l2};
}

// The per-column sines of a wave number, shared by every row.
std::vector<double> column_sines(double k, uint32_t width) {
    std::vector<double> out(width);
    for (uint32_t x = 0; x < width; ++x) out[x] = std::sin(k * static_cast<double>(x));
    return out;
}

}  // namespace

MaskBuf moire_cross(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const double d = params.density, i = params.intensity, s = params.size;
    const WavePair waves = wave_pair(d, s, 0.35, 10.0, 0.11, 0.05);
    const double k1 = waves.k1, k2 = waves.k2;
    const double amp = std::min(std::max(i / 50.0, 0.1), 2.0);
    const Shading sh{params.intensity == 50.0f, 1.0f / static_cast<float>(amp)};
    const std::vector<double> c1 = column_sines(k1, width), c2 = column_sines(k2, width);

    parallel_rows(height, [&](uint32_t y) {
        const double fy = static_cast<double>(y);
        const double ry1 = std::sin(k1 * fy), ry2 = std::sin(k2 * fy);
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double t = (((ry1 + c1[x]) * 0.5) + ((ry2 + c2[x]) * 0.5)) * 0.5 * 2.5;
            row[x] = shaded_level(t, 0.85, sh);
        }
    });
    return mask;
}

MaskBuf moire_circle(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const double d = params.density, s = params.size;
    const WavePair waves = wave_pair(d, s, 0.3, 6.0, 0.13, 0.05);
    const double k1 = waves.k1, k2 = waves.k2;
    const Shading sh = falling_shading(params.intensity);
    const double cx = static_cast<double>(width) / 2.0, cy = static_cast<double>(height) / 2.0;

    parallel_rows(height, [&](uint32_t y) {
        const double dy = static_cast<double>(y) - cy;
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double dx = static_cast<double>(x) - cx;
            // A floor on the radius keeps the centre pixel of an even-sized mask off the exact origin.
            const double r = std::max(std::sqrt(dy * dy + dx * dx), 0.1);
            const double t = (std::sin(k1 * r) + std::sin(k2 * r)) * 0.5 * 2.5;
            row[x] = shaded_level(t, 0.8, sh);
        }
    });
    return mask;
}

MaskBuf moire_square(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const double d = params.density, s = params.size;
    const WavePair waves = wave_pair(d, s, 0.4, 8.0, 0.12, 0.04);
    const double k1 = waves.k1, k2 = waves.k2;
    const Shading sh = falling_shading(params.intensity);
    const std::vector<double> c1 = column_sines(k1, width), c2 = column_sines(k2, width);

    // Plain copies for the kernel: clang 14 cannot capture structured bindings.
    parallel_rows(height, [&, k1 = k1, k2 = k2](uint32_t y) {
        const double fy = static_cast<double>(y);
        const double r1 = std::sin(k1 * fy), r2 = std::sin(k2 * fy);
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double t = ((c1[x] * r1 + c2[x] * r2) * 0.5) * 2.0;
            row[x] = shaded_level(t, 0.8, sh);
        }
    });
    return mask;
}

MaskBuf moire_stripe(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const double d = params.density, s = params.size;
    const double tilt = std::min(std::max(0.2 * s + 1.5, 0.5), 10.0) * 0.017453292519943295;
    const double sa = std::sin(tilt), ca = std::cos(tilt);
    const double k = kTwoPi / (0.17 * d + 4.0);
    const bool plain = params.intensity == 100.0f;
    const float weight = static_cast<float>(std::max(static_cast<double>(params.intensity) / 100.0, 0.2));
    const std::vector<double> cols = column_sines(k, width);

    parallel_rows(height, [&](uint32_t y) {
        const double u = sa * static_cast<double>(y);
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double fx = static_cast<double>(x);
            const uint8_t v = level_byte(((cols[x] + std::sin(k * (u + ca * fx))) * 0.5 + 1.0) * 127.5);
            if (plain) {
                row[x] = v;
            } else {
                // The weighting is a single-precision product.
                row[x] = level_byte_f(std::min(static_cast<float>(v) * weight, 255.0f));
            }
        }
    });
    return mask;
}

MaskBuf moire_hexagon(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const double d = params.density, s = params.size;
    const WavePair waves = wave_pair(d, s, 0.35, 10.0, 0.11, 0.05);
    const double k1 = waves.k1, k2 = waves.k2;
    // Intensity 0 means an infinite gamma: every level below 255 goes to 0.
    const float e =
        params.intensity == 0.0f ? std::numeric_limits<float>::infinity() : 100.0f / params.intensity;
    const Shading sh{params.intensity == 100.0f, e};
    const std::vector<double> a1 = column_sines(k1, width), b1 = column_sines(k2, width);

    parallel_rows(height, [&](uint32_t y) {
        const double t = 0.8660254037844386 * static_cast<double>(y);
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double fx = static_cast<double>(x);
            const double p2 = t + fx / 2.0, p3 = t - fx / 2.0;
            const double a = (std::sin(k1 * p3) + (a1[x] + std::sin(k1 * p2))) / 3.0;
            const double b = (std::sin(k2 * p3) + (b1[x] + std::sin(k2 * p2))) / 3.0;
            const double sum = ((a + b) * 0.5) * 2.2;
            row[x] = shaded_level(sum, 0.85, sh);
        }
    });
    return mask;
}

MaskBuf moire_diagonal(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const double d = params.density, s = params.size;
    const WavePair waves = wave_pair(d, s, 0.6, 6.0, 0.14, 0.06);
    const double k1 = waves.k1, k2 = waves.k2;
    const Shading sh = falling_shading(params.intensity);

    // The level depends only on x + y: compute each anti-diagonal once.
    const uint64_t diagonals = static_cast<uint64_t>(width) + height - 1;
    std::vector<uint8_t> levels(diagonals);
    for (uint64_t n = 0; n < diagonals; ++n) {
        const double dd = static_cast<double>(n) * 0.7071067811865476;
        const double t = (std::sin(k1 * dd) + std::sin(k2 * dd)) * 0.5 * 2.8;
        levels[n] = shaded_level(t, 0.9, sh);
    }
    parallel_rows(
        height, [&](uint32_t y) { std::copy(levels.begin() + y, levels.begin() + y + width, mask.row(y)); });
    return mask;
}

MaskBuf interference_ring(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const double d = std::clamp(params.density, 0.0f, 100.0f);
    const double i = std::clamp(params.intensity, 0.0f, 100.0f);
    const double s = std::clamp(params.size, 0.0f, 100.0f);
    const double l1 = std::max((d / 100.0 * -21.5 + 26.0) * (s / 100.0 * 1.03 + 0.52), 4.0);
    const double l2 = l1 * 1.055;
    const double contrast = i / 100.0 * 0.8999999999999999 + 0.55;
    const double cx = static_cast<double>(width / 2), cy = static_cast<double>(height / 2);

    parallel_rows(height, [&](uint32_t y) {
        const double dy = static_cast<double>(y) - cy;
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double dx = static_cast<double>(x) - cx;
            const double r = std::sqrt(dy * dy + dx * dx);
            const double phi = (r + r) * kPi;
            const double v = (contrast * ((std::sin(phi / l1) + std::sin(phi / l2)) * 0.5) + 1.0) * 127.5;
            row[x] = level_byte(std::clamp(v, 0.0, 255.0));
        }
    });
    return mask;
}

std::span<const NamedGenerator> moire_generators() {
    static constexpr std::array<NamedGenerator, 7> kTable{{
        {"moire_cross", &moire_cross},
        {"moire_circle", &moire_circle},
        {"moire_square", &moire_square},
        {"moire_stripe", &moire_stripe},
        {"moire_hexagon", &moire_hexagon},
        {"moire_diagonal", &moire_diagonal},
        {"interference_ring", &interference_ring},
    }};
    return kTable;
}

}  // namespace korvane::patterns
