// The extra generators: registration, input clamping and the rounding and geometry rules that shape them.
#include "patterns/extra.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "patterns/commercial.hpp"
#include "support/masks.hpp"

namespace korvane::patterns {

namespace {

using testing::at;

GenParams dis(float d, float i, float s) {
    return testing::gen_params(d, i, s);
}

bool row_empty(const MaskBuf& m, uint32_t y) {
    for (uint32_t x = 0; x < m.width; ++x) {
        if (at(m, x, y) != 0) return false;
    }
    return true;
}

// On-runs met walking once around a circle of radius r about the mask centre; gaps narrower than 12
// pixels (where the walk grazes the ragged edge of an oblique band) do not split a run.
int runs_on_circle(const MaskBuf& m, double r) {
    const double cx = 0.5 * m.width, cy = 0.5 * m.height;
    constexpr int kSteps = 20000;
    std::vector<uint8_t> ring;
    for (int k = 0; k < kSteps; ++k) {
        const double a = 6.283185307179586 * k / kSteps;
        const auto x = static_cast<uint32_t>(std::lround(cx + r * std::cos(a)));
        const auto y = static_cast<uint32_t>(std::lround(cy + r * std::sin(a)));
        ring.push_back(at(m, x, y));
    }
    const size_t min_gap = static_cast<size_t>(12.0 * kSteps / (6.283185307179586 * r));
    size_t start = 0;
    while (start < ring.size() && ring[start] == 0) ++start;
    if (start == ring.size()) return 0;
    int runs = 0;
    size_t gap = 0;
    for (size_t k = 1; k <= ring.size(); ++k) {
        if (ring[(start + k) % ring.size()] == 0) {
            ++gap;
            continue;
        }
        if (gap >= min_gap) ++runs;
        gap = 0;
    }
    return std::max(runs, 1);
}

TEST(ExtraGenerators, EveryKeyOfTheFamilyDispatchesToItsGenerator) {
    int found = 0;
    for (const auto& e : catalogue()) {
        if (e.family != Family::Extra && e.family != Family::Commercial) continue;
        ASSERT_NE(find_generator(e.key), nullptr) << e.generator;
        const auto mask = generate_by_key(e.key, dis(50, 50, 50), 7, 5);
        ASSERT_TRUE(mask.has_value()) << e.generator;
        EXPECT_EQ(mask->data.size(), 35u) << e.generator;
        ++found;
    }
    EXPECT_EQ(found, 26);
}

// Inputs are clamped to [0, 100] before anything else, in both families.
TEST(ExtraGenerators, OutOfRangeInputsAreClampedFirst) {
    struct Case {
        const char* what;
        GenParams given, same_as;
    };
    const Case cases[] = {
        {"density 150 reads as 100", dis(150, 40, 60), dis(100, 40, 60)},
        {"intensity -5 reads as 0", dis(30, -5, 60), dis(30, 0, 60)},
        {"size 1e9 reads as 100", dis(30, 40, 1e9f), dis(30, 40, 100)},
        {"NaN reads as 0", dis(std::numeric_limits<float>::quiet_NaN(), 40, 60), dis(0, 40, 60)},
    };
    for (auto family : {extra_generators(), commercial_generators()}) {
        for (const auto& g : family) {
            for (const auto& c : cases) {
                EXPECT_EQ(g.fn(c.given, 40, 30).data, g.fn(c.same_as, 40, 30).data)
                    << g.name << ": " << c.what;
            }
        }
    }
}

TEST(ExtraGenerators, MasksHoldOnlyZeroAnd255) {
    for (const auto& g : extra_generators()) {
        const MaskBuf m = g.fn(dis(63, 71, 29), 50, 40);
        int on = 0;
        for (uint8_t b : m.data) {
            ASSERT_TRUE(b == 0 || b == 255) << g.name;
            on += b != 0;
        }
        EXPECT_GT(on, 0) << g.name << " draws nothing";
    }
}

TEST(ExtraGenerators, ZeroSizeGivesAnEmptyMask) {
    testing::expect_zero_size_is_empty(extra_generators(), dis(50, 50, 50), 10);
}

// With D = 100 the ring rows are 10 apart; row 5 lies exactly half-way and rounds up to ring row 1, which is
// shifted by the radius 8. It therefore repeats row 15 (ring row 2, unshifted) moved 8 pixels to the right.
TEST(ExtraGenerators, ChainLinkRoundsHalfRowsAwayFromZero) {
    const MaskBuf m = chain_link(dis(100, 0, 50), 120, 20);
    bool differs = false;
    for (uint32_t x = 0; x + 8 < m.width; ++x) {
        ASSERT_EQ(at(m, x + 8, 5), at(m, x, 15)) << "column " << x;
        differs |= at(m, x, 5) != at(m, x, 15);
    }
    EXPECT_TRUE(differs);
}

// D = 100: pitch 14, radius 7, row pitch 10.08. Rows 6 and 7 round to scale row 1 and lie more than 0.35·r
// above it, so they stay empty even at full intensity and size; rows 5 and 8 are drawn.
TEST(ExtraGenerators, FishScaleRowsAboveTheLowerBoundAreEmpty) {
    const MaskBuf m = fish_scale(dis(100, 100, 100), 60, 12);
    EXPECT_TRUE(row_empty(m, 6));
    EXPECT_TRUE(row_empty(m, 7));
    EXPECT_FALSE(row_empty(m, 5));
    EXPECT_FALSE(row_empty(m, 8));
}

// Without swirl (S = 0) the rings are circles about (0.5·W, 0.62·H): symmetric about row 62 of 100.
TEST(ExtraGenerators, FingerprintWhorlCentreSitsAt62PercentOfTheHeight) {
    const MaskBuf m = fingerprint(dis(40, 50, 0), 80, 100);
    for (uint32_t t = 1; t <= 37; ++t) {
        for (uint32_t x = 1; x < 80; ++x) {
            ASSERT_EQ(at(m, x, 62 - t), at(m, x, 62 + t)) << "t " << t << " column " << x;
            ASSERT_EQ(at(m, x, 62 + t), at(m, 80 - x, 62 + t)) << "t " << t << " column " << x;
        }
    }
}

TEST(ExtraGenerators, RayAndArmCountsFollowDensity) {
    struct Case {
        const char* what;
        MaskBuf (*fn)(const GenParams&, uint32_t, uint32_t);
        float density, intensity, size;
        double radius;
        int count;
    };
    // Radii are picked clear of the rings; the spiral is counted where its arms cross one circle.
    const Case cases[] = {
        {"spiral, D = 0: 3 arms", spiral_guilloche, 0, 100, 50, 200, 3},
        {"spiral, D = 50: RA(8.5) = 9 arms", spiral_guilloche, 50, 100, 50, 200, 9},
        {"spiral, D = 100: 14 arms", spiral_guilloche, 100, 100, 50, 200, 14},
        {"mackay, D = 50: 72 rays", mackay, 50, 100, 0, 300, 72},
        {"starburst, D = 50: RA(36) = 36 rays", starburst, 50, 100, 0, 300, 36},
    };
    for (const auto& c : cases) {
        const MaskBuf m = c.fn(dis(c.density, c.intensity, c.size), 700, 700);
        EXPECT_EQ(runs_on_circle(m, c.radius), c.count) << c.what;
    }
}

// Near the centre mackay draws rays only. D = 10 gives 34 rays, none through the diagonal pixel (1, 1) off
// the centre; at ρ = √2 a ring would cover it (ρ ÷ q < l), but within 4 pixels rings are not drawn.
// starburst's core of radius q ÷ 2 behaves alike.
TEST(ExtraGenerators, CoresShowRaysOnly) {
    const MaskBuf m = mackay(dis(10, 100, 100), 40, 40);
    EXPECT_EQ(at(m, 21, 21), 0);
    EXPECT_EQ(at(m, 20, 20), 255);  // the centre lies on the ray at angle 0

    // starburst, D = 10: 14 rays, q = 58.5, core 29.25. A pixel at distance 2 on the diagonal would be a
    // ring pixel (t = 2 ÷ 58.5 < l) outside the core.
    const MaskBuf s = starburst(dis(10, 100, 100), 80, 80);
    EXPECT_EQ(at(s, 41, 41), 0);
    EXPECT_EQ(at(s, 42, 42), 0);
}

// The extra generators read only D, I and S: the seed, offsets, scale and other fields change nothing.
TEST(ExtraGenerators, OnlyDensityIntensityAndSizeMatter) {
    GenParams other = dis(45, 55, 65);
    other.seed = 987654;
    other.seed_key = "another seed";
    other.offset_x = 13;
    other.offset_y = -7;
    other.scale = 0.25f;
    other.randomness = 80;
    other.pattern_luma = 12;
    for (const auto& g : extra_generators()) {
        EXPECT_EQ(g.fn(other, 33, 21).data, g.fn(dis(45, 55, 65), 33, 21).data) << g.name;
    }
}

}  // namespace
}  // namespace korvane::patterns
