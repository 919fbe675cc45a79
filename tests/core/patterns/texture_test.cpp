// Texture generators: the exact random streams (against numpy transcriptions) and the rules' edge cases.
#include "patterns/texture.hpp"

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
using korvane::testing::as_rows;
using korvane::testing::count_on;
using korvane::testing::render;

// The key and the seed of 17 are fixed, so two calls differ only in the three values passed.
// Randomness is not set here; a test that depends on it assigns it afterwards.
GenParams params_of(float density, float intensity, float size) {
    return korvane::testing::gen_params(density, intensity, size, "texture-test", 17);
}

}  // namespace

TEST(TextureGenerators, FollowTheNumpyStreams) {
    const auto cases = korvane::testing::load_fixture("texture");
    // Without this check an empty fixture would skip the loop below and the test would pass having
    // compared nothing.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        GenParams p;
        p.seed_key = c["seed_key"].get<std::string>();
        p.seed = c["seed"].get<uint32_t>();
        p.density = static_cast<float>(c["density"].get<double>());
        p.intensity = static_cast<float>(c["intensity"].get<double>());
        p.size = static_cast<float>(c["size"].get<double>());
        // A null in the fixture means the case was made without a randomness, so the field keeps
        // the default from GenParams.
        if (!c["randomness"].is_null()) p.randomness = static_cast<float>(c["randomness"].get<double>());
        const auto key = c["key"].get<std::string>();
        const auto w = c["width"].get<uint32_t>();
        const auto h = c["height"].get<uint32_t>();
        SCOPED_TRACE(key + " " + std::to_string(w) + "x" + std::to_string(h));
        // The seed is compared apart from the rows: if both fail, the seed derivation is the place
        // to look first; if only the rows fail, the drawing is.
        EXPECT_EQ(GenParams::render_seed_for(p, key, w, h), c["render_seed"].get<uint32_t>());
        EXPECT_EQ(as_rows(render(key, p, w, h)), c["rows"].get<std::vector<std::string>>());
    }
}

TEST(TextureGenerators, EveryKeyRendersTwoValuedMasksOfItsSize) {
    const char* keys[] = {"随机点", "抖动", "织物", "故障效果", "条码", "扫描线", "像素化"};
    // Ties the list above to the registry: a generator added there fails here until its key is
    // listed too.
    EXPECT_EQ(korvane::patterns::texture_generators().size(), std::size(keys));
    for (const char* key : keys) {
        // A single pixel, an odd-sided mask and one only two pixels wide, where spacings and block
        // sizes may exceed the mask.
        for (auto [w, h] : {std::pair{1u, 1u}, std::pair{37u, 23u}, std::pair{2u, 90u}}) {
            const GenParams p = params_of(60, 70, 50);
            const MaskBuf m = render(key, p, w, h);
            ASSERT_EQ(m.data.size(), size_t{w} * h) << key;
            EXPECT_TRUE(std::all_of(m.data.begin(), m.data.end(), [](uint8_t b) {
                return b == 0 || b == 255;
            })) << key;
            // A second render from the same parameters must give the same bytes, so no random
            // state may carry over from one call to the next.
            EXPECT_EQ(m.data, render(key, p, w, h).data) << key << " is not repeatable";
        }
    }
}

TEST(TextureGenerators, OutOfRangeValuesNeitherCrashNorHang) {
    const char* keys[] = {"随机点", "抖动", "织物", "故障效果", "条码", "扫描线", "像素化"};
    // NaN compares false with both bounds, so an ordinary clamp passes it through; it needs its
    // own case beside the values far outside the range.
    const float values[] = {-1000.0f, 0.0f, 1000.0f, std::nanf("")};
    korvane::testing::expect_keys_render_for_values(
        keys, values,
        [](float v) {
            // The same bad value goes into all four parameters at once.
            GenParams p = params_of(v, v, v);
            p.randomness = v;
            return p;
        },
        31, 17);
}

TEST(RandomDots, SizeChangesTheLayout) {
    const GenParams p = params_of(30, 100, 0);
    const MaskBuf a = render("随机点", p, 60, 40);
    const MaskBuf b = render("随机点", p, 61, 40);
    EXPECT_NE(GenParams::render_seed_for(p, "随机点", 60, 40),
              GenParams::render_seed_for(p, "随机点", 61, 40));
    bool same = true;
    // The second mask is one pixel wider, so only the first 60 columns are compared. A layout that
    // was merely extended to the right would match here on every row.
    for (uint32_t y = 0; y < 40; ++y) same = same && std::equal(a.row(y), a.row(y) + 60, b.row(y));
    EXPECT_FALSE(same);
}

// Each parameter is zeroed alone while the other stays high, so either one must be enough to empty
// the mask.
TEST(RandomDots, DensityOrIntensityZeroDrawsNothing) {
    EXPECT_EQ(count_on(render("随机点", params_of(0, 100, 50), 50, 50)), 0u);
    EXPECT_EQ(count_on(render("随机点", params_of(60, 0, 50), 50, 50)), 0u);
}

// One dot (a density giving a count of 1) at full intensity: its pixels are exactly the clipped disc of
// radius 1 (size 0) or 6 (size 100) around some centre.
TEST(RandomDots, DotRadiusFollowsSize) {
    for (auto [size, radius] : {std::pair{0.0f, 1}, std::pair{100.0f, 6}}) {
        const MaskBuf m = render("随机点", params_of(0.1f, 100, size), 100, 100);
        bool found = false;
        for (int cy = 0; cy < 100 && !found; ++cy) {
            for (int cx = 0; cx < 100 && !found; ++cx) {
                // The centre is not known, so each lit pixel is tried. An unlit one can be skipped
                // because a disc always contains its own centre.
                if (m.row(cy)[cx] != 255) continue;
                bool match = true;
                for (int y = 0; y < 100 && match; ++y) {
                    for (int x = 0; x < 100 && match; ++x) {
                        // The bound is inclusive: radius 1 gives a plus of five pixels, since
                        // (1,0) has squared distance 1 but (1,1) has 2. Only pixels inside the
                        // mask are visited, so a dot cut off by the edge still matches.
                        const bool in = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
                        match = (m.row(y)[x] == 255) == in;
                    }
                }
                found = match;
            }
        }
        EXPECT_TRUE(found) << "size " << size;
    }
}

// At intensity 30 the 4 × 4 matrix makes rows 0 and 2 differ; the 2 × 2 one repeats every two rows.
TEST(Dither, MatrixFollowsSizeBand) {
    // The flag is true where the 4 × 4 matrix is expected: from 40 up to but not including 60,
    // with values just inside and just outside each end.
    const std::pair<float, bool> cases[] = {{40.0f, true},   {59.99f, true}, {0.0f, false},
                                            {39.99f, false}, {60.0f, false}, {100.0f, false}};
    for (auto [size, four] : cases) {
        const MaskBuf m = render("抖动", params_of(0, 30, size), 8, 8);
        EXPECT_EQ(!std::equal(m.row(0), m.row(0) + 8, m.row(2)), four) << "size " << size;
    }
}

TEST(Dither, HalfIntensityWithoutNoiseIsTheTwoByTwoPattern) {
    const MaskBuf m = render("抖动", params_of(0, 50, 10), 9, 7);
    for (uint32_t y = 0; y < 7; ++y) {
        // A checkerboard with (0,0) off and (1,0) on. The odd width and height make the mask end
        // partway through a tile.
        for (uint32_t x = 0; x < 9; ++x) EXPECT_EQ(m.row(y)[x], (x + y) % 2 == 1 ? 255 : 0) << x << "," << y;
    }
}

TEST(Dither, FullDensityInvertsEveryPixel) {
    const MaskBuf plain = render("抖动", params_of(0, 65, 45), 21, 13);
    const MaskBuf noisy = render("抖动", params_of(100, 65, 45), 21, 13);
    for (size_t i = 0; i < plain.data.size(); ++i) EXPECT_EQ(noisy.data[i], 255 - plain.data[i]);
}

TEST(Fabric, LowRandomnessKeepsThreadsOnTheirSpacing) {
    // density 30, size 0: N = trunc(0.3 × 20) = 6; no jitter, so warp threads sit on multiples of 6.
    GenParams p = params_of(30, 0, 0);
    p.randomness = 50;
    const MaskBuf m = render("织物", p, 40, 30);
    // Only the thread positions are checked; nothing is claimed about the pixels between them.
    for (uint32_t x = 0; x < 40; x += 6) {
        for (uint32_t y = 0; y < 30; ++y) EXPECT_EQ(m.row(y)[x], 255) << x << "," << y;
    }
    for (uint32_t y = 0; y < 30; y += 6)
        EXPECT_TRUE(std::all_of(m.row(y), m.row(y) + 40, [](uint8_t b) { return b; }));
}

TEST(Fabric, SpacingOfZeroBecomesOneAndFillsTheMask) {
    GenParams p = params_of(99, 0, 0);
    p.randomness = 30;
    // With a spacing of one, every column and row carries a thread, so all 23 × 11 = 253 pixels
    // are lit.
    EXPECT_EQ(count_on(render("织物", p, 23, 11)), 23u * 11u);
}

TEST(Glitch, ShortMaskDrawsOnlyColumns) {
    // Height 1: the start row is at least 1, so no band; columns appear only above intensity 60.
    EXPECT_EQ(count_on(render("故障效果", params_of(50, 60, 50), 80, 1)), 0u);
    const size_t cols = count_on(render("故障效果", params_of(50, 61, 50), 80, 1));
    EXPECT_GE(cols, 1u);
    EXPECT_LE(cols, 6u);  // three columns of 1 or 2 pixels
    const MaskBuf tall = render("故障效果", params_of(50, 100, 50), 80, 3);
    // A band cannot start above row 1, so row 0 may differ and only the two rows below it are
    // compared.
    EXPECT_TRUE(std::equal(tall.row(1), tall.row(1) + 80, tall.row(2)));
}

TEST(Barcode, IntensityDecidesEveryBar) {
    // At full intensity all 630 pixels are lit, so neighbouring bars must meet without gaps.
    EXPECT_EQ(count_on(render("条码", params_of(40, 100, 50), 70, 9)), 70u * 9u);
    EXPECT_EQ(count_on(render("条码", params_of(40, 0, 50), 70, 9)), 0u);
}

TEST(Scanline, PeriodFollowsDensityAndExtraLinesNeedIntensityAboveFifty) {
    // size 0: line height trunc(0.5 × max(il div 25, 1)) → 1.
    const std::pair<float, uint32_t> cases[] = {{100.0f, 2}, {0.0f, 10}, {55.0f, 5}};
    for (auto [density, period] : cases) {
        // Intensity stays at 50, the highest value without extra lines, so that only the regular
        // period shows.
        const MaskBuf m = render("扫描线", params_of(density, 50, 0), 5, 60);
        for (uint32_t y = 0; y < 60; ++y)
            EXPECT_EQ(m.row(y)[0], y % period == 0 ? 255 : 0) << density << " row " << y;
    }
    const MaskBuf plain = render("扫描线", params_of(0, 50, 0), 5, 100);
    const MaskBuf extra = render("扫描线", params_of(0, 51, 0), 5, 100);
    // The strict comparison needs at least one extra line to light pixels that the regular ones,
    // ten rows apart, leave dark.
    EXPECT_GT(count_on(extra), count_on(plain));
}

TEST(Pixelated, CellsAndBlocksOnAHundredSquare) {
    // density 0: cells of 10; size 0: blocks of 3 with inset 3; size 100: blocks of 9, inset 0.
    const std::tuple<float, uint32_t, uint32_t> cases[] = {{0.0f, 3, 3}, {100.0f, 0, 9}};
    for (auto [size, inset, block] : cases) {
        const MaskBuf m = render("像素化", params_of(0, 100, size), 100, 100);
        for (uint32_t y = 0; y < 100; ++y) {
            for (uint32_t x = 0; x < 100; ++x) {
                // Each coordinate is reduced to its place in a cell of 10. At size 0, x = 23 gives
                // 3 and is inside, while x = 26 gives 6 and is outside; at size 100 only place 9
                // stays dark, a one-pixel gap.
                const bool in =
                    x % 10 >= inset && x % 10 < inset + block && y % 10 >= inset && y % 10 < inset + block;
                // Asserting stops at the first wrong pixel instead of reporting up to 10,000 of
                // them.
                ASSERT_EQ(m.row(y)[x], in ? 255 : 0) << "size " << size << " at " << x << "," << y;
            }
        }
    }
}
