// Colours, lumas, the preview scale, the halving downscale, the neighbour shift and RGBA promotion.
#include "image/compose.hpp"

#include <gtest/gtest.h>

#include "image/resample.hpp"
#include "image/transform.hpp"
#include "support/support.hpp"

using namespace korvane::image;

using namespace korvane;

// Leading '#' signs are optional and may repeat, and exactly six characters must remain, read as
// three pairs. A pair may carry a plus sign, so "+F" is 15, but a minus sign, a space or a letter
// past F refuses the whole text. In UTF-8 "中中" is six bytes, so it has the right length and must
// fail on its digits instead.
TEST(Rgb, ParseRule) {
    EXPECT_EQ(Rgb::hex("#FFAA00"), (Rgb{255, 170, 0}));
    EXPECT_EQ(Rgb::hex("FFAA00"), (Rgb{255, 170, 0}));
    EXPECT_EQ(Rgb::hex("##ffaa00"), (Rgb{255, 170, 0}));
    EXPECT_EQ(Rgb::hex("#+F+F+F"), (Rgb{15, 15, 15}));
    for (const char* bad :
         {"", "#", "#FFF", "#FFAA0G", "#FFAA00 ", " #FFAA00", "#-1FFFF", "#+G0000", "#中中"}) {
        EXPECT_FALSE(Rgb::hex(bad).has_value()) << bad;
    }
}

TEST(Rgb, IntegerLumaEqualsPillowL) {
    const auto fixture = korvane::testing::load_fixture("foundation");
    // Each fixture row holds red, green, blue and the expected luma, in that order.
    for (const auto& c : fixture["luma"]) {
        const Rgb rgb{c[0].get<uint8_t>(), c[1].get<uint8_t>(), c[2].get<uint8_t>()};
        EXPECT_EQ(rgb.integer_luma(), c[3].get<int>()) << c.dump();
    }
    EXPECT_DOUBLE_EQ((Rgb{255, 255, 255}).weighted_luma(), 255 * 0.299 + 255 * 0.587 + 255 * 0.114);
}

// The scale is the second argument over the first, with limits. 5000 is cut to 2048, giving 2048 /
// 1000 = 2.048. 1 / 100000 is raised to 0.05 and 2000 / 100 = 20 is lowered to 8. A first argument
// of zero gives 1 and is never divided by.
TEST(PreviewScale, Cases) {
    EXPECT_EQ(preview_scale(0, 500), 1.0);
    EXPECT_DOUBLE_EQ(preview_scale(1200, 800), 800.0 / 1200.0);
    EXPECT_DOUBLE_EQ(preview_scale(1000, 5000), 2.048);
    EXPECT_EQ(preview_scale(100000, 1), 0.05);
    EXPECT_EQ(preview_scale(100, 2000), 8.0);
}

namespace {
// Neighbouring bytes differ by 7 modulo 251, so a wrong offset, row or channel changes the bytes
// compared.
ImageBuf gradient(uint32_t w, uint32_t h, uint8_t ch) {
    ImageBuf img = ImageBuf::make(w, h, ch);
    for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<uint8_t>((i * 7) % 251);
    return img;
}
}  // namespace

// The comparisons are byte for byte, so the order of steps matters: each resize rounds to whole
// bytes before the next one reads them, and one direct resize to 125 × 75 would skip those
// roundings.
TEST(AaDownscale, HalvingStepsAndUnchangedCases) {
    const ImageBuf src = gradient(1000, 600, 4);
    // 125 × 75 goes through 500 × 300 and 250 × 150.
    ImageBuf expect = resize(src, 500, 300, ResizeFilter::Triangle);
    expect = resize(expect, 250, 150, ResizeFilter::Triangle);
    expect = resize(expect, 125, 75, ResizeFilter::Triangle);
    EXPECT_EQ(aa_downscale_rgba(src, 125, 75).data, expect.data);
    // 400 × 240 goes 500 × 300, then 400 × 240.
    ImageBuf e2 = resize(resize(src, 500, 300, ResizeFilter::Triangle), 400, 240, ResizeFilter::Triangle);
    EXPECT_EQ(aa_downscale_rgba(src, 400, 240).data, e2.data);

    // Three cases come back as they were given: a picture without four channels, a target side of
    // zero, and a target larger than the picture on both sides.
    const ImageBuf rgb = gradient(100, 50, 3);
    EXPECT_EQ(aa_downscale_rgba(rgb, 10, 5).data, rgb.data);
    EXPECT_EQ(aa_downscale_rgba(src, 0, 5).width, 1000u);
    const ImageBuf small = gradient(300, 200, 4);
    const ImageBuf same = aa_downscale_rgba(small, 600, 400);
    EXPECT_EQ(same.width, 300u);
    EXPECT_EQ(same.data, small.data);
    // A side already below its target jumps to it in the first step.
    const ImageBuf wide = gradient(1000, 300, 4);
    // Half of 1000 is 500, below the target 800, and half of 300 is 150, below 600, so both sides
    // land on their targets at once and a single resize is the expected result.
    const ImageBuf grown = aa_downscale_rgba(wide, 800, 600);
    EXPECT_EQ(grown.width, 800u);
    EXPECT_EQ(grown.height, 600u);
    EXPECT_EQ(grown.data, resize(wide, 800, 600, ResizeFilter::Triangle).data);
}

TEST(Resample, FlatImageStaysFlatAndHalvingAveragesPairs) {
    ImageBuf flat = ImageBuf::make(37, 23, 4);
    std::fill(flat.data.begin(), flat.data.end(), 200);
    for (auto f :
         {ResizeFilter::Nearest, ResizeFilter::Triangle, ResizeFilter::CatmullRom, ResizeFilter::Lanczos3}) {
        // One size shrinks the 37 × 23 picture and the other enlarges it, both by uneven factors.
        // The weights must add up to one at each position, borders included, or 200 would drift.
        for (auto [w, h] : {std::pair{10u, 7u}, std::pair{80u, 50u}}) {
            const ImageBuf out = resize(flat, w, h, f);
            ASSERT_EQ(out.data.size(), size_t{w} * h * 4);
            for (uint8_t v : out.data) ASSERT_EQ(v, 200);
        }
    }
    // Halving with the triangle filter widens its support to two source pixels each side, clipped at the
    // border: out[0] = (0·.75 + 100·.75 + 200·.25) / 1.75, out[1] = (100·.25 + 200·.75 + 40·.75) / 1.75.
    ImageBuf row = ImageBuf::make(4, 1, 1);
    row.data = {0, 100, 200, 40};
    const ImageBuf half = resize(row, 2, 1, ResizeFilter::Triangle);
    // The sums are 125 / 1.75 ≈ 71.4 and 205 / 1.75 ≈ 117.1, rounded to the nearest byte.
    EXPECT_EQ(half.data, (std::vector<uint8_t>{71, 117}));
}

// How the work is divided among threads must not reach the pixels.
TEST(Resample, SameBytesAtOneAndManyThreads) {
    const ImageBuf src = gradient(1503, 977, 4);
    const auto one =
        korvane::testing::with_threads(1, [&] { return resize(src, 640, 411, ResizeFilter::Lanczos3); });
    const auto many =
        korvane::testing::with_threads(8, [&] { return resize(src, 640, 411, ResizeFilter::Lanczos3); });
    EXPECT_EQ(one.data, many.data);
}

// The two offsets are rows, then columns, and say where an output cell reads from: out[y][x] = m[y
// + first][x + second]. With -1, 0 the second row therefore receives the first, and cells whose
// source lies outside the picture become 0.
TEST(Shift, NeighbourStepsLeaveZeroEdges) {
    const std::vector<uint8_t> m{1, 2, 3, 4, 5, 6};  // 3 × 2
    EXPECT_EQ(shift(m, 3, 2, -1, 0), (std::vector<uint8_t>{0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(shift(m, 3, 2, 1, 0), (std::vector<uint8_t>{4, 5, 6, 0, 0, 0}));
    EXPECT_EQ(shift(m, 3, 2, 0, 1), (std::vector<uint8_t>{2, 3, 0, 5, 6, 0}));
    EXPECT_EQ(shift(m, 3, 2, 0, -1), (std::vector<uint8_t>{0, 1, 2, 0, 4, 5}));
}

TEST(ToRgba, KeepsAlphaOrAddsOpaque) {
    ImageBuf rgba = ImageBuf::make(1, 1, 4);
    // An alpha of 7 would show up if it were overwritten with 255.
    rgba.data = {1, 2, 3, 7};
    EXPECT_EQ(to_rgba(rgba).data, rgba.data);
    ImageBuf rgb = ImageBuf::make(2, 1, 3);
    rgb.data = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(to_rgba(rgb).data, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
}
