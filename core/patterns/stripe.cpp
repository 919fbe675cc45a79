// The stripe family draws straight stripes (vertical, horizontal, diagonal) from density, intensity and
// size, and the default pattern, anti-aliased zigzag lines, from the document's zigzag settings.
#include "patterns/stripe.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "base/parallel.hpp"
#include "base/rng.hpp"
#include "patterns/numeric.hpp"

namespace korvane::patterns {

using namespace korvane::base;

namespace {

// Floor modulo phase in [0, 1): stays continuous for negative positions.
bool in_stripe(double a, double period, double duty) {
    return floor_mod(a, period) / period < duty;
}

// A double taken as an integer the way a saturating cast does it: NaN is 0, out-of-range values clamp.
double saturating_trunc(double v) {
    if (std::isnan(v)) return 0.0;
    constexpr double lo = static_cast<double>(std::numeric_limits<int32_t>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<int32_t>::max());
    return std::clamp(std::trunc(v), lo, hi);
}

// Raises to lo, then lowers to hi; a NaN ends at lo.
double clamp_lo_hi(double v, double lo, double hi) {
    return std::fmin(std::fmax(v, lo), hi);
}

// Quantities shared by the three straight-stripe generators, all in double precision.
struct StripeShape {
    double period;  // pixels per stripe cycle
    double duty;    // share of a cycle that is stripe
    double m;       // intensity as 0..1
    double k;       // strength of the horizontal and diagonal stripes
};

StripeShape stripe_shape(const GenParams& p) {
    const double g = std::max(saturating_trunc(static_cast<double>(p.density) * (-1.533) + 100.0), 8.0);
    StripeShape s{};
    s.period = std::fmax(g * static_cast<double>(p.scale), 1.0);
    s.duty = static_cast<double>(p.size) * 0.005 + 0.1;
    s.m = static_cast<double>(p.intensity) / 100.0;
    s.k = s.m < 0.7 ? 0.5 * s.m + 0.3 : 0.18 * s.m + 0.62;
    return s;
}

// Per-column stripe membership of the vertical stripes (the phase depends on x alone).
std::vector<uint8_t> column_membership(const GenParams& p, const StripeShape& s, uint32_t width) {
    std::vector<uint8_t> on(width);
    for (uint32_t x = 0; x < width; ++x) {
        const double a = static_cast<double>(p.offset_x) + static_cast<double>(x);
        on[x] = in_stripe(a, s.period, s.duty) ? 1 : 0;
    }
    return on;
}

// The zigzag settings after clamping, snapping to their grid and rounding, with the derived geometry.
struct ZigzagShape {
    double zr;     // zigzag density
    double lw;     // line width in pixels
    double q;      // pitch: line plus gap
    float q32;     // pitch narrowed, for the cell position
    double edge;   // width of the soft edge
    float period;  // rows per zigzag
    float amp;     // sideways travel in pixels
    float contrast;
};

double snapped(double v, double lo, double hi, double step) {
    const double v1 = clamp_lo_hi(v, lo, hi);
    return clamp_lo_hi(std::nearbyint((v1 - lo) / step) * step + lo, lo, hi);
}

ZigzagShape zigzag_shape(const GenParams& p) {
    const double z2 = snapped(p.zigzag_density, 0.2, 3.0, 0.01);
    const double zr = std::nearbyint(z2 * 100.0) / 100.0;
    const double h2 = snapped(p.zigzag_height, 5.0, 60.0, 0.1);
    const double hr = std::max(std::nearbyint(h2 * 10.0) / 10.0, 5.0);
    const double w2 = snapped(p.zigzag_width, 2.0, 20.0, 0.1);
    const double wr = std::max(std::nearbyint(w2 * 10.0) / 10.0, 2.0);
    const double g2 = snapped(p.zigzag_gap, 1.0, 30.0, 0.1);
    const double gr = std::max(std::nearbyint(g2 * 10.0) / 10.0, 1.0);
    const float th = std::fmin(std::fmax(p.thickness, 0.0f), 1.0f);
    const double sc = static_cast<double>(std::fmax(p.scale, 0.05f));

    ZigzagShape z{};
    z.zr = zr;
    z.lw = wr * sc;
    z.q = wr * sc + gr * sc;
    z.q32 = static_cast<float>(z.q);
    z.edge = clamp_lo_hi(zr * 0.08 + 0.12 * z.lw, 0.45, 1.35) * sc;
    const double n = std::max(saturating_trunc(std::nearbyint(60.0 / zr)), 8.0);
    z.period = static_cast<float>(std::fmax(sc * n, 1.0));
    z.amp = static_cast<float>(hr * sc);
    z.contrast = static_cast<float>(static_cast<double>(th) * 1.1 + 0.45);
    return z;
}

void zigzag_row(const ZigzagShape& z, uint32_t y, uint8_t* row, uint32_t width) {
    // The shift along the triangle wave stays in single precision, as does the cell position.
    const float yf = static_cast<float>(y);
    const float phi = floor_mod_f(yf, z.period) / z.period;
    const float tri = phi < 0.5f ? 2.0f * phi : 2.0f - 2.0f * phi;
    const float s = z.amp * tri;
    const bool hard_right_edge = z.zr >= 3.0;
    for (uint32_t x = 0; x < width; ++x) {
        const float p = static_cast<float>(x) + s;
        const double cell = static_cast<double>(floor_mod_f(p, z.q32));
        const double to_right = std::fabs(cell - z.lw);
        const double dist = std::min({cell, z.q - cell, to_right});
        const double t = std::clamp(dist / z.edge, 0.0, 1.0);
        const bool inside = cell < z.lw;
        const double hard = inside ? 255.0 : 0.0;
        double value;
        if (inside) {
            value = dist < z.edge ? 127.5 + t * 127.5 : 255.0;
        } else {
            value = dist < z.edge ? (1.0 - t) * 127.5 : 0.0;
        }
        if (hard_right_edge && to_right < 2.0) value = hard;
        const uint32_t level = std::min(static_cast<uint32_t>(value), 255u);
        const float out = (static_cast<float>(level) - 127.5f) * z.contrast + 127.5f;
        row[x] = static_cast<uint8_t>(std::min(static_cast<uint32_t>(std::clamp(out, 0.0f, 255.0f)), 255u));
    }
}

}  // namespace

MaskBuf stripe(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const StripeShape s = stripe_shape(params);
    const std::vector<uint8_t> on = column_membership(params, s, width);

    if (s.m < 0.3) {
        // Each pixel takes one draw in row-major order, so this branch stays on the calling thread.
        Mt19937 rng = Mt19937::init_genrand(params.seed);
        const double r = s.m * 0.4 + 0.3;
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* row = mask.row(y);
            for (uint32_t x = 0; x < width; ++x) {
                const double u = rng.next_f64();
                const double v = 0.3 * u + (on[x] ? r : 0.0);
                row[x] = v > 0.5 ? 255 : 0;
            }
        }
        return mask;
    }

    if (s.m < 0.7) {
        // A slow two-dimensional ripple that can clear stripe pixels at the low end of this range.
        std::vector<double> col_sin(width);
        for (uint32_t x = 0; x < width; ++x) {
            col_sin[x] = std::sin(0.02 * (static_cast<double>(params.offset_x) + static_cast<double>(x)));
        }
        const double level = 0.3 * s.m + 0.5;
        parallel_rows(height, [&](uint32_t y) {
            const double row_sin =
                std::sin(0.02 * (static_cast<double>(params.offset_y) + static_cast<double>(y))) * 0.1;
            uint8_t* row = mask.row(y);
            for (uint32_t x = 0; x < width; ++x) {
                const double v = level * static_cast<double>(on[x]) + col_sin[x] * row_sin;
                row[x] = v > 0.5 ? 255 : 0;
            }
        });
        return mask;
    }

    const double gain = 0.2 * s.m + 0.8;
    parallel_rows(height, [&](uint32_t y) {
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double v = (on[x] ? 0.2 : -0.1) + gain * static_cast<double>(on[x]);
            row[x] = v > 0.5 ? 255 : 0;
        }
    });
    return mask;
}

MaskBuf horizontal_stripe(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const StripeShape s = stripe_shape(params);
    parallel_rows(height, [&](uint32_t y) {
        const double a = static_cast<double>(params.offset_y) + static_cast<double>(y);
        const double v = (in_stripe(a, s.period, s.duty) ? 1.0 : 0.0) * s.k;
        if (v > 0.5) std::fill_n(mask.row(y), width, uint8_t{255});
    });
    return mask;
}

MaskBuf diagonal_stripe(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const StripeShape s = stripe_shape(params);
    // The whole mask is empty when the strength cannot pass the threshold.
    if (!(s.k > 0.5)) return mask;
    parallel_rows(height, [&](uint32_t y) {
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const double a = static_cast<double>(y) + static_cast<double>(x);
            row[x] = s.k * (in_stripe(a, s.period, s.duty) ? 1.0 : 0.0) > 0.5 ? 255 : 0;
        }
    });
    return mask;
}

MaskBuf zigzag_stripe(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    if (!params.pattern_enabled || width == 0 || height == 0) return mask;
    const ZigzagShape z = zigzag_shape(params);
    parallel_rows(height, [&](uint32_t y) { zigzag_row(z, y, mask.row(y), width); });
    return mask;
}

namespace {

constexpr std::array<NamedGenerator, 4> kStripeGenerators{{
    {"stripe", &stripe},
    {"horizontal_stripe", &horizontal_stripe},
    {"diagonal_stripe", &diagonal_stripe},
    {"zigzag_stripe", &zigzag_stripe},
}};

}  // namespace

std::span<const NamedGenerator> stripe_generators() {
    return kStripeGenerators;
}

}  // namespace korvane::patterns
