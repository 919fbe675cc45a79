/*
 * Checks font loading, text layout and glyph drawing with DejaVu Sans as installed on the machine.
 * Expected numbers come from that font's ascent of 1901 and descent of -483, or from a second
 * render of the same text under other conditions. The layout tests take sizes and positions from
 * layout_text_ex, and some then look for ink at those places in the masks of render_text_mask_ex.
 * Masks hold one byte per pixel, row by row from the top. The layout and mask tests share one
 * font, loaded on first use by dejavu(), so they depend on that font file being there.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "text/fonts.hpp"

using namespace korvane::text;
using namespace korvane::image;

using korvane::text::FontHandle;
using korvane::text::TextLayout;

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The static handle is loaded on the first call and lives to the end of the program, so the
// reference stays valid in later tests. It is dereferenced unchecked: the font must be installed.
const korvane::text::FontFace& dejavu() {
    static const FontHandle font = korvane::text::load_font(kDejaVu);
    return *font;
}

// Rows [first, last] holding any non-zero byte, or {-1, -1}.
std::pair<int, int> ink_rows(const korvane::image::MaskBuf& m) {
    int first = -1, last = -1;
    for (uint32_t y = 0; y < m.height; ++y) {
        for (uint32_t x = 0; x < m.width; ++x) {
            if (m.data[y * m.width + x]) {
                // first keeps the topmost inked row while last moves on with each later one, so
                // blank rows between them do not show in the result.
                if (first < 0) first = static_cast<int>(y);
                last = static_cast<int>(y);
                break;
            }
        }
    }
    return {first, last};
}

bool all_zero(const korvane::image::MaskBuf& m) {
    return std::all_of(m.data.begin(), m.data.end(), [](uint8_t v) { return v == 0; });
}

}  // namespace

TEST(Fonts, LoadFontPathRules) {
    ASSERT_TRUE(korvane::text::load_font(kDejaVu));
    EXPECT_EQ(dejavu().ascent, 1901);  // hhea
    EXPECT_EQ(dejavu().descent, -483);
    EXPECT_FALSE(korvane::text::load_font("/nonexistent/font.ttf"));
    EXPECT_FALSE(korvane::text::load_font("/usr/share/fonts/truetype"));  // a directory
    EXPECT_FALSE(korvane::text::load_font(__FILE__));                     // readable, not a font
    // An empty path takes the first usable entry of the fallback list.
    const FontHandle fallback = korvane::text::load_font("");
    ASSERT_TRUE(fallback);
    // Finds that entry by trying the paths in order and stopping at the first that loads; the two
    // handles are compared by their metrics.
    for (std::string_view p : korvane::text::fallback_font_paths()) {
        if (const FontHandle f = korvane::text::load_font(p)) {
            EXPECT_EQ(f->ascent, fallback->ascent) << p;
            EXPECT_EQ(f->descent, fallback->descent) << p;
            break;
        }
    }
    // Windows and macOS paths stand in the same list as the Linux ones, so size and positions are
    // fixed here; adding or moving an entry means changing these numbers.
    EXPECT_EQ(korvane::text::fallback_font_paths().size(), 11u);
    EXPECT_EQ(korvane::text::fallback_font_paths()[0], "C:\\Windows\\Fonts\\msyh.ttc");
    EXPECT_EQ(korvane::text::fallback_font_paths()[7], "/System/Library/Fonts/Helvetica.ttc");
}

TEST(Fonts, SystemFontsListsExistingEntriesInTableOrder) {
    const auto fonts = korvane::text::system_fonts();
    std::vector<std::string> names;
    for (const auto& [name, path] : fonts) {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
        names.push_back(name);
    }
    // Built from what is on the disk, in the table's order, so the test holds whichever of these
    // three fonts are installed.
    std::vector<std::string> expected;
    if (std::filesystem::exists("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"))
        expected.push_back("思源黑体");
    if (std::filesystem::exists("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"))
        expected.push_back("文泉驿微米黑");
    if (std::filesystem::exists(kDejaVu)) expected.push_back("DejaVu Sans");
    EXPECT_EQ(names, expected);
}

TEST(TextLayout, EmptyTextWithBox) {
    const TextLayout l = korvane::text::layout_text_ex("", dejavu(), 400, 300, true, std::nullopt, 100);
    ASSERT_EQ(l.lines.size(), 1u);
    EXPECT_EQ(l.total_width, 0);
    EXPECT_EQ(l.total_height, 100);
    ASSERT_TRUE(l.box);
    // At size 100 the padding is 15 on each side. The empty line has no width but keeps its
    // height, so the box centred on (200, 150) runs from x 185 to 215 and from y 85 to 215.
    const float pad = 15;
    EXPECT_FLOAT_EQ(l.box->x1 - l.box->x0, pad + pad);
    EXPECT_FLOAT_EQ(l.box->y1 - l.box->y0, 100 + pad + pad);
    EXPECT_FLOAT_EQ((l.box->x0 + l.box->x1) / 2, 200);
    EXPECT_FLOAT_EQ((l.box->y0 + l.box->y1) / 2, 150);
    const auto masks = korvane::text::render_text_mask_ex("", dejavu(), 400, 300, true, std::nullopt, 100);
    EXPECT_TRUE(all_zero(masks.text));
    EXPECT_EQ(masks.box.data[150 * 400 + 200], 255);
    EXPECT_EQ(masks.box.data[150 * 400 + 230], 0);
    EXPECT_EQ(ink_rows(masks.box), std::make_pair(85, 214));  // round(85) … round(215) exclusive
}

TEST(TextLayout, LineSizesAndBlockHeight) {
    // A line's size spans ascent to descent, 1901 + 483 = 2384 font units, so the baseline lies
    // about 0.797 of the size below the line's top.
    const float ratio = 1901.0f / (1901.0f + 483.0f);
    const std::vector<float> sizes = {100, 50};
    // The per-line sizes replace the 80: the block is 100 + 50 = 150 high and starts at (400 −
    // 150) / 2 = 125, which puts the second line's top at 225.
    const TextLayout two = korvane::text::layout_text_ex("H\nH", dejavu(), 600, 400, false, sizes, 80);
    EXPECT_EQ(two.total_height, 150);
    EXPECT_EQ(two.origin_y, 125);
    EXPECT_FLOAT_EQ(two.lines[0].ascent, 100 * ratio);
    EXPECT_FLOAT_EQ(two.lines[1].ascent, 50 * ratio);
    const auto masks = korvane::text::render_text_mask_ex("H\nH", dejavu(), 600, 400, false, sizes, 80);
    // "H" sits on its baseline: ink from about the cap height down to the baseline of each line.
    const int base1 = static_cast<int>(std::round(125 + 100 * ratio));
    // base1 is round(204.74) = 205 and base2 is round(264.87) = 265; the last inked row of an "H"
    // is the one just above its baseline, hence the − 1 below.
    const int base2 = static_cast<int>(std::round(225 + 50 * ratio));
    std::vector<int> rows;
    for (uint32_t y = 0; y < 400; ++y) {
        for (uint32_t x = 0; x < 600; ++x) {
            if (masks.text.data[y * 600 + x]) {
                rows.push_back(static_cast<int>(y));
                break;
            }
        }
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), base2 - 1);
    EXPECT_NE(std::find(rows.begin(), rows.end(), base1 - 1), rows.end());
    EXPECT_EQ(std::find(rows.begin(), rows.end(), base1 + 1), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), 226 + 12), rows.end());  // cap height of the 50 px line

    const std::vector<float> big = {300, 200, 200};
    // The single line takes the first size, 300, yet the block counts as 200 high, so origin_y is
    // (400 − 200) / 2 = 100.
    const TextLayout one = korvane::text::layout_text_ex("H", dejavu(), 600, 400, false, big, 200);
    EXPECT_EQ(one.total_height, 200);
    EXPECT_EQ(one.origin_y, 100);
    EXPECT_EQ(one.lines[0].size, 300);

    const std::vector<float> three = {10, 20, 30};
    // With more lines than sizes, the fourth line falls back to the 40 passed last: 10 + 20 + 30 +
    // 40 = 100.
    const TextLayout four = korvane::text::layout_text_ex("a\nb\nc\nd", dejavu(), 600, 400, false, three, 40);
    EXPECT_EQ(four.lines[3].size, 40);
    EXPECT_EQ(four.total_height, 100);
}

TEST(TextLayout, TrailingLineFeedAndNegativeSize) {
    const TextLayout plain = korvane::text::layout_text_ex("Ab", dejavu(), 500, 300, false, std::nullopt, 60);
    // The trailing line feed opens a second, empty line of full height, which moves the block's
    // top from (300 − 60) / 2 = 120 up to (300 − 120) / 2 = 90.
    const TextLayout fed = korvane::text::layout_text_ex("Ab\n", dejavu(), 500, 300, false, std::nullopt, 60);
    ASSERT_EQ(fed.lines.size(), 2u);
    EXPECT_EQ(fed.total_height, 120);
    EXPECT_EQ(plain.origin_y - fed.origin_y, 30);

    // A negative size is taken as 0. The text then has no width and the box is padding alone, 8 on
    // each side, so the padding does not shrink to nothing with the size.
    const TextLayout neg = korvane::text::layout_text_ex("Ab", dejavu(), 500, 300, true, std::nullopt, -20);
    EXPECT_EQ(neg.lines[0].size, 0);
    EXPECT_FLOAT_EQ(neg.box->x1 - neg.box->x0, 16);
    const auto masks = korvane::text::render_text_mask_ex("Ab", dejavu(), 500, 300, true, std::nullopt, -20);
    EXPECT_TRUE(all_zero(masks.text));
}

TEST(TextLayout, SpacesAdvanceAndLeadingSpaceBearing) {
    const auto& f = dejavu();
    // Pixels per font unit at size 64; it turns the font's advances and bearings into the pixel
    // values that the layout reports.
    const float k = 64.0f / (1901.0f + 483.0f);
    const TextLayout l = korvane::text::layout_text_ex(" A", f, 400, 200, false, std::nullopt, 64);
    const uint32_t space = f.glyph_index(U' ');
    EXPECT_FALSE(f.outline(space));
    // The offset comes from the line's first character even when that is a space, which has no
    // outline to draw.
    EXPECT_EQ(l.lines[0].bearing_offset, 0.0f - k * f.left_side_bearing(space));
    EXPECT_FLOAT_EQ(l.lines[0].width, k * (f.advance(space) + f.advance(f.glyph_index(U'A'))));
    const auto with = korvane::text::render_text_mask_ex("A A", f, 400, 200, false, std::nullopt, 64);
    const auto without = korvane::text::render_text_mask_ex("AA", f, 400, 200, false, std::nullopt, 64);
    // A space leaves no ink, so only its advance, which moves the letters apart, can make these
    // masks differ.
    EXPECT_NE(with.text.data, without.text.data);
    // Unmapped characters draw glyph 0 with its advance.
    const TextLayout missing =
        korvane::text::layout_text_ex("\U0010FFFD", f, 400, 200, false, std::nullopt, 64);
    EXPECT_FLOAT_EQ(missing.lines[0].width, k * f.advance(0));
}

TEST(TextMasks, BoxMaskHoldsGlyphsTooAndEqualsTextWithoutBox) {
    const auto plain =
        korvane::text::render_text_mask_ex("Hi\nthere", dejavu(), 300, 200, false, std::nullopt, 50);
    EXPECT_EQ(plain.box.data, plain.text.data);
    EXPECT_FALSE(all_zero(plain.text));
    const auto boxed =
        korvane::text::render_text_mask_ex("Hi\nthere", dejavu(), 300, 200, true, std::nullopt, 50);
    // Asking for a box must not move or change the glyphs; the box mask adds the box to them, so
    // its coverage is nowhere below the text's.
    EXPECT_EQ(boxed.text.data, plain.text.data);
    for (size_t i = 0; i < boxed.box.data.size(); ++i) EXPECT_GE(boxed.box.data[i], boxed.text.data[i]);
    const auto none = korvane::text::render_text_mask_ex("Hi", dejavu(), 0, 200, true, std::nullopt, 50);
    EXPECT_TRUE(none.text.data.empty());
}

TEST(TextMasks, TextCutAtTheCanvasEdgeMatchesALargerCanvas) {
    // A block larger than the canvas: the visible part equals the same part of a canvas 40 px larger
    // on every side (the block then sits 40 px further in).
    const auto small =
        korvane::text::render_text_mask_ex("Wg@\nXy", dejavu(), 160, 90, false, std::nullopt, 120);
    const auto big =
        korvane::text::render_text_mask_ex("Wg@\nXy", dejavu(), 240, 170, false, std::nullopt, 120);
    int differ = 0;
    for (uint32_t y = 0; y < 90; ++y) {
        for (uint32_t x = 0; x < 160; ++x) {
            const int a = small.text.data[y * 160 + x];
            // The block is 2 × 120 = 240 high, so it starts at (90 − 240) / 2 = −75 on the small
            // canvas and (170 − 240) / 2 = −35 on the large one: 40 rows apart, and likewise 40
            // columns.
            const int b = big.text.data[(y + 40) * 240 + x + 40];
            EXPECT_LE(std::abs(a - b), 1) << x << "," << y;
            differ += a != b;
        }
    }
    // Differences of one level are tolerated in fewer than 20 of the 14400 pixels, so a real shift
    // of the glyphs would still fail.
    EXPECT_LT(differ, 20);
}

TEST(TextMasks, RowsKeepExactlyTheTextMasksInkedRows) {
    // The cropped text mask holds the same bytes as the whole one from the first inked row to the last,
    // and every row outside it is zero in the whole mask: for text inside the canvas, cut at its top and
    // bottom edges, spread over several lines of their own sizes, larger than the canvas, and empty.
    struct Case {
        const char* text;
        uint32_t w, h;
        float size;
    };
    // "Ag" at 90 on 60 rows starts at −15 and so is cut above and below. "\n\nq" has two empty
    // lines over its ink, so the crop has to follow the ink and not the block.
    const Case cases[] = {{"Hi\nthere", 300, 200, 50},  {"Wg@\nXy", 160, 90, 120}, {"Ag", 400, 60, 90},
                          {"\u2588", 200, 100, 1.0e6f}, {"", 200, 100, 50},        {"\n\nq", 120, 400, 40}};
    for (const auto& c : cases) {
        const auto whole =
            korvane::text::render_text_mask_ex(c.text, dejavu(), c.w, c.h, false, std::nullopt, c.size);
        const auto rows = korvane::text::render_text_rows(c.text, dejavu(), c.w, c.h, std::nullopt, c.size);
        EXPECT_TRUE(rows.box.data.empty()) << c.text;
        ASSERT_EQ(rows.text.width, c.w) << c.text;
        ASSERT_LE(rows.first_row + rows.text.height, c.h) << c.text;
        for (uint32_t y = 0; y < c.h; ++y) {
            const uint8_t* want = whole.text.row(y);
            if (y >= rows.first_row && y < rows.first_row + rows.text.height) {
                // Row 0 of the cropped mask is canvas row first_row, hence the subtraction.
                ASSERT_TRUE(std::equal(want, want + c.w, rows.text.row(y - rows.first_row)))
                    << c.text << " row " << y;
            } else {
                ASSERT_TRUE(std::all_of(want, want + c.w, [](uint8_t v) { return v == 0; }))
                    << c.text << " row " << y;
            }
        }
    }
    // Rows end to end: a text in the middle keeps only a band of the canvas.
    const auto band = korvane::text::render_text_rows("Hi", dejavu(), 300, 900, std::nullopt, 50);
    EXPECT_LT(band.text.height, 100u);
}

TEST(TextMasks, HugeSizeDrawsOnlyTheCanvas) {
    // A full block a million pixels high covers the whole of a small canvas.
    const auto masks =
        korvane::text::render_text_mask_ex("\u2588", dejavu(), 200, 100, false, std::nullopt, 1.0e6f);
    EXPECT_EQ(masks.text.data, std::vector<uint8_t>(200 * 100, 255));
    // Four lines of 3e7 px are centred on the canvas, so it lies where the two empty lines meet
    // and both letters are about 3e7 px away.
    const auto off =
        korvane::text::render_text_mask_ex("I\n\n\nI", dejavu(), 200, 100, false, std::nullopt, 3.0e7f);
    EXPECT_TRUE(all_zero(off.text));
}

TEST(TextImage, ColourAndCoverage) {
    // The result holds either an image or a message, so a font that cannot be loaded comes back as
    // text and not as an empty image.
    const auto bad = korvane::text::render_text_rgba("x", "/nonexistent.ttf", {1, 2, 3}, 50, 40, 20);
    ASSERT_TRUE(std::holds_alternative<std::string>(bad));
    EXPECT_EQ(std::get<std::string>(bad), "加载字体失败");
    const auto good = korvane::text::render_text_rgba("Ok", kDejaVu, {10, 20, 30}, 80, 40, 30);
    ASSERT_TRUE(std::holds_alternative<korvane::image::ImageBuf>(good));
    const auto& im = std::get<korvane::image::ImageBuf>(good);
    const auto masks = korvane::text::render_text_mask_ex("Ok", dejavu(), 80, 40, false, std::nullopt, 30);
    ASSERT_EQ(im.channels, 4);
    // The colour is set even where there is no ink, and coverage goes into alpha alone: the colour
    // is not premultiplied.
    for (uint64_t i = 0; i < im.pixel_count(); ++i) {
        EXPECT_EQ(im.data[i * 4], 10);
        EXPECT_EQ(im.data[i * 4 + 2], 30);
        EXPECT_EQ(im.data[i * 4 + 3], masks.text.data[i]);
    }
}

TEST(Fonts, OneHandleSharedByThreads) {
    const FontHandle font = korvane::text::load_font(kDejaVu);
    const auto want =
        korvane::text::render_text_mask_ex("Shared\nfont", *font, 300, 160, true, std::nullopt, 48);
    // Sized before the threads start and not grown afterwards, so each thread writes its own
    // element without a lock. The results are read only after the joins.
    std::vector<korvane::base::Bytes> got(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) {
                got[i] = korvane::text::render_text_mask_ex("Shared\nfont", *font, 300, 160, true,
                                                            std::nullopt, 48)
                             .text.data;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, want.text.data);
}
