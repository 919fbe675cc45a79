// The background texture cut: which pixels are cut, brightness, text paint, outline band and corners.
#include "watermark/bgcut.hpp"

#include <gtest/gtest.h>

using namespace korvane::watermark;
using namespace korvane::image;

using namespace korvane;

namespace {

// Only the first ch bytes of v are read, so a three-value initialiser with ch = 3 leaves its zero
// fourth byte unused. ch must not exceed 4.
ImageBuf flat(uint32_t w, uint32_t h, uint8_t ch, std::array<uint8_t, 4> v) {
    ImageBuf img = ImageBuf::make(w, h, ch);
    for (size_t i = 0; i < img.pixel_count(); ++i) {
        for (uint32_t c = 0; c < ch; ++c) img.data[i * ch + c] = v[c];
    }
    return img;
}

// Turns line embedding off and sets the radius that RoundedCornersWidenToAlpha expects to draw no
// corners, so results keep three channels and can be indexed at three bytes per pixel.
BgCutOptions plain() {
    BgCutOptions o;
    o.line_embed = false;
    o.corner_radius = 1.0;
    return o;
}

}  // namespace

TEST(BgCut, OnlyStrokesShowThePhotoAndBrightnessScalesIt) {
    ImageBuf layer = flat(4, 1, 3, {255, 255, 255});
    layer.data[0] = 0;        // pixel 0: a stroke
    layer.data[3] = 253;      // pixel 1: differs by exactly 2: background
    // One channel past the tolerance is enough: green alone is off by 3 while red and blue still
    // equal the background.
    layer.data[6 + 1] = 252;  // pixel 2: differs by 3: a stroke
    const ImageBuf photo = flat(4, 1, 3, {100, 60, 20});
    const std::vector<uint8_t> none(4, 0);
    BgCutOptions o = plain();
    ImageBuf out = render_bg_texture_embed(layer, photo, none, none, o);
    EXPECT_EQ(out.channels, 3);
    // Pixel 1 comes out as 255 and not as its own 253, so a pixel within the tolerance is written
    // as plain background rather than copied from the layer.
    EXPECT_EQ(out.data, (std::vector<uint8_t>{100, 60, 20, 255, 255, 255, 100, 60, 20, 255, 255, 255}));
    o.brightness = 1.0005;
    EXPECT_EQ(render_bg_texture_embed(layer, photo, none, none, o).data[0], 100);
    o.brightness = 0.5;
    EXPECT_EQ(render_bg_texture_embed(layer, photo, none, none, o).data[0], 50);
    o.brightness = 0.0;
    EXPECT_EQ(render_bg_texture_embed(layer, photo, none, none, o).data[1], 0);
}

TEST(BgCut, TextOpacityRules) {
    const ImageBuf layer = flat(2, 1, 3, {255, 255, 255});
    const ImageBuf photo = flat(2, 1, 3, {0, 0, 0});
    const std::vector<uint8_t> text{255, 0}, none(2, 0);
    BgCutOptions o = plain();
    o.text_color = {0, 0, 0};
    // A plain blend of black over 255 would give 1.275 at opacity 0.995 and 253.7 at 0.005, so the
    // exact 0 and 255 show that opacities this close to the ends count as full and none. The
    // middle case blends to 127.5 and drops the fraction.
    const struct {
        double opacity;
        uint8_t expect;
    } cases[] = {{0.995, 0}, {0.005, 255}, {0.5, 127}};
    for (const auto& c : cases) {
        o.text_opacity = c.opacity;
        const ImageBuf out = render_bg_texture_embed(layer, photo, none, text, o);
        EXPECT_EQ(out.data[0], c.expect) << c.opacity;
        EXPECT_EQ(out.data[3], 255);
    }
    // An empty text with a box and line embedding off paints nothing.
    const std::vector<uint8_t> box{255, 255};
    EXPECT_EQ(render_bg_texture_embed(layer, photo, box, none, o).data, (std::vector<uint8_t>(6, 255)));
}

TEST(BgCut, OutlineBandWidths) {
    std::vector<uint8_t> mask(41 * 41, 0);
    // The value 9 shows that a non-zero byte counts as text here, not just 255. The dot sits 20
    // pixels from each edge.
    mask[20 * 41 + 20] = 9;
    auto count = [](const std::vector<uint8_t>& m) { return std::count(m.begin(), m.end(), 1); };
    EXPECT_EQ(count(text_outline_mask(mask, 41, 41, 0)), 4);  // one-pixel band
    EXPECT_EQ(count(text_outline_mask(mask, 41, 41, 1)), 4);
    // The band grows through the four side neighbours, one step per pixel of width, and leaves out
    // the dot itself: a diamond of 2·n·(n+1) pixels, so 4 for one step and 2·2·3 = 12 for two.
    EXPECT_EQ(count(text_outline_mask(mask, 41, 41, 2)), 12);
    // Twenty steps would still fit inside the mask and mark 840 pixels, so 312 comes from the cap
    // and not from clipping at the edges.
    EXPECT_EQ(count(text_outline_mask(mask, 41, 41, 20)), 2 * 12 * 13);  // capped at 12 steps
    EXPECT_EQ(count(text_outline_mask(std::vector<uint8_t>(41 * 41, 0), 41, 41, 3)), 0);
}

// The layer equals the background, so no stroke lets the photo through and a change at the centre
// has to come from the text shading. The empty third argument means there is no box mask.
TEST(BgCut, ShadingLightensDarkPhotosAndDarkensLightOnes) {
    std::vector<uint8_t> text(30 * 30, 0);
    for (int y = 10; y < 20; ++y) {
        for (int x = 10; x < 20; ++x) text[y * 30 + x] = 255;
    }
    BgCutOptions o;
    o.line_embed = true;
    o.background = {128, 128, 128};
    const ImageBuf grey_layer = flat(30, 30, 3, {128, 128, 128});
    const ImageBuf dark = flat(30, 30, 3, {40, 40, 40});
    const ImageBuf light = flat(30, 30, 3, {200, 200, 200});
    const size_t centre = (15 * 30 + 15) * 3;
    EXPECT_GT(render_bg_texture_embed(grey_layer, dark, {}, text, o).data[centre], 128);
    EXPECT_LT(render_bg_texture_embed(grey_layer, light, {}, text, o).data[centre], 128);
}

TEST(BgCut, RoundedCornersWidenToAlpha) {
    const ImageBuf layer = flat(1200, 800, 3, {255, 255, 255});
    const ImageBuf photo = flat(1200, 800, 3, {1, 2, 3});
    const std::vector<uint8_t> none(1200 * 800, 0);
    BgCutOptions o = plain();
    EXPECT_EQ(render_bg_texture_embed(layer, photo, none, none, o).channels, 3);
    // 50.5 lies halfway between 1 and 100, and 200 is half of 400, which is itself half the
    // shorter side.
    o.corner_radius = 50.5;  // r = 200
    const ImageBuf out = render_bg_texture_embed(layer, photo, none, none, o);
    ASSERT_EQ(out.channels, 4);
    EXPECT_EQ(out.data[3], 0);
    EXPECT_EQ(out.data[(400 * 1200 + 600) * 4 + 3], 255);
    // Column 58 on row 0 lies outside a 200-pixel corner arc; column 200 inside.
    EXPECT_EQ(out.data[(58) * 4 + 3], 0);
    // With the arc centred at (200, 200), column 58 on row 0 is about 245 pixels away, beyond the
    // radius, while column 200 is straight above the centre at the top of the arc.
    EXPECT_EQ(out.data[(200) * 4 + 3], 255);
}

TEST(BgCut, HugeCornerRadiusRoundsToTheEllipse) {
    // Any radius past half the image draws the same ellipse, however large the setting.
    const ImageBuf layer = flat(8, 6, 3, {255, 255, 255});
    const ImageBuf photo = flat(8, 6, 3, {10, 20, 30});
    const std::vector<uint8_t> none(48, 0);
    BgCutOptions o = plain();
    o.corner_radius = 1e6;
    const ImageBuf ellipse = render_bg_texture_embed(layer, photo, none, none, o);
    ASSERT_EQ(ellipse.channels, 4);
    EXPECT_EQ(ellipse.data[3], 0);
    // Converting 1e30 or infinity to an integer type is undefined in C++, so this match depends on
    // the radius being bounded while it is still a double.
    for (double radius : {1e30, std::numeric_limits<double>::infinity()}) {
        o.corner_radius = radius;
        EXPECT_EQ(render_bg_texture_embed(layer, photo, none, none, o).data, ellipse.data) << radius;
    }
    // One row: no halving room, so no corners even for an infinite setting.
    const ImageBuf row = flat(8, 1, 3, {255, 255, 255});
    const ImageBuf row_photo = flat(8, 1, 3, {10, 20, 30});
    EXPECT_EQ(
        render_bg_texture_embed(row, row_photo, std::vector<uint8_t>(8, 0), std::vector<uint8_t>(8, 0), o)
            .channels,
        3);
}
