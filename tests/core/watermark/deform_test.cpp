/*
 * Checks how a byte mask is bent and how it is broken into fragments. deform_mask moves pixels by
 * a named mapping, and twist is a shortcut to one of them. fragment_shapes averages the mask tile
 * by tile into polygons or ellipses, and fragment_mask paints those into a new mask. Both fragment
 * functions draw from the caller's Mt19937, so masks handled in turn with one generator depend on
 * the order of the calls. The last test passes fragments on to apply_text_fill and gaussian_blur
 * to show how each treats partly covered tiles.
 */
#include "watermark/deform.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/raster.hpp"
#include "support/support.hpp"
#include "watermark/compose_embed.hpp"

using namespace korvane::watermark;

using korvane::base::Mt19937;
using korvane::patterns::MaskBuf;
using korvane::watermark::DeformParams;
using korvane::watermark::FragmentParams;

namespace {

// CPython's random.seed(42) seeds its Mersenne Twister from the same one-word key array, which
// lets the fixture's shapes be compared number for number. A new generator per case starts the
// sequence afresh.
Mt19937 fragment_rng() {
    const uint32_t key[1] = {42};
    return Mt19937::init_by_array(key);
}

// The default of 200 is neither 0 nor 255, so a comparison also shows that a moved pixel keeps its
// value.
std::vector<uint8_t> one_pixel(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t v = 200) {
    std::vector<uint8_t> m(static_cast<size_t>(w) * h, 0);
    m[y * w + x] = v;
    return m;
}

std::vector<uint8_t> deform(const std::vector<uint8_t>& m, uint32_t w, uint32_t h, const DeformParams& p) {
    return korvane::watermark::deform_mask(m, w, h, p).data;
}

std::vector<uint8_t> unhex(const std::string& s) {
    std::vector<uint8_t> out(s.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoi(s.substr(i * 2, 2), nullptr, 16));
    return out;
}

}  // namespace

TEST(Deform, CentrePixelVanishesUnderPolarMappings) {
    // (10, 7) is (21/2, 15/2) in integer division, the point the polar mappings turn around. Its
    // distance is zero and it has no direction, and the mappings leave it out.
    const auto centre = one_pixel(21, 15, 10, 7);
    for (const char* type : {"扇形", "鱼眼", "扭曲"}) {
        EXPECT_EQ(deform(centre, 21, 15, {type, "", 0.7, 0, 0}), std::vector<uint8_t>(21 * 15, 0)) << type;
    }
}

TEST(Deform, FisheyeDropsEverythingOutsideTheDisc) {
    std::vector<uint8_t> ring(40 * 30, 0), full(40 * 30, 255);
    for (uint32_t y = 0; y < 30; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
            // The centre is (20, 15) and the disc's radius is 15, half the shorter side. The ring
            // holds exactly the pixels at or beyond that distance, so nothing may survive at any
            // strength.
            if (std::hypot(double(x) - 20, double(y) - 15) >= 15) ring[y * 40 + x] = 255;
        }
    }
    for (double s : {0.0, 0.3, -0.5, 4.0}) {
        EXPECT_EQ(deform(ring, 40, 30, {"鱼眼", "", s, 0, 0}), std::vector<uint8_t>(40 * 30, 0)) << s;
    }
    const auto still = deform(full, 40, 30, {"鱼眼", "", 0, 0, 0});
    // Sampled five columns right of the centre because the centre pixel itself is dropped. Pixel
    // (0, 0) is 25 away from the centre and lies outside the disc.
    EXPECT_EQ(still[15 * 40 + 25], 255);
    EXPECT_EQ(still[0], 0);
}

TEST(Deform, RotationTurnsCounterClockwise) {
    const auto m = one_pixel(11, 11, 8, 5);
    // Sine and cosine of a full turn carry small floating-point errors, and cutting 4.999… to 4
    // would shift a pixel by one. Whole turns, negative ones included, must therefore give the
    // mask back exactly.
    for (double a : {0.0, 360.0, -720.0}) EXPECT_EQ(deform(m, 11, 11, {"旋转", "", 0, 0, a}), m) << a;
    // Rows count downwards, so the pixel three columns right of the centre (5, 5) ends up three
    // rows above it, at (5, 2).
    EXPECT_EQ(deform(m, 11, 11, {"旋转", "", 0, 0, 90}), one_pixel(11, 11, 5, 2));
    EXPECT_EQ(deform(m, 11, 11, {"旋转", "", 0, 0, -270}), one_pixel(11, 11, 5, 2));
}

TEST(Deform, ArchAndWaveTargets) {
    // Column 2 is 8 away from the centre column 10, so 64 is its squared distance and the shift is
    // strength · 96 rows.
    const auto m = one_pixel(20, 10, 2, 5);
    EXPECT_EQ(deform(m, 20, 10, {"拱形", "向上", 0, 0, 0}), m);
    // y' = 5 − (0.06·150·64) ÷ 100 = −0.76 truncates onto row 0.
    EXPECT_EQ(deform(m, 20, 10, {"拱形", "向上", 0.06, 0, 0}), one_pixel(20, 10, 2, 0));
    // A shift of 9.6 gives row −4.6, which truncates to −4 and is dropped, unlike −0.76 above,
    // which truncation towards zero brings back onto the mask.
    EXPECT_EQ(deform(m, 20, 10, {"拱形", "向上", 0.1, 0, 0}), std::vector<uint8_t>(200, 0));
    // Starting from row 3, 3 + 5.76 = 8.76 truncates to row 8.
    EXPECT_EQ(deform(one_pixel(20, 10, 2, 3), 20, 10, {"拱形", "向下", 0.06, 0, 0}), one_pixel(20, 10, 2, 8));
    EXPECT_EQ(deform(m, 20, 10, {"拱形", "向下", 0.06, 0, 0}),
              std::vector<uint8_t>(200, 0));  // 10.76 is off the mask

    const auto w = one_pixel(20, 20, 5, 10);
    // Here 向上 raises the row number, from 10 to 16, and 向下 lowers it to 4. That is the opposite of
    // the arch, where 向上 takes pixels to lower rows.
    EXPECT_EQ(deform(w, 20, 20, {"波浪", "向上", 0.1, 1, 0}), one_pixel(20, 20, 5, 16));
    EXPECT_EQ(deform(w, 20, 20, {"波浪", "向下", 0.1, 1, 0}), one_pixel(20, 20, 5, 4));
}

TEST(Deform, UnknownDirectionActsAsRightAndUnknownTypeCopies) {
    std::vector<uint8_t> m(30 * 20);
    for (size_t i = 0; i < m.size(); ++i) m[i] = (i % 7 == 0) ? 255 : 0;
    for (const char* type : {"拱形", "波浪"}) {
        const auto right = deform(m, 30, 20, {type, "", 0.4, 2, 0});
        EXPECT_EQ(deform(m, 30, 20, {type, "向右", 0.4, 2, 0}), right) << type;
        EXPECT_EQ(deform(m, 30, 20, {type, "sideways", 0.4, 2, 0}), right) << type;
        // Without this check the equalities above would also pass if the direction had no effect
        // at all.
        EXPECT_NE(deform(m, 30, 20, {type, "向左", 0.4, 2, 0}), right) << type;
    }
    // Strength, frequency and angle are all non-zero, so the unchanged copy is due to the unknown
    // type and not to neutral settings.
    EXPECT_EQ(deform(m, 30, 20, {"溶解", "", 0.4, 2, 30}), m);
    EXPECT_EQ(korvane::watermark::twist(m, 30, 20, 0.3).data, deform(m, 30, 20, {"扭曲", "", 0.3, 0, 0}));
}

TEST(Fragment, ShapesMatchCPythonRandom) {
    const auto fx = korvane::testing::load_fixture("deform");
    const uint32_t w = fx["w"], h = fx["h"];
    std::vector<uint8_t> box(w * h), text(w * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            box[y * w + x] = (y >= 6 && y <= 36 && x >= 4 && x <= 56) ? 200 : 0;
            // Blocks of 9 by 7 pixels are lit where their indices add up to a multiple of 3, with
            // columns 20 to 29 left blank. Lit values run from 30 to 229, so none is mistaken for
            // an empty pixel.
            const bool on = (x / 9 + y / 7) % 3 == 0 && !(x >= 20 && x < 30);
            text[y * w + x] = on ? static_cast<uint8_t>(30 + (x * 7 + y * 13) % 200) : 0;
        }
    }
    for (const auto& c : fx["cases"]) {
        const FragmentParams p{c["type"], c["size"], c["spacing"], c["rotation"], c["scatter"]};
        Mt19937 rng = fragment_rng();
        const auto box_shapes = korvane::watermark::fragment_shapes(box, w, h, p, rng);
        // The text mask continues with the generator that the box mask has already advanced.
        // Swapping these two calls, or giving each its own generator, would change every random
        // number the text shapes get.
        const auto text_shapes = korvane::watermark::fragment_shapes(text, w, h, p, rng);
        for (const auto& [got, want] :
             {std::pair{&box_shapes, &c["box_shapes"]}, std::pair{&text_shapes, &c["text_shapes"]}}) {
            ASSERT_EQ(got->size(), want->size()) << c["type"];
            for (size_t i = 0; i < got->size(); ++i) {
                const auto& s = (*got)[i];
                const auto& e = (*want)[i];
                EXPECT_EQ(s.ellipse, e["e"].get<bool>());
                EXPECT_EQ(s.value, e["v"].get<int>());
                ASSERT_EQ(s.points.size(), e["pts"].size());
                for (size_t k = 0; k < s.points.size(); ++k) {
                    // Coordinates are compared exactly, so the arithmetic has to follow the
                    // fixture's order of operations and not just the same formula.
                    EXPECT_EQ(s.points[k].first, e["pts"][k][0].get<double>()) << c["type"] << " shape " << i;
                    EXPECT_EQ(s.points[k].second, e["pts"][k][1].get<double>())
                        << c["type"] << " shape " << i;
                }
            }
        }
        if (c.contains("text_mask")) {
            Mt19937 again = fragment_rng();
            // The result is dropped on purpose: the call advances the generator past the numbers
            // the box uses, so that the text mask starts at the right place. It works only if
            // fragment_mask draws exactly as many numbers as fragment_shapes.
            korvane::watermark::fragment_mask(box, w, h, p, again);
            EXPECT_EQ(korvane::watermark::fragment_mask(text, w, h, p, again).data, unhex(c["text_mask"]));
        }
    }
}

TEST(Fragment, NothingDrawnForEmptyMasksOrUnknownTypes) {
    const std::vector<uint8_t> empty(40 * 30, 0);
    std::vector<uint8_t> some = empty;
    some[15 * 40 + 20] = 90;
    const uint32_t fresh = fragment_rng().next_u32();
    // The cast makes both pairs the same type, since some is not const and the loop's initialiser
    // list needs a single element type.
    for (const auto& [mask, type] : {std::pair{&empty, "随机碎片"},
                                     std::pair{static_cast<const std::vector<uint8_t>*>(&some), "马赛克"}}) {
        Mt19937 rng = fragment_rng();
        EXPECT_EQ(korvane::watermark::fragment_mask(*mask, 40, 30, {type, 12, 2, 30, 0.3}, rng).data, *mask);
        // The next number equals the first one of a fresh generator, so nothing was drawn. A mask
        // handled afterwards with the same generator is therefore unaffected by one that is empty
        // or of unknown type.
        EXPECT_EQ(rng.next_u32(), fresh);
    }
}

TEST(Fragment, TileExtentAndGaps) {
    // Size 12 and spacing 2 give a pitch of 14: tiles cover columns 0 to 11, then start again at
    // 14. Bytes in columns 12 and 13 belong to no tile and leave no trace, although the mask is
    // not empty.
    std::vector<uint8_t> gaps(42 * 30, 0);
    for (uint32_t y = 0; y < 30; ++y) {
        gaps[y * 42 + 12] = gaps[y * 42 + 13] = 255;  // the gap between the first two 12-pixel tiles
    }
    for (const char* type : {"随机碎片", "规则网格", "有机形状"}) {
        Mt19937 rng = fragment_rng();
        EXPECT_EQ(korvane::watermark::fragment_mask(gaps, 42, 30, {type, 12, 2, 30, 0.3}, rng).data,
                  std::vector<uint8_t>(42 * 30, 0))
            << type;
        Mt19937 tiny = fragment_rng();
        std::vector<uint8_t> full(42 * 30, 255);
        // A size of 0.9 is cut to an extent of 0 pixels, so no tile covers anything even in a full
        // mask.
        EXPECT_EQ(korvane::watermark::fragment_mask(full, 42, 30, {type, 0.9, 2, 30, 0.3}, tiny).data,
                  std::vector<uint8_t>(42 * 30, 0))
            << type;
    }
}

TEST(Fragment, StripsAreBandsOfSegments) {
    std::vector<uint8_t> full(48 * 28, 255);
    Mt19937 rng = fragment_rng();
    const auto shapes = korvane::watermark::fragment_shapes(full, 48, 28, {"条状碎片", 12, 2, 0, 0}, rng);
    ASSERT_EQ(shapes.size(), 4u);  // bands at rows 0 and 14, segments at columns 0 and 24
    // Bands are 12 rows high at a pitch of 14, and segments are 24 columns wide, twice the size.
    // Each shape fills 80 % of its cell around the centre: half of 24 · 0.8 is 9.6 and half of 12
    // · 0.8 is 4.8.
    const double centres[4][2] = {{12, 6}, {36, 6}, {12, 20}, {36, 20}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(shapes[i].points[0].first, centres[i][0] - 9.6);
        EXPECT_DOUBLE_EQ(shapes[i].points[0].second, centres[i][1] - 4.8);
        EXPECT_DOUBLE_EQ(shapes[i].points[2].first, centres[i][0] + 9.6);
        EXPECT_EQ(shapes[i].value, 255);
    }
}

TEST(Fragment, OverlappingTilesAverageTheirWholeRegion) {
    // Tiles far wider than their pitch overlap; each active tile's value is still the plain mean of the
    // non-zero bytes of its own region, in tile order.
    const uint32_t w = 37, h = 23;
    std::vector<uint8_t> m(w * h, 0);
    uint32_t seed = 7;
    for (auto& v : m) {
        // Unsigned arithmetic wraps in a defined way, so this gives the same scattered mask on
        // every platform, with about a third of the bytes non-zero.
        seed = seed * 1103515245u + 12345u;
        v = (seed >> 16) % 3 == 0 ? static_cast<uint8_t>(seed >> 24) : 0;
    }
    struct Case {
        double size, spacing;
    };
    for (const Case c : {Case{7, -5}, Case{30, -29}, Case{5.5, 0.7}, Case{12, 2}, Case{400, -399}}) {
        for (const char* type : {"随机碎片", "规则网格", "有机形状"}) {
            Mt19937 rng = fragment_rng();
            const auto shapes =
                korvane::watermark::fragment_shapes(m, w, h, {type, c.size, c.spacing, 20, 0.3}, rng);
            std::vector<uint8_t> expected;
            // The sum is cut to whole pixels: 7 − 5 gives 2, 30 − 29 gives 1, and 5.5 + 0.7 = 6.2
            // gives 6. A pitch below 1 is replaced by 10, since a step of zero would never end the
            // loops.
            int64_t pitch = static_cast<int64_t>(c.size + c.spacing);
            if (pitch < 1) pitch = 10;
            // The extent is cut separately from the pitch, so size 5.5 averages 5 columns at a
            // pitch of 6 and leaves one column between tiles unread.
            const int64_t extent = static_cast<int64_t>(c.size);
            for (int64_t ty = 0; ty < h; ty += pitch) {
                for (int64_t tx = 0; tx < w; tx += pitch) {
                    double sum = 0;
                    uint64_t count = 0;
                    for (int64_t y = ty; y < std::min<int64_t>(ty + extent, h); ++y)
                        for (int64_t x = tx; x < std::min<int64_t>(tx + extent, w); ++x)
                            if (m[y * w + x]) sum += m[y * w + x], ++count;
                    // A tile without a non-zero byte gives no shape at all. For the others the
                    // mean is at least 1, so a shape never carries the value 0.
                    if (count)
                        expected.push_back(
                            static_cast<uint8_t>(std::trunc(sum / static_cast<double>(count))));
                }
            }
            std::vector<uint8_t> got;
            for (const auto& s : shapes) got.push_back(s.value);
            // Comparing whole lists checks the number and order of the shapes along with their
            // values. Order matters because later shapes cover earlier ones when painted.
            EXPECT_EQ(got, expected) << type << " " << c.size << " " << c.spacing;
        }
    }
}

TEST(Fragment, PilesOfOverlappingShapesGiveTheBytesOfPaintingInOrder) {
    // Shapes far larger than their pitch are painted last to first; the bytes are those of painting every
    // shape in order over the ones before.
    const uint32_t w = 53, h = 31;
    std::vector<uint8_t> m(w * h, 0);
    for (uint32_t y = 9; y < 22; ++y)
        for (uint32_t x = 14; x < 40; ++x) m[y * w + x] = static_cast<uint8_t>(60 + (x * 7 + y * 3) % 190);
    struct Case {
        double size, spacing, scatter;
    };
    for (const Case c :
         {Case{20, -19, 0.3}, Case{60, -58, 1.5}, Case{9.5, -6.2, 0}, Case{3000, -2999, 0.2}}) {
        for (const char* type : {"随机碎片", "规则网格", "有机形状"}) {
            const FragmentParams p{type, c.size, c.spacing, 40, c.scatter};
            // Two generators with the same seed: one feeds the shapes painted here by hand, the
            // other lets fragment_mask draw the identical shapes by itself.
            Mt19937 a = fragment_rng(), b = fragment_rng();
            const auto shapes = korvane::watermark::fragment_shapes(m, w, h, p, a);
            std::vector<uint8_t> in_order(w * h, 0);
            // The plain reference method, in which each shape overwrites what lies under it.
            // Painting from last to first gives the same bytes only if a pixel that has been set
            // is left alone by the shapes that follow.
            for (const auto& s : shapes) {
                if (s.ellipse)
                    korvane::image::ellipse_fill(in_order, w, h, s.value, s.points[0].first,
                                                 s.points[0].second, s.points[1].first, s.points[1].second);
                else
                    korvane::image::polygon_fill_value(s.points, w, h, s.value, in_order);
            }
            EXPECT_EQ(korvane::watermark::fragment_mask(m, w, h, p, b).data, in_order)
                << type << " " << c.size;
        }
    }
}

// Text fill paints only where the text mask is exactly 255, and a fragment carries the mean of its tile's
// non-zero bytes: a tile that holds a glyph's soft edge gives a fragment below 255, which the text fill
// leaves as it was, while line embedding blurs the mask and shows every fragment. A stroke 24 pixels wide
// with one anti-aliased column (128) on each side, in tiles of 12 at a pitch of 14: the middle tiles are
// 255, the left ones trunc((128 + 6·255) / 7) = 236, the right ones trunc((2·255 + 128) / 3) = 212.
TEST(Fragment, TextFillPaintsOnlyFragmentsOfFullCoverage) {
    const uint32_t w = 40, h = 40;
    std::vector<uint8_t> text(w * h, 0);
    for (uint32_t y = 0; y < h; ++y) {
        // Column 5 falls in the tile over columns 0 to 11 and column 30 in the one over 28 to 39.
        // The tile over 14 to 25 holds only 255.
        text[y * w + 5] = text[y * w + 30] = 128;
        for (uint32_t x = 6; x < 30; ++x) text[y * w + x] = 255;
    }
    Mt19937 rng = fragment_rng();
    // With rotation and scatter at 0 the shapes stay on their tiles, so the sample points below, 6
    // pixels into each tile, are sure to lie inside a fragment.
    const MaskBuf frag = fragment_mask(text, w, h, {"有机形状", 12, 2, 0, 0}, rng);
    const auto value_at = [&](uint32_t x, uint32_t y) { return frag.data[y * w + x]; };
    for (const uint32_t ty : {0u, 14u, 28u}) {
        EXPECT_EQ(value_at(6, ty + 6), 236);
        EXPECT_EQ(value_at(20, ty + 6), 255);
        EXPECT_EQ(value_at(34, ty + 6), 212);
    }

    using korvane::image::ImageBuf;
    using korvane::image::Rgb;
    // The layer is filled with the background colour, so no pixel is spared as a stroke and the
    // mask alone decides what gets painted.
    ImageBuf layer = ImageBuf::make(w, h, 3);
    std::fill(layer.data.begin(), layer.data.end(), 255);
    const Rgb white{255, 255, 255}, black{0, 0, 0};
    const std::vector<uint8_t> no_box(w * h, 0);
    const ImageBuf filled =
        apply_text_fill(layer, frag.data, no_box, false, white, black, white, false, 0, 1.0f);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const bool painted = filled.data[(y * w + x) * 3] == 0;
            // The check works both ways: each 255 pixel turns black, and the 236 and 212 fragments
            // stay white just like the gaps between them.
            EXPECT_EQ(painted, value_at(x, y) == 255) << x << "," << y;
        }
    }
    // Line embedding reads the blurred mask: every fragment, 236 and 212 ones too, has a field there.
    const std::vector<float> field = gaussian_blur(frag.data, w, h, 0.55f * 1.8f + 1.6f);
    // Even the weakest fragment starts at 212 / 255 = 0.83, so its middle stays above one half
    // after the blur spreads some of it into the gaps.
    for (const uint32_t x : {6u, 20u, 34u}) EXPECT_GT(field[6 * w + x], 0.5f) << x;
}
