// The whole 3D text render: canvas, reduction, crop, failures, and a pinned render at 1 and N threads.
#include "text3d/pipeline.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <limits>

#include "support/support.hpp"

using namespace korvane;
using namespace korvane::text3d;

namespace {

struct Box {
    uint32_t x0, y0, x1, y1;  // visible pixels, exclusive ends
};

// Starts from an inverted box, minimum at the far corner and maximum at 0, which each pixel with
// non-zero alpha widens. A picture without such a pixel comes back inverted (x0 = width, x1 = 0),
// so margins computed from the result mean something only when at least one pixel is visible.
Box visible(const image::ImageBuf& im) {
    Box b{im.width, im.height, 0, 0};
    for (uint32_t y = 0; y < im.height; ++y) {
        for (uint32_t x = 0; x < im.width; ++x) {
            if (im.row(y)[x * 4 + 3] == 0) continue;
            b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
            // The + 1 keeps the ends exclusive, so width - x1 counts the clear columns on the
            // right: last visible column 75 of 100 gives x1 = 76 and a margin of 24.
            b.x1 = std::max(b.x1, x + 1), b.y1 = std::max(b.y1, y + 1);
        }
    }
    return b;
}

// Hashes the pixel bytes alone. Width, height and channel count do not enter the digest, so a test
// that pins a picture has to check its size separately.
std::string sha256(const image::ImageBuf& im) {
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(im.data.data(), im.data.size(), md, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < n; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    return hex;
}

TEST(Text3dPipeline, DefaultsRenderOnTheFullCanvasCroppedWithA24PixelMargin) {
    Text3dConfig cfg;
    EXPECT_EQ(canvas_size(cfg).width, 2800u);
    EXPECT_EQ(canvas_size(cfg).height, 2200u);
    image::ImageBuf out = image::ImageBuf::make(1, 1, 4);
    const auto r = render_text3d(cfg, out);
    ASSERT_TRUE(std::holds_alternative<Text3dStats>(r)) << std::get<std::string>(r);
    ASSERT_EQ(out.channels, 4);
    EXPECT_LT(out.width, 2800u);
    EXPECT_LT(out.height, 2200u);
    const Box b = visible(out);
    EXPECT_EQ(b.x0, 24u);
    EXPECT_EQ(b.y0, 24u);
    EXPECT_EQ(out.width - b.x1, 24u);
    EXPECT_EQ(out.height - b.y1, 24u);
    const Text3dStats& st = std::get<Text3dStats>(r);
    // grid_z is the layer count plus 2, here 48 + 2. The product below is held to 1600000, the
    // budget of standard quality at this depth without preview.
    EXPECT_EQ(st.depth_layers, 48u);
    EXPECT_EQ(st.grid_z, 50u);
    EXPECT_LE(st.grid_x * st.grid_y * st.grid_z, 1600000u);
}

TEST(Text3dPipeline, OutputReduction) {
    image::ImageBuf im = image::ImageBuf::make(100, 60, 4);
    // The product wraps modulo 256, so neighbouring bytes differ and the mean checked below
    // depends on which block and channel it was taken from.
    for (size_t i = 0; i < im.data.size(); ++i) im.data[i] = static_cast<uint8_t>(i * 7);
    // Factors of 1 or less, and NaN, hand the picture back byte for byte: reduction never
    // enlarges.
    EXPECT_EQ(reduce_output(im, 1.0).data, im.data);
    EXPECT_EQ(reduce_output(im, 0.5).data, im.data);
    EXPECT_EQ(reduce_output(im, std::numeric_limits<double>::quiet_NaN()).data, im.data);
    const auto half = reduce_output(im, 2.0);
    EXPECT_EQ(half.width, 50u);
    EXPECT_EQ(half.height, 30u);
    // Truncated mean of the 2 × 2 block.
    const uint32_t sum =
        im.row(2)[6 * 4 + 1] + im.row(2)[7 * 4 + 1] + im.row(3)[6 * 4 + 1] + im.row(3)[7 * 4 + 1];
    // Output pixel (3, 1) stands for source columns 6 and 7 in rows 2 and 3, channel 1.
    EXPECT_EQ(half.row(1)[3 * 4 + 1], sum / 4);
    // A factor of 9 is held to 4: 100 / 4 = 25 and 60 / 4 = 15.
    const auto capped = reduce_output(im, 9.0);
    EXPECT_EQ(capped.width, 25u);
    EXPECT_EQ(capped.height, 15u);
    // Factors need not be whole: 100 / 2.5 = 40 and 60 / 2.5 = 24.
    const auto odd = reduce_output(im, 2.5);
    EXPECT_EQ(odd.width, 40u);
    EXPECT_EQ(odd.height, 24u);
    const auto canvas = reduce_output(image::ImageBuf::make(2800, 2200, 4), 2.0);
    EXPECT_EQ(canvas.width, 1400u);
    EXPECT_EQ(canvas.height, 1100u);
    // 3 / 4 and 2 / 4 would both truncate to 0; each side is kept at 1 pixel or more.
    const auto tiny = reduce_output(image::ImageBuf::make(3, 2, 4), 4.0);
    EXPECT_EQ(tiny.width, 1u);
    EXPECT_EQ(tiny.height, 1u);
}

TEST(Text3dPipeline, CropMargins) {
    image::ImageBuf im = image::ImageBuf::make(2800, 100, 4);
    im.row(50)[1000 * 4 + 3] = 9;
    const auto fast = crop_transparent(im, true);  // trunc(0.015 × 2800) = 42, capped at 24
    // One visible pixel with 24 clear ones on either side: 24 + 1 + 24 = 49. Any non-zero alpha
    // counts as visible, here 9.
    EXPECT_EQ(fast.width, 49u);
    EXPECT_EQ(fast.height, 49u);
    image::ImageBuf small = image::ImageBuf::make(40, 30, 4);
    small.row(0)[39 * 4 + 3] = 1;
    const auto edge = crop_transparent(small, false);  // margin raised to 2, clipped by the edges
    // The pixel sits in the top right corner, so the margin of 2 fits only to the left and below:
    // columns 37 to 39, rows 0 to 2.
    EXPECT_EQ(edge.width, 3u);
    EXPECT_EQ(edge.height, 3u);
    // With no visible pixel there is no box to crop to, and the full size is kept.
    const auto blank = crop_transparent(image::ImageBuf::make(30, 20, 4), false);
    EXPECT_EQ(blank.width, 30u);
    EXPECT_EQ(blank.height, 20u);
}

TEST(Text3dPipeline, Failures) {
    Text3dConfig cfg;
    image::ImageBuf out = image::ImageBuf::make(1, 1, 4);
    cfg.text = " \n  ";
    // std::get throws when the variant holds statistics instead of a message, so an unexpected
    // success fails the test here as well.
    EXPECT_EQ(std::get<std::string>(render_text3d(cfg, out)), "未生成3D数据");
    cfg.text = "A";
    cfg.fontPath = "/nonexistent.ttf";
    EXPECT_EQ(std::get<std::string>(render_text3d(cfg, out)), "无法加载字体");
    EXPECT_EQ(out.width, 1u);  // untouched
    EXPECT_EQ(std::get<std::string>(render_text3d_with_points(Text3dConfig{}, {}, out)), "未生成3D数据");
    // Points that are not numbers give an empty grid: an empty, uncropped picture, never a failure.
    Text3dConfig small;
    small.dpi = 10;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(std::holds_alternative<Text3dStats>(render_text3d_with_points(small, {{nan, nan}}, out)));
    // The default figure is 14 by 11, so 10 dpi gives 140 × 110. Nothing was drawn, and the crop
    // leaves a blank picture at canvas size.
    EXPECT_EQ(out.width, 140u);
    EXPECT_EQ(out.height, 110u);
}

// A side is figure size times dpi, truncated. Zero, negative and NaN products become 0, and huge
// ones stop at the largest uint32_t, since converting an out-of-range double to an integer is
// undefined behaviour.
TEST(Text3dPipeline, CanvasSizes) {
    Text3dConfig cfg;
    cfg.dpi = 0;
    EXPECT_EQ(canvas_size(cfg).width, 0u);
    cfg.dpi = 200;
    cfg.figureWidth = -3;
    EXPECT_EQ(canvas_size(cfg).width, 0u);
    cfg.figureWidth = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(canvas_size(cfg).width, 0u);
    cfg.figureWidth = 1e300;
    EXPECT_EQ(canvas_size(cfg).width, 4294967295u);
    cfg.figureWidth = 1.2345;
    // 1.2345 × 200 = 246.9, truncated rather than rounded.
    EXPECT_EQ(canvas_size(cfg).width, 246u);

    // A zero canvas has nothing to draw into: an empty picture, not a failure.
    Text3dConfig zero;
    zero.text = "A";
    zero.previewFast = true;
    zero.figureHeight = 0;
    image::ImageBuf out = image::ImageBuf::make(1, 1, 4);
    ASSERT_TRUE(std::holds_alternative<Text3dStats>(render_text3d(zero, out)));
    // Only the height was set to zero, yet the picture comes back with both sides 0.
    EXPECT_EQ(out.width, 0u);
    EXPECT_EQ(out.height, 0u);
}

// One character is far deeper than it is wide: seen from 30° its extrusion would reach past the top of
// the canvas, so the view box grows until the whole model lies on the canvas and the crop keeps its
// full margin. Seen from 80° it fits, and its box stays as the depth rule made it.
TEST(Text3dPipeline, ADeepSingleCharacterStaysInsideTheCanvas) {
    Text3dConfig cfg;
    cfg.fontPath = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    cfg.previewFast = true;
    cfg.text = "字";
    for (const int depth : {120, 400}) {
        cfg.extrudeDepth = depth;
        image::ImageBuf out = image::ImageBuf::make(1, 1, 4);
        const auto r = render_text3d(cfg, out);
        ASSERT_TRUE(std::holds_alternative<Text3dStats>(r)) << std::get<std::string>(r);
        const Box b = visible(out);
        EXPECT_EQ(b.x0, 24u) << depth;
        EXPECT_EQ(b.y0, 24u) << depth;
        EXPECT_EQ(out.width - b.x1, 24u) << depth;
        EXPECT_EQ(out.height - b.y1, 24u) << depth;
    }
    cfg.extrudeDepth = 120;
    // Sampled once and used for both elevations, because the loop changes nothing but the camera.
    const auto points = std::get<std::vector<GlyphPoint>>(glyph_points(cfg));
    for (const auto& [elevation, grows] : {std::pair{30.0, true}, std::pair{80.0, false}}) {
        cfg.viewElevation = elevation;
        const Text3dDumps d = compute_stages(cfg, points, false);
        // view_bounds gives the box of the depth rule alone, while d.view is the one the stages
        // settled on. Comparing the two shows whether the box had to grow.
        const ViewBox rule = view_bounds(d.surface, cfg);
        EXPECT_EQ(d.view.half > rule.half, grows) << elevation;
        // Growth scales half and zhalf by the same factor, so their ratio has to survive it.
        EXPECT_DOUBLE_EQ(d.view.zhalf / d.view.half, rule.zhalf / rule.half) << elevation;
    }
}

TEST(Text3dPipeline, PinnedRenderIsTheSameAtOneAndManyThreads) {
    Text3dConfig cfg;
    cfg.fontPath = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    cfg.previewFast = true;
    cfg.text = "柯梵 3D\n图片";
    cfg.viewAzimuth = 30;
    cfg.rotationZ = 10;
    auto render = [&] {
        image::ImageBuf out = image::ImageBuf::make(1, 1, 4);
        const auto r = render_text3d(cfg, out);
        return std::make_pair(std::get<Text3dStats>(r), out);
    };
    const auto [st1, one] = korvane::testing::with_threads(1, render);
    const auto [stn, many] = korvane::testing::with_threads(8, render);
    EXPECT_EQ(st1, stn);
    EXPECT_EQ(one.data, many.data);
    EXPECT_EQ(one.width, 1316u);
    EXPECT_EQ(one.height, 1234u);
    // The digest depends on the glyph shapes too: another build of the installed font changes it
    // without any change in the renderer.
    EXPECT_EQ(sha256(one), "84aa854ba97177503cfeb23795d009d0753a9e619dd7e8f58b5231e7c5e4bf85");
    // Filled by position in the declaration order of Text3dStats, so reordering its fields would
    // silently shift these numbers.
    const Text3dStats want{34901, 3, 48, 124, 121, 50, 134700, 71052, 176328, 294};
    EXPECT_EQ(st1, want);
}

}  // namespace
