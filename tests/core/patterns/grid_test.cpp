// The grid family: spacing and line-width rules, lattice dots, the plain grids hidden inside the warped,
// fisheye and perspective grids, grey levels, and the same bytes at any number of workers.
#include "patterns/grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/masks.hpp"

namespace korvane::patterns {

namespace {

using testing::at;

GenParams make(float d, float i, float s) {
    return testing::gen_params(d, i, s, "seed");
}

// The mask of a plain grid: on where the row or the column lies within `line` of a multiple of `spacing`.
bool plain_grid_matches(const MaskBuf& m, uint32_t spacing, uint32_t line, uint8_t level) {
    for (uint32_t y = 0; y < m.height; ++y) {
        for (uint32_t x = 0; x < m.width; ++x) {
            const bool on = y % spacing < line || x % spacing < line;
            if (at(m, x, y) != (on ? level : 0)) return false;
        }
    }
    return true;
}

TEST(GridFamily, DisabledPatternDrawsNothing) {
    testing::expect_disabled_draws_nothing(grid_generators(), make(50, 50, 50));
}

TEST(GridFamily, ZeroSizeGivesEmptyMask) {
    testing::expect_zero_size_is_empty(grid_generators(), make(50, 50, 50), 9);
}

TEST(Grid, SpacingFollowsRoundedDensityWithTiesToEven) {
    struct Case {
        float density;
        uint32_t spacing;
    };
    const Case cases[] = {{0, 80}, {25, 55}, {50, 30}, {75, 5}, {100, 5}, {24.5f, 56}, {25.5f, 54}};
    for (const Case& c : cases) {
        // Intensity 0 and size 0 give lines one pixel wide: row 1 shows only the column lines.
        const MaskBuf m = grid(make(c.density, 0, 0), 200, 2);
        uint32_t next = 0;
        for (uint32_t x = 1; x < 200 && next == 0; ++x) {
            if (at(m, x, 1) != 0) next = x;
        }
        EXPECT_EQ(next, c.spacing) << "D=" << c.density;
        EXPECT_EQ(at(m, 0, 1), 255);
    }
}

TEST(Grid, LineWidthFromIntensityAndSize) {
    // D 25, I 100, S 50: spacing 55, width 5 + 4 + 1 = 10.
    const MaskBuf m = grid(make(25, 100, 50), 120, 120);
    for (uint32_t y : {0u, 9u, 55u, 64u, 110u}) EXPECT_EQ(at(m, 20, y), 255) << "row " << y;
    for (uint32_t y : {10u, 20u, 54u, 65u}) EXPECT_EQ(at(m, 20, y), 0) << "row " << y;
    for (uint32_t x : {0u, 9u, 55u, 64u}) EXPECT_EQ(at(m, x, 20), 255) << "column " << x;
    EXPECT_EQ(at(m, 10, 20), 0);
    EXPECT_EQ(at(m, 65, 20), 0);
}

TEST(Grid, LineWidthCappedAtNearHalfTheSpacing) {
    // Spacing 5: the width 10 is capped at 2.25, so offsets 0, 1 and 2 of every 5 are on.
    const MaskBuf m = grid(make(100, 100, 50), 40, 40);
    EXPECT_TRUE(plain_grid_matches(m, 5, 3, 255));
}

TEST(Grid, SameBytesAtOneAndManyWorkers) {
    const GenParams cases[] = {make(64, 68, 34), make(100, 100, 50), make(24.5f, 3, 99)};
    for (const GenParams& p : cases) {
        for (auto [w, h] : {std::pair{1200u, 800u}, std::pair{333u, 517u}, std::pair{7u, 1u}}) {
            const auto [one, many] =
                testing::at_one_and_many_threads(8, [&, w = w, h = h] { return grid(p, w, h); });
            EXPECT_EQ(one.data, many.data) << w << "x" << h;
        }
    }
}

TEST(Hexagon, CellSizeNeverBelowTen) {
    const MaskBuf d100 = hexagon(make(100, 80, 18), 90, 70);
    EXPECT_EQ(d100.data, hexagon(make(70, 80, 18), 90, 70).data);
    EXPECT_NE(d100.data, hexagon(make(69, 80, 18), 90, 70).data);
}

TEST(Hexagon, CirclesAreSampledThirtyDotsAtTwelveDegrees) {
    // D 0: cell 80, the lattice point (138.6, 60) is alone in the window; S 100: radius 38.7.
    const MaskBuf m = hexagon(make(0, 0, 100), 300, 200);
    int dots = 0;
    for (uint32_t y = 15; y < 106; ++y) {
        for (uint32_t x = 93; x < 185; ++x) dots += at(m, x, y) != 0;
    }
    EXPECT_EQ(dots, 30);
}

TEST(Hexagon, DotsOffTheTopOrLeftAreDroppedAndBetweenMinusOneAndZeroLandOnZero) {
    // I 70: 5° steps and two circles of radius 38.7 and 39.7.
    const MaskBuf m = hexagon(make(0, 70, 100), 300, 200);
    // 270° around (0, 120): x = cos(270°)·ρ is a tiny negative number that truncates to column 0.
    EXPECT_EQ(at(m, 0, 81), 255);
    EXPECT_EQ(at(m, 0, 80), 255);
    // 180° around (0, 0) falls at x = -38: dropped, not wrapped to the right edge.
    EXPECT_EQ(at(m, 262, 0), 0);
    EXPECT_EQ(at(m, 261, 0), 0);
}

TEST(WarpedGrid, NoIntensityIsThePlainGrid) {
    struct Case {
        float density;
        uint32_t spacing, line;
    };
    for (const Case& c : {Case{30, 30, 5}, Case{57, 6, 1}, Case{0, 60, 10}}) {
        EXPECT_TRUE(plain_grid_matches(warped_grid(make(c.density, 0, 40), 150, 90), c.spacing, c.line, 255))
            << "D=" << c.density;
    }
    EXPECT_FALSE(plain_grid_matches(warped_grid(make(30, 40, 40), 150, 90), 30, 5, 255));
}

TEST(FisheyeGrid, GreyBelowIntensity85AndLinesAtLeastTwoWide) {
    struct Case {
        float intensity;
        uint8_t level;
    };
    for (const Case& c : {Case{0, 153}, Case{50, 204}, Case{84.9f, 239}, Case{85, 255}, Case{100, 255}}) {
        // Size 0 is the plain grid; D 69: spacing 6 and the line width raised from 1 to 2.
        EXPECT_TRUE(plain_grid_matches(fisheye_grid(make(69, c.intensity, 0), 61, 43), 6, 2, c.level))
            << "I=" << c.intensity;
    }
    EXPECT_FALSE(plain_grid_matches(fisheye_grid(make(69, 100, 60), 61, 43), 6, 2, 255));
}

TEST(RotatingGrid, LevelCountSteps) {
    const auto m = [](float s) { return rotating_grid(make(20, 80, s), 64, 48).data; };
    EXPECT_EQ(m(0), m(14.9f));
    EXPECT_EQ(m(30), m(44.9f));
    EXPECT_NE(m(44.9f), m(45));
    EXPECT_EQ(m(120), m(200));
    EXPECT_NE(m(105), m(120));
}

TEST(RotatingGrid, GreyBelowIntensity80) {
    struct Case {
        float intensity;
        uint8_t level;
    };
    for (const Case& c : {Case{0, 153}, Case{50, 216}, Case{79.9f, 254}, Case{80, 255}}) {
        const MaskBuf m = rotating_grid(make(40, c.intensity, 60), 64, 48);
        EXPECT_EQ(*std::max_element(m.data.begin(), m.data.end()), c.level) << "I=" << c.intensity;
        for (uint8_t v : m.data) ASSERT_TRUE(v == 0 || v == c.level);
    }
}

TEST(PerspectiveGrid, NoDepthIsThePlainGrid) {
    // D 40.7: F 40, spacing 20; I 92: line width 4.
    EXPECT_TRUE(plain_grid_matches(perspective_grid(make(40.7f, 92, 0), 90, 70), 20, 4, 255));
}

TEST(PerspectiveGrid, DepthCapsAtSize62AndAHalf) {
    const auto m = [](float s) { return perspective_grid(make(40, 92, s), 90, 70).data; };
    EXPECT_EQ(m(62.5f), m(100));
    EXPECT_NE(m(62), m(62.5f));
}

TEST(PerspectiveGrid, OneRowCanvasUsesDenominatorOne) {
    // The only row is at depth 1, so it lies on a horizontal line and is fully on.
    const MaskBuf m = perspective_grid(make(40, 92, 100), 50, 1);
    EXPECT_EQ(std::count(m.data.begin(), m.data.end(), 255), 50);
}

}  // namespace
}  // namespace korvane::patterns
