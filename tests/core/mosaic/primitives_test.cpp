// The mosaic's random stream and drawing primitives against CPython's random module and Pillow.
#include "mosaic/primitives.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "base/rng.hpp"
#include "image/raster.hpp"
#include "mosaic/mosaic.hpp"
#include "support/support.hpp"

using korvane::base::Mt19937;
using korvane::image::ImageBuf;
using namespace korvane::mosaic;

namespace {

// Two digits make one byte, so "0aff" gives {10, 255}. The halved size rounds down, which drops an
// odd last digit, and std::stoul throws when a pair does not start with a number.
std::vector<uint8_t> unhex(const std::string& s) {
    std::vector<uint8_t> out(s.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoul(s.substr(2 * i, 2), nullptr, 16));
    return out;
}

// The high four bits come first and the digits are lower case, so 171 becomes "ab". The results
// are compared as text, so the fixture's hex has to be lower case too.
std::string hex(std::span<const uint8_t> v) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// The decoded bytes replace the buffer that make allocated, and their number is not checked here.
// The hex text therefore has to hold w * h * 4 bytes, or the sides and the data disagree.
ImageBuf rgba(uint32_t w, uint32_t h, const std::string& hexdata) {
    ImageBuf im = ImageBuf::make(w, h, 4);
    im.data = unhex(hexdata);
    return im;
}

// The fixture is loaded on the first call and kept in a function-local static, so the returned
// reference stays valid for every later test.
const nlohmann::json& fixture() {
    static const nlohmann::json f = korvane::testing::load_fixture("mosaic");
    return f;
}

}  // namespace

// One generator runs through the u32, f64, below and tail lists in that order. The order is part
// of the check: one draw too many or too few shifts every value after it.
TEST(MosaicStream, MatchesCpythonRandom) {
    for (const auto& c : fixture()["stream"]) {
        const uint32_t key[1] = {c["seed"].get<uint32_t>()};
        Mt19937 g = Mt19937::init_by_array(key);
        for (const auto& v : c["u32"]) EXPECT_EQ(g.next_u32(), v.get<uint32_t>());
        for (const auto& v : c["f64"]) EXPECT_EQ(g.next_f64(), v.get<double>());
        // The bound starts at 1 and grows by one with each draw: 1, 2, 3 and so on. The failure
        // message streams n after the increment, so it shows one more than the bound just used.
        uint32_t n = 1;
        for (const auto& v : c["below"]) EXPECT_EQ(g.next_below(n++), v.get<uint32_t>()) << n;
        // The retries of the bounded draws consumed exactly what CPython's did.
        EXPECT_EQ(g.next_u32(), c["tail"].get<uint32_t>()) << c["seed"];
    }
}

TEST(MosaicPaste, MatchesPillowPasteWithOwnMask) {
    for (const auto& c : fixture()["paste"]) {
        ImageBuf canvas = rgba(c["cw"], c["ch"], c["canvas"]);
        const ImageBuf tile = rgba(c["tw"], c["th"], c["tile"]);
        // The position is signed, so a tile may begin left of the canvas or above it.
        paste_alpha(canvas, tile, c["x"].get<int64_t>(), c["y"].get<int64_t>());
        EXPECT_EQ(hex(canvas.data), c["out"].get<std::string>());
    }
}

TEST(MosaicPaste, FarOffPositionsChangeNothing) {
    ImageBuf canvas = ImageBuf::make(4, 4, 4);
    ImageBuf tile = ImageBuf::make(3, 3, 4);
    // Every byte is 255, so even one tile pixel landing on the canvas would show against the zeros
    // expected at the end.
    std::fill(tile.data.begin(), tile.data.end(), 255);
    // The tile is 3 wide and the canvas 4. At -3 the tile covers -3 to -1 and ends just before the
    // canvas, and at 4 it begins just past it. The two halved limits test positions far outside on
    // either side.
    for (int64_t p : {INT64_MIN / 2, int64_t{-3}, int64_t{4}, INT64_MAX / 2}) {
        paste_alpha(canvas, tile, p, 0);
        paste_alpha(canvas, tile, 0, p);
    }
    EXPECT_EQ(canvas.data, std::vector<uint8_t>(64, 0));
}

TEST(MosaicRank3, MaxMinusMinMatchesPillowRankFilters) {
    for (const auto& c : fixture()["rank"]) {
        const uint32_t w = c["w"], h = c["h"];
        const auto m = unhex(c["mask"]);
        EXPECT_EQ(hex(rank3(m, w, h, true)), c["max"].get<std::string>());
        EXPECT_EQ(hex(rank3(m, w, h, false)), c["min"].get<std::string>());
    }
    // An empty mask with zero sides is valid input and gives an empty result.
    EXPECT_TRUE(rank3({}, 0, 0, true).empty());
}

TEST(MosaicEllipse, SolidAndBandMatchPillow) {
    for (const auto& c : fixture()["ellipse"]) {
        const uint32_t w = c["w"], h = c["h"];
        const auto& b = c["box"];
        std::vector<uint8_t> solid(w * h, 0);
        // The same four box values serve the solid ellipse here and the band below, so both shapes
        // are checked on one geometry.
        korvane::image::ellipse_fill(solid, w, h, 255, b[0], b[1], b[2], b[3]);
        EXPECT_EQ(hex(solid), c["solid"].get<std::string>()) << b;
        // The band is the arc over the full turn.
        std::vector<uint8_t> band(w * h, 0);
        korvane::image::arc_fill(band, w, h, b[0], b[1], b[2], b[3], 0, 360, c["width"].get<int64_t>(), 255);
        EXPECT_EQ(hex(band), c["band"].get<std::string>()) << b << " width " << c["width"];
    }
}

TEST(MosaicLines, MatchPillowLines) {
    for (const auto& c : fixture()["lines"]) {
        const uint32_t w = c["w"], h = c["h"];
        std::vector<std::pair<int64_t, int64_t>> pts;
        for (const auto& p : c["points"]) pts.emplace_back(p[0], p[1]);
        std::vector<uint8_t> m(w * h, 0);
        draw_lines(m, w, h, pts, c["width"].get<int64_t>());
        EXPECT_EQ(hex(m), c["mask"].get<std::string>()) << c["points"] << " width " << c["width"];
    }
}

TEST(MosaicLines, EdgeCases) {
    std::vector<uint8_t> m(16, 0);
    // Both ends of a segment are drawn, so x from 0 to 3 sets four pixels, not three.
    draw_lines(m, 4, 4, std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {3, 0}}, 1);
    EXPECT_EQ(std::count(m.begin(), m.end(), 255), 4);
    std::fill(m.begin(), m.end(), 0);
    // A single point forms no segment and leaves the mask empty, which is why the next call can
    // use the mask without clearing it.
    draw_lines(m, 4, 4, std::vector<std::pair<int64_t, int64_t>>{{1, 1}}, 1);
    EXPECT_EQ(std::count(m.begin(), m.end(), 255), 0);
    // Two equal points do form a segment, of length zero. It sets exactly one pixel even at width
    // 3, at x 2 and y 1, which is index 6.
    draw_lines(m, 4, 4, std::vector<std::pair<int64_t, int64_t>>{{2, 1}, {2, 1}}, 3);
    EXPECT_EQ(std::count(m.begin(), m.end(), 255), 1);
    EXPECT_EQ(m[1 * 4 + 2], 255);
    // Huge coordinates and widths are clipped, never wrapped.
    std::fill(m.begin(), m.end(), 0);
    // The x ends lie 2^64 - 1 apart, which does not fit in int64_t, so a plain signed subtraction
    // would overflow. The second call repeats the line at width 1.
    draw_lines(m, 4, 4, std::vector<std::pair<int64_t, int64_t>>{{INT64_MIN, 0}, {INT64_MAX, 3}}, INT64_MAX);
    draw_lines(m, 4, 4, std::vector<std::pair<int64_t, int64_t>>{{INT64_MIN, 0}, {INT64_MAX, 3}}, 1);
}

TEST(MosaicArc, NestedBandsAsConcentricDrawsThemMatchPillow) {
    for (const auto& c : fixture()["arc"]) {
        const uint32_t w = c["w"], h = c["h"];
        std::vector<uint8_t> m(w * h, 0);
        // All boxes of a case are drawn into the same mask, and the comparison is made once on
        // their union.
        for (const auto& b : c["boxes"]) {
            korvane::image::arc_fill(m, w, h, b[0], b[1], b[2], b[3], c["start"], c["end"],
                                     c["q"].get<int64_t>(), 255);
        }
        EXPECT_EQ(hex(m), c["mask"].get<std::string>())
            << c["start"] << ".." << c["end"] << " " << w << "x" << h;
    }
}

TEST(MosaicArc, EdgeCases) {
    std::vector<uint8_t> m(20 * 20, 0);
    // Equal start and end angles are an empty arc, not a full turn.
    korvane::image::arc_fill(m, 20, 20, 0, 0, 19, 19, 40, 40, 3, 255);
    EXPECT_EQ(std::count(m.begin(), m.end(), 255), 0);
    // The left edge, 5, lies right of the right edge, 4. Such an inverted box draws nothing, even
    // for a full turn.
    korvane::image::arc_fill(m, 20, 20, 5, 0, 4, 19, 0, 360, 3, 255);
    EXPECT_EQ(std::count(m.begin(), m.end(), 255), 0);
    std::vector<uint8_t> full(m.size(), 0), via(m.size(), 0);
    // From 10 to 370 is a span of 360, so the start angle must not matter and the result equals
    // the arc from 0 to 360.
    korvane::image::arc_fill(full, 20, 20, 0, 0, 19, 19, 10, 370, 3, 255);
    korvane::image::arc_fill(via, 20, 20, 0, 0, 19, 19, 0, 360, 3, 255);
    EXPECT_EQ(full, via);
    // Without this check, two empty masks would also pass the equality above.
    EXPECT_GT(std::count(full.begin(), full.end(), 255), 0);
}

// The last case of the clip tree (start and end on the same side, not on the axis) keeps the root an AND
// even when the span is 180 degrees or more: the half-plane of the y side then clips the OR of the ends.
TEST(MosaicArc, SameSideTreeKeepsAndRoot) {
    using korvane::image::ClipNode;
    // In the notes below, i and j match the start and end angles divided by 180 and rounded down:
    // 350 gives 1, while 370 and 530 give 2. "Odd" refers to i + j.
    auto t = korvane::image::arc_clip_tree_wide(20, 10, 10, 350);  // i = 0, j = 1: odd, OR of two ANDs
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, ClipNode::Kind::Or);
    t = korvane::image::arc_clip_tree_wide(20, 10, 10, 100);  // same side, short: AND(AND(L, R), Y)
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, ClipNode::Kind::And);
    EXPECT_EQ(t->left->kind, ClipNode::Kind::And);
    EXPECT_EQ(t->right->b, 1.0);
    t = korvane::image::arc_clip_tree_wide(20, 10, 200, 530);  // i = 1, j = 2: odd
    EXPECT_EQ(t->kind, ClipNode::Kind::Or);
    t = korvane::image::arc_clip_tree_wide(20, 10, 100, 170);  // i = j = 0: Y is the lower half
    EXPECT_EQ(t->kind, ClipNode::Kind::And);
    EXPECT_EQ(t->right->b, 1.0);
    t = korvane::image::arc_clip_tree_wide(20, 10, 200, 260);  // i = j = 1: the upper half
    EXPECT_EQ(t->right->b, -1.0);
    // No half-plane for the y side is added here, so the root's left child is a plain half-plane
    // instead of a nested node.
    t = korvane::image::arc_clip_tree_wide(20, 10, 0, 90);  // on the axis: K(L, R)
    EXPECT_EQ(t->kind, ClipNode::Kind::And);
    EXPECT_EQ(t->left->kind, ClipNode::Kind::HalfPlane);
    // A full turn needs no clipping, which the empty result expresses.
    EXPECT_FALSE(korvane::image::arc_clip_tree_wide(20, 10, 0, 360));
    // Start and end on the same side with a span past 180: the root stays AND over the OR of the ends.
    t = korvane::image::arc_clip_tree_wide(20, 10, 100, 370);  // i = 0, j = 2
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, ClipNode::Kind::And);
    // The span from 100 to 370 is 270 degrees, so the ends are joined by OR. The 90 degrees from
    // 10 to 100 above gave an AND in the same place.
    EXPECT_EQ(t->left->kind, ClipNode::Kind::Or);
    EXPECT_EQ(t->right->b, -1.0);  // 180 ≤ end ≤ 540
}

TEST(MosaicShadow, MatchesScaledAlphaThroughGaussianBlur) {
    for (const auto& c : fixture()["shadow"]) {
        const uint32_t w = c["w"], h = c["h"];
        ImageBuf tile = ImageBuf::make(w, h, 4);
        const auto alpha = unhex(c["alpha"]);
        for (size_t i = 0; i < alpha.size(); ++i) {
            // A non-zero first channel lets the loop below tell a black shadow from one that kept
            // the tile's colour.
            tile.data[i * 4] = 200;
            tile.data[i * 4 + 3] = alpha[i];
        }
        const ImageBuf s = shadow_image(tile, c["k"].get<uint8_t>(), c["r"].get<double>());
        std::vector<uint8_t> a(alpha.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(s.data[i * 4], 0);
            a[i] = s.data[i * 4 + 3];
        }
        EXPECT_EQ(hex(a), c["out"].get<std::string>()) << w << "x" << h << " r " << c["r"];
    }
}

TEST(MosaicRotate, MatchesPillowOffTheQuarterTurnsAndTheWrittenRuleEverywhere) {
    for (const auto& c : fixture()["rotate"]) {
        const ImageBuf tile = rgba(c["w"], c["h"], c["tile"]);
        const ImageBuf r = rotate_expand(tile, c["deg"].get<double>());
        EXPECT_EQ(r.width, c["ref_w"].get<uint32_t>());
        EXPECT_EQ(r.height, c["ref_h"].get<uint32_t>());
        EXPECT_EQ(hex(r.data), c["ref"].get<std::string>()) << c["deg"];
        const double deg = c["deg"];
        // Quarter turns are held only to the fixture's ref result above, and the comparison with
        // Pillow is skipped for them.
        if (deg == 90 || deg == -90) continue;
        // The sizes must match before the pixel loop, because it walks r.data by the length of the
        // Pillow data.
        ASSERT_EQ(r.width, c["pil_w"].get<uint32_t>());
        ASSERT_EQ(r.height, c["pil_h"].get<uint32_t>());
        const auto pil = unhex(c["pil"]);
        size_t differ = 0;
        for (size_t i = 0; i < pil.size(); i += 4)
            differ += !std::equal(pil.begin() + i, pil.begin() + i + 4, r.data.begin() + i);
        // At most one pixel in 10000 may differ, counted once however many channels are off. A 20
        // by 20 result has 400 pixels, so a single difference gives 10000 > 400 and fails.
        EXPECT_LE(differ * 10000, pil.size() / 4) << deg;
    }
}

TEST(MosaicRotate, QuarterTurnsAndZero) {
    ImageBuf tile = ImageBuf::make(5, 8, 4);
    // 7 and 256 share no factor, so the 160 bytes of this tile are all different and any moved
    // byte shows.
    for (size_t i = 0; i < tile.data.size(); ++i) tile.data[i] = static_cast<uint8_t>(i * 7 + 1);
    EXPECT_EQ(rotate_expand(tile, 0).data, tile.data);
    // Angles that are not finite count as no turn and return the tile's bytes unchanged.
    EXPECT_EQ(rotate_expand(tile, std::nan("")).data, tile.data);
    EXPECT_EQ(rotate_expand(tile, std::numeric_limits<double>::infinity()).data, tile.data);
    // w + h odd: the box grows by one pixel each way; even: exactly h × w.
    for (double d : {90.0, -90.0}) {
        const ImageBuf odd = rotate_expand(tile, d);
        // The tile is 5 wide and 8 high, so a plain swap of sides would give 8 by 5.
        EXPECT_EQ(odd.width, 9u);
        EXPECT_EQ(odd.height, 6u);
    }
    ImageBuf even = ImageBuf::make(6, 8, 4);
    std::fill(even.data.begin(), even.data.end(), 9);
    for (double d : {90.0, -90.0}) {
        const ImageBuf r = rotate_expand(even, d);
        EXPECT_EQ(r.width, 8u);
        EXPECT_EQ(r.height, 6u);
        // A uniform result proves that no transparent edge was blended in and no pixel was left
        // unfilled.
        EXPECT_EQ(r.data, std::vector<uint8_t>(r.data.size(), 9));
    }
    ImageBuf sq = ImageBuf::make(10, 10, 4);
    const ImageBuf r45 = rotate_expand(sq, 45);
    // The corners turn to about 7.07 on each side of the centre at 5, from -2.07 to 12.07.
    // Rounding both ends outward gives -3 to 13, hence 16, where rounding up the length 14.14
    // alone would give 15.
    EXPECT_EQ(r45.width, 16u);
    EXPECT_EQ(r45.height, 16u);
    // A huge finite angle still gives a tile.
    EXPECT_GT(rotate_expand(sq, 1e300).width, 0u);
}
