// Small numeric steps shared by the pattern generators: rounding, truncation to integers and bytes, floor
// division. Each one is a fixed rule the masks depend on bit for bit, so a change here changes pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace korvane::patterns {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
// π in single precision, for the kernels that work in float throughout.
inline constexpr float kPiF = 3.1415927f;

// Any loop step at least as long as the mask behaves the same, so steps are capped here to keep the
// running positions far from overflow.
inline constexpr int64_t kMaxStep = int64_t{1} << 33;

// Nearest integer, ties to even (the default rounding mode).
inline double round_even(double v) {
    return std::nearbyint(v);
}

// Floor modulo: the result lies in [0, m) for m > 0, negative a included.
inline double floor_mod(double a, double m) {
    return a - m * std::floor(a / m);
}

// Floor modulo in single precision.
inline float floor_mod_f(float a, float m) {
    return a - std::floor(a / m) * m;
}

// The exact floor of a / b: the floored quotient, corrected where the division rounded across an integer.
inline double floordiv(double a, double b) {
    double mod = std::fmod(a, b);
    double div = (a - mod) / b;
    if (mod != 0.0 && ((b < 0.0) != (mod < 0.0))) div -= 1.0;
    if (div == 0.0) return std::copysign(0.0, a / b);
    double q = std::floor(div);
    if (div - q > 0.5) q += 1.0;
    return q;
}

// Toward zero, saturating at the int64 range; NaN gives 0.
inline int64_t trunc_i64_saturating(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Toward zero, NaN as 0; far-out values clamp to ±2^62 so that the small integer steps after it (adding a
// column index, say) can never overflow.
inline int64_t trunc_i64_clamp62(double v) {
    constexpr double kLimit = 4611686018427387904.0;
    if (std::isnan(v)) return 0;
    if (v <= -kLimit) return -(int64_t{1} << 62);
    if (v >= kLimit) return int64_t{1} << 62;
    return static_cast<int64_t>(v);
}

// Nearest integer, halves to the even neighbour (the default rounding mode), saturating.
inline int64_t half_even(double v) {
    return trunc_i64_saturating(std::nearbyint(v));
}

// Nearest integer, halves away from zero, saturating.
inline int64_t half_away(double v) {
    return trunc_i64_saturating(std::round(v));
}

// A loop step of at least 1 and at most kMaxStep.
inline int64_t clamp_step(int64_t step) {
    return std::clamp<int64_t>(step, 1, kMaxStep);
}

// Toward zero into a byte: negative values give 0, large ones 255.
inline uint8_t trunc_u8(double v) {
    return static_cast<uint8_t>(std::clamp<int64_t>(trunc_i64_saturating(v), 0, 255));
}

// Truncation to a byte, saturating at 0 (NaN too) and capped at 255.
inline uint8_t level_byte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

// The same in single precision.
inline uint8_t level_byte_f(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

// A slider value clamped to [0, 100] in single precision; a NaN is treated as 0 so that it cannot reach an
// integer conversion.
inline float clamp_percent(float v) {
    return v > 100.0f ? 100.0f : (v >= 0.0f ? v : 0.0f);
}

}  // namespace korvane::patterns
