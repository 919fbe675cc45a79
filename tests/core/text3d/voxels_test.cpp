// Glyph sampling and the voxel grid: the voxel-size rule and its budget, the grid and its surface, and
// the glyph masks against exact area and FreeType's own antialiased rendering.
#include "text3d/voxels.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "text/fonts.hpp"
#include "text3d/pipeline.hpp"

using namespace korvane;
using namespace korvane::text3d;

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Two points spanning w × h glyph units.
std::pair<std::vector<double>, std::vector<double>> extent(double w, double h) {
    // The extra half vanishes when coordinates are truncated to whole units, so the measured
    // extent is exactly w × h: 2200.5 counts as 2200.
    return {{0.0, w + 0.5}, {0.0, h + 0.5}};
}

// One row of the parameter table. The name is printed on failure; text, quality, fast and depth go
// into the config, and the remaining fields are the expected results.
struct ParamCase {
    const char* name;
    std::string text;
    std::string quality;
    bool fast;
    int64_t depth;
    int64_t step;  // over a 2200 × 10 extent, step = ⌈2200 / T⌉ shows the target T
    int64_t layers, budget, cap, d;
};

// Over this flat extent the grid stays far below any budget in the table (step 10 gives 222 × 3 ×
// 50 = 33300 cells), so the step shows the target alone. The layer counts fit 0.4 per unit of
// depth, kept between 20 and the cap: 120 gives 48, 250 gives 100, 400 would give 160 but stops at
// 80, or at 48 in preview, and depth 1 is raised to 20.
TEST(Text3dVoxels, VoxelParametersFollowQualitySpeedAndDepth) {
    const ParamCase cases[] = {
        {"letters, standard: T 220", "Pro", "标准", false, 120, 10, 48, 1600000, 140, 120},
        {"Chinese only: T 180", "柯梵", "标准", false, 120, 13, 48, 1600000, 140, 120},
        {"one digit switches to 220", "柯1", "标准", false, 120, 10, 48, 1600000, 140, 120},
        {"depth 0 counts as 1", "Pro", "标准", false, 0, 10, 20, 1600000, 140, 1},
        {"negative depth counts as 1", "Pro", "标准", false, -5, 10, 20, 1600000, 140, 1},
        {"depth 250: T 198", "Pro", "标准", false, 250, 12, 100, 1200000, 100, 250},
        {"depth 400: T 176", "Pro", "标准", false, 400, 13, 80, 900000, 80, 400},
        {"fast: T 165, budget 880000", "Pro", "标准", true, 120, 14, 48, 880000, 84, 120},
        {"fast deep: cap 48", "Pro", "标准", true, 400, 17, 48, 495000, 48, 400},
        {"high definition: T 440", "Pro", "高清", false, 120, 5, 48, 2240000, 140, 120},
        {"high definition ignores fast for T", "Pro", "高清", true, 120, 5, 48, 1232000, 84, 120},
        {"fast quality: T 154", "Pro", "快速", false, 120, 15, 48, 1600000, 140, 120},
        {"fast quality in preview: T 120", "Pro", "快速", true, 120, 19, 48, 880000, 84, 120},
    };
    const auto [xs, ys] = extent(2200, 10);
    for (const ParamCase& c : cases) {
        Text3dConfig cfg;
        cfg.text = c.text;
        cfg.renderQuality = c.quality;
        cfg.previewFast = c.fast;
        cfg.extrudeDepth = c.depth;
        const VoxelParams p = select_voxel_params(xs, ys, cfg);
        EXPECT_EQ(p.step, c.step) << c.name;
        EXPECT_EQ(p.layers, c.layers) << c.name;
        EXPECT_EQ(p.budget, c.budget) << c.name;
        EXPECT_EQ(p.layer_cap, c.cap) << c.name;
        EXPECT_EQ(p.d, c.d) << c.name;
        EXPECT_EQ(p.w, 2200) << c.name;
        EXPECT_EQ(p.h, 10) << c.name;
    }
    Text3dConfig cfg;
    // Without points there is no extent to divide: the step is 1 and the layers stay at the
    // minimum of 20, although depth 120 would otherwise give 48. The depth itself is still
    // reported.
    const VoxelParams none = select_voxel_params({}, {}, cfg);
    EXPECT_EQ(none.step, 1);
    EXPECT_EQ(none.layers, 20);
    EXPECT_EQ(none.d, 120);
}

// Builds the real grid instead of trusting the parameters, because the grid adds spare cells on
// each axis and those count against the budget too. The fixed seed and the plain modulo draws
// repeat the same 200 cases in each run.
TEST(Text3dVoxels, GridStaysWithinTheBudgetForRandomExtents) {
    std::mt19937 rng(7);
    const char* qualities[] = {"标准", "高清", "快速"};
    const int64_t depths[] = {-3, 0, 40, 120, 250, 300, 400, 2000};
    for (int i = 0; i < 200; ++i) {
        Text3dConfig cfg;
        cfg.renderQuality = qualities[rng() % 3];
        cfg.previewFast = rng() % 2;
        // The modulus has to match the length of the array, as it does for the qualities above.
        cfg.extrudeDepth = depths[rng() % 8];
        cfg.text = rng() % 2 ? "Ab" : "柯梵";
        const double w = 1 + rng() % 6000, h = 1 + rng() % 3000;
        const auto [xs, ys] = extent(w, h);
        const VoxelParams p = select_voxel_params(xs, ys, cfg);
        const VoxelGrid g = fill_voxels(xs, ys, p.step, p.layers);
        EXPECT_LE(g.nx * g.ny * g.nz, p.budget) << w << "x" << h << " depth " << cfg.extrudeDepth;
    }
}

// A cell index is the offset from the origin divided by the step and rounded down: (5.5, 0.5)
// gives 4.5 / 2 = 2 and 2.5 / 2 = 1. An occupied cell is set through all its layers, so the
// extrusion is already complete after this stage.
TEST(Text3dVoxels, FillSetsWholeColumnsOfTheOccupiedCells) {
    // x0 = 1, y0 = -2, step 2: (1.2, -2.5) falls into row -1 and is dropped, (2.9, -1) into (0, 0), the
    // last two both into (2, 1).
    const std::vector<double> xs{1.2, 2.9, 5.5, 6.0};
    const std::vector<double> ys{-2.5, -1.0, 0.5, 0.9};
    const VoxelGrid g = fill_voxels(xs, ys, 2, 3);
    // The highest occupied index is (6 - 1) / 2 = 2, which needs 3 columns. The fourth is a spare
    // empty one at the far end, and y gets one in the same way.
    EXPECT_EQ(g.nx, (6 - 1) / 2 + 2);
    EXPECT_EQ(g.ny, (0 - (-2)) / 2 + 2);
    // Three layers plus 2; unlike the spare cells in x and y, these are filled as well.
    EXPECT_EQ(g.nz, 5);
    for (int64_t x = 0; x < g.nx; ++x) {
        for (int64_t y = 0; y < g.ny; ++y) {
            const bool want = (x == 0 && y == 0) || (x == 2 && y == 1);
            for (int64_t z = 0; z < g.nz; ++z) EXPECT_EQ(g.at(x, y, z), want) << x << "," << y << "," << z;
        }
    }
    // No points still yield a valid grid of one empty column, 20 + 2 = 22 cells, so later stages
    // have something to index.
    const VoxelGrid empty = fill_voxels({}, {}, 3, 20);
    EXPECT_EQ(empty.nx, 1);
    EXPECT_EQ(empty.ny, 1);
    EXPECT_EQ(empty.nz, 22);
    EXPECT_EQ(std::count(empty.cells.begin(), empty.cells.end(), 0), 22);
}

// A voxel is cleared only when it lies off the border and all six neighbours are set. Neighbours
// have to be read from the input grid: clearing in place would remove (1, 1, 1) first, then find
// (2, 1, 1) open on that side and keep it, leaving 35 voxels instead of 34.
TEST(Text3dVoxels, SurfaceClearsOnlyFullyEnclosedInteriorVoxels) {
    VoxelGrid g;
    g.nx = 4, g.ny = 3, g.nz = 3;
    g.cells.assign(36, 1);
    const VoxelGrid s = compute_surface(g);
    // Interior candidates: x 1..2, y 1, z 1; both have all six neighbours set.
    EXPECT_EQ(std::count(s.cells.begin(), s.cells.end(), 1), 34);
    EXPECT_FALSE(s.at(1, 1, 1));
    EXPECT_FALSE(s.at(2, 1, 1));
    g.cells[g.index(3, 1, 1)] = 0;  // opens the side of (2, 1, 1)
    const VoxelGrid s2 = compute_surface(g);
    EXPECT_TRUE(s2.at(2, 1, 1));
    // (1, 1, 1) does not touch the opened cell, and its neighbour (2, 1, 1) is still set, so it
    // stays enclosed.
    EXPECT_FALSE(s2.at(1, 1, 1));
    VoxelGrid flat = g;
    // Two layers are both border layers, so no voxel has neighbours on both sides in z and the
    // grid comes back unchanged.
    flat.nz = 2;
    flat.cells.assign(24, 1);
    EXPECT_EQ(compute_surface(flat).cells, flat.cells);
}

// The expectation records a failure without stopping; std::get then throws if the variant holds an
// error message, so callers never work on a missing result.
std::vector<GlyphPoint> points(Text3dConfig cfg) {
    auto r = glyph_points(cfg);
    EXPECT_TRUE(std::holds_alternative<std::vector<GlyphPoint>>(r));
    return std::get<std::vector<GlyphPoint>>(r);
}

// Sizes outside the range must give exactly the points of the nearest limit, compared value by
// value and in order.
TEST(Text3dVoxels, FontSizeIsClampedTo80Through300) {
    Text3dConfig cfg;
    cfg.fontPath = kDejaVu;
    cfg.text = "Ag";
    cfg.fontSize = 80;
    const auto at80 = points(cfg);
    cfg.fontSize = 10;
    EXPECT_EQ(points(cfg), at80);
    cfg.fontSize = 300;
    const auto at300 = points(cfg);
    cfg.fontSize = 1000;
    EXPECT_EQ(points(cfg), at300);
    // Points fill the glyph area, which grows with the square of the size: (300 / 80)² is about
    // 14, leaving room above the factor of 10.
    EXPECT_GT(at300.size(), at80.size() * 10);
}

TEST(Text3dVoxels, SecondLineSitsOneLinePitchBelowTheFirst) {
    Text3dConfig cfg;
    cfg.fontPath = kDejaVu;
    cfg.text = "-\n-";
    const auto pts = points(cfg);
    ASSERT_FALSE(pts.empty());
    // y points upwards here, so the first line holds the largest values and the second the
    // smallest.
    double top = -1e9, bottom = 1e9;
    for (const auto& p : pts) {
        top = std::max(top, p.second);
        bottom = std::min(bottom, p.second);
    }
    // Standard quality: q 1.4, px 224, gap trunc(56 × 1.4) = 78; the dashes are equal, so the highest
    // and lowest rows are one dash height apart plus the pitch.
    const double q = 1.4;
    std::vector<double> rows;
    for (const auto& p : pts) rows.push_back(p.second);
    std::sort(rows.begin(), rows.end());
    // Exact comparison is enough, as points from one mask row share the same y value. What remains
    // is one entry per occupied row of both dashes.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Rows lie 1 / q apart, and n rows span n - 1 gaps. Half of the distinct rows belong to each
    // dash, which holds only while the two dashes share no row.
    const double dash = (rows.size() / 2 - 1) / q;
    EXPECT_NEAR(top - bottom, (224 + 78) / q + dash, 1e-9);
}

TEST(Text3dVoxels, FontFailuresAndEmptyText) {
    Text3dConfig cfg;
    cfg.fontPath = "/nonexistent/font.ttf";
    EXPECT_EQ(std::get<std::string>(glyph_points(cfg)), "无法加载字体");
    cfg.fontPath = kDejaVu;
    cfg.text = "  \n ";
    // Blank text is a success with no points at this level; render_text3d is what turns it into a
    // failure message.
    EXPECT_TRUE(std::get<std::vector<GlyphPoint>>(glyph_points(cfg)).empty());
    cfg.text = std::string(5000, 'W');
    // 5000 wide letters on one line exceed the limit of the sampling canvas, which is reported as
    // an error. Only the start and end of the message are checked, so the size printed between
    // them may change.
    const auto e = std::get<std::string>(glyph_points(cfg));
    EXPECT_TRUE(e.starts_with("文字过长：采样画布 ")) << e;
    EXPECT_TRUE(e.ends_with(" 超出上限")) << e;
}

TEST(Text3dVoxels, RotationXNinetyLeavesAOneCellStrip) {
    Text3dConfig cfg;
    cfg.fontPath = kDejaVu;
    cfg.text = "H";
    cfg.rotationX = 90;
    const auto pts = points(cfg);
    const Text3dDumps d = compute_stages(cfg, pts, false);
    // The quarter turn about x collapses y to a single value, so the extent is 0 and the grid has
    // 0 + 2 = 2 rows: the strip itself and the spare row, which must be empty.
    EXPECT_EQ(d.grid.ny, 2);
    for (int64_t x = 0; x < d.grid.nx; ++x) EXPECT_FALSE(d.grid.at(x, 1, 0));
    int64_t set = 0;
    // Looking at z = 0 is enough, because filled cells run through all layers.
    for (int64_t x = 0; x < d.grid.nx; ++x) set += d.grid.at(x, 0, 0);
    EXPECT_GT(set, 0);
}

// A box outline from (x0, y0) to (x1, y1) in font units.
text::GlyphOutline box(float x0, float y0, float x1, float y1) {
    text::GlyphOutline g;
    // Appends one straight edge, stored as a segment with two points.
    auto seg = [&](float ax, float ay, float bx, float by) {
        text::OutlineSegment s;
        s.count = 2;
        s.points[0] = {ax, ay};
        s.points[1] = {bx, by};
        g.segments.push_back(s);
    };
    // The four edges follow one another around the box and end where they began; a gap would leave
    // the outline open.
    seg(x0, y0, x1, y0);
    seg(x1, y0, x1, y1);
    seg(x1, y1, x0, y1);
    seg(x0, y1, x0, y0);
    g.x_min = x0, g.y_min = y0, g.x_max = x1, g.y_max = y1;
    return g;
}

TEST(Text3dVoxels, PixelAtExactlyHalfCoverageStaysClear) {
    // Columns 0, 1 fully covered, column 2 exactly half.
    std::vector<uint8_t> mask(4 * 2, 0);
    // Font units point up and mask rows down, so y from -2 to 0 lands on rows 0 to 2. Scale 1 and
    // zero offsets make one unit one pixel.
    sample_glyph(box(0, -2, 2.5f, 0), 1.0f, 0, 0, mask, 4, 2);
    EXPECT_EQ(mask, (std::vector<uint8_t>{1, 1, 0, 0, 1, 1, 0, 0}));
    // Cleared so that the second expectation sees only what the second call draws.
    std::fill(mask.begin(), mask.end(), 0);
    // Coverage 0.51 in column 2 is just above one half and sets the pixel, which shows that the
    // threshold is a strict comparison.
    sample_glyph(box(0, -2, 2.51f, 0), 1.0f, 0, 0, mask, 4, 2);
    EXPECT_EQ(mask, (std::vector<uint8_t>{1, 1, 1, 0, 1, 1, 1, 0}));
}

// Mask of one glyph over its own box, as the sampler draws it.
struct GlyphMask {
    std::vector<uint8_t> bits;
    int64_t cols = 0, rows = 0;
    float left = 0, top = 0, bottom = 0;
};

// Rounds the scaled bounds outwards to whole pixels so that the mask holds the entire glyph: x
// from 2.3 to 5.1 gives left 2, right 6 and 4 columns. Top and bottom swap roles because y is
// negated for rows that run downwards.
GlyphMask sample_alone(const text::GlyphOutline& g, float k) {
    GlyphMask m;
    m.left = std::floor(g.x_min * k);
    m.top = std::floor(0.0f - g.y_max * k);
    m.bottom = std::ceil(0.0f - g.y_min * k);
    m.cols = static_cast<int64_t>(std::ceil(g.x_max * k) - m.left);
    m.rows = static_cast<int64_t>(m.bottom - m.top);
    m.bits.assign(static_cast<size_t>(m.cols * m.rows), 0);
    // The negated corner moves the box's top left pixel to column 0, row 0 of the mask.
    sample_glyph(g, k, -static_cast<int64_t>(m.left), -static_cast<int64_t>(m.top), m.bits, m.cols, m.rows);
    return m;
}

TEST(Text3dVoxels, RectilinearGlyphsMatchExactArea) {
    const text::FontHandle font = text::load_font(kDejaVu);
    ASSERT_TRUE(font);
    for (char32_t c : {U'I', U'-', U'l'}) {
        const auto outline = font->outline(font->glyph_index(c));
        ASSERT_TRUE(outline);
        for (float k : {0.05f, 0.1f, 0.1317f, 0.2f, 0.29f}) {
            const GlyphMask m = sample_alone(*outline, k);
            // The glyph is one axis-aligned rectangle: exact coverage is the overlap with each pixel.
            const double x0 = outline->x_min * k - m.left, x1 = outline->x_max * k - m.left;
            // Negated like the rows of the mask: the largest font y becomes the top edge.
            const double y0 = -outline->y_max * k - m.top, y1 = -outline->y_min * k - m.top;
            for (int64_t r = 0; r < m.rows; ++r) {
                for (int64_t col = 0; col < m.cols; ++col) {
                    const double ox =
                        std::max(0.0, std::min<double>(x1, col + 1) - std::max<double>(x0, col));
                    // The overlap of the rectangle with this pixel along one axis, held at 0 when
                    // they do not meet. With y1 = 2.7, row 2 gets 0.7 and row 3 gets 0.
                    const double oy = std::max(0.0, std::min<double>(y1, r + 1) - std::max<double>(y0, r));
                    const double area = ox * oy;
                    // This close to one half, float rounding in the sampler may decide either way,
                    // so such pixels are not judged.
                    if (std::fabs(area - 0.5) < 1e-4) continue;
                    EXPECT_EQ(m.bits[static_cast<size_t>(r * m.cols + col)], area > 0.5 ? 1 : 0)
                        << static_cast<char>(c) << " k " << k << " at " << col << "," << r << " area "
                        << area;
                }
            }
        }
    }
}

// The sampler flattens curves into chords by their deviation (up to about a tenth of a pixel off the true
// curve at this size), FreeType follows them closer: the masks may differ only where FreeType's coverage
// is near one half, and in few pixels.
TEST(Text3dVoxels, CurvedGlyphsAgreeWithFreeTypeAwayFromHalfCoverage) {
    const text::FontHandle font = text::load_font(kDejaVu);
    ASSERT_TRUE(font);
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(lib, kDejaVu, 0, &face), 0);
    // Scales the font so that ascent to descent spans 224 pixels, the sampling size of standard
    // quality.
    const float k = 224.0f / static_cast<float>(font->ascent - font->descent);
    for (char32_t c : {U'O', U'g', U'S', U'&', U'@'}) {
        const uint32_t glyph = font->glyph_index(c);
        const GlyphMask m = sample_alone(*font->outline(glyph), k);
        // Loads the outline in unscaled font units, so both masks start from the same coordinates.
        // The transforms below change the glyph slot in place, which works because each pass loads
        // its glyph afresh.
        ASSERT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
        FT_Outline* o = &face->glyph->outline;
        // Font units to 26.6 pixels at scale k, then the box's lower-left corner to the origin.
        const FT_Matrix scale{static_cast<FT_Fixed>(std::lround(k * 64 * 65536)), 0, 0,
                              static_cast<FT_Fixed>(std::lround(k * 64 * 65536))};
        FT_Outline_Transform(o, &scale);
        // FreeType's y points up, so adding the mask's bottom lifts the lowest point to 0 or
        // above. The factor 64 turns whole pixels into 26.6 units.
        FT_Outline_Translate(o, static_cast<FT_Pos>(-m.left * 64), static_cast<FT_Pos>(m.bottom * 64));
        std::vector<uint8_t> grey(static_cast<size_t>(m.cols * m.rows), 0);
        FT_Bitmap bmp{};
        bmp.rows = static_cast<unsigned>(m.rows);
        bmp.width = static_cast<unsigned>(m.cols);
        // A positive pitch puts the top row first in the buffer, the same order as the sampler's
        // mask, so both can be compared index by index.
        bmp.pitch = static_cast<int>(m.cols);
        bmp.buffer = grey.data();
        bmp.num_grays = 256;
        bmp.pixel_mode = FT_PIXEL_MODE_GRAY;
        ASSERT_EQ(FT_Outline_Get_Bitmap(lib, o, &bmp), 0);
        int differ = 0;
        for (size_t i = 0; i < grey.size(); ++i) {
            const double cov = grey[i] / 255.0;
            if ((cov > 0.5) == (m.bits[i] != 0)) continue;
            ++differ;
            // A disagreement is accepted only where FreeType's coverage lies between 0.34 and
            // 0.66.
            EXPECT_LT(std::fabs(cov - 0.5), 0.16) << static_cast<char>(c) << " pixel " << i;
        }
        // At most one pixel in a hundred may differ: a mask of 12000 pixels allows 120.
        EXPECT_LT(differ, static_cast<int>(grey.size() / 100) + 1);
    }
    // The face goes first: closing the library also frees the faces it still owns, and the other
    // order would release this one twice.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

}  // namespace
