// Fixed-order arithmetic: small dot and matrix products whose every rounding is fixed (one plain product,
// then fused multiply-adds in index order) and a single-precision sum with one fixed pairwise scheme, so
// the 3D text renders the same bytes on every machine and at every optimisation level.
#pragma once

#include <array>
#include <cstddef>

namespace korvane::text3d {

using Vec3 = std::array<double, 3>;
using Vec4 = std::array<double, 4>;
using Mat3 = std::array<std::array<double, 3>, 3>;
using Mat4 = std::array<std::array<double, 4>, 4>;

// a0·b0 rounded, then a1·b1 (and a2·b2, a3·b3) added by fused multiply-add, one rounding each.
double dot3_fma_desc(const Vec3& a, const Vec3& b);
double dot4_fma_desc(const Vec4& a, const Vec4& b);

// C = A·B, each element the fixed-order dot product of a row of A with a column of B.
Mat3 matmul33_fma_desc(const Mat3& a, const Mat3& b);
Mat4 matmul44_fma_desc(const Mat4& a, const Mat4& b);

// Pairwise single-precision sum: blocks of eight accumulators up to 128 values, halves (at a multiple of
// eight) beyond; the sum of no values is negative zero.
float pairwise_sum_f32(const float* values, size_t n);

}  // namespace korvane::text3d
