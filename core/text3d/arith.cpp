// Fixed-order arithmetic of the 3D text engine: the products and the pairwise sum every stage shares.
#include "text3d/arith.hpp"

#include <cmath>

namespace korvane::text3d {

// Evaluates small dot products, matrix products and float sums in one written-out order, so the
// code itself fixes where rounding happens. Each matrix product gathers a column of b into a
// temporary vector and hands it, with a row of a, to the dot function of the same size. The sum
// recurses until a block holds at most 128 values.
double dot3_fma_desc(const Vec3& a, const Vec3& b) {
    double r = a[0] * b[0];
    r = std::fma(a[1], b[1], r);
    return std::fma(a[2], b[2], r);
}

double dot4_fma_desc(const Vec4& a, const Vec4& b) {
    double r = a[0] * b[0];
    r = std::fma(a[1], b[1], r);
    r = std::fma(a[2], b[2], r);
    return std::fma(a[3], b[3], r);
}

Mat3 matmul33_fma_desc(const Mat3& a, const Mat3& b) {
    Mat3 c{};
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) c[i][j] = dot3_fma_desc(a[i], {b[0][j], b[1][j], b[2][j]});
    }
    return c;
}

Mat4 matmul44_fma_desc(const Mat4& a, const Mat4& b) {
    Mat4 c{};
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) c[i][j] = dot4_fma_desc(a[i], {b[0][j], b[1][j], b[2][j], b[3][j]});
    }
    return c;
}

float pairwise_sum_f32(const float* values, size_t n) {
    // Negative zero is the neutral element of addition: adding it leaves even the sign of another
    // zero unchanged.
    if (n == 0) return -0.0f;
    if (n < 8) {
        float r = values[0];
        for (size_t i = 1; i < n; ++i) r += values[i];
        return r;
    }
    if (n <= 128) {
        float r[8];
        for (size_t k = 0; k < 8; ++k) r[k] = values[k];
        const size_t whole = n - n % 8;
        for (size_t i = 8; i < whole; i += 8) {
            for (size_t k = 0; k < 8; ++k) r[k] += values[i + k];
        }
        float sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (size_t i = whole; i < n; ++i) sum += values[i];
        return sum;
    }
    size_t m = n / 2;
    // Rounding the split down keeps the left part a multiple of eight: n = 200 gives m = 100, then
    // 96, leaving 104.
    m -= m % 8;
    return pairwise_sum_f32(values, m) + pairwise_sum_f32(values + m, n - m);
}

}  // namespace korvane::text3d
