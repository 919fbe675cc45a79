// Warps of the photo-embedding mode: homography, perspective, cylinder, bulge, overlays and bowed edges.
#include "image/transform.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/support.hpp"
#include "watermark/arc.hpp"

using namespace korvane::image;
using namespace korvane::watermark;

using namespace korvane;

namespace {

using korvane::testing::noise_image;

// Corners run top left, top right, bottom right, bottom left. Quadrilaterals are matched corner by
// corner through their index, so this order must agree with that of the other quadrilateral in a
// call.
Quad rect(double w, double h) {
    return {{{0, 0}, {w, 0}, {w, h}, {0, h}}};
}

}  // namespace

TEST(Homography, IdentityScaleAndDegenerate) {
    const Homography id{1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(solve_homography_inv(rect(600, 400), rect(600, 400)), id);
    // The solved mapping goes from the second quadrilateral back to the first. The second is twice
    // as large here, so the factors are 0.5 and (1200,800) leads to (600,400).
    const Homography half = solve_homography_inv(rect(600, 400), rect(1200, 800));
    const Homography expect{0.5, 0, 0, 0, 0.5, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(half[i], expect[i], 1e-15) << i;
    // Three corners lie on the line y = x, so no homography fits, and the solver falls back to the
    // identity.
    const Quad collinear{{{0, 0}, {100, 100}, {200, 200}, {0, 400}}};
    EXPECT_EQ(solve_homography_inv(rect(600, 400), collinear), id);
}

TEST(Homography, AgreesWithNumpySolverAndMapsCorners) {
    for (const auto& c : korvane::testing::load_fixture("transform")) {
        Quad first, second;
        for (int k = 0; k < 4; ++k) {
            first[k] = {c["first"][k][0].get<double>(), c["first"][k][1].get<double>()};
            second[k] = {c["second"][k][0].get<double>(), c["second"][k][1].get<double>()};
        }
        const Homography h = solve_homography_inv(first, second);
        for (int i = 0; i < 8; ++i) {
            const double e = c["coeffs"][i].get<double>();
            // The tolerance is relative for large coefficients and absolute for those below 1: a
            // coefficient of 250 may differ by 2.5e-7, one of 0.001 by 1e-9.
            EXPECT_NEAR(h[i], e, 1e-9 * std::max(1.0, std::fabs(e))) << i;
        }
        for (int k = 0; k < 4; ++k) {
            // Mapping the second corners back onto the first checks the solution by itself,
            // without relying on the fixture's coefficients.
            const auto [x, y] = apply_homography(h, second[k].first, second[k].second);
            EXPECT_NEAR(x, first[k].first, 1e-6);
            EXPECT_NEAR(y, first[k].second, 1e-6);
        }
    }
}

TEST(Perspective, IdentityReproducesSourceAndThreadsAgree) {
    const Homography id{1, 0, 0, 0, 1, 0, 0, 0};
    const ImageBuf rgb = noise_image(31, 17, 3);
    const ImageBuf out = apply_perspective(rgb, id, 31, 17);
    for (size_t i = 0; i < rgb.pixel_count(); ++i) {
        // The result has four channels even for an RGB source, so the two buffers are indexed with
        // different strides.
        for (int c = 0; c < 3; ++c) ASSERT_EQ(out.data[i * 4 + c], rgb.data[i * 3 + c]);
        ASSERT_EQ(out.data[i * 4 + 3], 255);
    }
    const ImageBuf rgba = noise_image(20, 9, 4);
    EXPECT_EQ(apply_perspective(rgba, id, 20, 9).data, rgba.data);
    // Outside the source: opaque black for RGB, transparent for RGBA.
    const ImageBuf wide = apply_perspective(rgb, id, 40, 17);
    EXPECT_EQ(wide.data[(35) * 4 + 3], 255);
    EXPECT_EQ(wide.data[(35) * 4 + 0], 0);
    EXPECT_EQ(apply_perspective(rgba, id, 0, 5).data.size(), 0u);

    // A skewed quadrilateral gives coefficients that vary the divisor from pixel to pixel, which
    // the identity cases leave at 1.
    const Homography h = solve_homography_inv(rect(300, 200), {{{20, 10}, {380, 40}, {350, 290}, {5, 260}}});
    const ImageBuf src = noise_image(300, 200, 4);
    const auto one = korvane::testing::with_threads(1, [&] { return apply_perspective(src, h, 400, 300); });
    const auto many = korvane::testing::with_threads(8, [&] { return apply_perspective(src, h, 400, 300); });
    EXPECT_EQ(one.data, many.data);
}

TEST(Perspective, BicubicHalfwayBetweenEdgeValues) {
    // Row 0, 0, 255, 255 sampled halfway between the middle pixels: 127.5 truncated.
    ImageBuf img = ImageBuf::make(4, 1, 4);
    for (int x = 0; x < 4; ++x) {
        const uint8_t v = x < 2 ? 0 : 255;
        for (int c = 0; c < 4; ++c) img.data[x * 4 + c] = v;
    }
    const Homography shift{1, 0, 1.5, 0, 1, 0, 0, 0};  // output (0.5) → source (2.0): between pixels 1 and 2
    const ImageBuf out = apply_perspective(img, shift, 1, 1);
    // Halfway between pixels the cubic weights are symmetric, so the two bright pixels carry half
    // of the total: 255 × 0.5 = 127.5, stored as 127.
    EXPECT_EQ(out.data[0], 127);
}

TEST(Cylinder, ShiftsQuarterColumnsAndKeepsCentre) {
    const ImageBuf img = noise_image(100, 100, 3);
    const ImageBuf same = apply_cylindrical(img, 0.005);
    EXPECT_EQ(same.channels, 4);
    EXPECT_EQ(same.data[3], 255);
    const ImageBuf out = apply_cylindrical(img, 1.0);
    auto px = [](const ImageBuf& im, uint32_t x, uint32_t y, int c) {
        // The stride comes from the image itself because the source has three channels and the
        // result four.
        return im.data[(y * im.width + x) * im.channels + c];
    };
    // At full strength column 25 moves down by 20 rows: row 50 shows source row 30, and the 20
    // rows uncovered at the top are transparent. Column 75 moves up by the same amount, and the
    // centre column stays put.
    for (uint32_t y = 0; y < 20; ++y) EXPECT_EQ(px(out, 25, y, 3), 0) << y;
    EXPECT_EQ(px(out, 25, 50, 0), px(img, 25, 30, 0));
    for (uint32_t y = 80; y < 100; ++y) EXPECT_EQ(px(out, 75, y, 3), 0) << y;
    EXPECT_EQ(px(out, 75, 50, 1), px(img, 75, 70, 1));
    for (uint32_t y = 0; y < 100; ++y) EXPECT_EQ(px(out, 50, y, 2), px(img, 50, y, 2));
}

TEST(Bulge, TinyStrengthCentreAndOutsideUnchanged) {
    const ImageBuf img = noise_image(80, 60, 4);
    // A strength this close to zero counts as none, and the pixels come back byte for byte.
    EXPECT_EQ(apply_concave_convex(img, 40, 30, 0.0005, 20).data, img.data);
    for (double s : {0.8, -0.8}) {
        const ImageBuf out = apply_concave_convex(img, 40, 30, s, 20);
        for (uint32_t y = 0; y < 60; ++y) {
            for (uint32_t x = 0; x < 80; ++x) {
                const double d = std::hypot(x - 40.0, y - 30.0);
                // The effect must end within 24 pixels of the centre, a little beyond the 20
                // passed in, and the centre pixel maps to itself. Pixels in between are left
                // unchecked.
                if (d >= 24.0 || (x == 40 && y == 30)) {
                    for (int c = 0; c < 4; ++c) {
                        ASSERT_EQ(out.data[(y * 80 + x) * 4 + c], img.data[(y * 80 + x) * 4 + c])
                            << x << "," << y;
                    }
                }
            }
        }
        // Without this, a function that returned its input unchanged would pass the loop above.
        EXPECT_NE(out.data, img.data);
    }
    // A box that misses the image: a copy.
    EXPECT_EQ(apply_concave_convex(img, -500, -500, 1.0, 10).data, img.data);
}

TEST(Overlay, OpacityBlendAndMultiply) {
    ImageBuf bg = ImageBuf::make(2, 1, 3);
    bg.data = {100, 150, 200, 10, 20, 30};
    ImageBuf top = ImageBuf::make(2, 1, 4);
    top.data = {255, 255, 255, 255, 0, 0, 0, 255};
    // At zero opacity the background colours survive, but the result still gains an opaque alpha
    // channel.
    EXPECT_EQ(overlay_composite(bg, top, false, 0.0).data,
              (std::vector<uint8_t>{100, 150, 200, 255, 10, 20, 30, 255}));
    // Multiplying by white keeps the background colour and multiplying by black gives 0, so the
    // two pixels show both ends of the blend.
    const ImageBuf mul = overlay_composite(bg, top, true, 1.0);
    EXPECT_EQ(mul.data, (std::vector<uint8_t>{100, 150, 200, 255, 0, 0, 0, 255}));
    ImageBuf clear = top;
    clear.data[3] = clear.data[7] = 0;
    EXPECT_EQ(overlay_composite(bg, clear, false, 1.0).data,
              (std::vector<uint8_t>{100, 150, 200, 255, 10, 20, 30, 255}));
    ImageBuf semi = ImageBuf::make(1, 1, 4);
    semi.data = {10, 10, 10, 200};
    ImageBuf half = ImageBuf::make(1, 1, 4);
    half.data = {200, 200, 200, 100};
    const ImageBuf blended = overlay_composite(semi, half, false, 0.5);
    // Laying something over a half-transparent background may add coverage but not remove it, so
    // alpha stays at 200 or more.
    EXPECT_GE(blended.data[3], 200);
}

TEST(PerspectiveOverlay, OutsideTheQuadrilateralUnchanged) {
    const ImageBuf photo = noise_image(120, 90, 3);
    const ImageBuf region = noise_image(60, 40, 4);
    const Quad dest{{{30, 20}, {100, 25}, {90, 80}, {20, 70}}};
    const ImageBuf out = perspective_overlay(photo, region, rect(60, 40), dest, false, 1.0);
    EXPECT_EQ(out.data[0], photo.data[0]);
    // This is the last pixel, (119,89). Like pixel 0 it lies outside the destination, so the
    // photo's colour must come through exactly.
    const size_t corner = (89 * 120 + 119);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out.data[corner * 4 + c], photo.data[corner * 3 + c]);
}

TEST(Arc, ControlPointsFromStrengths) {
    // Strengths go top, right, bottom, left, and positive ones push outwards. On a side of 100,
    // 0.4 moves the middle by 10 and -0.4 pulls it in by 10. A strength of 1.0 moves it by 12.5
    // rather than 25, the distance 0.5 would give at that rate.
    const auto cp = recalculate_arc_points_from_strength(rect(100, 100), {0.4, 0.0, -0.4, 1.0});
    const std::array<Point, 4> expect{{{50, -10}, {100, 50}, {50, 90}, {-12.5, 50}}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(cp[i].first, expect[i].first, 1e-12) << i;
        EXPECT_NEAR(cp[i].second, expect[i].second, 1e-12) << i;
    }
    // The first side has no length and so no outward direction. Its middle stays at (5,5) instead
    // of turning into NaN.
    const Quad degenerate{{{5, 5}, {5, 5}, {10, 10}, {0, 10}}};
    EXPECT_EQ(recalculate_arc_points_from_strength(degenerate, {0.5, 0, 0, 0})[0], (Point{5, 5}));
}

TEST(Arc, OutlineAndGridRules) {
    const Quad q = rect(100, 60);
    const std::array<Point, 4> mids{{{50, 0}, {100, 30}, {50, 60}, {0, 30}}};
    const auto outline = curved_boundary_points(q, mids, 20);
    // Twenty points for each of the four sides. Point 10 is halfway along the first side, where
    // the curve has to pass through its control point.
    ASSERT_EQ(outline.size(), 80u);
    EXPECT_EQ(outline[0], (Point{0, 0}));
    EXPECT_NEAR(outline[10].first, 50.0, 1e-12);
    EXPECT_NEAR(outline[10].second, 0.0, 1e-12);

    const uint32_t n = 96;
    std::vector<double> sx(n * n), sy(n * n);
    for (uint32_t l = 0; l < n; ++l) {
        for (uint32_t i = 0; i < n; ++i) sx[l * n + i] = (i * 99.0) / 95, sy[l * n + i] = (l * 59.0) / 95;
    }
    std::vector<double> dx, dy;
    // The quadrilateral is the region's own rectangle, so the mapping must return the grid it was
    // given.
    perspective_to_grid(sx, sy, n, q, 100, 60, dx, dy);
    for (size_t k = 0; k < dx.size(); ++k) {
        ASSERT_NEAR(dx[k], sx[k], 1e-9);
        ASSERT_NEAR(dy[k], sy[k], 1e-9);
    }
    // The distortion changes the grid in place, so copies are needed to measure how far each node
    // moved.
    auto before_x = dx;
    auto before_y = dy;
    arc_distortion_to_grid(dx, dy, n, {0.5, 0, 0, 0}, q);
    // Only the 30 rows nearest the top move; the side's middle moves by 0.18 × L × s = 9 pixels up.
    for (uint32_t l = 30; l < n; ++l) {
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(dy[l * n + i], before_y[l * n + i]);
    }
    // The displacement follows 4·s·t·(1 - t), which is 0 at both ends of the side, so the corners
    // stay fixed.
    EXPECT_EQ(dy[0], before_y[0]);
    EXPECT_EQ(dy[n - 1], before_y[n - 1]);
    // With 96 columns no node sits exactly in the middle. Column 47 is at t ≈ 0.495, so the
    // expected shift is computed from t and comes to just under 9.
    const double t = 47.0 / 95.0;
    EXPECT_NEAR(dy[47] - before_y[47], -((4 * 0.5 * t) * (1 - t)) * 100 * 0.18, 1e-9);
    // The shift fades with distance from the side: row 29, the last one that moves, keeps 1/30 of
    // it, about 0.3 pixels.
    EXPECT_NEAR(dy[29 * n + 47] - before_y[29 * n + 47], (dy[47] - before_y[47]) / 30.0, 1e-9);
}

TEST(Arc, SmallRegionLeavesNoHoles) {
    // A 40 × 30 region spread over a 300 × 200 quadrilateral: every pixel well inside is covered.
    ImageBuf region = ImageBuf::make(40, 30, 4);
    // With one value in all channels, blending neighbours still gives 200, so another alpha inside
    // the quadrilateral means a pixel was missed or altered.
    std::fill(region.data.begin(), region.data.end(), 200);
    const Quad q{{{10, 10}, {310, 10}, {310, 210}, {10, 210}}};
    const ImageBuf out = apply_arc_grid_transform(region, 40, 30, q, {0, 0, 0, 0}, 96, 330, 230);
    for (uint32_t y = 15; y < 200; ++y) {
        for (uint32_t x = 15; x < 300; ++x) ASSERT_EQ(out.data[(y * 330 + x) * 4 + 3], 200) << x << "," << y;
    }
}

TEST(Arc, CellReachingFarPastTheOutputStillFillsToItsEdge) {
    // A destination corner beyond the 64-bit range clamps to the last column instead of losing the cell.
    ImageBuf img = ImageBuf::make(2, 2, 3);
    std::fill(img.data.begin(), img.data.end(), 90);
    // Two nodes each way form a single cell, so if it were dropped the whole output would stay
    // empty.
    const std::vector<double> sx{0, 1, 0, 1}, sy{0, 0, 1, 1};
    for (double far : {1e30, std::numeric_limits<double>::infinity()}) {
        const std::vector<double> dx{0, far, 0, far}, dy{0, 0, 3, 3};
        const ImageBuf out = bilinear_transform(img, sx, sy, dx, dy, 2, 4, 4);
        for (size_t i = 0; i < 16; ++i) {
            ASSERT_EQ(out.data[i * 4], 90) << far << " " << i;
            ASSERT_EQ(out.data[i * 4 + 3], 255) << far << " " << i;
        }
    }
}

// The in-place spread walks back from the end in waves of pixels; every size from one pixel up, at one
// and at all workers, must give the bytes of the copying conversion.
TEST(ToRgba, SpreadInPlaceEqualsTheCopy) {
    for (uint32_t w : {1u, 2u, 3u, 7u, 333u, 1201u}) {
        ImageBuf rgb = ImageBuf::make(w, 50, 3);
        // The value changes with the position and wraps at 256, so a pixel written to the wrong
        // place or overwritten before it was read shows up as a difference.
        for (size_t i = 0; i < rgb.data.size(); ++i) rgb.data[i] = static_cast<uint8_t>(i * 31 + i / 3);
        const ImageBuf want = korvane::image::to_rgba(rgb);
        for (size_t threads : {1u, 8u}) {
            // The conversion consumes the buffer it is given, so each thread count starts from a
            // fresh copy.
            ImageBuf moved = rgb;
            const ImageBuf got = korvane::testing::with_threads(
                threads, [&] { return korvane::image::to_rgba(std::move(moved)); });
            EXPECT_EQ(got.channels, 4);
            EXPECT_EQ(got.data, want.data) << w << " " << threads;
        }
    }
}

// Compositing only the placed region in place must give the bytes of compositing the whole transparent
// overlay: normal and multiply, opacities from zero past one, a region clipped by the canvas edge.
TEST(OverlayRegion, SameBytesAsTheWholeOverlay) {
    ImageBuf canvas = ImageBuf::make(90, 70, 4), region = ImageBuf::make(50, 40, 4);
    for (size_t i = 0; i < canvas.data.size(); ++i) canvas.data[i] = static_cast<uint8_t>(i * 13 + i / 7);
    for (size_t i = 0; i < region.data.size(); ++i) region.data[i] = static_cast<uint8_t>(i * 29 + 5);
    // The second offset leaves 30 columns and 25 rows of the region on the canvas. The third
    // starts at column 95 of a canvas 90 wide, so nothing is drawn, yet the call must still
    // succeed.
    for (auto [ox, oy] : {std::pair{10u, 5u}, std::pair{60u, 45u}, std::pair{95u, 0u}}) {
        for (double opacity : {1.0, 0.5, 0.0, -0.7, 2.5}) {
            for (bool multiply : {false, true}) {
                ImageBuf overlay = ImageBuf::make(90, 70, 4);
                // The reference places the region on an overlay of canvas size and stops at the
                // canvas edges, so the rest of the overlay stays transparent.
                for (uint32_t j = 0; j < region.height && oy + j < 70; ++j) {
                    for (uint32_t i = 0; i < region.width && ox + i < 90; ++i)
                        std::copy_n(region.row(j) + i * 4, 4, overlay.row(oy + j) + (ox + i) * 4);
                }
                const ImageBuf want = overlay_composite(canvas, overlay, multiply, opacity);
                ImageBuf got = canvas;
                ASSERT_TRUE(overlay_region_into(got, region, ox, oy, multiply, opacity));
                EXPECT_EQ(got.data, want.data) << ox << "," << oy << " " << opacity << " " << multiply;
            }
        }
    }
    ImageBuf got = canvas;
    // An infinite opacity is refused with false, unlike the finite values outside 0 to 1 above,
    // which are accepted.
    EXPECT_FALSE(overlay_region_into(got, region, 0, 0, false, std::numeric_limits<double>::infinity()));
}
