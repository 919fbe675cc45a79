// Geometric generators: line widths, bands, the quasicrystal's coarse grid, the brick wall and diamonds.
#include "patterns/geometric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "patterns/patterns.hpp"
#include "support/masks.hpp"

namespace {

using korvane::patterns::GenParams;
using korvane::patterns::MaskBuf;
using korvane::testing::as_hex_rows;
using korvane::testing::levels;
using korvane::testing::render;

GenParams params_of(float density, float intensity, float size) {
    return korvane::testing::gen_params(density, intensity, size);
}

bool rows_equal(const MaskBuf& m, uint32_t a, uint32_t b) {
    return std::equal(m.row(a), m.row(a) + m.width, m.row(b));
}

bool cols_equal(const MaskBuf& m, uint32_t a, uint32_t b) {
    for (uint32_t y = 0; y < m.height; ++y) {
        if (m.row(y)[a] != m.row(y)[b]) return false;
    }
    return true;
}

constexpr const char* kKeys[] = {"交叉线", "鱼骨纹", "准晶纹", "砖块纹", "人字纹", "菱形纹"};

}  // namespace

TEST(GeometricGenerators, EveryKeyRendersAMaskOfItsSize) {
    EXPECT_EQ(korvane::patterns::geometric_generators().size(), std::size(kKeys));
    for (const char* key : kKeys) {
        for (auto [w, h] : {std::pair{1u, 1u}, std::pair{37u, 23u}, std::pair{3u, 70u}}) {
            const MaskBuf m = render(key, params_of(40, 75, 30), w, h);
            EXPECT_EQ(m.data.size(), size_t{w} * h) << key;
        }
    }
}

TEST(GeometricGenerators, OutOfRangeValuesNeitherCrashNorHang) {
    const float values[] = {-1000.0f, 0.0f, 250.0f, 1000.0f, std::nanf("")};
    korvane::testing::expect_keys_render_for_values(
        kKeys, values, [](float v) { return params_of(v, v, v); }, 29, 19);
}

TEST(GeometricGenerators, LineOrnamentsWriteOneGreyLevel) {
    const std::pair<float, uint8_t> cases[] = {{50.0f, 127}, {100.0f, 255}};
    for (const char* key : {"交叉线", "鱼骨纹", "人字纹", "菱形纹"}) {
        for (auto [intensity, level] : cases) {
            EXPECT_EQ(levels(render(key, params_of(50, intensity, 40), 64, 48)),
                      (std::set<uint8_t>{0, level}))
                << key << " at " << intensity;
        }
        EXPECT_EQ(levels(render(key, params_of(50, 0, 40), 64, 48)), std::set<uint8_t>{0}) << key;
    }
}

// Density 0 (spacing 50): along row 0 the diagonal coordinate is x / √2, so pixel 2 (1.41) is on only
// with a line width of 2.
TEST(Crosshatch, LineWidthStepsAtSizeTwentyFive) {
    const MaskBuf thin = render("交叉线", params_of(0, 100, 24.99f), 10, 10);
    const MaskBuf wide = render("交叉线", params_of(0, 100, 25.0f), 10, 10);
    EXPECT_EQ(thin.row(0)[0], 255);
    EXPECT_EQ(thin.row(0)[1], 255);
    EXPECT_EQ(thin.row(0)[2], 0);
    EXPECT_EQ(wide.row(0)[2], 255);
    EXPECT_EQ(wide.row(0)[3], 0);
}

// Density 100 gives bands 4 rows tall; the first band hatches along u (the pattern moves left one pixel
// per row), the second along v (it moves right).
TEST(Herringbone, BandsAlternateDirection) {
    const MaskBuf m = render("鱼骨纹", params_of(100, 100, 30), 40, 8);
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x + 1 < 40; ++x) EXPECT_EQ(m.row(y + 1)[x], m.row(y)[x + 1]) << x << "," << y;
    }
    for (uint32_t y = 4; y < 7; ++y) {
        for (uint32_t x = 1; x < 40; ++x) EXPECT_EQ(m.row(y + 1)[x], m.row(y)[x - 1]) << x << "," << y;
    }
    EXPECT_FALSE(rows_equal(m, 3, 4) && rows_equal(m, 0, 7));
}

// Density 0, size 0: stripe 2.6 wide with period 52. On u pixel (0, 1) is on (0.71), on v it is off
// (−0.71 wraps to 51.3); the only column of a 1-pixel mask belongs to the right half.
TEST(Chevron, SingleColumnUsesTheRightHalf) {
    EXPECT_EQ(render("人字纹", params_of(0, 100, 0), 1, 4).row(1)[0], 0);
    EXPECT_EQ(render("人字纹", params_of(0, 100, 0), 4, 4).row(1)[0], 255);
}

TEST(Quasicrystal, LargeMasksUseCoarserCells) {
    const std::tuple<uint32_t, uint32_t, uint32_t> cases[] = {
        {1000, 1000, 1}, {1200, 1001, 2}, {2000, 1501, 3}};
    for (auto [w, h, f] : cases) {
        const MaskBuf m = render("准晶纹", params_of(60, 50, 30), w, h);
        ASSERT_EQ(m.data.size(), size_t{w} * h);
        EXPECT_EQ(levels(m), (std::set<uint8_t>{0, 255}));
        bool blocks = true;
        for (uint32_t y = 0; y + f <= h && blocks; y += f) {
            for (uint32_t k = 1; k < f; ++k) blocks = blocks && rows_equal(m, y, y + k);
        }
        for (uint32_t x = 0; x + f <= w && blocks; x += f) {
            for (uint32_t k = 1; k < f; ++k) blocks = blocks && cols_equal(m, x, x + k);
        }
        EXPECT_TRUE(blocks) << w << "x" << h;
        if (f == 1) {
            bool any_pair_differs = false;
            for (uint32_t y = 0; y + 1 < h && !any_pair_differs; y += 2)
                any_pair_differs = !rows_equal(m, y, y + 1);
            EXPECT_TRUE(any_pair_differs);
        }
        // The last partial cell repeats its row and column too.
        EXPECT_TRUE(rows_equal(m, h - 1, (h - 1) / f * f));
    }
}

TEST(Quasicrystal, HigherIntensityLowersTheThreshold) {
    const MaskBuf low = render("准晶纹", params_of(30, 0, 20), 120, 90);
    const MaskBuf mid = render("准晶纹", params_of(30, 50, 20), 120, 90);
    const MaskBuf high = render("准晶纹", params_of(30, 100, 20), 120, 90);
    for (size_t i = 0; i < mid.data.size(); ++i) {
        EXPECT_LE(low.data[i], mid.data[i]);
        EXPECT_LE(mid.data[i], high.data[i]);
    }
    EXPECT_LT(std::count(low.data.begin(), low.data.end(), 255),
              std::count(mid.data.begin(), mid.data.end(), 255));
    EXPECT_LT(std::count(mid.data.begin(), mid.data.end(), 255),
              std::count(high.data.begin(), high.data.end(), 255));
}

TEST(Brick, WritesTheLumasScaledByIntensity) {
    GenParams p = params_of(0, 100, 0);
    p.pattern_luma = 0;
    p.bg_luma = 247;
    EXPECT_EQ(levels(render("砖块纹", p, 50, 30)), (std::set<uint8_t>{0, 247}));
    p.intensity = 50;
    EXPECT_EQ(levels(render("砖块纹", p, 50, 30)), (std::set<uint8_t>{0, 123}));
    p.pattern_luma = 90;
    p.bg_luma = 90;
    p.intensity = 100;
    EXPECT_EQ(levels(render("砖块纹", p, 50, 30)), std::set<uint8_t>{90});
    GenParams absent = params_of(0, 100, 0);  // absent lumas: face 0, mortar 247
    EXPECT_EQ(levels(render("砖块纹", absent, 50, 30)), (std::set<uint8_t>{0, 247}));
}

TEST(Brick, DisabledPatternIsEmpty) {
    GenParams p = params_of(0, 100, 0);
    p.pattern_enabled = false;
    EXPECT_EQ(korvane::patterns::brick(p, 20, 10).data, std::vector<uint8_t>(200, 0));
}

// Density 0 and size 0: bricks 10 × 5, every other row shifted half a brick left.
TEST(Brick, RunningBondWithTwoPixelMortar) {
    const MaskBuf m = render("砖块纹", params_of(0, 100, 0), 40, 6);
    EXPECT_EQ(levels(m), (std::set<uint8_t>{0, 247}));
    EXPECT_TRUE(std::all_of(m.row(0), m.row(0) + 40, [](uint8_t b) { return b == 247; }));
    for (uint32_t x = 0; x < 40; ++x) EXPECT_EQ(m.row(2)[x], x % 10 == 0 || x % 10 == 9 ? 247 : 0) << x;
    // The last brick row is clipped to one pixel: too short for an outline.
    EXPECT_TRUE(std::all_of(m.row(5), m.row(5) + 40, [](uint8_t b) { return b == 0; }));
    const MaskBuf two_rows = render("砖块纹", params_of(0, 100, 0), 40, 10);
    for (uint32_t x = 0; x < 40; ++x) {
        EXPECT_EQ(two_rows.row(7)[x], x % 10 == 4 || x % 10 == 5 || x == 0 || x == 39 ? 247 : 0) << x;
    }
}

TEST(Diamond, IsolatedDiamondAtLowDensity) {
    // size 0: radius 3; density 0: pitch 12. The second row (cy = 12) is shifted by 3, so one diamond sits
    // at (15, 12) with no neighbour within reach.
    const MaskBuf m = render("菱形纹", params_of(0, 100, 0), 40, 30);
    for (int y = 8; y <= 16; ++y) {
        for (int x = 11; x <= 19; ++x) {
            EXPECT_EQ(m.row(y)[x], std::abs(x - 15) + std::abs(y - 12) <= 3 ? 255 : 0) << x << "," << y;
        }
    }
}

TEST(Diamond, NeighboursOverlapAtFullDensity) {
    // Pitch 5 with radius 3: the middle rows of neighbouring diamonds share two columns, so row 0 is solid.
    const MaskBuf m = render("菱形纹", params_of(100, 100, 0), 30, 10);
    EXPECT_TRUE(std::all_of(m.row(0), m.row(0) + 30, [](uint8_t b) { return b == 255; }));
    EXPECT_EQ(m.row(2)[2], 0);
}

TEST(GeometricGenerators, MatchTheReferenceTranscriptions) {
    const auto cases = korvane::testing::load_fixture("geometric");
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        GenParams p = params_of(static_cast<float>(c["density"].get<double>()),
                                static_cast<float>(c["intensity"].get<double>()),
                                static_cast<float>(c["size"].get<double>()));
        if (!c["pattern_luma"].is_null()) p.pattern_luma = c["pattern_luma"].get<uint8_t>();
        if (!c["bg_luma"].is_null()) p.bg_luma = c["bg_luma"].get<uint8_t>();
        const auto key = c["key"].get<std::string>();
        const auto w = c["width"].get<uint32_t>();
        const auto h = c["height"].get<uint32_t>();
        SCOPED_TRACE(key + " " + std::to_string(w) + "x" + std::to_string(h));
        EXPECT_EQ(as_hex_rows(render(key, p, w, h)), c["rows"].get<std::vector<std::string>>());
    }
}
