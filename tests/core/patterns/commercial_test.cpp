// The commercial generators: line level, cell rules, thread independence and the micro-text drawing.
#include "patterns/commercial.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/masks.hpp"
#include "support/support.hpp"

namespace korvane::patterns {

namespace {

using testing::at;

GenParams dis(float d, float i, float s) {
    return testing::gen_params(d, i, s);
}

GenParams with_text(float d, float i, float s, std::string text) {
    GenParams p = dis(d, i, s);
    p.text = std::move(text);
    return p;
}

uint8_t max_byte(const MaskBuf& m) {
    return *std::max_element(m.data.begin(), m.data.end());
}

bool any_on(const MaskBuf& m) {
    return max_byte(m) != 0;
}

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bool have_font() {
    return std::filesystem::exists(kDejaVu);
}

TEST(CommercialGenerators, LineLevelFollowsIntensity) {
    struct Case {
        float intensity;
        uint8_t level;
    };
    const Case cases[] = {{0, 150}, {50, 202}, {100, 255}, {130, 255}, {-20, 150}};
    for (const auto& c : cases) {
        if (c.intensity >= 0 && c.intensity <= 100) {
            EXPECT_EQ(line_level(c.intensity / 100.0), c.level);
        }
        // Every generator but micro-text writes exactly 0 or the level.
        for (const auto& g : commercial_generators()) {
            if (g.name == "micro_text") continue;
            const MaskBuf m = g.fn(dis(40, c.intensity, 60), 90, 70);
            for (uint8_t b : m.data) ASSERT_TRUE(b == 0 || b == c.level) << g.name << " I=" << c.intensity;
            EXPECT_EQ(max_byte(m), c.level) << g.name << " draws nothing at I=" << c.intensity;
        }
    }
}

// The cell size trunc(24 − 19·d) is the only use of density: D = 95 (trunc 5.95) and D = 100 (trunc 5.0)
// share the cell 5 and so the whole mask; D = 90 has the cell 6.
TEST(CommercialGenerators, PosterHalftoneCellTruncates) {
    const MaskBuf full = poster_halftone(dis(100, 50, 50), 80, 60);
    EXPECT_EQ(poster_halftone(dis(95, 50, 50), 80, 60).data, full.data);
    EXPECT_NE(poster_halftone(dis(90, 50, 50), 80, 60).data, full.data);
}

// D = 0: cell 42, centre 21, via centre (7.56, 34.44). Cell (0, 0) has k = 0: a pad, both traces, no via.
// Cell (column 1, row 0) has k = 3: a via and no pad.
TEST(CommercialGenerators, CircuitTraceCellOriginCarriesPadAndTracesButNoVia) {
    const MaskBuf m = circuit_trace(dis(0, 50, 0), 100, 50);
    EXPECT_NE(at(m, 21, 21), 0) << "pad at the centre of cell (0, 0)";
    EXPECT_NE(at(m, 21, 2), 0) << "vertical trace of cell (0, 0)";
    EXPECT_NE(at(m, 2, 21), 0) << "horizontal trace of cell (0, 0)";
    EXPECT_EQ(at(m, 8, 34), 0) << "no via in cell (0, 0)";
    EXPECT_NE(at(m, 42 + 8, 34), 0) << "via in cell (1, 0)";
    EXPECT_EQ(at(m, 42 + 21 + 4, 21 - 4), 0) << "no pad in cell (1, 0)";
}

// Rows of the two parallel generators go to the worker pool; the split must not show in the bytes.
TEST(CommercialGenerators, ParallelGeneratorsGiveTheSameBytesAtAnyThreadCount) {
    for (auto fn : {woven_mesh, guilloche}) {
        for (const GenParams& p : {dis(50, 50, 50), dis(3, 97, 12), dis(100, 0, 100)}) {
            const auto [one, many] = testing::at_one_and_many_threads(8, [&] { return fn(p, 640, 480); });
            ASSERT_TRUE(any_on(one));
            EXPECT_EQ(one.data, many.data);
        }
    }
}

// The drawing numbers of the guilloche at the default settings, as the page receives them.
TEST(CommercialGenerators, GuillocheDrawingNumbersAtMidSettings) {
    const GuillocheParams g = guilloche_params(0.5, 0.5, 0.5);
    EXPECT_EQ(g.p[0], 9.8f);
    EXPECT_EQ(g.p[1], static_cast<float>(9.8 * 1.72));
    EXPECT_EQ(g.p[3], static_cast<float>(0.58 * ((1.25 * 0.5 + 0.45) * (0.32999999999999996 * 0.5 + 0.85))));
    EXPECT_EQ(g.p[7], 6.5f);
    EXPECT_EQ(g.p[8], 30.0f);
    EXPECT_EQ(g.level, 202);
    // The second half-width never drops below 0.45.
    EXPECT_EQ(guilloche_params(0, 0, 0).p[3], 0.45f);
}

// ---- micro-text -------------------------------------------------------------------------------------

TEST(MicroText, FontListTriesWindowsAndMacOsThenLinuxFonts) {
    const auto fonts = micro_text_fonts();
    ASSERT_EQ(fonts.size(), 10u);
    EXPECT_STREQ(fonts[0], "C:\\Windows\\Fonts\\arial.ttf");
    EXPECT_STREQ(fonts[6], "/System/Library/Fonts/PingFang.ttc");
    EXPECT_STREQ(fonts[7], "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    EXPECT_STREQ(fonts[8], "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
    EXPECT_STREQ(fonts[9], "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
}

TEST(MicroText, TextIsTrimmedSpacedAndCut) {
    if (!have_font()) GTEST_SKIP() << "no DejaVu Sans installed";
    const MaskBuf dflt = micro_text(dis(60, 60, 60), 200, 80);
    ASSERT_TRUE(any_on(dflt));
    struct Case {
        const char* what;
        std::string text;
        std::string same_as;  // "" compares with the default
    };
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    const Case cases[] = {
        {"the default written out", "COPYRIGHT", ""},
        {"surrounding white space is trimmed", " \t COPYRIGHT\u3000\n", ""},
        {"only spaces give the default", "   \u3000 ", ""},
        {"empty gives the default", "", ""},
        {"40 characters keep the first 32, the appended space cut off", forty, forty.substr(0, 32)},
    };
    for (const auto& c : cases) {
        const MaskBuf got = micro_text(with_text(60, 60, 60, c.text), 200, 80);
        const MaskBuf want = c.same_as.empty() ? dflt : micro_text(with_text(60, 60, 60, c.same_as), 200, 80);
        EXPECT_EQ(got.data, want.data) << c.what;
    }
    // 31 characters still get their space: the copies then differ from the 32-character text.
    EXPECT_NE(micro_text(with_text(60, 60, 60, forty.substr(0, 31)), 200, 80).data,
              micro_text(with_text(60, 60, 60, forty.substr(0, 31) + "X"), 200, 80).data);
}

// With a 6-pixel font (S = 0) each text row stays inside its Q rows, so the layout shows directly: copies
// repeat every R pixels, text rows every Q rows, and odd rows start R ÷ 2 pixels left of the canvas.
TEST(MicroText, RowsAndCopiesFollowTheirPitches) {
    if (!have_font()) GTEST_SKIP() << "no DejaVu Sans installed";
    struct Case {
        const char* what;
        float density;
        uint32_t Q, R;
    };
    const Case cases[] = {
        {"D = 0: Q = 26, R = 118", 0, 26, 118},
        {"D = 98: Q = trunc(10.32) = 10, R = trunc(35.68) = 35, odd rows 17 to the left", 98, 10, 35},
        {"D = 100: Q = 10, R = 34", 100, 10, 34},
    };
    for (const auto& c : cases) {
        const uint32_t W = 4 * c.R + 40;
        const MaskBuf m = micro_text(dis(c.density, 100, 0), W, 3 * c.Q);
        ASSERT_TRUE(any_on(m)) << c.what;
        for (uint32_t y = 0; y < c.Q; ++y) {
            for (uint32_t x = 0; x + c.R < W; ++x) {
                ASSERT_EQ(at(m, x, y), at(m, x + c.R, y))
                    << c.what << ": copy pitch, row " << y << " column " << x;
                ASSERT_EQ(at(m, x, y), at(m, x, y + 2 * c.Q))
                    << c.what << ": row pitch, row " << y << " column " << x;
                if (x + c.R / 2 < W) {
                    ASSERT_EQ(at(m, x, y + c.Q), at(m, x + c.R / 2, y))
                        << c.what << ": odd-row shift, row " << y << " column " << x;
                }
            }
        }
    }
}

// Glyph pixels outside the canvas are dropped, never wrapped into a neighbouring row, and the rows and
// copies cover the canvas to its right and bottom edges: a canvas shows the corner of a larger one.
TEST(MicroText, SmallerCanvasIsTheCornerOfALargerOne) {
    if (!have_font()) GTEST_SKIP() << "no DejaVu Sans installed";
    for (const GenParams& p : {dis(50, 50, 50), dis(98, 100, 100), dis(0, 0, 0)}) {
        const MaskBuf small = micro_text(p, 123, 45);
        const MaskBuf large = micro_text(p, 123 + 70, 45 + 40);
        for (uint32_t y = 0; y < 45; ++y) {
            for (uint32_t x = 0; x < 123; ++x) ASSERT_EQ(at(small, x, y), at(large, x, y)) << x << "," << y;
        }
    }
}

// A glyph pixel inside the outline takes the opacity trunc(100·i + 155) ÷ 255: the full block shows it.
TEST(MicroText, OpacityFollowsIntensity) {
    if (!have_font()) GTEST_SKIP() << "no DejaVu Sans installed";
    struct Case {
        float intensity;
        uint8_t top;
    };
    const Case cases[] = {{0, 155}, {50, 205}, {100, 255}};
    for (const auto& c : cases) {
        // D = 0 and S = 0: rows 26 apart, copies 118 apart, 6-pixel glyphs: nothing overlaps.
        const MaskBuf m = micro_text(with_text(0, c.intensity, 0, "\u2588"), 100, 60);
        EXPECT_EQ(max_byte(m), c.top) << "I=" << c.intensity;
    }
}

TEST(MicroText, UnmappedCharactersDrawTheFallbackGlyph) {
    if (!have_font()) GTEST_SKIP() << "no DejaVu Sans installed";
    EXPECT_TRUE(any_on(micro_text(with_text(50, 50, 50, "\U000F0001"), 120, 60)));
}

TEST(MicroText, UnusableFontsAreSkipped) {
    const std::filesystem::path dir = korvane::testing::scratch_dir("micro-text-fonts");
    const std::string empty = (dir / "empty.ttf").string();
    const std::string garbage = (dir / "garbage.ttf").string();
    std::ofstream(empty, std::ios::binary).close();
    std::ofstream(garbage, std::ios::binary) << "this is not a font file at all";
    const std::string missing = (dir / "missing.ttf").string();
    const std::string folder = dir.string();

    const char* none[] = {missing.c_str(), empty.c_str(), garbage.c_str(), folder.c_str()};
    const MaskBuf blank = micro_text_with_fonts(dis(50, 50, 50), 120, 60, none);
    EXPECT_EQ(blank.data.size(), 120u * 60u);
    EXPECT_FALSE(any_on(blank)) << "no usable font leaves the mask all zero";

    if (have_font()) {
        const char* then_dejavu[] = {missing.c_str(), empty.c_str(), garbage.c_str(), folder.c_str(),
                                     kDejaVu};
        const char* dejavu[] = {kDejaVu};
        const MaskBuf got = micro_text_with_fonts(dis(50, 50, 50), 120, 60, then_dejavu);
        EXPECT_TRUE(any_on(got));
        EXPECT_EQ(got.data, micro_text_with_fonts(dis(50, 50, 50), 120, 60, dejavu).data);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvane::patterns
