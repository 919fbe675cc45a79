// The moiré family: the level at the origin of each wave sum, the gamma exponents of the intensity, the
// centre rules of the two ring patterns, and the same bytes at any number of workers.
#include "patterns/moire.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/masks.hpp"

namespace korvane::patterns {

namespace {

using testing::at;

GenParams make(float d, float i, float s) {
    return testing::gen_params(d, i, s, "seed");
}

TEST(MoireFamily, DisabledPatternDrawsNothing) {
    testing::expect_disabled_draws_nothing(moire_generators(), make(5, 50, 50));
}

TEST(MoireFamily, ZeroSizeGivesEmptyMask) {
    testing::expect_zero_size_is_empty(moire_generators(), make(5, 50, 50), 9);
}

TEST(MoireFamily, WaveSumIsZeroAtTheOrigin) {
    // Intensities that skip the gamma step: the origin shows the bare base level of T = 0.
    struct Case {
        MaskBuf (*fn)(const GenParams&, uint32_t, uint32_t);
        const char* name;
        float intensity;
    };
    const Case cases[] = {{moire_cross, "moire_cross", 50},
                          {moire_square, "moire_square", 100},
                          {moire_hexagon, "moire_hexagon", 100},
                          {moire_diagonal, "moire_diagonal", 100},
                          {moire_stripe, "moire_stripe", 100}};
    for (const Case& c : cases) {
        for (float d : {0.0f, 5.0f, 63.0f}) {
            EXPECT_EQ(at(c.fn(make(d, c.intensity, 50), 16, 12), 0, 0), 127) << c.name << " D=" << d;
        }
    }
}

TEST(MoireCross, IntensitySetsTheGamma) {
    struct Case {
        float intensity;
        uint8_t origin;
    };
    // 100: exponent 0.5 lifts 127 to 179; 0: amplitude raised to 0.1, exponent 10, 127 falls to 0.
    for (const Case& c : {Case{50, 127}, Case{100, 179}, Case{0, 0}}) {
        EXPECT_EQ(at(moire_cross(make(5, c.intensity, 50), 8, 8), 0, 0), c.origin) << "I=" << c.intensity;
    }
}

TEST(MoireCircle, CentrePixelUsesTheRadiusFloor) {
    // On an even canvas the centre pixel sits at radius 0 and is measured at 0.1: its base level is 147
    // (radius 0 would give 127), then the exponent 2 at I 0 and 1.5 at I 50.
    struct Case {
        float intensity;
        uint8_t centre;
    };
    for (const Case& c : {Case{100, 147}, Case{0, 84}, Case{50, 111}}) {
        EXPECT_EQ(at(moire_circle(make(5, c.intensity, 50), 40, 30), 20, 15), c.centre)
            << "I=" << c.intensity;
    }
}

TEST(MoireCircle, RingsAreCentredOnTheExactHalf) {
    // Odd width: the centre lies between columns 20 and 21, so column 20 - d mirrors column 21 + d.
    const MaskBuf m = moire_circle(make(5, 70, 50), 41, 31);
    for (uint32_t d = 0; d < 20; ++d) EXPECT_EQ(at(m, 20 - d, 15), at(m, 21 + d, 15)) << d;
    const MaskBuf even = moire_circle(make(5, 70, 50), 40, 30);
    for (uint32_t d = 1; d < 15; ++d) EXPECT_EQ(at(even, 20 - d, 15), at(even, 20 + d, 15)) << d;
}

TEST(MoireSquare, SameBytesAtOneAndManyWorkers) {
    const GenParams cases[] = {make(5, 50, 50), make(100, 100, 0), make(33.3f, 7, 91)};
    for (const GenParams& p : cases) {
        for (auto [w, h] : {std::pair{1200u, 800u}, std::pair{333u, 517u}, std::pair{7u, 1u}}) {
            const auto [one, many] =
                testing::at_one_and_many_threads(8, [&, w = w, h = h] { return moire_square(p, w, h); });
            EXPECT_EQ(one.data, many.data) << w << "x" << h;
        }
    }
}

TEST(MoireHexagon, NoIntensityClearsTheWholeMask) {
    for (float d : {0.0f, 5.0f, 100.0f}) {
        const MaskBuf m = moire_hexagon(make(d, 0, 50), 64, 48);
        EXPECT_EQ(std::count(m.data.begin(), m.data.end(), 0), 64 * 48) << "D=" << d;
    }
}

TEST(MoireStripe, WeightNeverBelowOneFifth) {
    const MaskBuf low = moire_stripe(make(35, 10, 30), 64, 48);
    EXPECT_EQ(low.data, moire_stripe(make(35, 20, 30), 64, 48).data);
    EXPECT_EQ(at(low, 0, 0), 25);  // 127 × 0.2
}

TEST(InterferenceRing, OddWidthCentresOnTheIntegerHalf) {
    const MaskBuf m = interference_ring(make(50, 70, 40), 1201, 9);
    EXPECT_EQ(at(m, 600, 4), 127);
    for (uint32_t d = 1; d <= 600; ++d) ASSERT_EQ(at(m, 600 - d, 4), at(m, 600 + d, 4)) << d;
}

TEST(InterferenceRing, InputsActAsTheirClampedValues) {
    EXPECT_EQ(interference_ring(make(-5, 150, 200), 64, 48).data,
              interference_ring(make(0, 100, 100), 64, 48).data);
    // D 100 and D 90 with S 0 both fall to the floor wavelength 4.
    EXPECT_EQ(interference_ring(make(100, 70, 0), 64, 48).data,
              interference_ring(make(90, 70, 0), 64, 48).data);
    EXPECT_NE(interference_ring(make(50, 70, 0), 64, 48).data,
              interference_ring(make(90, 70, 0), 64, 48).data);
}

}  // namespace
}  // namespace korvane::patterns
