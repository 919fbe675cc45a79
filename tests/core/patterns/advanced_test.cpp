// Advanced generators: the craquelure and maze streams (against numpy transcriptions), thread-count
// independence of the row-parallel ones, and the rules' edge cases.
#include "patterns/advanced.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <thread>

#include "patterns/patterns.hpp"
#include "support/masks.hpp"

namespace {

using korvane::patterns::GenParams;
using korvane::patterns::MaskBuf;
using korvane::testing::as_hex_rows;
using korvane::testing::as_rows;
using korvane::testing::count_on;
using korvane::testing::levels;
using korvane::testing::render;

// Renders masks by key and checks them in two ways: byte for byte against rows stored in fixtures,
// and by hand-worked geometry and grey levels for single generators. Most tests build their
// settings here with a fixed seed, so that only density, intensity and size vary, while the
// fixtures of the random streams bring their own seed. The masks are then reduced to a set of
// levels, a count of lit pixels or single probes. Sizes and settings are chosen so that cell
// pitches and radii come out as small known numbers.
GenParams params_of(float density, float intensity, float size) {
    return korvane::testing::gen_params(density, intensity, size, "advanced-test", 5);
}

// Takes seed and settings from the fixture, since a random stream only matches under the same
// seed. Intensity is optional there and otherwise keeps the GenParams default.
GenParams fixture_params(const nlohmann::json& c) {
    GenParams p;
    p.seed_key = c["seed_key"].get<std::string>();
    p.seed = c["seed"].get<uint32_t>();
    p.density = static_cast<float>(c["density"].get<double>());
    p.size = static_cast<float>(c["size"].get<double>());
    if (c.contains("intensity")) p.intensity = static_cast<float>(c["intensity"].get<double>());
    return p;
}

// Every case of the fixture renders, under `key`, the rows the reference stream gives.
void expect_rows_of_fixture(const std::string& fixture, std::string_view key) {
    const auto cases = korvane::testing::load_fixture(fixture);
    // An empty fixture would let the loop pass without comparing anything.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto w = c["width"].get<uint32_t>();
        const auto h = c["height"].get<uint32_t>();
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        EXPECT_EQ(as_rows(render(key, fixture_params(c), w, h)), c["rows"].get<std::vector<std::string>>());
    }
}

// Must list each advanced generator: the first test compares its length with the registry, so a
// newly registered one fails until its key is added here.
constexpr const char* kKeys[] = {"同心圆",     "龟裂纹", "棋盘格", "迷宫",      "旋涡扭曲",
                                 "咖啡墙错觉", "圆点阵", "流动波", "李萨如波纹"};

}  // namespace

TEST(AdvancedGenerators, EveryKeyRendersAMaskOfItsSize) {
    EXPECT_EQ(korvane::patterns::advanced_generators().size(), std::size(kKeys));
    for (const char* key : kKeys) {
        // One pixel, an odd-sized mask and one much taller than wide reach the cases where a cell
        // or ring is larger than the canvas.
        for (auto [w, h] : {std::pair{1u, 1u}, std::pair{37u, 23u}, std::pair{3u, 70u}}) {
            const GenParams p = params_of(40, 75, 30);
            const MaskBuf m = render(key, p, w, h);
            ASSERT_EQ(m.data.size(), size_t{w} * h) << key;
            // A second render from the same parameters must match, so no random state may carry
            // over between calls.
            EXPECT_EQ(m.data, render(key, p, w, h).data) << key << " is not repeatable";
        }
    }
}

TEST(AdvancedGenerators, OutOfRangeValuesNeitherCrashNorHang) {
    // Each value is put into all three settings at once. NaN matters because it compares false
    // with everything and so can slip past a clamp built from comparisons.
    const float values[] = {-1000.0f, 0.0f, 250.0f, 1000.0f, std::nanf("")};
    korvane::testing::expect_keys_render_for_values(
        kKeys, values, [](float v) { return params_of(v, v, v); }, 29, 19);
}

TEST(AdvancedGenerators, RowParallelOnesGiveTheSameBytesAtAnyThreadCount) {
    // hardware_concurrency() may return 0, and a machine may have a single core; at least 4
    // workers keep the comparison meaningful.
    const size_t many = std::max(4u, std::thread::hardware_concurrency());
    for (const char* key : {"同心圆", "棋盘格"}) {
        for (auto [d, i, s] : {std::tuple{0.0f, 0.0f, 0.0f}, std::tuple{55.0f, 70.0f, 35.0f},
                               std::tuple{100.0f, 100.0f, 100.0f}}) {
            const GenParams p = params_of(d, i, s);
            // 479 rows do not divide evenly among 4 workers (119 each leaves 3), so uneven shares
            // are covered too.
            const auto [one, all] =
                korvane::testing::at_one_and_many_threads(many, [&] { return render(key, p, 641, 479); });
            EXPECT_EQ(one.data, all.data) << key;
        }
    }
}

TEST(AdvancedGenerators, FieldsMatchTheReferenceTranscriptions) {
    const auto cases = korvane::testing::load_fixture("advanced");
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const GenParams p = params_of(static_cast<float>(c["density"].get<double>()),
                                      static_cast<float>(c["intensity"].get<double>()),
                                      static_cast<float>(c["size"].get<double>()));
        const auto key = c["key"].get<std::string>();
        const auto w = c["width"].get<uint32_t>();
        const auto h = c["height"].get<uint32_t>();
        SCOPED_TRACE(key + " " + std::to_string(w) + "x" + std::to_string(h));
        // Hex rows are compared here, so a wrong grey level fails as well as a wrong shape.
        EXPECT_EQ(as_hex_rows(render(key, p, w, h)), c["rows"].get<std::vector<std::string>>());
    }
}

TEST(Craquelure, FollowsTheNumpyPcg64Stream) {
    // The rows depend on the order of the random draws: one draw added, dropped or moved shifts
    // everything after it.
    expect_rows_of_fixture("craquelure", "龟裂纹");
}

TEST(Craquelure, FullIntensityKeepsEveryCrackAndLowerThinsThem) {
    // Intensity 80 serves as the full reference here; 50 must keep between 40 and 60 % of its lit
    // pixels, and 0 must light none.
    const MaskBuf full = render("龟裂纹", params_of(50, 80, 0), 120, 90);
    const MaskBuf half = render("龟裂纹", params_of(50, 50, 0), 120, 90);
    const MaskBuf none = render("龟裂纹", params_of(50, 0, 0), 120, 90);
    EXPECT_EQ(levels(full), (std::set<uint8_t>{0, 255}));
    EXPECT_EQ(count_on(none), 0u);
    // Thinned cracks are a subset of the full ones, roughly half of them.
    for (size_t i = 0; i < full.data.size(); ++i) EXPECT_LE(half.data[i], full.data[i]);
    // Multiplying before dividing keeps the integer bound exact to one pixel; 4 / 10 on its own
    // would be 0.
    EXPECT_GT(count_on(half), count_on(full) * 4 / 10);
    EXPECT_LT(count_on(half), count_on(full) * 6 / 10);
}

TEST(Maze, FollowsTheNumpyMtStream) {
    expect_rows_of_fixture("maze", "迷宫");
}

TEST(Maze, SmallGridsAreSolidOrEmpty) {
    // density 0, size 0: cells of 6. A 4-wide mask is narrower than one cell: nothing drawn.
    EXPECT_EQ(levels(render("迷宫", params_of(0, 0, 0), 4, 40)), std::set<uint8_t>{0});
    // 32 × 10: 5 columns by 1 row of cells, too few to carve: one solid band 30 × 6, the rest empty.
    const MaskBuf m = render("迷宫", params_of(0, 0, 0), 32, 10);
    for (uint32_t y = 0; y < 10; ++y) {
        for (uint32_t x = 0; x < 32; ++x) EXPECT_EQ(m.row(y)[x], x < 30 && y < 6 ? 255 : 0) << x << "," << y;
    }
}

TEST(Concentric, RingLevelAndCentre) {
    // The level is 150 + 105·i cut to an integer: intensity 50 gives 202.5 and so 202.
    const std::pair<float, uint8_t> cases[] = {{0.0f, 150}, {50.0f, 202}, {100.0f, 255}};
    for (auto [intensity, level] : cases) {
        const MaskBuf m = render("同心圆", params_of(30, intensity, 40), 81, 60);
        EXPECT_EQ(levels(m), (std::set<uint8_t>{0, level})) << intensity;
        // In an 81 × 60 mask the centre is column 40, row 30. It is lit because it lies at
        // distance 0, which counts as a ring.
        EXPECT_EQ(m.row(30)[40], level);
    }
    // density 0, size 0, intensity 0: spacing 35.52, half width 0.2975 — only the exact ring radii.
    const MaskBuf thin = render("同心圆", params_of(0, 0, 0), 101, 1);
    for (uint32_t x = 0; x < 101; ++x) {
        // l is the distance past the last ring, so min(l, 35.52 - l) is the distance to the
        // nearest one. At x = 50 it is 0 and the pixel is lit; at x = 86 it is 36 - 35.52 = 0.48,
        // over 0.2975, so the pixel stays dark.
        const double l = std::fmod(std::abs(static_cast<double>(x) - 50.0), 35.52);
        EXPECT_EQ(thin.row(0)[x], std::min(l, 35.52 - l) <= 0.2975 ? 150 : 0) << x;
    }
}

// 100 × 100 at density 0 and size 0: cells of 9 pixels; the top-left cell is empty.
TEST(Checkerboard, SquareSizeFollowsIntensity) {
    // The second number is the margin left free on each side of a 9-pixel cell: 3 leaves a 3 × 3
    // square, 0 fills the cell.
    const std::pair<float, uint32_t> cases[] = {{0.0f, 3}, {100.0f, 0}};
    for (auto [intensity, inset] : cases) {
        const MaskBuf m = render("棋盘格", params_of(0, intensity, 0), 100, 100);
        for (uint32_t y = 0; y < 18; ++y) {
            for (uint32_t x = 0; x < 18; ++x) {
                // Two by two cells are checked, and those with an odd column plus row are drawn.
                // At margin 3 the cell starting at x = 9 is lit for x = 12 to 14 and y = 3 to 5.
                const bool odd = (x / 9 + y / 9) % 2 == 1;
                const bool inside =
                    x % 9 >= inset && x % 9 < 9 - inset && y % 9 >= inset && y % 9 < 9 - inset;
                EXPECT_EQ(m.row(y)[x], odd && inside ? 255 : 0) << intensity << " at " << x << "," << y;
            }
        }
    }
}

TEST(SoftGrey, SwirlAndDotArrayLevels) {
    // These levels fit 255·(0.6 + 0.5·i), cut to an integer and capped at 255: 50 gives 216.75 and
    // so 216, 79.99 gives 254.98 and so 254, and from 80 on the cap holds.
    const std::pair<float, uint8_t> cases[] = {
        {0.0f, 153}, {50.0f, 216}, {79.99f, 254}, {80.0f, 255}, {100.0f, 255}};
    for (const char* key : {"旋涡扭曲", "圆点阵"}) {
        for (auto [intensity, level] : cases) {
            EXPECT_EQ(levels(render(key, params_of(20, intensity, 60), 90, 70)),
                      (std::set<uint8_t>{0, level}))
                << key << " at " << intensity;
        }
    }
}

TEST(CafeWall, ShiftedRowsAndFixedMortarColumns) {
    // density 25, size 50: pitch 15, odd tile rows shifted by 8. Intensity 80 leaves the levels as drawn.
    const MaskBuf m = render("咖啡墙错觉", params_of(25, 80, 50), 60, 32);
    // Rows 1 and 16 are both grey at x = 0 and x = 30, while the light tile covers 15 to 28 in the
    // first and 8 to 21 in the second. The mortar columns therefore stay put when the tiles shift.
    const std::tuple<uint32_t, uint32_t, uint8_t> probes[] = {
        {0, 1, 128},   {5, 1, 0},     {14, 1, 0},   {15, 1, 255},  {28, 1, 255}, {29, 1, 0},   {30, 1, 128},
        {7, 14, 0},    {15, 14, 128}, {7, 15, 128}, {0, 16, 128},  {5, 16, 0},   {8, 16, 255}, {15, 16, 255},
        {21, 16, 255}, {22, 16, 0},   {25, 16, 0},  {30, 16, 128}, {38, 16, 255}};
    for (auto [x, y, v] : probes) EXPECT_EQ(m.row(y)[x], v) << x << "," << y;
    // No shift at size 0 or 100: the second tile row starts with a tile at x = 0.
    for (float size : {0.0f, 100.0f})
        EXPECT_EQ(render("咖啡墙错觉", params_of(25, 80, size), 60, 32).row(16)[5], 255);
}

TEST(CafeWall, IntensityShiftsAllLevels) {
    // The levels move by 2·(intensity - 80) and are clamped to 0 to 255. At 100 that adds 40, with
    // 255 held at the top; at 50 it takes away 60, so 128 becomes 68 and 0 stays 0.
    const std::pair<float, std::set<uint8_t>> cases[] = {
        {80.0f, {0, 128, 255}}, {100.0f, {40, 168, 255}}, {50.0f, {0, 68, 195}}};
    for (const auto& [intensity, want] : cases) {
        EXPECT_EQ(levels(render("咖啡墙错觉", params_of(25, intensity, 50), 60, 32)), want) << intensity;
    }
}

TEST(DotArray, PlusSignsAtTheLatticeCentres) {
    // size 0, density 0: radius 1 at pitch 60, centres at 30 + 60k.
    const MaskBuf m = render("圆点阵", params_of(0, 100, 0), 120, 120);
    // 120 ÷ 60 gives two by two centres, each a plus of 5 pixels, so 20 in all.
    EXPECT_EQ(std::count(m.data.begin(), m.data.end(), 255), 4 * 5);
    for (auto [x, y] : {std::pair{30, 30}, {29, 30}, {31, 30}, {30, 29}, {30, 31}, {90, 90}}) {
        EXPECT_EQ(m.row(y)[x], 255) << x << "," << y;
    }
    // The diagonal neighbour stays dark, which tells a plus from a 3 × 3 block.
    EXPECT_EQ(m.row(29)[29], 0);
    EXPECT_EQ(render("圆点阵", params_of(54, 100, 20), 50, 50).data,
              render("圆点阵", params_of(80, 100, 20), 50, 50).data);
}

TEST(Lissajous, ThresholdAndFrequencySteps) {
    const MaskBuf full = render("李萨如波纹", params_of(30, 100, 40), 40, 50);
    const MaskBuf half = render("李萨如波纹", params_of(30, 50, 40), 40, 50);
    for (uint32_t y = 0; y < 50; ++y) {
        // Column 0 separates the two thresholds: lit in each row at intensity 100, dark in each at
        // 50.
        EXPECT_EQ(full.row(y)[0], 255) << y;
        EXPECT_EQ(half.row(y)[0], 0) << y;
    }
    const auto at = [](float size) { return render("李萨如波纹", params_of(30, 50, size), 80, 60).data; };
    // The frequency changes in steps, so 0 and 19.99 give the same mask and the next step begins
    // at exactly 20.
    EXPECT_EQ(at(0.0f), at(19.99f));
    EXPECT_NE(at(19.99f), at(20.0f));
}

TEST(FlowWave, BandWidthAtZeroIntensity) {
    // 0.04 of a turn below plus 0.024 above: about 6.4 % of the pixels.
    const MaskBuf m = render("流动波", params_of(40, 0, 50), 1000, 200);
    const double share = static_cast<double>(std::count(m.data.begin(), m.data.end(), 255)) / m.data.size();
    // Of 200000 pixels, between 11600 and 14000 may be lit, which leaves room for the band edges
    // falling between pixels.
    EXPECT_NEAR(share, 0.064, 0.006);
    // With only 0 and 255 present, counting the 255s above misses no lit pixel.
    EXPECT_EQ(levels(m), (std::set<uint8_t>{0, 255}));
}
