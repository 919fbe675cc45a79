// The wave family: frequency and period floors, grey levels of the on pixels, the spiral's centre, and the
// reduced grid on which large five-wave masks are evaluated.
#include "patterns/wave.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <set>

#include "support/masks.hpp"

namespace korvane::patterns {

namespace {

using testing::at;

GenParams make(float d, float i, float s) {
    return testing::gen_params(d, i, s, "seed");
}

using testing::levels;

std::vector<uint8_t> row_of(const MaskBuf& m, uint32_t y) {
    return {m.row(y), m.row(y) + m.width};
}

std::vector<bool> on_off(const MaskBuf& m) {
    std::vector<bool> out;
    for (uint8_t v : m.data) out.push_back(v != 0);
    return out;
}

struct LevelCase {
    float intensity;
    uint8_t level;
};

// A 64 × 48 mask of fn at each case's intensity holds 0 and the case's level, nothing else.
void expect_on_levels(GeneratorFn fn, float density, float size, std::initializer_list<LevelCase> cases) {
    for (const LevelCase& c : cases) {
        EXPECT_EQ(levels(fn(make(density, c.intensity, size), 64, 48)), (std::set<uint8_t>{0, c.level}))
            << "I=" << c.intensity;
    }
}

TEST(WaveFamily, ZeroSizeGivesEmptyMask) {
    testing::expect_zero_size_is_empty(wave_generators(), make(50, 50, 50), 9);
}

TEST(ShearWave, FrequencyTopsOutAtDensity92) {
    EXPECT_EQ(shear_wave(make(92, 65, 40), 80, 60).data, shear_wave(make(100, 65, 40), 80, 60).data);
    EXPECT_NE(shear_wave(make(91, 65, 40), 80, 60).data, shear_wave(make(92, 65, 40), 80, 60).data);
}

TEST(ShearWave, ThinnestLinesAreAtMostOnePixelAndMayVanish) {
    // Period 8 and duty 0.03: a line covers less than a quarter of a pixel.
    const MaskBuf m = shear_wave(make(100, 0, 50), 80, 60);
    bool some_row_short = false;
    for (uint32_t y = 0; y < m.height; ++y) {
        int count = 0;
        for (uint32_t x = 0; x < m.width; ++x) {
            count += at(m, x, y) != 0;
            if (x > 0) {
                ASSERT_FALSE(at(m, x, y) != 0 && at(m, x - 1, y) != 0) << x << "," << y;
            }
        }
        if (count < 10) some_row_short = true;
    }
    EXPECT_TRUE(some_row_short);
}

TEST(DoubleSpiral, OnLevelFollowsIntensity) {
    expect_on_levels(double_spiral, 72, 50, {{0, 150}, {50, 202}, {100, 255}, {140, 255}});
}

TEST(DoubleSpiral, ExactCentreIsOnAnArm) {
    // On an even canvas the centre pixel has r = 0.001 and angle 0: both arm families pass through it.
    for (float s : {10.0f, 30.0f, 50.0f, 100.0f}) {
        EXPECT_NE(at(double_spiral(make(72, 90, s), 40, 30), 20, 15), 0) << "S=" << s;
    }
}

TEST(ShiftedBars, OnLevelFollowsIntensity) {
    for (auto fn : {sawtooth_wave, triangle_wave})
        expect_on_levels(fn, 45, 25, {{100, 255}, {99, 252}, {50, 127}});
}

TEST(ShiftedBars, HalfPeriodNeverBelowTwoPointTwo) {
    for (auto fn : {sawtooth_wave, triangle_wave}) {
        EXPECT_EQ(on_off(fn(make(45, 10, 25), 64, 48)), on_off(fn(make(45, 31.4f, 25), 64, 48)));
        EXPECT_NE(on_off(fn(make(45, 40, 25), 64, 48)), on_off(fn(make(45, 10, 25), 64, 48)));
    }
}

TEST(ShiftedBars, RowPeriodFromDensity) {
    struct Case {
        float density;
        uint32_t period;
    };
    for (auto fn : {sawtooth_wave, triangle_wave}) {
        for (const Case& c : {Case{1, 500}, Case{0, 50}, Case{25, 20}, Case{100, 5}}) {
            const MaskBuf m = fn(make(c.density, 80, 100), 40, c.period + 1);
            EXPECT_EQ(row_of(m, c.period), row_of(m, 0)) << "D=" << c.density;
            EXPECT_NE(row_of(m, c.period / 2), row_of(m, 0)) << "D=" << c.density;
        }
    }
}

TEST(ShiftedBars, DensityBeyond500KeepsOneRowPeriod) {
    // The period would come out 0 rows; every row then repeats the unshifted first row.
    for (auto fn : {sawtooth_wave, triangle_wave}) {
        const MaskBuf m = fn(make(600, 80, 100), 30, 7);
        ASSERT_EQ(m.data.size(), 30u * 7u);
        for (uint32_t y = 1; y < 7; ++y) EXPECT_EQ(row_of(m, y), row_of(m, 0));
        EXPECT_EQ(row_of(m, 0), row_of(fn(make(600, 80, 0), 30, 1), 0));
    }
}

TEST(HalftoneAngle, OnLevelFollowsIntensity) {
    expect_on_levels(halftone_angle, 62, 42, {{0, 153}, {50, 216}, {79, 253}, {80, 255}});
}

TEST(HalftoneAngle, SmallestDotHasRadiusOnePointFive) {
    // D 100: period 6. Size 0 gives the radius 0.6 and size 90 gives 1.464, both raised to 1.5; only a
    // size above 93.75 grows the dot past the floor.
    const MaskBuf m = halftone_angle(make(100, 100, 0), 120, 120);
    EXPECT_EQ(m.data, halftone_angle(make(100, 100, 90), 120, 120).data);
    const MaskBuf bigger = halftone_angle(make(100, 100, 100), 120, 120);
    EXPECT_GT(std::count(bigger.data.begin(), bigger.data.end(), 255),
              std::count(m.data.begin(), m.data.end(), 255));
}

// The mask a reduced grid of step m gives: each reduced cell covers an m × m block.
bool is_upscaled(const MaskBuf& big, const MaskBuf& small, uint32_t m) {
    for (uint32_t y = 0; y < big.height; ++y) {
        for (uint32_t x = 0; x < big.width; ++x) {
            if (at(big, x, y) != at(small, x / m, y / m)) return false;
        }
    }
    return true;
}

TEST(PentadInterference, LargeCanvasesUseAReducedGrid) {
    const GenParams p = make(55, 65, 40);
    struct Case {
        uint32_t w, h, m;
    };
    // 960,000 pixels: full grid; 1,600,000 and exactly 3,000,000: half; 4,000,000: a third (667 × 667).
    for (const Case& c :
         {Case{1200, 800, 1}, Case{1600, 1000, 2}, Case{2000, 1500, 2}, Case{2000, 2000, 3}}) {
        const MaskBuf big = pentad_interference(p, c.w, c.h);
        const MaskBuf small = pentad_interference(p, (c.w + c.m - 1) / c.m, (c.h + c.m - 1) / c.m);
        EXPECT_TRUE(is_upscaled(big, small, c.m)) << c.w << "x" << c.h;
    }
}

TEST(PentadInterference, OnePixelCanvas) {
    const GenParams p = make(55, 20, 40);
    const MaskBuf one = pentad_interference(p, 1, 1);
    ASSERT_EQ(one.data.size(), 1u);
    EXPECT_EQ(one.data[0], pentad_interference(p, 2, 2).data[0]);
}

TEST(PentadInterference, ThresholdFollowsIntensity) {
    // The same wave sum is cut at 207, 127 and 47: more intensity, more coverage.
    const auto on = [](float i) {
        const MaskBuf m = pentad_interference(make(55, i, 40), 64, 48);
        return std::count(m.data.begin(), m.data.end(), 255);
    };
    EXPECT_LT(on(0), on(50));
    EXPECT_LT(on(50), on(100));
    EXPECT_EQ(on(100), on(250));  // clamped to 100
}

}  // namespace
}  // namespace korvane::patterns
