/*
 * Draws polygons, ellipses, pie slices, clipped segments and rounded rectangles into small byte
 * masks and checks which pixels were set. A Canvas holds the mask: a fill function writes into its
 * vector, then the test reads it back as row spans or as a string of bits. Expected results come
 * from three places: spans worked out by hand, fixtures made with Pillow, and the same shape
 * assembled from other fills. The last kind ties the fills together, so a change to the pie slice
 * or ellipse code can also break the rounded rectangle tests.
 */
#include "image/raster.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"

using namespace korvane::image;

using korvane::image::ClipEvent;
using korvane::image::ClipNode;
using korvane::image::ImageBuf;

namespace {

using Points = std::vector<std::pair<double, double>>;

// The mask is row-major with one byte per pixel, and starts at zero. The fills get the vector and
// its dimensions as separate arguments, so the sizes passed in a call must match the ones the
// Canvas was built with.
struct Canvas {
    uint32_t w, h;
    std::vector<uint8_t> m;
    Canvas(uint32_t w_, uint32_t h_) : w(w_), h(h_), m(static_cast<size_t>(w_) * h_, 0) {}
    std::string bits() const {
        std::string s;
        for (uint8_t v : m) s += v ? '1' : '0';
        return s;
    }
    // Drawn columns of one row as "a-b,c-d".
    std::string row(uint32_t y) const {
        std::string s;
        for (uint32_t x = 0; x < w; ++x) {
            // A span starts at a set pixel whose left neighbour is clear. The x > 0 test keeps
            // column 0 from looking at the last pixel of the row above. A row 0110100 gives
            // "1-2,4-4".
            if (!m[y * w + x] || (x > 0 && m[y * w + x - 1])) continue;
            uint32_t e = x;
            while (e + 1 < w && m[y * w + e + 1]) ++e;
            if (!s.empty()) s += ',';
            s += std::to_string(x) + "-" + std::to_string(e);
        }
        return s;
    }
};

Canvas polygon(uint32_t w, uint32_t h, const Points& pts) {
    Canvas c(w, h);
    korvane::image::polygon_fill_value(pts, w, h, 255, c.m);
    return c;
}

}  // namespace

TEST(PolygonFill, FractionalVerticesTruncateToTheSameSquare) {
    // Truncation takes 0.9 to 0 and 3.9 to 3, while rounding would give 1 and 4. Both end columns
    // and both end rows are drawn, so the square covers four pixels each way and row 4 stays
    // empty.
    const Canvas a = polygon(6, 6, {{0.9, 0.9}, {3.9, 0.9}, {3.9, 3.9}, {0.9, 3.9}});
    const Canvas b = polygon(6, 6, {{0, 0}, {3, 0}, {3, 3}, {0, 3}});
    EXPECT_EQ(a.m, b.m);
    for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(a.row(y), "0-3") << y;
    EXPECT_EQ(a.row(4), "");
}

TEST(PolygonFill, SliverBetweenCrossingsAtHalfPixelDrawsNothing) {
    // Two points make an edge that goes out and comes back. On row 1 both crossings are at x =
    // 2.5, so no whole pixel lies between them; rows 0 and 2 hit the end points exactly.
    const Canvas c = polygon(6, 4, {{2, 0}, {3, 2}});
    EXPECT_EQ(c.row(0), "2-2");
    EXPECT_EQ(c.row(1), "");
    EXPECT_EQ(c.row(2), "3-3");
}

TEST(PolygonFill, SpanLeftOfMaskSkippedSecondSpanDrawn) {
    // Row 1 crosses the outline at -10, -5, 2 and 6. The first pair ends left of the mask, and
    // dropping it must not stop the second pair from being drawn. Row 3 is the floor of the notch,
    // so it fills from the left edge of the mask to 6.
    const Canvas c = polygon(8, 6, {{-10, 0}, {-5, 0}, {-5, 3}, {2, 3}, {2, 0}, {6, 0}, {6, 5}, {-10, 5}});
    EXPECT_EQ(c.row(1), "2-6");
    EXPECT_EQ(c.row(3), "0-6");
    EXPECT_EQ(c.row(4), "0-6");
}

TEST(PolygonFill, SharpVertexReachesTowardTheNextRow) {
    // At the top vertex both edges run steeply left; the crossing there is pulled to one past the
    // next row's reach, so the tip is two pixels wide rather than one.
    const Canvas c = polygon(12, 4, {{10, 0}, {4, 3}, {0, 2}});
    EXPECT_EQ(c.row(0), "9-10");
    // Below the tip the spans follow plain interpolation: on row 1 the edge to (4,3) is at 8 and
    // the edge to (0,2) is at 5.
    EXPECT_EQ(c.row(1), "5-8");
    EXPECT_EQ(c.row(2), "0-6");
    EXPECT_EQ(c.row(3), "4-4");
}

TEST(PolygonFill, DiamondAndDegenerateInputs) {
    const Canvas d = polygon(10, 10, {{4, 0}, {8, 4}, {4, 8}, {0, 4}});
    // Row y reaches 4 - |y - 4| pixels to either side of column 4, so row 2 covers 2 to 6. Row 9
    // lies below the last vertex.
    const char* rows[] = {"4-4", "3-5", "2-6", "1-7", "0-8", "1-7", "2-6", "3-5", "4-4", ""};
    for (uint32_t y = 0; y < 10; ++y) EXPECT_EQ(d.row(y), rows[y]) << y;
    EXPECT_EQ(polygon(4, 4, {{1, 1}}).bits(), std::string(16, '0'));
    EXPECT_EQ(polygon(4, 4, {}).bits(), std::string(16, '0'));
    // There is nothing to compare for an empty mask; the call only has to return without touching
    // the empty vector.
    Canvas zero(0, 0);
    korvane::image::polygon_fill_value(Points{{0, 0}, {3, 0}, {3, 3}}, 0, 0, 255, zero.m);
}

TEST(PolygonFill, SameBytesAtOneAndManyThreads) {
    Points star;
    for (int i = 0; i < 14; ++i) {
        // Radii alternate between 300 and 90 around (320,240), which gives seven points and
        // several spans on many rows. The longest points pass the top and bottom of the 480-row
        // mask, so clipping is compared across thread counts too.
        const double r = (i % 2) ? 90.0 : 300.0;
        star.push_back({320 + r * std::cos(i * 0.4487989505), 240 + r * std::sin(i * 0.4487989505)});
    }
    const auto one = korvane::testing::with_threads(1, [&] { return polygon(640, 480, star).m; });
    const auto many = korvane::testing::with_threads(8, [&] { return polygon(640, 480, star).m; });
    EXPECT_EQ(one, many);
}

TEST(EllipseFill, MatchesPillow) {
    const auto fx = korvane::testing::load_fixture("raster");
    for (const auto& c : fx["ellipse"]) {
        Canvas cv(c["w"], c["h"]);
        const auto& b = c["box"];
        // The fill value comes before the box here but last in pieslice_fill. All of these are
        // numbers that convert to one another, so a swapped order would still compile.
        korvane::image::ellipse_fill(cv.m, cv.w, cv.h, 255, b[0], b[1], b[2], b[3]);
        EXPECT_EQ(cv.bits(), c["mask"].get<std::string>()) << b.dump();
    }
}

TEST(EllipseFill, SmallBoxes) {
    Canvas a(4, 4);
    // Box corners are inclusive: 0,0,1,1 is two pixels by two, and a box of zero height is still
    // one row, here five pixels wide.
    korvane::image::ellipse_fill(a.m, 4, 4, 255, 0, 0, 1, 1);
    EXPECT_EQ(a.row(0), "0-1");
    EXPECT_EQ(a.row(1), "0-1");
    EXPECT_EQ(a.row(2), "");
    Canvas b(6, 2);
    korvane::image::ellipse_fill(b.m, 6, 2, 255, 0, 0, 4, 0);
    EXPECT_EQ(b.row(0), "0-4");
    Canvas p(5, 5);
    // A box that is a single point draws nothing, and neither does one whose right side is left of
    // its left side. Both calls share a mask, so one check covers them.
    korvane::image::ellipse_fill(p.m, 5, 5, 255, 2, 2, 2, 2);
    korvane::image::ellipse_fill(p.m, 5, 5, 255, 3, 3, 1, 4);
    EXPECT_EQ(p.bits(), std::string(25, '0'));
}

TEST(PiesliceFill, MatchesPillowAtIntegerAngles) {
    const auto fx = korvane::testing::load_fixture("raster");
    for (const auto& c : fx["pieslice"]) {
        Canvas cv(c["w"], c["h"]);
        const auto& b = c["box"];
        korvane::image::pieslice_fill(cv.m, cv.w, cv.h, b[0], b[1], b[2], b[3], c["start"], c["end"], 255);
        EXPECT_EQ(cv.bits(), c["mask"].get<std::string>())
            << b.dump() << " " << c["start"] << ".." << c["end"];
    }
}

TEST(PiesliceFill, WrapThroughZeroFillsRightHalf) {
    Canvas full(21, 21), half(21, 21);
    korvane::image::ellipse_fill(full.m, 21, 21, 255, 0, 0, 20, 20);
    korvane::image::pieslice_fill(half.m, 21, 21, 0, 0, 20, 20, 270, 90, 255);
    for (uint32_t y = 0; y < 21; ++y) {
        for (uint32_t x = 0; x < 21; ++x) {
            // The start angle is greater than the end angle, so the slice runs from 270 through 0
            // to 90. The centre column, x = 10 in a box from 0 to 20, belongs to the half.
            const bool in = full.m[y * 21 + x] && x >= 10;
            EXPECT_EQ(half.m[y * 21 + x] != 0, in) << x << "," << y;
        }
    }
}

TEST(ClipTree, HalfPlanesAndMerges) {
    // The arguments are the start x, the row y and the end x of a segment. The result lists where
    // coverage begins (+1) and ends (-1); with no tree the whole segment is kept.
    EXPECT_EQ(korvane::image::clip_tree(nullptr, -4, 0, 6), (std::vector<ClipEvent>{{-4, 1}, {6, -1}}));
    ClipNode keep_right;  // x ≥ 2
    keep_right.a = 1;
    keep_right.c = -2;
    EXPECT_EQ(korvane::image::clip_tree(&keep_right, -4, 0, 6), (std::vector<ClipEvent>{{2, 1}, {6, -1}}));
    EXPECT_TRUE(korvane::image::clip_tree(&keep_right, -4, 0, 1).empty());
    ClipNode flat;  // a = 0: y ≥ 3 keeps the whole segment
    flat.b = 1;
    flat.c = -3;
    // A node keeps the points where a·x + b·y + c is at least 0. At y = 3 the sum is exactly 0 and
    // counts as inside; at y = 2 it is -1 and nothing remains.
    EXPECT_EQ(korvane::image::clip_tree(&flat, 0, 3, 5).size(), 2u);
    EXPECT_TRUE(korvane::image::clip_tree(&flat, 0, 2, 5).empty());

    auto make = [](ClipNode::Kind k) {
        ClipNode n;
        n.kind = k;
        n.left = std::make_unique<ClipNode>();
        n.left->a = 1;  // x ≥ 2
        n.left->c = -2;
        n.right = std::make_unique<ClipNode>();
        n.right->a = -1;  // x ≤ 5
        n.right->c = 5;
        return n;
    };
    const ClipNode both = make(ClipNode::Kind::And);
    EXPECT_EQ(korvane::image::clip_tree(&both, 0, 0, 9), (std::vector<ClipEvent>{{2, 1}, {5, -1}}));
    const ClipNode either = make(ClipNode::Kind::Or);
    // The two half-planes overlap between 2 and 5 and together cover the whole segment. The union
    // must therefore come out as one merged pair, with no extra events at 2 or 5.
    EXPECT_EQ(korvane::image::clip_tree(&either, 0, 0, 9), (std::vector<ClipEvent>{{0, 1}, {9, -1}}));
}

TEST(RoundedRectFill, StadiumAndEllipse) {
    Canvas stadium(100, 50);
    // Twice the radius, 60, exceeds the height of 50 but not the width. The corners on each side
    // therefore join into a half disc, and the expected mask is two half discs with columns 25 to
    // 74 filled between them.
    korvane::image::rounded_rect_fill(stadium.m, 100, 50, 0, 0, 99, 49, 30, {}, 255);
    Canvas pies(100, 50);
    korvane::image::pieslice_fill(pies.m, 100, 50, 0, 0, 49, 49, 90, 270, 255);
    korvane::image::pieslice_fill(pies.m, 100, 50, 50, 0, 99, 49, 270, 90, 255);
    for (uint32_t y = 0; y < 50; ++y) {
        for (uint32_t x = 25; x <= 74; ++x) pies.m[y * 100 + x] = 255;
    }
    EXPECT_EQ(stadium.m, pies.m);
    EXPECT_EQ(stadium.row(25), "0-99");
    EXPECT_EQ(stadium.m[0], 0);

    // Narrow and tall: the left and right corners meet (full_x), half discs above and below a band.
    Canvas tall(21, 61);
    korvane::image::rounded_rect_fill(tall.m, 21, 61, 0, 0, 20, 60, 15, {}, 255);
    Canvas top(21, 61);
    korvane::image::pieslice_fill(top.m, 21, 61, 0, 0, 20, 20, 180, 360, 255);
    korvane::image::pieslice_fill(top.m, 21, 61, 0, 40, 20, 60, 0, 180, 255);
    for (uint32_t y = 11; y <= 49; ++y) {
        for (uint32_t x = 0; x <= 20; ++x) top.m[y * 21 + x] = 255;
    }
    EXPECT_EQ(tall.m, top.m);
    for (uint32_t y = 0; y <= 60; ++y) EXPECT_EQ(tall.m[y * 21 + 10], 255) << y;
    EXPECT_EQ(tall.row(30), "0-20");

    Canvas round(100, 50), ellipse(100, 50);
    // Here twice the radius exceeds both sides, so no straight edge is left and the shape must
    // equal the ellipse of the same box.
    korvane::image::rounded_rect_fill(round.m, 100, 50, 0, 0, 99, 49, 100, {}, 255);
    korvane::image::ellipse_fill(ellipse.m, 100, 50, 255, 0, 0, 99, 49);
    EXPECT_EQ(round.m, ellipse.m);
}

TEST(RoundedRectFill, CornerSpansMeetingLeaveNoMiddleGap) {
    // Width 13, radius 5: the left corners end at column 5 and the right ones start at column 7.
    Canvas c(13, 31);
    korvane::image::rounded_rect_fill(c.m, 13, 31, 0, 0, 12, 30, 5, {}, 255);
    // Column 6 belongs to neither corner pair, so it has to be filled separately on the rows of
    // the corners as well.
    for (uint32_t y = 0; y < 31; ++y) EXPECT_EQ(c.m[y * 13 + 6], 255) << y;
    for (uint32_t y = 6; y <= 24; ++y) EXPECT_EQ(c.row(y), "0-12") << y;
    EXPECT_EQ(c.m[0], 0);
    EXPECT_EQ(c.m[12], 0);
    EXPECT_EQ(c.m[30 * 13], 0);
}

TEST(RoundedRectFill, SquareCornersAndPartialRounding) {
    Canvas plain(8, 6);
    korvane::image::rounded_rect_fill(plain.m, 8, 6, 1, 1, 6, 4, 0, {}, 255);
    for (uint32_t y = 1; y <= 4; ++y) EXPECT_EQ(plain.row(y), "1-6");
    Canvas none(8, 6);
    // With all four corner flags off, a radius of 3 must give the same bytes as a radius of 0.
    korvane::image::rounded_rect_fill(none.m, 8, 6, 1, 1, 6, 4, 3, {false, false, false, false}, 255);
    EXPECT_EQ(none.m, plain.m);

    Canvas top_left(40, 40);
    korvane::image::rounded_rect_fill(top_left.m, 40, 40, 0, 0, 39, 39, 8, {true, false, false, false}, 255);
    EXPECT_EQ(top_left.m[0], 0);
    EXPECT_EQ(top_left.m[39], 255);
    EXPECT_EQ(top_left.m[39 * 40], 255);
    EXPECT_EQ(top_left.m[39 * 40 + 39], 255);
    EXPECT_EQ(top_left.row(20), "0-39");
}

TEST(AlphaComposite, MatchesPillow) {
    const auto fx = korvane::testing::load_fixture("raster")["composite"];
    const auto n = static_cast<uint32_t>(fx["background"].size());
    // The fixture's colour pairs are laid side by side in images one row high, so pixel i of the
    // result belongs to pair i.
    ImageBuf bg = ImageBuf::make(n, 1, 4), ov = ImageBuf::make(n, 1, 4);
    for (uint32_t i = 0; i < n; ++i) {
        for (int c = 0; c < 4; ++c) {
            bg.data[i * 4 + c] = fx["background"][i][c];
            ov.data[i * 4 + c] = fx["overlay"][i][c];
        }
    }
    const ImageBuf out = korvane::image::alpha_composite(bg, ov);
    for (uint32_t i = 0; i < n; ++i) {
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(out.data[i * 4 + c], fx["out"][i][c].get<int>()) << i << ":" << c;
    }
    EXPECT_EQ(std::vector<uint8_t>(out.data.begin(), out.data.begin() + 4),
              (std::vector<uint8_t>{128, 0, 127, 255}));
}

namespace {

// The ellipse as the whole walk draws it, every level visited.
Canvas ellipse_by_full_walk(uint32_t w, uint32_t h, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    Canvas c(w, h);
    // The walk uses coordinates centred on the box and doubled, running from -b to b. Adding b and
    // halving maps them to 0 to b, so -b lands on y0 and b on y1; x works the same way with a.
    const int64_t a = x1 - x0, b = y1 - y0;
    if (a < 0 || b < 0 || a + b < 1) return c;
    EllipseWalk walk(a, b);
    while (auto p = ellipse_next(walk))
        fill_span(c.m, w, h, y0 + (p->y + b) / 2, x0 + (p->x0 + a) / 2, x0 + (p->x1 + a) / 2, 255);
    return c;
}

}  // namespace

TEST(EllipseFill, WalkClippedToTheMaskDrawsTheSame) {
    // Boxes across every edge of the mask, far beyond it, and tall enough for the walk to jump over the
    // levels above the mask: the clipped walk leaves the same bytes as the whole walk.
    struct Box {
        int64_t x0, y0, x1, y1;
    };
    const Box boxes[] = {{-5, -7, 20, 13},         {10, 5, 60, 70},
                         {-30, -40, 90, 80},       {-100000, -3, 100000, 40},
                         {5, -300000, 25, 300010}, {-50, 17, 80, 600000},
                         {3, -600000, 41, 18},     {-700000, -500000, 700000, 500017},
                         {45, 0, 50, 5},           {-9, -9, -1, -1}};
    for (const Box& b : boxes) {
        Canvas clipped(48, 32);
        korvane::image::ellipse_fill(clipped.m, 48, 32, 255, static_cast<double>(b.x0),
                                     static_cast<double>(b.y0), static_cast<double>(b.x1),
                                     static_cast<double>(b.y1));
        EXPECT_EQ(clipped.bits(), ellipse_by_full_walk(48, 32, b.x0, b.y0, b.x1, b.y1).bits())
            << b.x0 << " " << b.y0 << " " << b.x1 << " " << b.y1;
    }
}

TEST(EllipseFill, BoxAsLargeAsTheCoordinatesAllowFinishes) {
    // A box of ±2^30 around a small mask: only the levels over the mask are walked.
    Canvas c(64, 48);
    korvane::image::ellipse_fill(c.m, 64, 48, 255, -1e30, -1e30, 1e30, 1e30);
    EXPECT_EQ(c.bits(), std::string(64 * 48, '1'));
    Canvas edge(64, 48);
    // With its top on row 0, so wide an ellipse is almost flat there, and its first row already
    // spans far more than the 64 columns.
    korvane::image::ellipse_fill(edge.m, 64, 48, 255, -1e30, 0, 1e30, 1e30);
    EXPECT_EQ(edge.row(0), "0-63");
}
