/*
 * Checks box blur, the Gaussian blur made from three box passes, normal random numbers, rounded
 * corners and edge fades. Expected values come from a fixture of reference results, from small
 * cases worked by hand, and from comparing two ways to the same answer, such as one worker against
 * eight or columns against transposed rows. Blur bytes and fade ramps are compared for exact
 * equality, so a change in rounding or in the order of float operations can fail a test. The tests
 * share only the small builders below and the fixture, so they can run in any order.
 */
#include "image/blur.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/raster.hpp"
#include "support/support.hpp"

using namespace korvane::image;

using korvane::image::ImageBuf;
using korvane::image::Rgb;

namespace {

// Takes two hex digits per byte, so "0aff" gives 10 and 255. An odd last digit is dropped, and a
// pair that doesn't begin as a hex number makes stoi throw, which fails the test.
std::vector<uint8_t> unhex(const std::string& s) {
    std::vector<uint8_t> out(s.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoi(s.substr(i * 2, 2), nullptr, 16));
    return out;
}

// The given bytes replace the buffer that make sized, so they must hold exactly w * h values in
// row order.
ImageBuf gray(uint32_t w, uint32_t h, std::vector<uint8_t> bytes) {
    ImageBuf im = ImageBuf::make(w, h, 1);
    im.data = std::move(bytes);
    return im;
}

// The value goes into every channel, alpha included: four channels at 180 make a picture that is
// already partly transparent.
ImageBuf solid(uint32_t w, uint32_t h, uint8_t channels, uint8_t v) {
    ImageBuf im = ImageBuf::make(w, h, channels);
    std::fill(im.data.begin(), im.data.end(), v);
    return im;
}

}  // namespace

TEST(BoxBlur, RowPassWeights) {
    std::vector<uint8_t> row = {0, 0, 255, 0, 0};
    korvane::image::box_blur_h8(row, 5, 1, 1.0f);
    // Radius 1 averages three pixels, so the single 255 spreads as 255 / 3 = 85 to itself and both
    // neighbours.
    EXPECT_EQ(row, (std::vector<uint8_t>{0, 85, 85, 85, 0}));

    std::vector<uint8_t> p = {10, 200, 37, 255, 0, 99};
    std::vector<uint8_t> half = p;
    korvane::image::box_blur_h8(half, 6, 1, 0.5f);
    for (int x = 0; x < 6; ++x) {
        const int l = p[std::max(x - 1, 0)], r = p[std::min(x + 1, 5)];
        // Radius 0.5 gives a window two pixels wide: the centre weighs 1/2 and each neighbour 1/4,
        // and the + 2 rounds to nearest. Neighbours beyond an end repeat the end pixel, so x = 0
        // gives (20 + 10 + 200 + 2) / 4 = 58.
        EXPECT_EQ(half[x], (2 * p[x] + l + r + 2) / 4) << x;
    }
}

// A radius past the 32-bit range leaves no whole-pixel weight: only the two outer pixels count, each at
// half weight, and the window sum must still be formed without overflow.
TEST(BoxBlur, RadiusBeyondThe32BitRange) {
    std::vector<uint8_t> row = {10, 20, 30, 40};
    korvane::image::box_blur_h8(row, 4, 1, 3.0e9f);
    EXPECT_EQ(row, (std::vector<uint8_t>{25, 25, 25, 25}));
}

// Each case is one pass with the same radius both ways, and must agree to the byte, rounding
// included.
TEST(BoxBlur, MatchesPillowBoxBlur) {
    const auto fx = korvane::testing::load_fixture("blur");
    for (const auto& c : fx["box"]) {
        const float r = c["radius"].get<float>();
        const ImageBuf out = korvane::image::box_blur_8(gray(c["w"], c["h"], unhex(c["in"])), 1, r, r);
        EXPECT_EQ(out.data, unhex(c["out"])) << c["w"] << "x" << c["h"] << " r=" << r;
    }
}

TEST(BoxBlur, ZeroRadiusLeavesItsDirectionAlone) {
    std::vector<uint8_t> across(12 * 9), down(12 * 9);
    for (uint32_t y = 0; y < 9; ++y) {
        for (uint32_t x = 0; x < 12; ++x) {
            // This pattern varies only along x and the next only along y. A blur along the
            // direction in which a plane is constant can't change it, so each plane shows the
            // effect of one direction alone.
            across[y * 12 + x] = (x % 4) ? 0 : 250;
            down[y * 12 + x] = (y % 3) ? 10 : 240;
        }
    }
    EXPECT_EQ(korvane::image::box_blur_8(gray(12, 9, across), 2, 0, 3).data, across);
    EXPECT_NE(korvane::image::box_blur_8(gray(12, 9, down), 2, 0, 3).data, down);
    // Rows of this plane are constant, so adding a horizontal radius of 3 must give the same bytes
    // as leaving it at 0.
    EXPECT_EQ(korvane::image::box_blur_8(gray(12, 9, down), 2, 0, 3).data,
              korvane::image::box_blur_8(gray(12, 9, down), 2, 3, 3).data);
    EXPECT_EQ(korvane::image::box_blur_8(gray(12, 9, down), 3, 0, 0).data, down);
}

// Rows are shared out over the pool and columns go in blocks of columns; neither may change a byte, and
// a column pass is the row pass of the transposed plane. Planes wider than a column block and radii
// from a fraction to beyond the plane.
TEST(BoxBlur, SameBytesAtOneAndAtAllWorkersAndColumnsAsTransposedRows) {
    const uint32_t w = 613, h = 281;
    std::vector<uint8_t> bytes(w * h);
    // The product wraps modulo 2^32 and its top byte is kept, which scatters the values without a
    // random generator: i = 1 gives 158.
    for (uint32_t i = 0; i < w * h; ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    const ImageBuf plane = gray(w, h, bytes);
    const ImageBuf turned = gray(h, w, transpose8(bytes, w, h));
    // 300 exceeds the height of 281 but not the width of 613, while 900 exceeds both.
    for (float r : {0.4f, 1.0f, 2.5f, 9.0f, 300.0f, 900.0f}) {
        for (uint32_t passes : {1u, 3u}) {
            const auto one =
                korvane::testing::with_threads(1, [&] { return box_blur_8(plane, passes, r, r); });
            const auto all =
                korvane::testing::with_threads(8, [&] { return box_blur_8(plane, passes, r, r); });
            EXPECT_EQ(one.data, all.data) << r << " " << passes;
            const ImageBuf down = box_blur_8(plane, passes, 0, r);
            const ImageBuf across = box_blur_8(turned, passes, r, 0);
            // The blurred turned plane is h wide and w high, so the sizes are swapped to turn it
            // back.
            EXPECT_EQ(down.data, transpose8(across.data, h, w)) << r << " " << passes;
        }
    }
}

TEST(GaussianRadius, ThreePassRadius) {
    EXPECT_EQ(korvane::image::three_pass_box_radius(1.0f), 0.2500000298023224f);
    EXPECT_EQ(korvane::image::three_pass_box_radius(2.0f), 1.375f);
    EXPECT_EQ(korvane::image::three_pass_box_radius(8.0f), 7.46875f);
}

TEST(GaussianRadius, ThreeBoxPassesMatchPillowGaussianBlur) {
    const auto fx = korvane::testing::load_fixture("blur");
    for (const auto& c : fx["gaussian"]) {
        const float r = korvane::image::three_pass_box_radius(c["sigma"].get<float>());
        const ImageBuf out = korvane::image::box_blur_8(gray(c["w"], c["h"], unhex(c["in"])), 3, r, r);
        EXPECT_EQ(out.data, unhex(c["out"])) << c["w"] << "x" << c["h"] << " sigma=" << c["sigma"];
    }
}

TEST(GaussianStream, MatchesNumpyStandardNormal) {
    const auto fx = korvane::testing::load_fixture("blur");
    for (const auto& c : fx["normals"]) {
        auto rng = korvane::base::Mt19937::init_genrand(c["seed"].get<uint32_t>());
        // One stream supplies all the values of a case, since each draw depends on how far the
        // generator has advanced.
        korvane::image::GaussianStream g{rng};
        for (const auto& v : c["values"]) EXPECT_EQ(g.next(), v.get<double>());
    }
}

TEST(CornerRadius, RadiusFromSetting) {
    // At 100 the radius is half the shorter side, 800 / 2 = 400.
    EXPECT_EQ(korvane::image::corner_radius_px(100, 1200, 800), 400);
    EXPECT_EQ(korvane::image::corner_radius_px(1.0, 1200, 800), 0);
    EXPECT_EQ(korvane::image::corner_radius_px(1.2, 1200, 800), 0);  // 0.8 px
    // A radius below one pixel leaves the picture as it was: three channels stay three, with no
    // alpha added.
    const ImageBuf rgb = solid(50, 40, 3, 9);
    const ImageBuf same = korvane::image::apply_corner_radius(rgb, Rgb{1, 2, 3}, 1.0);
    EXPECT_EQ(same.channels, 3);
    EXPECT_EQ(same.data, rgb.data);
    EXPECT_EQ(korvane::image::apply_corner_radius_alpha(rgb, 1.2).channels, 3);
}

TEST(CornerRadius, BackgroundCornersAndTransparentCorners) {
    const ImageBuf rgb = solid(60, 40, 3, 9);
    const ImageBuf out = korvane::image::apply_corner_radius(rgb, Rgb{200, 100, 50}, 50);
    ASSERT_EQ(out.channels, 4);
    const uint8_t* corner = out.data.data();
    EXPECT_EQ(std::vector<uint8_t>(corner, corner + 4), (std::vector<uint8_t>{200, 100, 50, 255}));
    const uint8_t* centre = out.row(20) + 30 * 4;
    EXPECT_EQ(std::vector<uint8_t>(centre, centre + 4), (std::vector<uint8_t>{9, 9, 9, 255}));
    // Corners are filled with the background colour rather than cut out, so alpha is full
    // everywhere even though a channel was added.
    for (uint64_t i = 0; i < out.pixel_count(); ++i) EXPECT_EQ(out.data[i * 4 + 3], 255);

    ImageBuf rgba = solid(60, 40, 4, 180);
    const ImageBuf clear = korvane::image::apply_corner_radius_alpha(rgba, 50);
    EXPECT_EQ(clear.data[3], 0);
    EXPECT_EQ(clear.row(20)[30 * 4 + 3], 180);
    EXPECT_EQ(clear.row(39)[59 * 4 + 3], 0);
}

TEST(EdgeFade, SmoothstepRamp) {
    // Row 12 lies at least 12 pixels from the top and bottom, beyond the radius of 10, so only the
    // column matters there. Column 5 is halfway up the ramp: t = 0.5 gives t² · (3 − 2t) = 0.5.
    const auto f = korvane::image::edge_fade_alpha(31, 25, 10);
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[12 * 31 + 5], 0.5f);
    EXPECT_EQ(f[12 * 31 + 10], 1.0f);
    EXPECT_EQ(f[12 * 31 + 15], 1.0f);
    EXPECT_EQ(f[24 * 31 + 15], 0.0f);
    EXPECT_EQ(f[12 * 31 + 30 - 5], 0.5f);
    const auto flat = korvane::image::edge_fade_alpha(8, 8, 0);
    EXPECT_EQ(flat, std::vector<float>(64, 1.0f));
    EXPECT_TRUE(korvane::image::edge_fade_alpha(0, 8, 5).empty());
    const auto one =
        korvane::testing::with_threads(1, [] { return korvane::image::edge_fade_alpha(300, 200, 33.3); });
    const auto many =
        korvane::testing::with_threads(8, [] { return korvane::image::edge_fade_alpha(300, 200, 33.3); });
    EXPECT_EQ(one, many);
}

TEST(EdgeFade, NoisyMaskIsReproducibleAndFadesTheBorder) {
    for (double radius : {1.5, 8.0, 25.0, 70.0}) {
        const auto a = korvane::image::edge_fade_mask(220, 200, 1234, radius);
        const auto b = korvane::image::edge_fade_mask(220, 200, 1234, radius);
        EXPECT_EQ(a.data, b.data) << radius;
        EXPECT_NE(a.data, korvane::image::edge_fade_mask(220, 200, 1235, radius).data) << radius;
        // The limit is above 0 because noise may lift the corner a little. The centre checked next
        // is 99 rows from the nearest edge, so even radius 70 must leave it full.
        EXPECT_LT(a.data[0], 40) << radius;
        EXPECT_EQ(a.data[100 * 220 + 110], 255) << radius;
    }
}

TEST(EdgeFade, ApplyScalesAlpha) {
    const ImageBuf rgb = solid(40, 30, 3, 77);
    const ImageBuf plain = korvane::image::apply_edge_fade(rgb, 5, 0);
    ASSERT_EQ(plain.channels, 4);
    for (uint64_t i = 0; i < plain.pixel_count(); ++i) EXPECT_EQ(plain.data[i * 4 + 3], 255);

    ImageBuf rgba = solid(40, 30, 4, 200);
    const ImageBuf faded = korvane::image::apply_edge_fade(rgba, 5, 6);
    const auto m = korvane::image::edge_fade_mask(40, 30, 5, 6);
    for (uint64_t i = 0; i < faded.pixel_count(); ++i) {
        // The mask is built with the same seed and radius, and the product is truncated: a mask of
        // 127 gives 99.6, stored as 99. Colour must stay at 200, as it isn't multiplied by alpha.
        const int want = static_cast<int>((m.data[i] / 255.0f) * 200.0f);
        EXPECT_EQ(faded.data[i * 4 + 3], want) << i;
        EXPECT_EQ(faded.data[i * 4], 200);
    }
}

TEST(SmoothNoise, KeepsTheFieldsRange) {
    std::vector<float> field(30 * 20);
    for (size_t i = 0; i < field.size(); ++i) field[i] = (i % 7 == 0) ? 5.0f : -3.0f;
    const auto out = korvane::image::smooth_noise(field, 30, 20, 3);
    ASSERT_EQ(out.size(), field.size());
    // Smoothing may not overshoot the two input values, however abruptly they alternate.
    for (float v : out) {
        EXPECT_GE(v, -3.0f);
        EXPECT_LE(v, 5.0f);
    }
    // With lowest and highest value equal, the field must come back as the very same floats.
    const std::vector<float> flat(12, 2.5f);
    EXPECT_EQ(korvane::image::smooth_noise(flat, 4, 3, 2), flat);
}

TEST(CornerRows, KeptRowsAreTheWholeRoundedMasksRows) {
    // The rows kept for the corners are those of the rounded rectangle over the whole image, and every row
    // left out is covered whole: across sizes, thin images and radii that bend the whole outline.
    struct Case {
        uint32_t w, h;
        int64_t radius;
    };
    // Half the shorter side is where the corners meet: 32 for the 64 squares and 300 for 800 x
    // 600. Radii just below, at and far beyond it are covered.
    const Case cases[] = {{240, 160, 1},   {240, 160, 7},   {241, 163, 30}, {1203, 797, 111}, {500, 40, 12},
                          {40, 500, 12},   {64, 64, 15},    {64, 64, 31},   {64, 64, 32},     {9, 300, 3},
                          {300, 9, 2},     {300, 9, 4},     {17, 17, 4},    {5, 5, 1},        {800, 600, 299},
                          {800, 600, 300}, {800, 600, 5000}};
    for (const auto& c : cases) {
        MaskBuf whole = MaskBuf::zeros(c.w, c.h);
        rounded_rect_fill(whole.data, c.w, c.h, 0, 0, int64_t{c.w} - 1, int64_t{c.h} - 1, c.radius, Corners{},
                          255);
        const CornerRows rows(c.w, c.h, c.radius);
        for (uint32_t y = 0; y < c.h; ++y) {
            const uint8_t* r = rows.row(y);
            const std::vector<uint8_t> want(whole.row(y), whole.row(y) + c.w);
            // A null row stands for one that is covered whole, so it is compared as a full row of
            // 255.
            const std::vector<uint8_t> got =
                r ? std::vector<uint8_t>(r, r + c.w) : std::vector<uint8_t>(c.w, 255);
            ASSERT_EQ(got, want) << c.w << " x " << c.h << " radius " << c.radius << " row " << y;
        }
    }
}
