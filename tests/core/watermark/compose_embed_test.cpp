/*
 * Exercises the steps that blend a text mask into a pattern layer. gaussian_blur turns a byte mask
 * into a float field between 0 and 1, and apply_line_embed uses that field to shift layer pixels
 * towards or away from the strokes' look. apply_text_fill works from the unblurred byte masks
 * instead, under a mode number of the kind blend_mode_number returns, and mix_hide_strength fades
 * between two finished layers. Two tests compare with stored fixtures bit for bit; the others use
 * images small enough to work out by hand, so a change in rounding shows up as a failure.
 */
#include "watermark/compose_embed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "image/compose.hpp"
#include "support/support.hpp"

using namespace korvane::image;
using namespace korvane::watermark;

namespace {

using korvane::image::ImageBuf;
using korvane::image::Rgb;

// Reads two hex digits per byte; an odd last digit is dropped, and std::stoi throws on a pair that
// does not start with a number.
std::vector<uint8_t> unhex(const std::string& s) {
    std::vector<uint8_t> out(s.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoi(s.substr(2 * i, 2), nullptr, 16));
    return out;
}

// The length of pixel sets the channel count, and the modulo repeats it over the interleaved
// bytes, so {r, g, b, a} gives a four-channel image.
ImageBuf solid(uint32_t w, uint32_t h, std::vector<uint8_t> pixel) {
    ImageBuf img = ImageBuf::make(w, h, static_cast<uint8_t>(pixel.size()));
    for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = pixel[i % pixel.size()];
    return img;
}

TEST(GaussianBlur, MatchesFloat32Transcription) {
    const auto fx = korvane::testing::load_fixture("embed");
    for (const auto& c : fx["gaussian_blur"]) {
        const std::vector<uint8_t> mask = unhex(c["mask"]);
        const float size = c["size"].get<float>();
        const std::vector<float> out = korvane::watermark::gaussian_blur(mask, c["width"], c["height"], size);
        const auto& want = c["out"];
        ASSERT_EQ(out.size(), want.size());
        int mismatches = 0;
        // Floats are compared exactly and only counted, so a failing case reports one total
        // instead of a line per pixel. A NaN also counts, since it differs from everything.
        for (size_t i = 0; i < out.size(); ++i) mismatches += out[i] != want[i].get<float>();
        EXPECT_EQ(mismatches, 0) << "size " << size << " " << c["width"] << "x" << c["height"];
    }
}

TEST(GaussianBlur, ZeroSizeOnlyRescales) {
    const std::vector<uint8_t> mask{0, 51, 255, 128};
    // A negative size acts like zero. The expected value uses a float division, so equality can be
    // exact: 51 becomes 51/255 in float.
    for (float size : {0.0f, -2.0f}) {
        const auto out = korvane::watermark::gaussian_blur(mask, 2, 2, size);
        for (size_t i = 0; i < mask.size(); ++i) EXPECT_EQ(out[i], static_cast<float>(mask[i]) / 255.0f);
    }
}

// Treating pixels beyond the edge as zero would darken the corner, so this holds only if border
// pixels still get a full weight. The level may be off by 1e-5, but pixels may differ from each
// other by no more than 1e-6.
TEST(GaussianBlur, UniformMaskStaysUniformAtTheBorders) {
    const std::vector<uint8_t> mask(40 * 30, 200);
    const auto out = korvane::watermark::gaussian_blur(mask, 40, 30, 3.4f);
    const float v = out[0];
    EXPECT_NEAR(v, 200.0f / 255.0f, 1e-5f);
    for (float o : out) EXPECT_NEAR(o, v, 1e-6f);
}

TEST(GaussianBlur, KernelReach) {
    // A single dot at the centre of a 31-pixel row: size 0.5 reaches 2 pixels, size 3.4 reaches 6.
    for (auto [size, reach] : {std::pair{0.5f, 2}, std::pair{3.4f, 6}}) {
        std::vector<uint8_t> mask(31, 0);
        mask[15] = 255;
        // For size 3.4 the dot at column 15 must reach columns 9 and 21, while 8 and 22 stay
        // exactly zero. The kernel is therefore cut off, not merely tiny out there.
        const auto out = korvane::watermark::gaussian_blur(mask, 31, 1, size);
        EXPECT_GT(out[15 - reach], 0.0f) << size;
        EXPECT_EQ(out[15 - reach - 1], 0.0f) << size;
        EXPECT_GT(out[15 + reach], 0.0f) << size;
        EXPECT_EQ(out[15 + reach + 1], 0.0f) << size;
    }
}

// A kernel that grew with the size could not be allocated at 1e30, so returning at all is part of
// the check. The tolerance is wider than in the uniform test, as rounding adds up over a long
// kernel.
TEST(GaussianBlur, AbsurdSizeStaysBounded) {
    const std::vector<uint8_t> mask(8 * 8, 255);
    const auto out = korvane::watermark::gaussian_blur(mask, 8, 8, 1e30f);
    ASSERT_EQ(out.size(), 64u);
    for (float o : out) EXPECT_NEAR(o, 1.0f, 1e-4f);
}

TEST(GaussianBlur, SameValuesAtOneAndManyThreads) {
    // Neither 257 nor 131 divides by 8, so eight threads get uneven shares. Float sums depend on
    // the order of addition, so exact equality requires that each pixel is summed in the same
    // order at both thread counts.
    std::vector<uint8_t> mask(257 * 131);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>((i * 7919) >> 3);
    auto one = korvane::testing::with_threads(
        1, [&] { return korvane::watermark::gaussian_blur(mask, 257, 131, 3.4f); });
    auto many = korvane::testing::with_threads(
        8, [&] { return korvane::watermark::gaussian_blur(mask, 257, 131, 3.4f); });
    EXPECT_EQ(one, many);
}

TEST(LineEmbed, MatchesTranscription) {
    const auto fx = korvane::testing::load_fixture("embed");
    for (const auto& c : fx["line_embed"]) {
        const uint32_t w = c["width"], h = c["height"];
        ImageBuf layer = ImageBuf::make(w, h, c["channels"].get<uint8_t>());
        // This replaces the whole buffer that make allocated, so the fixture's hex has to hold w ×
        // h × channels bytes.
        layer.data = unhex(c["layer"]);
        const auto blurred =
            korvane::watermark::gaussian_blur(unhex(c["text_mask"]), w, h, c["blur_size"].get<float>());
        const Rgb pattern{c["pattern"][0], c["pattern"][1], c["pattern"][2]};
        const Rgb bg{c["background"][0], c["background"][1], c["background"][2]};
        const ImageBuf out = korvane::watermark::apply_line_embed(layer, blurred, c["light_pattern"], pattern,
                                                                  bg, c["strength"], c["darken"]);
        EXPECT_EQ(out.data, unhex(c["out"])) << c["channels"] << " " << c["light_pattern"];
        // Guards against a fixture case in which the embedding does nothing and equality would
        // prove little.
        EXPECT_NE(out.data, layer.data);
    }
}

TEST(LineEmbed, ZeroFieldLeavesTheLayerExactly) {
    ImageBuf layer = solid(10, 6, {250, 250, 250, 255});
    // Column 4 at four bytes per pixel: its red byte becomes 0 in every row, drawing a vertical
    // stroke, so the zero field is tested on stroke pixels as well as on background.
    for (uint32_t y = 0; y < 6; ++y) layer.row(y)[4 * 4] = 0;
    const std::vector<float> none(60, 0.0f);
    const auto out =
        korvane::watermark::apply_line_embed(layer, none, false, Rgb{0, 0, 0}, Rgb{250, 250, 250}, 1.0, 0.56);
    EXPECT_EQ(out.data, layer.data);
}

TEST(LineEmbed, FarFromStrokesOnlyTheDarkenTermActs) {
    // Plain background, no stroke within two pixels: with darken 0 nothing moves; with darken > 0 the pixel
    // moves towards the pattern colour.
    const ImageBuf layer = solid(9, 9, {240, 240, 240});
    const std::vector<float> field(81, 0.8f);
    const Rgb pattern{30, 60, 90}, bg{240, 240, 240};
    EXPECT_EQ(korvane::watermark::apply_line_embed(layer, field, false, pattern, bg, 1.0, 0.0).data,
              layer.data);
    const auto out = korvane::watermark::apply_line_embed(layer, field, false, pattern, bg, 1.0, 0.56);
    // Each channel darkens, the most where the pattern colour is darkest.
    EXPECT_EQ(out.data[0], 201);
    EXPECT_EQ(out.data[1], 202);
    EXPECT_EQ(out.data[2], 203);
}

TEST(HideStrengthMix, EndsAndMiddle) {
    const ImageBuf layer = solid(3, 2, {10, 20, 30, 40});
    const ImageBuf toned = solid(3, 2, {110, 220, 0, 255});
    EXPECT_EQ(korvane::watermark::mix_hide_strength(layer, toned, 0.0f).data, layer.data);
    EXPECT_EQ(korvane::watermark::mix_hide_strength(layer, toned, 1.0f).data, toned.data);
    const auto half = korvane::watermark::mix_hide_strength(layer, toned, 0.5f);
    // Alpha is mixed like the colours, and fractions are cut: (40 + 255) / 2 = 147.5 gives 147.
    EXPECT_EQ(std::vector<uint8_t>(half.data.begin(), half.data.begin() + 4),
              (std::vector<uint8_t>{60, 120, 15, 147}));
}

TEST(TextFill, BlendModeNumbers) {
    EXPECT_EQ(korvane::watermark::blend_mode_number("对比度调制"), 0);
    EXPECT_EQ(korvane::watermark::blend_mode_number("亮度调制"), 1);
    EXPECT_EQ(korvane::watermark::blend_mode_number("饱和度调制"), 2);
    EXPECT_EQ(korvane::watermark::blend_mode_number("颜色反转"), 3);
    EXPECT_EQ(korvane::watermark::blend_mode_number("彩色文字叠加"), 4);
    // Names must match in full: a trailing space makes the name for 1 fall back to 0, the same
    // number as the first mode, so callers cannot tell an unknown name from that mode.
    EXPECT_EQ(korvane::watermark::blend_mode_number("亮度调制 "), 0);
    EXPECT_EQ(korvane::watermark::blend_mode_number(""), 0);
}

TEST(TextFill, ModesOnABackgroundPixel) {
    // One background pixel (200, 100, 40) under full glyph coverage, text colour (0, 128, 255).
    struct Case {
        const char* what;
        int mode;
        float hide;
        std::vector<uint8_t> want;
    };
    // Worked values: contrast at half gives (40 + 255) / 2 = 147.5, cut to 147. Brightness weights
    // each channel by colour / 255, so red keeps 200, green moves to 100 + 28 · 0.502 = 114 and
    // blue reaches 255. Saturation at zero spreads channels by 1.5 around 128: 200 gives 236, 100
    // gives 86, and 40 gives −4, clamped to 0.
    const Case cases[] = {
        {"contrast, full strength: the text colour", 0, 1.0f, {0, 128, 255}},
        {"contrast, half", 0, 0.5f, {100, 114, 147}},
        {"brightness scales the weight by the colour", 1, 1.0f, {200, 114, 255}},
        {"saturation at zero stretches contrast", 2, 0.0f, {236, 86, 0}},
        {"inversion at zero inverts", 3, 0.0f, {55, 155, 215}},
        {"overlay at zero keeps the pixel", 4, 0.0f, {200, 100, 40}},
        {"brightness at zero keeps the pixel", 1, 0.0f, {200, 100, 40}},
    };
    const Rgb bg{200, 100, 40};
    for (const auto& c : cases) {
        const ImageBuf layer = solid(1, 1, {200, 100, 40});
        const std::vector<uint8_t> text{255}, box{0};
        const auto out = korvane::watermark::apply_text_fill(layer, text, box, false, Rgb{255, 255, 255},
                                                             Rgb{0, 128, 255}, bg, false, c.mode, c.hide);
        EXPECT_EQ(out.data, c.want) << c.what;
    }
}

TEST(TextFill, WhichPixelsAreFilled) {
    // Row of 6 RGB pixels: background, off by 2, off by 3 (a stroke), glyph edge, box only, box disabled.
    const Rgb bg{250, 250, 250};
    ImageBuf layer = solid(6, 1, {250, 250, 250});
    layer.data[3] = 248;  // pixel 1 red off by 2
    layer.data[6] = 247;  // pixel 2 red off by 3
    // Only a text byte of exactly 255 paints text; the 254 of pixel 3 does not, and that pixel
    // falls through to the box.
    const std::vector<uint8_t> text{255, 255, 255, 254, 0, 0};
    const std::vector<uint8_t> box{0, 0, 0, 255, 255, 255};
    const auto with_box = korvane::watermark::apply_text_fill(layer, text, box, true, Rgb{9, 9, 9},
                                                              Rgb{0, 0, 0}, bg, false, 0, 1.0f);
    EXPECT_EQ(with_box.data,
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 247, 250, 250, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
    const auto no_box = korvane::watermark::apply_text_fill(layer, text, box, false, Rgb{9, 9, 9},
                                                            Rgb{0, 0, 0}, bg, false, 0, 1.0f);
    EXPECT_EQ(no_box.data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 247, 250, 250, 250, 250, 250, 250, 250,
                                                 250, 250, 250, 250}));
}

TEST(TextFill, TransparentBackgroundTestWithBgEnabled) {
    // With 4 channels and bg_enabled the background is alpha 0; a filled pixel becomes opaque even at
    // hide strength 0.
    ImageBuf layer = solid(3, 1, {250, 250, 250, 255});
    layer.data[7] = 0;                       // pixel 1: transparent, background colour
    layer.data[8] = 10, layer.data[11] = 0;  // pixel 2: transparent, not background colour
    const std::vector<uint8_t> text{255, 255, 255}, box{0, 0, 0};
    const Rgb bg{250, 250, 250};
    const auto on =
        korvane::watermark::apply_text_fill(layer, text, box, false, Rgb{}, Rgb{0, 0, 0}, bg, true, 0, 0.0f);
    // At strength 0 the colours stay put, so alpha alone shows what was filled: pixels 1 and 2
    // turn opaque, and pixel 2 does so although its red is far from the background colour.
    EXPECT_EQ(on.data, (std::vector<uint8_t>{250, 250, 250, 255, 250, 250, 250, 255, 10, 250, 250, 255}));
    const auto off =
        korvane::watermark::apply_text_fill(layer, text, box, false, Rgb{}, Rgb{0, 0, 0}, bg, false, 0, 1.0f);
    // Without bg_enabled the colour decides again: pixel 1 is filled despite being transparent,
    // and pixel 2 keeps both its colour and its zero alpha.
    EXPECT_EQ(off.data, (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 10, 250, 250, 0}));
}

}  // namespace
