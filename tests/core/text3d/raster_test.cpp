// Camera, face order and the supersampled raster, banded and whole.
#include "text3d/raster.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/support.hpp"

using namespace korvane;
using namespace korvane::text3d;

namespace {

TEST(Text3dRaster, ProjectionMatchesMatplotlibOrthographicCamera) {
    const auto fx = korvane::testing::load_fixture("text3d");
    for (const auto& c : fx["projection"]) {
        ViewBox box;
        box.cx = c["centre"][0], box.cy = c["centre"][1], box.cz = c["centre"][2];
        box.half = c["half"], box.zhalf = c["zhalf"];
        // A fresh config per case: settings the fixture does not name stay at their defaults and
        // nothing carries over from the case before.
        Text3dConfig cfg;
        cfg.heightBoost = c["heightBoost"];
        cfg.viewElevation = c["elevation"];
        cfg.viewAzimuth = c["azimuth"];
        const Projection p = projection_chain(box, cfg);
        for (size_t i = 0; i < 4; ++i) {
            for (size_t j = 0; j < 4; ++j)
                EXPECT_NEAR(p.m[i][j], c["m"][i][j].get<double>(), 1e-9) << c.dump();
        }
    }
}

// Two opposite corner cells define the extents. The centre is the midpoint of the lowest and
// highest index, (2 + 7) / 2 = 4.5 in x, while the span counts cells, 7 - 2 + 1 = 6, the largest
// of the three axes.
TEST(Text3dRaster, ViewBoxFromSurfaceExtents) {
    VoxelGrid s;
    s.nx = 10, s.ny = 6, s.nz = 4;
    s.cells.assign(240, 0);
    s.cells[s.index(2, 1, 0)] = 1;
    s.cells[s.index(7, 4, 3)] = 1;
    Text3dConfig cfg;  // depth 120: factor 0.8; fit 0.54
    const ViewBox b = view_bounds(s, cfg);
    EXPECT_EQ(b.cx, 4.5);
    EXPECT_EQ(b.cy, 2.5);
    EXPECT_EQ(b.cz, 1.5);
    EXPECT_EQ(b.span, 6);
    EXPECT_DOUBLE_EQ(b.half, 6 * 0.54);
    // The scaled half wins over the floor here: 3.24 × 0.8 = 2.592 against 6 × 0.4 = 2.4.
    EXPECT_DOUBLE_EQ(b.zhalf, std::max(6 * 0.54 * 0.8, 6 * 0.4));
    cfg.textScale = 2;
    // A larger text scale shrinks the box, which makes the model larger on the canvas: 3.24
    // becomes 1.62.
    EXPECT_DOUBLE_EQ(view_bounds(s, cfg).half, 6 * 0.54 / 2);
}

// A quad in canvas pixels (y upwards), as its four corners.
RasterFace quad(double x0, double y0, double x1, double y1, Vec3f colour = {1, 0, 0}, double depth = 0) {
    RasterFace f;
    f.corners = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
    f.colour = colour;
    f.depth = depth;
    return f;
}

const uint8_t* px(const image::ImageBuf& im, uint32_t x, uint32_t y) {
    return im.row(y) + x * 4;
}

TEST(Text3dRaster, SpanCoversColumnsFromCeilToFloor) {
    // One subsample per pixel: crossings 3.2 and 3.9 cover no column, 3.0 and 3.9 cover column 3.
    const auto none = rasterize_faces({quad(3.2, 0, 3.9, 2)}, 8, 2, 1);
    // ceil(3.2) = 4 lies beyond floor(3.9) = 3, so the span is empty and even alpha stays 0.
    for (uint8_t v : none.data) EXPECT_EQ(v, 0);
    // ceil(3.0) and floor(3.9) are both 3: exactly one column, with its neighbours 2 and 4 left
    // clear.
    const auto one = rasterize_faces({quad(3.0, 0, 3.9, 2)}, 8, 2, 1);
    EXPECT_EQ(px(one, 3, 0)[3], 255);
    EXPECT_EQ(px(one, 4, 0)[3], 0);
    EXPECT_EQ(px(one, 2, 0)[3], 0);
}

TEST(Text3dRaster, HalfCoveredPixelHasAlpha128) {
    // 2 of 4 subsample columns over all 4 rows: 8 of 16.
    const auto im = rasterize_faces({quad(0, 0, 0.49, 1, {0.5f, 1, 0})}, 1, 1, 4);
    // The right edge falls at 0.49 × 4 = 1.96 subsamples, so columns 0 and 1 are covered. 8 / 16 ×
    // 255 = 127.5 rounds up to 128.
    EXPECT_EQ(px(im, 0, 0)[3], 128);
    EXPECT_EQ(px(im, 0, 0)[0], 128);  // q(0.5 × 255) rounds half up
    // Colour is not multiplied by coverage: green stays 255 in a pixel that is only half covered.
    EXPECT_EQ(px(im, 0, 0)[1], 255);
}

TEST(Text3dRaster, LaterFacesOverwriteAndDegenerateFacesDrawNothing) {
    const auto im = rasterize_faces({quad(0, 0, 4, 4, {1, 0, 0}), quad(1, 1, 3, 3, {0, 0, 1})}, 4, 4, 4);
    EXPECT_EQ(px(im, 0, 0)[0], 255);
    EXPECT_EQ(px(im, 1, 1)[2], 255);
    // The later face replaces the earlier colour instead of blending with it, so the picture
    // depends on the order of the list.
    EXPECT_EQ(px(im, 1, 1)[0], 0);
    // All four corners on one row line: no edge crosses a row centre.
    const auto flat = rasterize_faces({quad(0, 2, 4, 2)}, 4, 4, 4);
    for (uint8_t v : flat.data) EXPECT_EQ(v, 0);
}

TEST(Text3dRaster, FacesSortFarToNearStablyAndNearerGroupLast) {
    Faces f;
    // Three side quads in a row, the last two at equal depth; one top quad nearer than all of them.
    f.side_quads = {{0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1},
                    {2, 0, 0, 3, 0, 0, 3, 0, 1, 2, 0, 1},
                    {2, 0, 0, 3, 0, 0, 3, 0, 1, 2, 0, 1}};
    f.side_colours = {{0.1f, 0, 0}, {0.2f, 0, 0}, {0.3f, 0, 0}};
    f.top_quads = {{{{0, 0, 5}, {0, 1, 5}, {1, 1, 5}, {1, 0, 5}}}};
    f.top_colours = {{0, 0, 1}};
    Projection p;
    // Depth grows with x, then falls with z.
    p.m = {{{1, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, -1, 0}, {0, 0, 0, 20}}};
    const Mat3 t{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const auto faces = build_raster_faces(f, p, t);
    ASSERT_EQ(faces.size(), 4u);
    // The two quads at equal depth keep their input order, 0.2 before 0.3; an unstable sort could
    // swap them.
    EXPECT_EQ(faces[0].colour[0], 0.2f);
    EXPECT_EQ(faces[1].colour[0], 0.3f);
    EXPECT_EQ(faces[2].colour[0], 0.1f);
    EXPECT_EQ(faces[3].colour[2], 1.0f);  // tops are nearer: drawn last
    // Now the top averages 9 + 5 = 14, farther than the sides at 0 and 2, so the whole group moves
    // to the front of the list.
    f.top_quads = {{{{9, 0, -5}, {9, 1, -5}, {9, 1, -5}, {9, 0, -5}}}};
    const auto far_top = build_raster_faces(f, p, t);
    EXPECT_EQ(far_top[0].colour[2], 1.0f);  // a farther top group goes first
}

TEST(Text3dRaster, BandedRasterEqualsWholeCanvasAtAnyBandHeightAndThreadCount) {
    std::mt19937 rng(24);
    // Positions reach past the 97 × 83 canvas on all sides, so clipping takes part in the
    // comparison.
    std::uniform_real_distribution<double> pos(-10, 110), col(0, 1);
    std::vector<RasterFace> faces;
    for (int i = 0; i < 300; ++i) {
        RasterFace f;
        const double x = pos(rng), y = pos(rng);
        // Every tenth face may be up to 90 pixels wide and tall, enough to cross many bands; the
        // others stay within 12.
        const double sx = std::uniform_real_distribution<double>(0.2, i % 10 == 0 ? 90 : 12)(rng);
        const double sy = std::uniform_real_distribution<double>(0.2, i % 10 == 0 ? 90 : 12)(rng);
        f.corners = {{{x, y}, {x + sx, y + sy * 0.3}, {x + sx * 0.7, y + sy}, {x - sx * 0.2, y + sy * 0.6}}};
        f.colour = {static_cast<float>(col(rng)), static_cast<float>(col(rng)), static_cast<float>(col(rng))};
        faces.push_back(f);
    }
    const uint32_t w = 97, h = 83;
    // The reference: a band as high as the canvas, on one thread, so no band border exists.
    const auto whole = korvane::testing::with_threads(1, [&] { return rasterize_faces(faces, w, h, 4, h); });
    size_t visible = 0;
    for (size_t i = 3; i < whole.data.size(); i += 4) visible += whole.data[i] != 0;
    // Guards against comparing blank pictures, which would agree at any band height. The canvas
    // has 97 × 83 = 8051 pixels.
    EXPECT_GT(visible, 2000u);
    // 82 leaves a last band of a single row, 7 and 16 leave uneven remainders, and 500 is higher
    // than the canvas.
    for (uint32_t band : {1u, 2u, 3u, 7u, 16u, 82u, 500u}) {
        for (size_t threads : {1u, 4u}) {
            const auto banded = korvane::testing::with_threads(
                threads, [&] { return rasterize_faces(faces, w, h, 4, band); });
            EXPECT_EQ(banded.data, whole.data) << "band " << band << " threads " << threads;
        }
    }
}

}  // namespace
