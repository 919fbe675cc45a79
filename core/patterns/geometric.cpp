// The geometric family: crosshatching, herringbone, a ten-fold quasicrystal, a brick wall, a chevron and a
// lattice of diamonds.
//
// None of them draws random numbers: every mask is a pure function of density, intensity, size (and for
// the brick wall the two lumas) and of the mask size. Arithmetic is in double precision on the widened
// single-precision fields, except where a step below says otherwise.
#include "patterns/geometric.hpp"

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

constexpr double kInvSqrt2 = 0.7071067811865476;

// The single level of an "on" pixel in the line ornaments.
uint8_t grey_level(float intensity) {
    return trunc_u8(255.0 * static_cast<double>(intensity) / 100.0);
}

// Below full intensity every byte of a finished mask is scaled down.
void scale_by_intensity(MaskBuf& mask, float intensity) {
    if (intensity == 100.0f) return;
    const double k = static_cast<double>(intensity);
    for (uint8_t& b : mask.data) b = trunc_u8(static_cast<double>(b) * k / 100.0);
}

// Sets to `level` every pixel for which on_fn(u, v, x, y) holds, u and v the two diagonal coordinates.
template <class PixelFn>
void diagonal_rows(MaskBuf& mask, uint8_t level, PixelFn&& on_fn) {
    parallel_rows(mask.height, [&](uint32_t y) {
        uint8_t* row = mask.row(y);
        const double fy = y;
        for (uint32_t x = 0; x < mask.width; ++x) {
            const double fx = x;
            if (on_fn((fy + fx) * kInvSqrt2, (fx - fy) * kInvSqrt2, x, y)) row[x] = level;
        }
    });
}

}  // namespace

MaskBuf crosshatch(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    const double spacing = std::fmax(static_cast<double>(params.density) * -0.4 + 50.0, 5.0);
    const double line = std::fmax(floordiv(params.size, 25.0) + 1.0, 1.0);
    diagonal_rows(mask, grey_level(params.intensity), [&](double u, double v, uint32_t, uint32_t) {
        return floor_mod(u, spacing) < line || floor_mod(v, spacing) < line;
    });
    return mask;
}

MaskBuf herringbone(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    const double band = std::fmax(static_cast<double>(params.density) * -0.36 + 40.0, 4.0);
    const double stroke = std::fmax(static_cast<double>(params.size) * 0.1 + 1.2, 1.5);
    const double period = stroke + stroke;
    // The band, and so the hatching direction, depends on the row alone.
    std::vector<uint8_t> odd_band(height);
    for (uint32_t y = 0; y < height; ++y)
        odd_band[y] = trunc_i64_saturating(floordiv(y, band)) % 2 != 0 ? 1 : 0;
    diagonal_rows(mask, grey_level(params.intensity), [&](double u, double v, uint32_t, uint32_t y) {
        return floor_mod(odd_band[y] != 0 ? v : u, period) < stroke;
    });
    return mask;
}

MaskBuf quasicrystal(const GenParams& params, uint32_t width, uint32_t height) {
    // cos and sin of m × 36°, as the wave directions have always been drawn (the cosine for m = 6 is
    // one unit in the last place off the correctly rounded value; kept so masks stay identical).
    static constexpr std::array<double, 10> kCos = {
        1.0,  0.8090169943749475,  0.30901699437494745,  -0.30901699437494734, -0.8090169943749473,
        -1.0, -0.8090169943749475, -0.30901699437494756, 0.30901699437494723,  0.8090169943749473};
    static constexpr std::array<double, 10> kSin = {0.0,
                                                    0.5877852522924731,
                                                    0.9510565162951535,
                                                    0.9510565162951536,
                                                    0.5877852522924732,
                                                    1.2246467991473532e-16,
                                                    -0.587785252292473,
                                                    -0.9510565162951535,
                                                    -0.9510565162951536,
                                                    -0.5877852522924734};
    MaskBuf mask = MaskBuf::zeros(width, height);
    // Large masks are computed on a coarser grid so the cost stays bounded.
    const uint64_t pixels = uint64_t{width} * height;
    const uint32_t f = pixels <= 1'200'000 ? 1 : pixels <= 3'000'000 ? 2 : 3;
    // Only the cells that some pixel reads are computed; the grid's minimum of 2 × 2 adds unread cells.
    const uint32_t rows = static_cast<uint32_t>((uint64_t{height} + f - 1) / f);
    const uint32_t cols = static_cast<uint32_t>((uint64_t{width} + f - 1) / f);
    const double k = kTwoPi / std::fmax(120.0 - static_cast<double>(std::floor(params.density)), 12.0);
    const int64_t threshold =
        trunc_i64_saturating((50.0 - static_cast<double>(params.intensity)) * 1.8) + 127;
    std::array<double, 10> phase{};
    for (int m = 0; m < 10; ++m) phase[m] = static_cast<double>(params.size) * m / 100.0;
    // gx × cm is the same product for every row, so it is formed once per column.
    std::vector<double> col_terms(static_cast<size_t>(cols) * 10);
    for (uint32_t gx = 0; gx < cols; ++gx) {
        for (int m = 0; m < 10; ++m)
            col_terms[static_cast<size_t>(gx) * 10 + m] = static_cast<double>(gx) * kCos[m];
    }
    parallel_rows(rows, [&](uint32_t gy) {
        std::vector<uint8_t> on_cells(cols);
        std::array<double, 10> row_terms{};
        for (int m = 0; m < 10; ++m) row_terms[m] = static_cast<double>(gy) * kSin[m];
        for (uint32_t gx = 0; gx < cols; ++gx) {
            const double* ct = &col_terms[static_cast<size_t>(gx) * 10];
            float sum = 0.0f;
            for (int m = 0; m < 10; ++m) {
                sum += static_cast<float>(std::sin(phase[m] + k * (ct[m] + row_terms[m])));
            }
            const float v = std::tanh(sum / 10.0f * 1.8f);
            const int64_t level = std::min<int64_t>(trunc_i64_saturating((v + 1.0f) * 127.5f), 255);
            on_cells[gx] = level > threshold ? 255 : 0;
        }
        const uint32_t y_end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{gy + 1} * f, height));
        for (uint32_t y = gy * f; y < y_end; ++y) {
            uint8_t* row = mask.row(y);
            for (uint32_t x = 0; x < width; ++x) row[x] = on_cells[x / f];
        }
    });
    return mask;
}

MaskBuf brick(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled) return mask;
    const uint8_t face = params.pattern_luma.value_or(0);
    const uint8_t mortar = params.bg_luma.value_or(247);
    std::fill(mask.data.begin(), mask.data.end(), mortar);
    const int64_t bh =
        clamp_step(trunc_i64_saturating(std::fmax(static_cast<double>(params.density) * 0.3, 5.0)));
    const int64_t bw =
        clamp_step(trunc_i64_saturating(std::fmax(static_cast<double>(params.size) * 0.4, 10.0)));
    for (int64_t y0 = 0; y0 < int64_t{height} + bh; y0 += bh) {
        // Running bond: every other row starts half a brick to the left.
        const int64_t shift = (y0 / bh) % 2 != 0 ? -(bw / 2) : 0;
        const int64_t top = y0;
        const int64_t bottom = std::min<int64_t>(y0 + bh, height);
        if (top >= bottom) continue;
        for (int64_t xl = shift; xl < int64_t{width} + bw; xl += bw) {
            const int64_t left = std::max<int64_t>(xl, 0);
            const int64_t right = std::min<int64_t>(xl + bw, width);
            if (left >= right) continue;
            for (int64_t y = top; y < bottom; ++y) {
                std::fill(mask.row(static_cast<uint32_t>(y)) + left,
                          mask.row(static_cast<uint32_t>(y)) + right, face);
            }
            if (right - left < 3 || bottom - top < 3) continue;
            std::fill(mask.row(static_cast<uint32_t>(top)) + left,
                      mask.row(static_cast<uint32_t>(top)) + right, mortar);
            std::fill(mask.row(static_cast<uint32_t>(bottom - 1)) + left,
                      mask.row(static_cast<uint32_t>(bottom - 1)) + right, mortar);
            for (int64_t y = top; y < bottom; ++y) {
                uint8_t* row = mask.row(static_cast<uint32_t>(y));
                row[left] = mortar;
                row[right - 1] = mortar;
            }
        }
    }
    scale_by_intensity(mask, params.intensity);
    return mask;
}

MaskBuf chevron(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    const double spacing = std::fmax(static_cast<double>(params.density) * -0.22 + 26.0, 3.0);
    const double stripe = std::fmax(spacing * ((static_cast<double>(params.size) * 0.28) / 100.0 + 0.1), 1.2);
    const double period = spacing + spacing;
    const uint32_t middle = width / 2;
    diagonal_rows(mask, grey_level(params.intensity), [&](double u, double v, uint32_t x, uint32_t) {
        return floor_mod(x < middle ? u : v, period) < stripe;
    });
    return mask;
}

MaskBuf diamond(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    const int64_t r =
        std::clamp<int64_t>(trunc_i64_saturating(static_cast<double>(params.size) * 0.16), 3, kMaxStep);
    // Densities above 100 would make the pitch zero or negative and the lattice endless; one pixel is
    // the tightest pitch.
    const int64_t pitch = clamp_step(
        half_away(((100.0 - static_cast<double>(params.density)) / 40.0 + 1.5) * static_cast<double>(r)));
    for (int64_t cy = 0; cy < int64_t{height} + pitch; cy += pitch) {
        const int64_t shift = (cy / pitch) % 2 != 0 ? r : 0;
        const int64_t y0 = std::max<int64_t>(cy - r, 0);
        const int64_t y1 = std::min<int64_t>(cy + r, int64_t{height} - 1);
        for (int64_t j = 0; j * pitch < int64_t{width} + pitch; ++j) {
            const int64_t cx = shift + j * pitch;
            for (int64_t y = y0; y <= y1; ++y) {
                const int64_t reach = r - (y > cy ? y - cy : cy - y);
                const int64_t x0 = std::max<int64_t>(cx - reach, 0);
                const int64_t x1 = std::min<int64_t>(cx + reach, int64_t{width} - 1);
                if (x0 > x1) continue;
                uint8_t* row = mask.row(static_cast<uint32_t>(y));
                std::fill(row + x0, row + x1 + 1, uint8_t{255});
            }
        }
    }
    scale_by_intensity(mask, params.intensity);
    return mask;
}

std::span<const NamedGenerator> geometric_generators() {
    static constexpr NamedGenerator kGenerators[] = {
        {"crosshatch", crosshatch}, {"herringbone", herringbone}, {"quasicrystal", quasicrystal},
        {"brick", brick},           {"chevron", chevron},         {"diamond", diamond},
    };
    return kGenerators;
}

}  // namespace korvane::patterns
