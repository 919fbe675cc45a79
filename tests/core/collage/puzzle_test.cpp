// The collage renderer: compositing and blending against Pillow, rotation, warp, rounded and faded
// edges, background fitting, stacking order and placement.
#include "collage/puzzle.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "collage/caches.hpp"
#include "image/blur.hpp"
#include "image/raster.hpp"
#include "support/support.hpp"

using namespace korvane;
using namespace korvane::collage;
using image::ImageBuf;

namespace {

// The list holds four channel bytes per pixel, row after row. The size of the picture decides how
// many are read, so the list must have at least w · h · 4 entries.
ImageBuf from_bytes(uint32_t w, uint32_t h, const nlohmann::json& bytes) {
    ImageBuf img = ImageBuf::make(w, h, 4);
    for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = bytes[i].get<uint8_t>();
    return img;
}

ImageBuf solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    ImageBuf img = ImageBuf::make(w, h, 4);
    for (size_t i = 0; i < img.data.size(); i += 4) {
        img.data[i] = r, img.data[i + 1] = g, img.data[i + 2] = b, img.data[i + 3] = a;
    }
    return img;
}

// The picture is moved behind a shared pointer to const, so copies of a layer share its pixels.
// Fields not set here keep their defaults, and a test changes only what it is about.
PuzzleLayer layer_of(ImageBuf picture, int64_t x = 0, int64_t y = 0) {
    PuzzleLayer l;
    l.image = std::make_shared<const ImageBuf>(std::move(picture));
    l.x = x;
    l.y = y;
    l.blend_mode = "正常";
    return l;
}

// Points into the picture's own storage and is valid only as long as that lives. The column is
// widened to size_t before it is multiplied.
const uint8_t* px(const ImageBuf& img, uint32_t x, uint32_t y) {
    return img.row(y) + size_t{x} * 4;
}

// Returns the four channels by value, so a whole pixel can be compared at once, even one from a
// temporary picture.
std::array<uint8_t, 4> at(const ImageBuf& img, uint32_t x, uint32_t y) {
    const uint8_t* p = px(img, x, y);
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(PuzzleOracle, NormalCompositingMatchesPillowExactly) {
    const auto fx = korvane::testing::load_fixture("collage")["composite"];
    const ImageBuf dst = from_bytes(fx["w"], fx["h"], fx["dst"]);
    const ImageBuf src = from_bytes(fx["w"], fx["h"], fx["src"]);
    // Background and canvas have the same size and the layer lies at 0, 0, so nothing is scaled or
    // moved and the result is compositing alone.
    const ImageBuf out = puzzle_render(&dst, dst.width, dst.height, "stretch", {layer_of(src)});
    EXPECT_EQ(out.data, from_bytes(fx["w"], fx["h"], fx["out"]).data);
}

TEST(PuzzleOracle, MultiplyBlendAndMaskedPasteMatchPillowExactly) {
    const auto fx = korvane::testing::load_fixture("collage");
    const ImageBuf dst = from_bytes(fx["composite"]["w"], fx["composite"]["h"], fx["composite"]["dst"]);
    const ImageBuf src = from_bytes(fx["composite"]["w"], fx["composite"]["h"], fx["composite"]["src"]);
    for (const auto& c : fx["multiply"]) {
        PuzzleLayer l = layer_of(src);
        l.blend_mode = "正片叠底";
        // The strength runs from 0, the layer's own colours, to 1, the full product; each fixture
        // case has its own expected picture.
        l.blend_strength = c["k"];
        const ImageBuf out = puzzle_render(&dst, dst.width, dst.height, "stretch", {l});
        EXPECT_EQ(out.data, from_bytes(dst.width, dst.height, c["out"]).data) << "k = " << c["k"];
    }
}

TEST(PuzzleOracle, RotationMatchesPillowBicubicExpand) {
    const auto fx = korvane::testing::load_fixture("collage")["rotate"];
    const ImageBuf src = from_bytes(fx["w"], fx["h"], fx["src"]);
    for (const auto& c : fx["cases"]) {
        const ImageBuf out = rotate_bicubic_expand(src, c["angle"].get<double>());
        // Both sizes must hold before going on: the expected picture is built with the size of the
        // output and then compared index by index.
        ASSERT_EQ(out.width, c["w"].get<uint32_t>()) << c["angle"];
        ASSERT_EQ(out.height, c["h"].get<uint32_t>()) << c["angle"];
        const ImageBuf want = from_bytes(out.width, out.height, c["out"]);
        size_t off = 0;
        for (size_t i = 0; i < out.data.size(); i += 4) {
            for (int k = 0; k < 4; ++k) {
                // A difference of 1 in a channel is allowed. The first channel beyond that counts
                // the pixel once and ends its check.
                if (std::abs(int(out.data[i + k]) - int(want.data[i + k])) > 1) {
                    ++off;
                    break;
                }
            }
        }
        // At most one pixel in a thousand may differ: an output of 5000 pixels allows 5, and one
        // below 1000 pixels allows none.
        EXPECT_LE(off * 1000, out.pixel_count()) << "angle " << c["angle"] << ": " << off << " pixels off";
    }
}

TEST(PuzzleOracle, ResizersMatchPillowOnOpaquePictures) {
    const auto fx = korvane::testing::load_fixture("collage")["resize"];
    const ImageBuf src = from_bytes(fx["w"], fx["h"], fx["src"]);
    for (const auto& c : fx["cases"]) {
        const uint32_t w = c["w"], h = c["h"];
        // The Lanczos resizer is told its target size, while the triangle resizer derives it from
        // a scale, so the size checks below also test that rounding.
        const ImageBuf out = c["filter"] == "lanczos" ? resize_lanczos(src, w, h)
                                                      : resize_triangle(src, c["scale"].get<double>());
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        const ImageBuf want = from_bytes(w, h, c["out"]);
        int worst = 0;
        for (size_t i = 0; i < out.data.size(); ++i)
            worst = std::max(worst, std::abs(int(out.data[i]) - int(want.data[i])));
        // The limit holds for the single worst channel of the picture, not for an average.
        EXPECT_LE(worst, 2) << c["filter"] << " " << w << "x" << h;
    }
}

TEST(PuzzleOracle, WarpMapsTheQuadrilateralOntoThePictureCorners) {
    const auto fx = korvane::testing::load_fixture("collage");
    for (const auto& c : fx["homography"]) {
        const double w = c["w"], h = c["h"];
        // Corners go top left, top right, bottom right, bottom left. The destination must list
        // them in the same order, since corners are paired by index.
        image::Quad source = {image::Point{0, 0}, {w, 0}, {w, h}, {0, h}};
        image::Quad dest;
        for (int k = 0; k < 4; ++k) dest[k] = {c["quad"][k][0].get<double>(), c["quad"][k][1].get<double>()};
        const image::Homography coeffs = image::solve_homography_inv(source, dest);
        for (int k = 0; k < 8; ++k) EXPECT_NEAR(coeffs[k], c["coeffs"][k].get<double>(), 1e-9);
        for (int k = 0; k < 4; ++k) {
            // The coefficients run backwards, from a place in the output to a place in the
            // picture, as a warp needs when it looks up a source for each output pixel. Feeding in
            // a destination corner must therefore return the source corner.
            const auto [x, y] = image::apply_homography(coeffs, dest[k].first, dest[k].second);
            EXPECT_NEAR(x, source[k].first, 1e-9);
            EXPECT_NEAR(y, source[k].second, 1e-9);
        }
    }
}

TEST(PuzzleRender, EmptyCanvasIsTransparentWhite) {
    // With no background the output takes the size of the canvas.
    const ImageBuf out = puzzle_render(nullptr, 5, 3, "fit", {});
    ASSERT_EQ(out.width, 5u);
    ASSERT_EQ(out.height, 3u);
    // i steps through bytes, so i / 4 is the pixel number: i = 28 is pixel 7, which is column 2 of
    // row 1 at width 5.
    for (size_t i = 0; i < out.data.size(); i += 4)
        EXPECT_EQ(at(out, (i / 4) % 5, (i / 4) / 5), (std::array<uint8_t, 4>{255, 255, 255, 0}));
}

TEST(PuzzleRender, StackingOrderAndHiddenLayers) {
    // The two layers cover each other completely, so one channel of one pixel tells which is on
    // top: index 0 for red, index 2 for blue.
    PuzzleLayer red = layer_of(solid(2, 2, 255, 0, 0)), blue = layer_of(solid(2, 2, 0, 0, 255));
    red.z_index = blue.z_index = 3;
    // Equal z: drawn in the order received, so the later one is on top.
    EXPECT_EQ(at(puzzle_render(nullptr, 2, 2, "fit", {red, blue}), 0, 0)[2], 255);
    EXPECT_EQ(at(puzzle_render(nullptr, 2, 2, "fit", {blue, red}), 0, 0)[0], 255);
    // A lower z goes below whatever its place in the list.
    blue.z_index = 1;
    EXPECT_EQ(at(puzzle_render(nullptr, 2, 2, "fit", {red, blue}), 0, 0)[0], 255);
    // A hidden layer never draws, even on top.
    red.visible = false;
    red.z_index = 99;
    EXPECT_EQ(at(puzzle_render(nullptr, 2, 2, "fit", {red, blue}), 0, 0)[2], 255);
}

TEST(PuzzleRender, PositionsRoundHalfToEven) {
    // stretch: a 10 × 10 background on a 20 × 20 canvas, so canvas x = 5 is 2.5 background pixels.
    const ImageBuf bg = solid(10, 10, 0, 0, 0);
    // 5 / 2 = 2.5 goes to 2 and 7 / 2 = 3.5 goes to 4. Rounding halves up would give 3 for the
    // first, and rounding them down would give 3 for the second, so the pair excludes both.
    for (auto [x, col] : {std::pair{5, 2}, {7, 4}}) {
        const ImageBuf out =
            puzzle_render(&bg, 20, 20, "stretch", {layer_of(solid(2, 2, 255, 255, 255), x, 0)});
        EXPECT_EQ(at(out, col, 0)[0], 255) << x;
        // The column to the left must still be black, which shows that the layer starts exactly at
        // the expected column.
        EXPECT_EQ(at(out, col - 1, 0)[0], 0) << x;
    }
}

TEST(PuzzleRender, BackgroundGeometry) {
    // Fit: a background smaller than half the canvas is enlarged exactly twice, centred.
    BgGeometry g = bg_geometry("fit", 800, 600, 100, 50);
    EXPECT_EQ(g.sx, 2.0);
    EXPECT_EQ(g.sy, 2.0);
    EXPECT_EQ(g.off_x, 300.0);
    EXPECT_EQ(g.off_y, 250.0);
    // Fill with a wide background crops equally left and right.
    g = bg_geometry("fill", 400, 300, 800, 300);
    EXPECT_EQ(g.sx, 1.0);
    EXPECT_EQ(g.crop_x, 200.0);
    EXPECT_EQ(g.crop_y, 0.0);
    // Each axis has its own scale, canvas over background: 400 / 200 and 300 / 600.
    g = bg_geometry("stretch", 400, 300, 200, 600);
    EXPECT_EQ(g.sx, 2.0);
    EXPECT_EQ(g.sy, 0.5);
    // Any other fit text fits.
    g = bg_geometry("适应", 400, 300, 800, 300);
    EXPECT_EQ(g.sx, 0.5);
    EXPECT_EQ(g.off_y, 75.0);
}

TEST(PuzzleRender, LayersOnAShrunkenBackgroundDrawNothing) {
    // A 1 × 1 canvas fits a 10 × 1000 background to zero columns: no layer can be placed, nothing fails.
    const ImageBuf bg = solid(10, 1000, 9, 9, 9);
    const ImageBuf out = puzzle_render(&bg, 1, 1, "fit", {layer_of(solid(4, 4, 255, 0, 0))});
    // The output has the size of the background, not of the canvas, so all 10 × 1000 pixels must
    // come back unchanged.
    EXPECT_EQ(out.data, bg.data);
}

TEST(PuzzleRender, LayerOutsideTheOutputDrawsNothing) {
    const ImageBuf bg = solid(4, 4, 1, 2, 3);
    // A layer 3 wide at -10 ends before column 0, and 4 is the first column or row past the end.
    // The last pair, about 4.6 · 10^18 either way, checks that placing a layer does not overflow.
    for (auto [x, y] :
         {std::pair<int64_t, int64_t>{-10, 0}, {4, 0}, {0, 4}, {INT64_MIN / 2, INT64_MAX / 2}}) {
        EXPECT_EQ(puzzle_render(&bg, 4, 4, "stretch", {layer_of(solid(3, 3, 255, 0, 0), x, y)}).data,
                  bg.data);
    }
}

TEST(PuzzleRender, MultiplyStrengthExtremes) {
    const ImageBuf bg = solid(2, 1, 100, 150, 200);
    PuzzleLayer l = layer_of(solid(2, 1, 40, 80, 120, 255));
    l.blend_mode = "正片叠底";
    l.blend_strength = 0;  // the layer's own colours
    EXPECT_EQ(at(puzzle_render(&bg, 2, 1, "stretch", {l}), 0, 0), (std::array<uint8_t, 4>{40, 80, 120, 255}));
    // White is the neutral colour of a product: 255 · c / 255 = c.
    l.image = std::make_shared<const ImageBuf>(solid(2, 1, 255, 255, 255));
    l.blend_strength = 7;  // clamped to 1: white leaves the output unchanged
    EXPECT_EQ(puzzle_render(&bg, 2, 1, "stretch", {l}).data, bg.data);
}

TEST(PuzzleRender, QuarterTurnMovesTheTopRightPixelToTheTopLeft) {
    ImageBuf pic = ImageBuf::make(4, 2, 4);
    // Red carries the pixel number times ten, 0 to 30 in the top row and 40 to 70 in the bottom
    // one, so each pixel can be recognised after the turn.
    for (uint32_t i = 0; i < 8; ++i) {
        uint8_t* p = pic.data.data() + i * 4;
        p[0] = static_cast<uint8_t>(10 * i), p[1] = 7, p[2] = 9, p[3] = 255;
    }
    // A positive angle turns counter-clockwise. The 4 × 2 picture becomes 2 × 4, the top right
    // pixel (red 30) goes to the top left and the bottom left one (red 40) to the bottom right.
    const ImageBuf out = rotate_bicubic_expand(pic, 90);
    ASSERT_EQ(out.width, 2u);
    ASSERT_EQ(out.height, 4u);
    EXPECT_EQ(at(out, 0, 0), at(pic, 3, 0));
    EXPECT_EQ(at(out, 1, 3), at(pic, 0, 1));
}

TEST(PuzzleRender, ConstantPicturesStayConstant) {
    const ImageBuf pic = solid(30, 20, 90, 140, 210);
    const ImageBuf turned = rotate_bicubic_expand(pic, 33);
    // Every pixel whose neighbourhood lies inside the picture keeps the colour.
    EXPECT_EQ(at(turned, turned.width / 2, turned.height / 2), (std::array<uint8_t, 4>{90, 140, 210, 255}));
    const image::Quad src = {image::Point{0, 0}, {30, 0}, {30, 20}, {0, 20}};
    const image::Quad dst = {image::Point{5, 3}, {60, 8}, {55, 40}, {2, 35}};
    const ImageBuf warped = warp_perspective_bilinear(pic, image::solve_homography_inv(src, dst), 64, 48);
    size_t inside = 0;
    for (size_t i = 0; i < warped.data.size(); i += 4) {
        // Alpha 0 marks output that the warped picture does not reach; its colour is not checked.
        if (warped.data[i + 3] == 0) continue;
        ++inside;
        // Bilinear weights summed in floating point may fall just short of 1 before truncation.
        EXPECT_NEAR(warped.data[i], 90, 1);
        EXPECT_NEAR(warped.data[i + 2], 210, 1);
    }
    // Keeps the loop above from passing on an empty warp. The quadrilateral covers about 1748
    // square pixels, so well over 1000 must have been checked.
    EXPECT_GT(inside, 1000u);
    const ImageBuf resized = resize_lanczos(pic, 17, 11);
    // No tolerance here: the resizer's weights must add up so that a constant channel comes out
    // exactly.
    for (size_t i = 0; i < resized.data.size(); i += 4) EXPECT_EQ(resized.data[i + 1], 140);
}

TEST(PuzzleRender, WarpOffsetIsZeroForPointsFarRightAndBelow) {
    const ImageBuf pic = solid(10, 10, 1, 1, 1);
    // Seen from the position 100, 100 the nearest corner is 60 to the right and 70 below, far
    // enough for neither axis to need a margin.
    std::vector<image::Point> pts = {{160, 170}, {200, 170}, {200, 200}, {160, 200}};
    Transformed t = transform_layer(pic, true, pts, 100, 100, 0, 1, 1);
    EXPECT_EQ(t.dx, 0);
    EXPECT_EQ(t.dy, 0);
    // Without a margin the corners keep their offset: 50 to spare past the far end of each axis.
    EXPECT_EQ(t.picture.width, 150u);
    EXPECT_EQ(t.picture.height, 150u);
    pts[0] = {90, 170};  // 10 left of the position: margin 60
    // The corner now lies 90 - 100 = -10 from the position, and 10 + 50 gives the margin of 60 by
    // which the picture moves left. The axes are treated apart, so dy stays 0.
    t = transform_layer(pic, true, pts, 100, 100, 0, 1, 1);
    EXPECT_EQ(t.dx, -60);
    EXPECT_EQ(t.dy, 0);
    // Four equal corners far off: a tiny warp with an enormous margin draws nothing and does not fail.
    const std::vector<image::Point> far(4, image::Point{-1e300, -1e300});
    t = transform_layer(pic, true, far, 100, 100, 0, 1, 1);
    // A double of this size cannot be converted to int64_t with a defined result. The offset is
    // therefore held at -9 · 10^18, just inside the range of the type.
    EXPECT_EQ(t.dx, -9000000000000000000);
    const ImageBuf bg = solid(8, 8, 1, 2, 3);
    PuzzleLayer l = layer_of(pic, 0, 0);
    l.perspective_enabled = true;
    l.perspective_points = far;
    // The same far corners through the whole renderer: the offset must also survive being added to
    // the layer's place, and nothing is drawn.
    EXPECT_EQ(puzzle_render(&bg, 8, 8, "stretch", {l}).data, bg.data);
}

TEST(PuzzleRender, WarpFarFromThePositionIsNotCutOff) {
    // Every corner more than 100 units right of and below the position: no margin, and the picture
    // must still reach past the far corners.
    PuzzleLayer l = layer_of(solid(100, 80, 200, 10, 10), 10, 20);
    l.perspective_enabled = true;
    l.perspective_points = {{250, 120}, {420, 130}, {430, 260}, {240, 250}};
    // The position given here is the layer's own, 10 and 20, so the sizes below describe the same
    // picture that the canvas check draws.
    const Transformed t = transform_layer(*l.image, true, l.perspective_points, 10, 20, 0, 1, 1);
    EXPECT_EQ(t.dx, 0);
    EXPECT_EQ(t.dy, 0);
    // The farthest corners give 430 - 10 = 420 across and 260 - 20 = 240 down, measured from the
    // position and not from the canvas origin.
    EXPECT_EQ(t.picture.width, 470u);   // 420 + 50
    EXPECT_EQ(t.picture.height, 290u);  // 240 + 50
    // The sizes predicted without building must end at the size really built; a change to the one
    // calculation needs the same change in the other.
    EXPECT_EQ(layer_stage_sizes(l, 1, 1).back(), (std::pair<double, double>{470, 290}));
    // On the canvas the whole quadrilateral is drawn: inside each corner the layer shows.
    const ImageBuf out = puzzle_render(nullptr, 500, 300, "fit", {l});
    // One point a few pixels inside each corner, in the order of the corners. A picture cut off on
    // the right or at the bottom would miss some of them.
    for (const auto& [x, y] :
         std::vector<std::pair<uint32_t, uint32_t>>{{255, 128}, {412, 136}, {420, 252}, {248, 244}}) {
        EXPECT_GE(at(out, x, y)[3], 254) << x << "," << y;
        EXPECT_NEAR(at(out, x, y)[0], 200, 1) << x << "," << y;
    }
    // Still within the 470 columns of the layer picture, which reach to 480 on the canvas, but
    // right of the quadrilateral, whose right side ends at 430. It must stay clear.
    EXPECT_EQ(at(out, 440, 200)[3], 0);
}

TEST(PuzzleEdges, CornerRadiusIsCappedToTheInscribedDisc) {
    // A radius of 32 is more than half of the 60-pixel side and is cut to 30, so the rounded
    // square becomes a disc.
    const ImageBuf out = apply_edge_and_round_mask(solid(60, 60, 5, 5, 5), 32, 0);
    std::vector<uint8_t> disc(60 * 60, 0);
    // The far corner is given as 59, 59 because the last column and row belong to the shape.
    image::rounded_rect_fill(disc, 60, 60, 0, 0, 59, 59, 30, image::Corners{}, 255);
    // The picture is opaque, so the alpha left after masking is the mask value itself.
    for (uint32_t i = 0; i < 3600; ++i) EXPECT_EQ(out.data[i * 4 + 3], disc[i]) << i;
    EXPECT_EQ(out.data[3], 0);                        // corner gone
    EXPECT_EQ(out.data[(30 * 60 + 0) * 4 + 3], 255);  // the middle of the left edge stays
}

TEST(PuzzleEdges, UntouchedAndSquareCases) {
    const ImageBuf pic = solid(12, 10, 5, 6, 7);
    // A radius of 1 counts as no rounding, and with no fade the picture comes back untouched.
    EXPECT_EQ(apply_edge_and_round_mask(pic, 1, 0).data, pic.data);
    // No radius with a fade: the square mask reaches one pixel past the inset box on the right and
    // bottom before it is blurred.
    ImageBuf mask = ImageBuf::make(12, 10, 1);
    // A fade of 2 leaves columns 2 to 9 and rows 2 to 7 of the 12 × 10 picture; the loops run on
    // to column 10 and row 8 for the extra pixel.
    for (uint32_t y = 2; y <= 8; ++y)
        for (uint32_t x = 2; x <= 10; ++x) mask.data[y * 12 + x] = 255;
    const float r = fade_box_radius(2);
    const ImageBuf blurred = image::box_blur_8(mask, 3, r, r);
    const ImageBuf out = apply_edge_and_round_mask(pic, 0, 2);
    for (uint32_t i = 0; i < 120; ++i) EXPECT_EQ(out.data[i * 4 + 3], 255 * blurred.data[i] / 255) << i;
}

TEST(PuzzleEdges, WideFadeEmptiesTheLayer) {
    // On a width of 10, a fade of 5 leaves 10 - 2 · 5 = 0 columns and 6 leaves less than none. The
    // two huge values check that taking the fade from both sides does not overflow.
    for (int64_t fade : {int64_t{5}, int64_t{6}, int64_t{1} << 40, INT64_MAX}) {
        const ImageBuf out = apply_edge_and_round_mask(solid(10, 30, 5, 6, 7), 0, fade);
        for (size_t i = 3; i < out.data.size(); i += 4) ASSERT_EQ(out.data[i], 0) << fade;
    }
    // Only the visible box counts: transparent margins do not widen it.
    ImageBuf pic = ImageBuf::make(40, 40, 4);
    // Only a 10 × 10 block is visible. A fade of 5 uses it up completely, while measured on the
    // full 40 columns it would leave 30.
    for (uint32_t y = 10; y < 20; ++y)
        for (uint32_t x = 10; x < 20; ++x) pic.data[(y * 40 + x) * 4 + 3] = 255;
    const ImageBuf out = apply_edge_and_round_mask(pic, 0, 5);
    for (size_t i = 3; i < out.data.size(); i += 4) ASSERT_EQ(out.data[i], 0);
}

TEST(PuzzleEdges, FadeRadiusIsTheSharedThreePassRadius) {
    // The floats are compared exactly, so the two functions may not drift apart even by a
    // rounding.
    for (int f = 1; f <= 64; ++f)
        EXPECT_EQ(fade_box_radius(f), image::three_pass_box_radius(static_cast<float>(f))) << f;
}

TEST(PuzzleRender, SameBytesAtOneAndManyThreads) {
    const ImageBuf bg = korvane::testing::with_threads(
        1, [] { return rotate_bicubic_expand(solid(90, 70, 10, 200, 30), 17); });
    std::vector<PuzzleLayer> layers;
    ImageBuf pic = ImageBuf::make(50, 40, 4);
    // Spreads varied values over all four channels, alpha included, so the layers have partly
    // transparent pixels to blend.
    for (size_t i = 0; i < pic.data.size(); ++i) pic.data[i] = static_cast<uint8_t>(i * 7919 % 251);
    // Between them the two layers go through turning, scaling, opacity, rounding and fading, then
    // warping and multiplying, and they overlap, so the drawing order matters too.
    PuzzleLayer a = layer_of(pic, 5, 6);
    a.rotation = 23.5;
    a.scale = 0.7;
    a.opacity = 0.8;
    a.corner_radius = 6;
    a.edge_fade_radius = 3;
    PuzzleLayer b = layer_of(pic, 20, 10);
    b.perspective_enabled = true;
    b.perspective_points = {{20, 10}, {80, 15}, {70, 60}, {25, 55}};
    b.blend_mode = "正片叠底";
    b.blend_strength = 0.6;
    layers = {a, b};
    const ImageBuf one =
        korvane::testing::with_threads(1, [&] { return puzzle_render(&bg, 120, 90, "fit", layers); });
    const ImageBuf many =
        korvane::testing::with_threads(8, [&] { return puzzle_render(&bg, 120, 90, "fit", layers); });
    // Equality is byte for byte: how the work is divided among threads may affect neither rounding
    // nor order.
    EXPECT_EQ(one.data, many.data);
}

TEST(PuzzleRender, StageSizesFollowTheBuild) {
    PuzzleLayer l = layer_of(solid(100, 50, 0, 0, 0), 0, 0);
    l.scale = 2.5;
    l.rotation = 90;
    const auto sizes = layer_stage_sizes(l, 0.5, 0.5);
    ASSERT_EQ(sizes.size(), 4u);
    // 100 · 2.5 = 250 and 50 · 2.5 = 125, before the turn.
    EXPECT_EQ(sizes[1], (std::pair<double, double>{250, 125}));
    // An odd side turned a quarter lands on half pixels, so the grown bounds take one more each way.
    EXPECT_EQ(sizes[2], (std::pair<double, double>{126, 251}));
    // The last stage divides by the background scale: 126 / 0.5 = 252 and 251 / 0.5 = 502.
    EXPECT_EQ(sizes[3], (std::pair<double, double>{252, 502}));
    // The real build must arrive at the predicted size.
    const ImageBuf built = build_layer_out(l, 0.5, 0.5);
    EXPECT_EQ(built.width, 252u);
    EXPECT_EQ(built.height, 502u);
}

TEST(PuzzleRender, KeptPrewarpPictureGivesTheSameLayer) {
    ImageBuf pic = ImageBuf::make(60, 40, 4);
    for (size_t i = 0; i < pic.data.size(); ++i) pic.data[i] = static_cast<uint8_t>(i * 131 % 253);
    PuzzleLayer l = layer_of(pic, 10, 20);
    l.rotation = 21;
    l.scale = 0.8;
    l.opacity = 0.7;
    l.perspective_enabled = true;
    l.perspective_points = {{15, 22}, {70, 30}, {66, 80}, {5, 70}};
    // Built before the key is set, this is the reference for the two builds that follow.
    const ImageBuf plain = build_layer_out(l, 1, 1);
    // This test does not clear the caches, so the key must not be used for any other picture in
    // the same run.
    l.prewarp_key = "pre-test";
    const ImageBuf first = build_layer_out(l, 1, 1);
    // The same layer again under the same key: a picture kept from the build before must lead to
    // the same bytes as one made anew, with turn, scale, opacity and warp all in play.
    const ImageBuf again = build_layer_out(l, 1, 1);
    EXPECT_EQ(first.data, plain.data);
    EXPECT_EQ(again.data, plain.data);
}
