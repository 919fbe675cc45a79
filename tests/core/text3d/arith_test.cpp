// Fixed-order products and the pairwise sum against exact references (each fused step rounded once) and
// numpy's float32 reduction.
#include "text3d/arith.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "support/support.hpp"

using namespace korvane::text3d;

namespace {

template <size_t N>
std::array<double, N> vec(const nlohmann::json& j) {
    std::array<double, N> v{};
    for (size_t i = 0; i < N; ++i) v[i] = j[i].get<double>();
    return v;
}

template <size_t N>
std::array<std::array<double, N>, N> mat(const nlohmann::json& j) {
    std::array<std::array<double, N>, N> m{};
    for (size_t i = 0; i < N; ++i) m[i] = vec<N>(j[i]);
    return m;
}

// Stricter than ==: 0.0 and −0.0 count as different, and a NaN equals itself when its bits match.
bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

TEST(Text3dArith, DotProductsRoundEachFusedStepOnce) {
    const auto fx = korvane::testing::load_fixture("text3d");
    for (const auto& c : fx["dot3"])
        EXPECT_TRUE(same_bits(dot3_fma_desc(vec<3>(c["a"]), vec<3>(c["b"])), c["r"].get<double>()))
            << c.dump();
    for (const auto& c : fx["dot4"])
        EXPECT_TRUE(same_bits(dot4_fma_desc(vec<4>(c["a"]), vec<4>(c["b"])), c["r"].get<double>()))
            << c.dump();
}

TEST(Text3dArith, MatrixProductsUseTheFixedDotProduct) {
    const auto fx = korvane::testing::load_fixture("text3d");
    for (const auto& c : fx["matmul33"]) {
        const Mat3 r = matmul33_fma_desc(mat<3>(c["a"]), mat<3>(c["b"]));
        EXPECT_EQ(r, mat<3>(c["c"]));
    }
    for (const auto& c : fx["matmul44"]) {
        const Mat4 r = matmul44_fma_desc(mat<4>(c["a"]), mat<4>(c["b"]));
        EXPECT_EQ(r, mat<4>(c["c"]));
    }
}

TEST(Text3dArith, DotOfOnesAndZIsOneFusedStep) {
    for (double z : {0.1, 1e-9, 3.3, 12345.678}) {
        // The two products of ones add up to exactly 2, so the only rounding left is in the step
        // that adds z × z last. Starting with z × z would round it first and could change the
        // final bits.
        EXPECT_TRUE(same_bits(dot3_fma_desc({1, 1, z}, {1, 1, z}), std::fma(z, z, 2.0))) << z;
    }
}

TEST(Text3dArith, PairwiseSumMatchesNumpyForEveryLengthTo300) {
    const auto fx = korvane::testing::load_fixture("text3d");
    for (const auto& c : fx["pairwise"]) {
        std::vector<float> v;
        // Inputs are stored as bit patterns, so no decimal conversion can alter them; the sum is a
        // float kept as a double, which narrows back exactly.
        for (const auto& b : c["bits"]) v.push_back(std::bit_cast<float>(b.get<uint32_t>()));
        const float want = static_cast<float>(c["sum"].get<double>());
        EXPECT_EQ(std::bit_cast<uint32_t>(pairwise_sum_f32(v.data(), v.size())),
                  std::bit_cast<uint32_t>(want))
            << "n = " << v.size();
    }
}

TEST(Text3dArith, PairwiseSumCases) {
    const float none = pairwise_sum_f32(nullptr, 0);
    // The empty sum is −0.0, which == cannot tell from 0.0, so the sign bit is tested too.
    EXPECT_TRUE(none == 0.0f && std::signbit(none));
    // The lengths lie on both sides of 8 and 128, where numpy's method changes. One +0.0 used as a
    // start value would turn the whole sum positive.
    for (size_t n : {1, 7, 8, 9, 128, 129, 300}) {
        const std::vector<float> zeros(n, -0.0f);
        const float s = pairwise_sum_f32(zeros.data(), n);
        EXPECT_TRUE(s == 0.0f && std::signbit(s)) << n;
    }
    const std::vector<float> ones(129, 1.0f);
    EXPECT_EQ(pairwise_sum_f32(ones.data(), ones.size()), 129.0f);
    // Floats near 1e8 are 8 apart, so a lone 1 is lost. With eight accumulators the last four
    // gather 2 each, and that 8 survives when added to 1e8.
    std::vector<float> big{100000000.0f};
    big.resize(16, 1.0f);
    // The ones meet in the accumulators first; left to right each would vanish.
    EXPECT_EQ(pairwise_sum_f32(big.data(), big.size()), 100000008.0f);
}

}  // namespace
