#include "dual/dual.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/export.hpp"
#include "image/imageio.hpp"
#include "image/resample.hpp"
#include "save/file_write.hpp"
#include "support/support.hpp"

using namespace korvane::dual;
using korvane::image::ImageBuf;

namespace {

ImageBuf solid_rgb(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    ImageBuf im = ImageBuf::make(w, h, 3);
    for (size_t i = 0; i < im.data.size(); i += 3) {
        im.data[i] = r;
        im.data[i + 1] = g;
        im.data[i + 2] = b;
    }
    return im;
}

ImageBuf random_rgb(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    ImageBuf im = ImageBuf::make(w, h, 3);
    for (uint8_t& v : im.data) v = static_cast<uint8_t>(rng() & 0xff);
    return im;
}

// A smooth picture, so that a reader finds structure rather than noise in it.
ImageBuf gradient_rgb(uint32_t w, uint32_t h) {
    ImageBuf im = ImageBuf::make(w, h, 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = im.row(y) + x * 3;
            p[0] = static_cast<uint8_t>(x * 255 / std::max<uint32_t>(w - 1, 1));
            p[1] = static_cast<uint8_t>(y * 255 / std::max<uint32_t>(h - 1, 1));
            p[2] = static_cast<uint8_t>((x + y) & 0xff);
        }
    }
    return im;
}

Gray plane_of(const ImageBuf& picture, bool light) {
    Gray g = Gray::from_rgb(picture);
    for (uint8_t& v : g.data) v = static_cast<uint8_t>((light ? 128 : 0) + (v >> 1));
    return g;
}

std::vector<uint8_t> unhex(const std::string& s) {
    std::vector<uint8_t> out(s.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoi(s.substr(i * 2, 2), nullptr, 16));
    return out;
}

// Pillow's composite of (grey, alpha) over white and over black, one row of 256 greys per alpha.
struct Composites {
    std::vector<std::vector<uint8_t>> over_white, over_black;
    Composites() {
        const auto f = korvane::testing::load_fixture("dual");
        for (const auto& row : f["over_white"]) over_white.push_back(unhex(row.get<std::string>()));
        for (const auto& row : f["over_black"]) over_black.push_back(unhex(row.get<std::string>()));
    }
};

const Composites& composites() {
    static const Composites c;
    return c;
}

// The picture a background of `white` or black shows through a dual-layer result, by Pillow's rule.
Gray flatten(const ImageBuf& rgba, bool white) {
    const auto& table = white ? composites().over_white : composites().over_black;
    Gray out = Gray::filled(rgba.width, rgba.height, 0);
    for (size_t i = 0; i < out.data.size(); ++i) out.data[i] = table[rgba.data[i * 4 + 3]][rgba.data[i * 4]];
    return out;
}

int max_difference(const Gray& a, const Gray& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    int worst = 0;
    for (size_t i = 0; i < std::min(a.data.size(), b.data.size()); ++i)
        worst = std::max(worst, std::abs(int(a.data[i]) - int(b.data[i])));
    return worst;
}

std::filesystem::path temp_dir() {
    return std::filesystem::path(korvane::testing::scratch_dir("dual"));
}

// What zbarimg reads from a plane saved as PNG, or "" when it finds no code.
std::string zbar_read(const Gray& plane, const std::string& name) {
    ImageBuf im = ImageBuf::make(plane.width, plane.height, 1);
    im.data = plane.data;
    const auto encoded = korvane::image::encode_png(im);
    const std::string path = (temp_dir() / (name + ".png")).string();
    EXPECT_FALSE(korvane::save::write_file_bytes(path, std::get<std::vector<uint8_t>>(encoded)).has_value());
    std::string out;
    if (FILE* p = ::popen(("zbarimg --raw -q '" + path + "' 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A code bitmap scaled up by `scale` with a white quiet zone of four modules, as a reader expects.
Gray padded(const Gray& code, uint32_t scale) {
    const uint32_t n = (code.width + 8) * scale;
    Gray out = Gray::filled(n, n, 255);
    for (uint32_t y = 0; y < code.height * scale; ++y)
        for (uint32_t x = 0; x < code.width * scale; ++x)
            out.data[(y + 4 * scale) * n + x + 4 * scale] = code.data[(y / scale) * code.width + x / scale];
    return out;
}

// The error-correction level written in the first copy of the format bits: 0 M, 1 L, 2 H, 3 Q.
int format_level(const Gray& code) {
    auto dark = [&](uint32_t x, uint32_t y) { return code.data[y * code.width + x] == 0 ? 1 : 0; };
    int bits = 0;
    for (int i = 0; i <= 5; ++i) bits |= dark(8, i) << i;
    bits |= dark(8, 7) << 6;
    bits |= dark(8, 8) << 7;
    bits |= dark(7, 8) << 8;
    for (int i = 9; i < 15; ++i) bits |= dark(14 - i, 8) << i;
    return ((bits ^ 0x5412) >> 13) & 3;
}

// The box holding every pixel below 255: x, y, width, height.
std::array<uint32_t, 4> dark_box(const Gray& g) {
    uint32_t x0 = g.width, y0 = g.height, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < g.height; ++y)
        for (uint32_t x = 0; x < g.width; ++x)
            if (g.data[y * g.width + x] != 255) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x + 1);
                y1 = std::max(y1, y + 1);
            }
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

TEST(DualLuma, WeightedSumRoundsHalvesAwayFromZero) {
    // 0.299·R + 0.587·G + 0.114·B: (1,1,1) is 1, (0,0,5) 0.57 → 1, (0,0,4) 0.456 → 0, white 255.
    struct Case {
        uint8_t r, g, b, want;
    } cases[] = {{1, 1, 1, 1},    {0, 0, 5, 1},     {0, 0, 4, 0},    {255, 255, 255, 255},
                 {255, 0, 0, 76}, {0, 255, 0, 150}, {10, 20, 30, 18}};
    for (const auto& c : cases) {
        ImageBuf im = solid_rgb(1, 1, c.r, c.g, c.b);
        EXPECT_EQ(Gray::from_rgb(im).data[0], c.want) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
    // Every colour against the definition in double precision.
    ImageBuf all = ImageBuf::make(4096, 4096, 3);
    for (uint32_t i = 0; i < (1u << 24); ++i) {
        all.data[i * 3] = uint8_t(i >> 16);
        all.data[i * 3 + 1] = uint8_t(i >> 8);
        all.data[i * 3 + 2] = uint8_t(i);
    }
    const Gray luma = Gray::from_rgb(all);
    for (uint32_t i = 0; i < (1u << 24); ++i) {
        const double v = 0.299 * (i >> 16) + 0.587 * ((i >> 8) & 0xff) + 0.114 * (i & 0xff);
        ASSERT_EQ(luma.data[i], uint8_t(std::min(std::round(v), 255.0))) << i;
    }
    // A fourth channel is ignored.
    ImageBuf rgba = ImageBuf::make(1, 1, 4);
    rgba.data = {255, 0, 0, 7};
    EXPECT_EQ(Gray::from_rgb(rgba).data[0], 76);
}

TEST(DualImage, BlackOverWhiteAndIdenticalPictures) {
    // Black light picture, white dark picture: l = 128, d = 127 → alpha 254, grey trunc(127/254·255).
    const ImageBuf out = dual_image(solid_rgb(3, 2, 0, 0, 0), solid_rgb(3, 2, 255, 255, 255));
    ASSERT_EQ(out.channels, 4);
    for (size_t i = 0; i < out.data.size(); i += 4) {
        EXPECT_EQ(out.data[i], 127);
        EXPECT_EQ(out.data[i + 1], 127);
        EXPECT_EQ(out.data[i + 2], 127);
        EXPECT_EQ(out.data[i + 3], 254);
    }
    // The same picture twice: l − d is 128 everywhere, so alpha 127 and grey trunc(⌊g/2⌋/127·255).
    const ImageBuf pic = random_rgb(16, 9, 3);
    const ImageBuf same = dual_image(pic, pic);
    const Gray g = Gray::from_rgb(pic);
    for (size_t i = 0; i < g.data.size(); ++i) {
        const auto want = static_cast<uint8_t>(std::min(float(g.data[i] >> 1) / 127.0f * 255.0f, 255.0f));
        ASSERT_EQ(same.data[i * 4 + 3], 127) << i;
        ASSERT_EQ(same.data[i * 4], want) << i;
    }
}

TEST(DualImage, CrossedSizesMeetInTheLargerOfEachSideOnWhite) {
    const ImageBuf light = random_rgb(400, 300, 1);
    const ImageBuf dark = random_rgb(300, 400, 2);
    const ImageBuf out = dual_image(light, dark);
    ASSERT_EQ(out.width, 400u);
    ASSERT_EQ(out.height, 400u);
    const Gray l = plane_of(light, true);
    const Gray d = plane_of(dark, false);
    auto px = [&](uint32_t x, uint32_t y) { return out.data.data() + (size_t(y) * 400 + x) * 4; };
    // Only the dark plane filled (left margin, inside the light picture's rows): opaque white.
    EXPECT_EQ(px(10, 200)[3], 255);
    EXPECT_EQ(px(10, 200)[0], 255);
    // Both filled (corner): opaque white.
    EXPECT_EQ(px(0, 0)[3], 255);
    EXPECT_EQ(px(0, 0)[0], 255);
    // Only the light plane filled (top margin): alpha is the dark value, white over white.
    EXPECT_EQ(px(200, 10)[3], d.data[10 * 300 + 150]);
    // Inside both: the combination of the two unscaled planes, offset by 50 each way.
    const Gray flat_white = flatten(out, true);
    const Gray flat_black = flatten(out, false);
    for (uint32_t y = 50; y < 350; y += 7)
        for (uint32_t x = 50; x < 350; x += 5) {
            ASSERT_LE(std::abs(flat_white.data[y * 400 + x] - l.data[(y - 50) * 400 + x]), 1)
                << x << "," << y;
            ASSERT_LE(std::abs(flat_black.data[y * 400 + x] - d.data[y * 300 + x - 50]), 1) << x << "," << y;
        }
}

TEST(DualImage, SmallerPlaneIsScaledWithLanczosAndCentred) {
    // 40 × 30 and 20 × 20 meet at 40 × 30: the second plane is scaled by 1.5 to 30 × 30 at column 5.
    Gray a = Gray::filled(40, 30, 200);
    Gray b = plane_of(random_rgb(20, 20, 5), false);
    ImageBuf bimg = ImageBuf::make(20, 20, 1);
    bimg.data = b.data;
    const ImageBuf scaled = korvane::image::resize(bimg, 30, 30, korvane::image::ResizeFilter::Lanczos3);
    auto [fa, fb] = make_same_size(a, b);
    EXPECT_EQ(fa.data, a.data);
    ASSERT_EQ(fb.width, 40u);
    ASSERT_EQ(fb.height, 30u);
    for (uint32_t y = 0; y < 30; ++y) {
        for (uint32_t x = 0; x < 40; ++x) {
            const uint8_t want = (x >= 5 && x < 35) ? scaled.data[y * 30 + x - 5] : 255;
            ASSERT_EQ(fb.data[y * 40 + x], want) << x << "," << y;
        }
    }
}

TEST(DualImage, PillowCompositesGiveBackBothPlanes) {
    // Random pictures of equal and of different sizes: over white the light plane, over black the dark.
    struct Case {
        uint32_t lw, lh, dw, dh;
    } cases[] = {{64, 48, 64, 48}, {37, 23, 29, 31}, {50, 20, 20, 50}};
    uint32_t seed = 10;
    for (const auto& c : cases) {
        const ImageBuf light = random_rgb(c.lw, c.lh, seed++);
        const ImageBuf dark = random_rgb(c.dw, c.dh, seed++);
        const ImageBuf out = dual_image(light, dark);
        auto [l, d] = make_same_size(plane_of(light, true), plane_of(dark, false));
        // Where the dark plane's white margin (or Lanczos ringing) lifts d above l, alpha saturates
        // and the pixel is simply d on both backgrounds; everywhere else both planes come back.
        const Gray white = flatten(out, true);
        const Gray black = flatten(out, false);
        size_t both = 0;
        for (size_t i = 0; i < l.data.size(); ++i) {
            const bool exact = d.data[i] <= l.data[i];
            both += exact;
            ASSERT_LE(std::abs(white.data[i] - (exact ? l.data[i] : d.data[i])), 1)
                << c.lw << "x" << c.lh << " @" << i;
            ASSERT_LE(std::abs(black.data[i] - d.data[i]), 1) << c.lw << "x" << c.lh << " @" << i;
        }
        EXPECT_GT(both, l.data.size() / 2);
    }
}

TEST(DualImage, SameBytesAtOneAndManyThreads) {
    const ImageBuf light = random_rgb(301, 211, 7);
    const ImageBuf dark = random_rgb(190, 260, 8);
    const ImageBuf one = korvane::testing::with_threads(1, [&] { return dual_image(light, dark); });
    const ImageBuf many = korvane::testing::with_threads(8, [&] { return dual_image(light, dark); });
    EXPECT_EQ(one.data, many.data);
    auto qr = [&] { return std::get<ImageBuf>(dual_qr(light, "https://example.com/", 0.6)); };
    EXPECT_EQ(korvane::testing::with_threads(1, qr).data, korvane::testing::with_threads(8, qr).data);
}

TEST(QrBinary, ReadableAtLevelHForEveryKindOfText) {
    for (const std::string text : {"HELLO 123", "柯梵图片 双层视觉", "https://example.com/a?b=c&d=e", ""}) {
        auto r = qr_binary(text);
        ASSERT_TRUE(std::holds_alternative<Gray>(r)) << text;
        const Gray& code = std::get<Gray>(r);
        EXPECT_EQ(code.width, code.height);
        EXPECT_EQ((code.width - 17) % 4, 0u);
        EXPECT_TRUE(
            std::all_of(code.data.begin(), code.data.end(), [](uint8_t v) { return v == 0 || v == 255; }));
        EXPECT_EQ(format_level(code), 2) << text;
        if (!text.empty()) {
            EXPECT_EQ(zbar_read(padded(code, 4), "code"), text);
        }
    }
    // The empty text is the smallest code.
    EXPECT_EQ(std::get<Gray>(qr_binary("")).width, 21u);
}

TEST(QrBinary, ZeroByteKeepsTheRestAndOverlongTextIsRefused) {
    const std::string with_zero("ab\0cd", 5);
    const Gray whole = std::get<Gray>(qr_binary(with_zero));
    const Gray cut = std::get<Gray>(qr_binary("ab"));
    EXPECT_NE(whole.data, cut.data);

    auto r = qr_binary(std::string(3000, 'a'));
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    const std::string& e = std::get<std::string>(r);
    EXPECT_EQ(e.rfind("QR 生成失败: ", 0), 0u) << e;
    EXPECT_GT(e.size(), std::string("QR 生成失败: ").size());
}

TEST(ComposeQrCanvas, SideOffsetAndNearestScaling) {
    const Gray code = std::get<Gray>(qr_binary("https://example.com/"));
    ASSERT_EQ(code.width, 29u);
    // width, height, ratio → side of the code.
    struct Case {
        uint32_t w, h;
        double ratio;
        uint32_t side;
    } cases[] = {
        {20, 20, 0.78, 12},      // 15 is raised to 58, then held to 20 − 8
        {1000, 600, 0.78, 468},  // trunc(0.78 · 600)
        {100, 100, 0.1, 58},     // at least two pixels per module
        {100, 100, -1.0, 58},   {100, 100, std::nan(""), 58},
        {100, 50, 5.0, 42},                       // at most the shorter side less 8
        {300, 300, 1.0, 292},   {9, 9, 0.78, 1},  // 9 − 8
        {1, 1, 0.78, 1},
    };
    for (const auto& c : cases) {
        const Gray canvas = compose_qr_canvas(code, c.w, c.h, c.ratio);
        ASSERT_EQ(canvas.width, c.w);
        ASSERT_EQ(canvas.height, c.h);
        EXPECT_TRUE(std::all_of(canvas.data.begin(), canvas.data.end(),
                                [](uint8_t v) { return v == 0 || v == 255; }));
        // The finder patterns put dark modules in three corners, so the dark box is the pasted code.
        if (c.side >= 16) {
            const auto box = dark_box(canvas);
            EXPECT_EQ(box[2], c.side) << c.w << "x" << c.h;
            EXPECT_EQ(box[3], c.side) << c.w << "x" << c.h;
            EXPECT_EQ(box[0], (c.w - c.side) / 2);
            EXPECT_EQ(box[1], (c.h - c.side) / 2);
        }
    }
    // Nearest neighbour by (index + 0.5) · source ÷ target.
    const Gray canvas = compose_qr_canvas(code, 1000, 600, 0.78);
    const uint32_t n = code.width;
    for (uint32_t i = 0; i < 468; i += 13)
        for (uint32_t j = 0; j < 468; j += 11) {
            const uint32_t sx = std::min(uint32_t((j + 0.5) * n / 468), n - 1);
            const uint32_t sy = std::min(uint32_t((i + 0.5) * n / 468), n - 1);
            ASSERT_EQ(canvas.data[(66 + i) * 1000 + 266 + j], code.data[sy * n + sx]) << j << "," << i;
        }
}

TEST(DualQr, PhotoOverWhiteCodeOverBlack) {
    const ImageBuf photo = gradient_rgb(320, 240);
    const std::string text = "https://example.com/双层";
    auto r = dual_qr(photo, text, 0.78);
    ASSERT_TRUE(std::holds_alternative<ImageBuf>(r));
    const ImageBuf& out = std::get<ImageBuf>(r);
    ASSERT_EQ(out.width, 320u);
    ASSERT_EQ(out.height, 240u);
    EXPECT_LE(max_difference(flatten(out, true), plane_of(photo, true)), 1);
    // Over black the code is dark on mid-grey; stretched by two it reads.
    Gray black = flatten(out, false);
    for (uint8_t& v : black.data) v = static_cast<uint8_t>(std::min(v * 2, 255));
    EXPECT_EQ(zbar_read(black, "dual-qr"), text);

    auto refused = dual_qr(photo, std::string(3000, 'a'), 0.78);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused).rfind("QR 生成失败: ", 0), 0u);
}

// The smallest code (21 modules) at the smallest side the ratio can ask for still reads: two pixels a
// module. A photo too small for that is refused with the side it needs, not given an unreadable code.
TEST(DualQr, AtLeastTwoPixelsPerModuleOrARefusal) {
    const Gray code = std::get<Gray>(qr_binary(""));
    ASSERT_EQ(code.width, 21u);
    EXPECT_EQ(qr_min_photo_side(code), 50u);
    const std::string text = "A";
    ASSERT_EQ(std::get<Gray>(qr_binary(text)).width, 21u);
    for (const uint32_t side : {50u, 64u}) {
        auto r = dual_qr(gradient_rgb(side, side + 30), text, -1);
        ASSERT_TRUE(std::holds_alternative<ImageBuf>(r)) << side;
        Gray black = flatten(std::get<ImageBuf>(r), false);
        for (uint8_t& v : black.data) v = static_cast<uint8_t>(std::min(v * 2, 255));
        EXPECT_EQ(dark_box(compose_qr_canvas(code, side, side + 30, -1))[2], 42u) << side;
        EXPECT_EQ(zbar_read(black, "dual-qr-small"), text) << side;
    }
    for (const auto& [w, h] : {std::pair{49u, 200u}, std::pair{20u, 20u}}) {
        auto r = dual_qr(gradient_rgb(w, h), text, 0.78);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << w << "x" << h;
        EXPECT_EQ(std::get<std::string>(r), "图片太小，放不下可识别的二维码：短边至少需要 50 像素");
    }
}
