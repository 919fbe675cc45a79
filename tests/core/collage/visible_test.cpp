// Layers planned within the collage's bound and built only where the output shows them: every stage made
// over a rectangle equals that rectangle of the whole stage, and a layer scaled far past the output costs
// what the output shows.
#include "collage/visible.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace korvane;
using namespace korvane::collage;
using image::ImageBuf;

namespace {

// A picture with a transparent border and varied colours inside, so that every stage has work to do.
ImageBuf varied(uint32_t w, uint32_t h) {
    ImageBuf im = ImageBuf::make(w, h, 4);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = im.row(y) + size_t{x} * 4;
            p[0] = static_cast<uint8_t>(x * 37 + y * 11), p[1] = static_cast<uint8_t>(x * y), p[2] = 90;
            p[3] = (x == 0 || y == h - 1) ? 0 : static_cast<uint8_t>(160 + (x + y) % 96);
        }
    }
    return im;
}

ImageBuf crop(const ImageBuf& im, PixelRect r) {
    ImageBuf out = ImageBuf::make(static_cast<uint32_t>(r.width()), static_cast<uint32_t>(r.height()), 4);
    for (uint32_t y = 0; y < out.height; ++y) {
        const uint8_t* from = im.row(static_cast<uint32_t>(r.y0 + y)) + r.x0 * 4;
        std::copy(from, from + size_t{out.width} * 4, out.row(y));
    }
    return out;
}

PicturePart part_of(const ImageBuf& im, PixelRect r) {
    return {crop(im, r), r.x0, r.y0, im.width, im.height};
}

PuzzleLayer layer_of(ImageBuf picture) {
    PuzzleLayer l;
    l.image = std::make_shared<const ImageBuf>(std::move(picture));
    l.blend_mode = "正常";
    return l;
}

}  // namespace

TEST(LayerParts, TurnAndWarpOverARectangleEqualTheWholeStage) {
    const ImageBuf pic = varied(37, 23);
    const ImageBuf turned = rotate_bicubic_expand(pic, 33.0);
    const image::Homography h = warp_coefficients({{10, 4}, {70, 0}, {64, 50}, {0, 41}}, 0, 0, 37, 23);
    const ImageBuf warped = warp_perspective_bilinear(pic, h, 120, 100);
    ASSERT_GE(turned.width, 43u);
    ASSERT_GE(turned.height, 38u);
    for (const PixelRect out : {PixelRect{0, 0, 5, 5}, PixelRect{7, 3, 30, 19}, PixelRect{20, 20, 43, 38}}) {
        const PixelRect t = rotate_source_rect(37, 23, 33.0, out);
        EXPECT_EQ(rotate_part(part_of(pic, t), 33.0, out).data, crop(turned, out).data);
        const PixelRect w = warp_source_rect(37, 23, h, out);
        EXPECT_EQ(warp_part(part_of(pic, w), h, out).data, crop(warped, out).data);
    }
}

// Scaled far and turned a little, the corners of the turned frame lie far from the picture: a part made
// there reads no pixel of it and is clear.
TEST(LayerParts, CornersOfATurnedFrameThatThePictureMissesAreClear) {
    PuzzleLayer l = layer_of(varied(29, 17));
    l.scale = 40, l.rotation = 5;
    const BgGeometry g{1, 1, 0, 0, 0, 0};
    const ImageBuf whole = build_layer_out(l, g.sx, g.sy);
    const int64_t w = whole.width, h = whole.height;
    for (const PixelRect shown : {PixelRect{0, 0, 8, 8}, PixelRect{w - 8, 0, w, 8}, PixelRect{0, h - 8, 8, h},
                                  PixelRect{w - 8, h - 8, w, h}}) {
        const ImageBuf part = build_layer_part(l, g, shown);
        EXPECT_EQ(part.data, ImageBuf::make(8, 8, 4).data) << shown.x0 << "," << shown.y0;
    }
}

TEST(LayerParts, ABuiltPartEqualsThatPartOfTheWholeLayer) {
    // Scaled, turned, warped, faded, at a background scale: the part equals the whole build's pixels where
    // the box of visible pixels that the part follows is the whole build's own (an opaque picture that is
    // not turned), and without edges in every case.
    struct Case {
        double scale, rotation;
        bool warp;
        int64_t corner, fade;
        double sx;
    };
    const Case cases[] = {
        {3.7, 0, false, 0, 0, 1.0}, {2.5, 30, false, 0, 0, 0.8}, {1.6, 15, true, 0, 0, 1.25},
        {0.6, 0, true, 0, 0, 1.0},  {4.2, 0, false, 9, 6, 1.0},  {2.0, 0, false, 0, 3, 0.5},
    };
    for (const Case& c : cases) {
        const bool opaque = c.corner > 1 || c.fade > 0;
        ImageBuf pic = varied(29, 17);
        if (opaque) {
            for (size_t i = 3; i < pic.data.size(); i += 4) pic.data[i] = 255;
        }
        PuzzleLayer l = layer_of(std::move(pic));
        l.scale = c.scale, l.rotation = c.rotation, l.opacity = 0.8;
        l.corner_radius = c.corner, l.edge_fade_radius = c.fade;
        if (c.warp) {
            l.perspective_enabled = true;
            l.perspective_points = {{5, 2}, {80, 10}, {70, 60}, {0, 50}};
        }
        const BgGeometry g{c.sx, c.sx, 0, 0, 0, 0};
        const ImageBuf whole = build_layer_out(l, g.sx, g.sy);
        for (const PixelRect shown :
             {PixelRect{0, 0, whole.width, whole.height}, PixelRect{3, 5, 17, 12},
              PixelRect{whole.width - 9, whole.height - 4, whole.width, whole.height}}) {
            EXPECT_EQ(build_layer_part(l, g, shown).data, crop(whole, shown).data)
                << "scale " << c.scale << " turn " << c.rotation << " at " << shown.x0 << "," << shown.y0;
        }
    }
}

TEST(LayerPlans, ALayerFarLargerThanTheOutputCostsWhatTheOutputShows) {
    // 128 x 96 at 100 times on a 400 x 300 output: 12800 x 9600 whole, made only over 400 x 300.
    PuzzleLayer big = layer_of(varied(128, 96));
    big.scale = 100;
    big.x = -5000, big.y = -4000;
    PuzzleLayer turned = big;
    turned.rotation = 30;
    PuzzleLayer small = layer_of(varied(128, 96));
    small.scale = 2;
    const std::vector<PuzzleLayer> layers = {big, turned, small};
    const BgGeometry g;
    const auto plans = plan_layers(layers, picture_sizes(layers), g, 400, 300);
    EXPECT_FALSE(plans[0].whole);
    EXPECT_EQ(plans[0].shown.area(), 400u * 300u);
    EXPECT_FALSE(plans[1].whole);
    EXPECT_LT(plans[0].cost + plans[1].cost, 4u * 400u * 300u);
    // A layer that fits keeps its whole build (and so its pixels and its place in the caches).
    EXPECT_TRUE(plans[2].whole);
    EXPECT_FALSE(plan_refusal(plans));
    // The composed collage: the opaque middle of the enlarged layer covers the output.
    PuzzleLayer plain = layer_of(ImageBuf::make(128, 96, 4));
    std::vector<uint8_t> colour = {200, 40, 30, 255};
    for (size_t i = 0; i < plain.image->data.size(); i += 4) {
        std::copy(colour.begin(), colour.end(), const_cast<uint8_t*>(plain.image->data.data()) + i);
    }
    plain.scale = 100, plain.x = -5000, plain.y = -4000;
    const ImageBuf out = puzzle_render(nullptr, 400, 300, "fit", {plain});
    for (size_t i = 0; i < out.data.size(); i += 4) {
        ASSERT_EQ(std::vector<uint8_t>(out.data.begin() + i, out.data.begin() + i + 4), colour) << i / 4;
    }
}

TEST(LayerPlans, OversizedLayersAreRefusedWithTheirLargestPicture) {
    PuzzleLayer huge = layer_of(varied(128, 96));
    huge.scale = 200000;  // 25.6 million pixels a side
    auto plans = plan_layers({huge}, {{128, 96}}, BgGeometry{}, 400, 300);
    EXPECT_EQ(plan_refusal(plans), "图片尺寸过大: 25600000x19200000");
    // A huge picture warped onto a small quadrilateral: the shown part reads all of it, past the bound.
    PuzzleLayer squeezed = layer_of(varied(100, 75));
    squeezed.scale = 150;
    squeezed.perspective_enabled = true;
    squeezed.perspective_points = {{60, 60}, {160, 60}, {160, 140}, {60, 140}};
    plans = plan_layers({squeezed}, {{100, 75}}, BgGeometry{}, 400, 300);
    EXPECT_EQ(plan_refusal(plans), "图片尺寸过大: 15000x11250");
    // Sizes past any fixed buffer keep every digit and the height.
    const std::string text = stage_too_large_text(1e300, 105);
    ASSERT_EQ(text.rfind("图片尺寸过大: 1", 0), 0u) << text;
    EXPECT_EQ(text.size(), std::string("图片尺寸过大: ").size() + 301 + std::string("x105").size()) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "x105");
    EXPECT_EQ(stage_too_large_text(-1e300, 1e300).size(),
              std::string("图片尺寸过大: ").size() + 302 + 1 + 301);
    // Hidden layers cost nothing.
    huge.visible = false;
    EXPECT_FALSE(plan_refusal(plan_layers({huge}, {{128, 96}}, BgGeometry{}, 400, 300)));
}
