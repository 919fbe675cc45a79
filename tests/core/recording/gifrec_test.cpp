// The recorder's GIF encoder: output size and delay rules, nearest resizing, NeuQuant palettes, the file
// as giflib reads it back, progress, cancelling and the batch bound.
#include "recording/gifrec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include "core/recording/gif_reader.hpp"
#include "recording/neuquant.hpp"
#include "support/support.hpp"

using namespace korvane::recording;
using korvane::test::read_gif;

namespace {

GifFrame flat(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    GifFrame f{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
    for (size_t i = 0; i < f.rgba.size(); i += 4) {
        f.rgba[i] = r;
        f.rgba[i + 1] = g;
        f.rgba[i + 2] = b;
        f.rgba[i + 3] = 255;
    }
    return f;
}

// A landscape-like photo: a sky fading to haze, a sun, rolling hills with grain and a lake.
GifFrame landscape(uint32_t w, uint32_t h) {
    GifFrame f{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
    uint32_t seed = 12345;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 24) / 255.0 - 0.5;
    };
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const double u = static_cast<double>(x) / w;
            const double v = static_cast<double>(y) / h;
            const double hill = 0.55 + 0.08 * std::sin(u * 7.0) + 0.04 * std::sin(u * 19.0 + 1.0);
            double r, g, b;
            if (v < hill) {
                r = 90 + 140 * v;
                g = 140 + 90 * v;
                b = 235 - 20 * v;
                const double d = std::hypot(u - 0.75, (v - 0.2) * h / w);
                if (d < 0.06)
                    r = 255, g = 236, b = 150;
                else if (d < 0.12)
                    r += (0.12 - d) * 900, g += (0.12 - d) * 700;
            } else if (v > 0.85 && u > 0.2 && u < 0.7) {
                r = 40 + 30 * (v - 0.85) * 6, g = 80 + 40 * std::sin(u * 40.0) * 0.3, b = 120;
            } else {
                const double shade = 0.6 + 0.4 * std::sin(u * 11.0 + v * 5.0);
                r = 50 + 60 * shade + 20 * noise();
                g = 100 + 80 * shade + 20 * noise();
                b = 30 + 25 * shade + 10 * noise();
            }
            uint8_t* p = f.rgba.data() + (size_t{y} * w + x) * 4;
            p[0] = static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
            p[1] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
            p[2] = static_cast<uint8_t>(std::clamp(b, 0.0, 255.0));
            p[3] = 255;
        }
    }
    return f;
}

// A frame of smooth gradients with some texture.
GifFrame photo(uint32_t w, uint32_t h, uint32_t shift = 0) {
    GifFrame f{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = f.rgba.data() + (size_t{y} * w + x) * 4;
            p[0] = static_cast<uint8_t>((x + shift) * 255 / w);
            p[1] = static_cast<uint8_t>(y * 255 / h);
            p[2] = static_cast<uint8_t>(128 + 60 * std::sin((x + y + shift) * 0.05));
            p[3] = 255;
        }
    }
    return f;
}

std::vector<uint8_t> ok(GifBytes r) {
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
    return r.index() == 0 ? std::get<0>(r) : std::vector<uint8_t>{};
}

TEST(GifRec, OutputSizeAndDelayRules) {
    struct Case {
        uint32_t w, h, max, ow, oh;
    } cases[] = {{1920, 1080, 800, 800, 450},
                 {1080, 1920, 800, 450, 800},
                 {4000, 1, 100, 100, 1},
                 {1920, 1080, 1920, 1920, 1080},
                 {1920, 1080, 5000, 1920, 1080},
                 {1920, 1080, 0, 1920, 1080},
                 {3, 2, 2, 2, 1}};  // 1.333 → 1; halves round away from zero: 3×2 at 2 → 2×(1.33→1)
    for (const auto& c : cases) {
        EXPECT_EQ(output_dims(c.w, c.h, c.max), std::make_pair(c.ow, c.oh))
            << c.w << "x" << c.h << " " << c.max;
    }
    EXPECT_EQ(output_dims(5, 3, 2), std::make_pair(2u, 1u));  // 0.4 × 3 = 1.2
    EXPECT_EQ(output_dims(4, 5, 2), std::make_pair(2u, 2u));  // 0.4 × 4 = 1.6
    EXPECT_EQ(output_dims(8, 3, 4), std::make_pair(4u, 2u));  // 1.5 rounds up
    const std::pair<uint32_t, uint32_t> delays[] = {{10, 10}, {15, 7},   {24, 4},  {30, 3},
                                                    {60, 2},  {1000, 2}, {0, 100}, {1, 100}};
    for (auto [fps, d] : delays) EXPECT_EQ(frame_delay(fps), d) << fps;
}

TEST(GifRec, NearestResizeSamplesWithoutOffset) {
    GifFrame src{{}, 4, 2};
    for (uint8_t i = 0; i < 8; ++i) src.rgba.insert(src.rgba.end(), {i, i, i, 255});
    const auto same = nearest_resize(src, 4, 2);
    EXPECT_EQ(same, src.rgba);
    const auto half = nearest_resize(src, 2, 1);
    EXPECT_EQ(half, (std::vector<uint8_t>{0, 0, 0, 255, 2, 2, 2, 255}));
    const auto up = nearest_resize(src, 8, 1);
    EXPECT_EQ(up[0], 0);
    EXPECT_EQ(up[4], 0);
    EXPECT_EQ(up[8], 1);
    EXPECT_EQ(up[28], 3);
}

TEST(GifRec, QuantizePaletteAndNearestIndices) {
    const GifFrame f = photo(160, 120);
    const QuantizedFrame q = quantize_frame(f.rgba);
    ASSERT_EQ(q.palette.size(), 768u);
    ASSERT_EQ(q.indices.size(), 160u * 120u);
    const NeuQuant nq(f.rgba, kSampleFactor);
    for (int i = 0; i < 256; ++i) {
        const auto e = nq.entry(i);
        ASSERT_EQ(q.palette[i * 3], e[0]);
        ASSERT_EQ(q.palette[i * 3 + 2], e[2]);
    }
    // Each pixel's index is a nearest entry by brute force.
    for (size_t p = 0; p < q.indices.size(); p += 7) {
        const uint8_t* px = f.rgba.data() + p * 4;
        auto dist = [&](int i) {
            const auto e = nq.entry(i);
            int d = 0;
            for (int c = 0; c < 4; ++c) d += std::abs(int(e[c]) - int(px[c]));
            return d;
        };
        int best = std::numeric_limits<int>::max();
        for (int i = 0; i < 256; ++i) best = std::min(best, dist(i));
        ASSERT_EQ(dist(q.indices[p]), best) << "pixel " << p;
    }
    // Trailing bytes that do not fill a pixel are ignored.
    std::vector<uint8_t> odd(f.rgba.begin(), f.rgba.begin() + 4 * 10 + 3);
    EXPECT_EQ(quantize_frame(odd).indices.size(), 10u);
}

TEST(GifRec, SixteenFlatColoursComeBack) {
    GifFrame f{std::vector<uint8_t>(size_t{256} * 64 * 4), 256, 64};
    std::vector<std::array<uint8_t, 3>> colours;
    for (int i = 0; i < 16; ++i)
        colours.push_back({static_cast<uint8_t>(i * 16 + 5), static_cast<uint8_t>(255 - i * 13),
                           static_cast<uint8_t>((i * 71) % 256)});
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            const auto& c = colours[x / 16];
            uint8_t* p = f.rgba.data() + (size_t{y} * 256 + x) * 4;
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    const QuantizedFrame q = quantize_frame(f.rgba);
    for (uint32_t x = 0; x < 256; x += 16) {
        const uint8_t idx = q.indices[x + 256 * 30];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(q.palette[idx * 3 + c], colours[x / 16][c], 4)
                << "colour " << x / 16 << " channel " << c;
    }
}

TEST(GifRec, SameBytesAtOneAndEightThreads) {
    std::vector<GifFrame> frames;
    for (uint32_t i = 0; i < 30; ++i) frames.push_back(photo(96, 64, i * 3));
    auto one = korvane::testing::with_threads(1, [&] { return ok(encode_gif(frames, 10, 0, 0)); });
    auto eight = korvane::testing::with_threads(8, [&] { return ok(encode_gif(frames, 10, 0, 0)); });
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, eight);
}

TEST(GifRec, FileSettingsAsReadBack) {
    auto bytes = ok(encode_gif({flat(1, 1, 9, 9, 9)}, 60, 0, 0));
    auto info = read_gif(bytes);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 1);
    EXPECT_EQ(info.height, 1);
    EXPECT_EQ(info.delays, std::vector<int>{2});
    EXPECT_EQ(bytes.back(), 0x3B);

    auto two = read_gif(ok(encode_gif({photo(64, 36), flat(32, 32, 255, 0, 0)}, 0, 1, 32)));
    ASSERT_TRUE(two.ok);
    EXPECT_FALSE(two.global_map);
    EXPECT_EQ(two.loops, 1);
    EXPECT_EQ(two.width, 32);
    EXPECT_EQ(two.height, 18);  // 32 / 64 × 36
    EXPECT_EQ(two.delays, (std::vector<int>{100, 100}));
    EXPECT_EQ(two.disposal, (std::vector<int>{DISPOSE_DO_NOT, DISPOSE_DO_NOT}));
    // The flat red frame needs two entries: red and the transparent one.
    EXPECT_EQ(two.local_map_sizes, (std::vector<int>{256, 2}));
    // The square frame is stretched to the output, not letterboxed: every pixel shown is red.
    for (size_t i = 0; i < two.shown[1].size(); i += 3) {
        EXPECT_EQ(two.shown[1][i], 255);
        EXPECT_EQ(two.shown[1][i + 1], 0);
    }
    EXPECT_EQ(read_gif(ok(encode_gif({flat(2, 2, 1, 2, 3)}, 10, 0, 0))).loops, 0);
}

TEST(GifRec, ErrorsAndRefusedSizes) {
    EXPECT_EQ(std::get<std::string>(encode_gif({}, 10, 0, 0)), "没有可编码的帧");
    EXPECT_EQ(
        std::get<std::string>(encode_gif({GifFrame{std::vector<uint8_t>(70000 * 4), 70000, 1}}, 10, 0, 0)),
        "GIF 尺寸过大: 70000×1");
    // Too large is judged after the maximum width brings the size down.
    EXPECT_EQ(
        read_gif(ok(encode_gif({GifFrame{std::vector<uint8_t>(70000 * 4), 70000, 1}}, 10, 0, 700))).width,
        700);
    EXPECT_EQ(std::get<std::string>(decode_png_rgba({1, 2, 3})).rfind("帧解码失败: ", 0), 0u);
    // A stored frame with an orientation tag is turned upright like every picture.
    const auto portrait = korvane::testing::base64(
        korvane::testing::load_fixture("decoding")["portrait_6.jpg"]["file"].get<std::string>());
    const auto upright = decode_png_rgba(portrait);
    ASSERT_EQ(upright.index(), 0u);
    EXPECT_EQ(std::pair(std::get<GifFrame>(upright).width, std::get<GifFrame>(upright).height),
              std::pair(32u, 64u));
}

TEST(GifRec, ProgressInOrderCancelAndBatchBound) {
    std::vector<GifFrame> frames;
    for (uint8_t i = 0; i < 25; ++i) frames.push_back(flat(8, 8, static_cast<uint8_t>(i * 10), 0, 0));
    std::atomic<uint64_t> loaded{0};
    uint64_t most_ahead = 0;
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    GifFrameSource src;
    src.count = frames.size();
    src.load = [&](uint64_t i) -> std::variant<GifFrame, std::string> {
        ++loaded;
        return frames[i];
    };
    auto bytes = ok(encode_gif_pro(src, 10, 0, 0, nullptr, [&](uint64_t done, uint64_t total) {
        calls.emplace_back(done, total);
        most_ahead = std::max(most_ahead, loaded.load() - done);
    }));
    ASSERT_EQ(calls.size(), 25u);
    for (uint64_t i = 0; i < 25; ++i) EXPECT_EQ(calls[i], std::make_pair(i + 1, uint64_t{25}));
    // The batch being written and the next one, prepared alongside it, are all that is ever decoded ahead
    // of the writer; how far the next one has got when a frame is written depends on the machine.
    EXPECT_LT(most_ahead, 2 * kBatchFrames);
    auto info = read_gif(bytes);
    ASSERT_EQ(info.shown.size(), 25u);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(info.shown[i][0], i * 10);

    std::atomic<bool> cancel{true};
    EXPECT_EQ(std::get<std::string>(encode_gif_pro(src, 10, 0, 0, &cancel, {})), "编码已取消");
    cancel = false;
    uint64_t written = 0;
    auto r = encode_gif_pro(src, 10, 0, 0, &cancel, [&](uint64_t done, uint64_t) {
        written = done;
        if (done == 3) cancel = true;
    });
    EXPECT_EQ(std::get<std::string>(r), "编码已取消");
    EXPECT_EQ(written, 3u);

    // Per-frame delays, and a load failure passed on as it is.
    src.delays = std::vector<uint32_t>(25, 7);
    src.delays[0] = 20;
    EXPECT_EQ(read_gif(ok(encode_gif_pro(src, 10, 0, 0, nullptr, {}))).delays[0], 20);
    src.load = [&](uint64_t i) -> std::variant<GifFrame, std::string> {
        if (i == 5) return std::string("帧解码失败: bad");
        return frames[i];
    };
    EXPECT_EQ(std::get<std::string>(encode_gif_pro(src, 10, 0, 0, nullptr, {})), "帧解码失败: bad");
}

// The file and what the source still holds stay within the source's bound: frames that grow in the file
// end the encode once they would pass it, whatever they cost as stored.
TEST(GifRec, TheFileAndTheHeldFramesStayWithinTheirBound) {
    std::vector<GifFrame> frames;
    for (int i = 0; i < 12; ++i) {
        GifFrame f = flat(64, 64, 0, 0, 0);
        uint32_t seed = 77u + static_cast<uint32_t>(i);
        for (size_t p = 0; p < f.rgba.size(); p += 4) {
            seed = seed * 1664525u + 1013904223u;
            f.rgba[p] = static_cast<uint8_t>(seed >> 24), f.rgba[p + 1] = static_cast<uint8_t>(seed >> 16);
        }
        frames.push_back(std::move(f));
    }
    GifFrameSource src;
    src.count = frames.size();
    src.load = [&](uint64_t i) -> std::variant<GifFrame, std::string> { return frames[i]; };
    const size_t whole = ok(encode_gif_pro(src, 10, 0, 0, nullptr, {})).size();
    std::atomic<uint64_t> held{5000};
    src.held = [&] { return held.load(); };
    src.max_held = whole + 4999;  // one byte short
    uint64_t written = 0;
    EXPECT_EQ(std::get<std::string>(
                  encode_gif_pro(src, 10, 0, 0, nullptr, [&](uint64_t d, uint64_t) { written = d; })),
              "GIF 文件过大: 超出内存上限 0 MB");
    EXPECT_GE(written, 10u);  // each frame adds about a twelfth
    src.max_held = whole + 5000;
    EXPECT_EQ(ok(encode_gif_pro(src, 10, 0, 0, nullptr, {})).size(), whole);
    src.max_held = uint64_t{768} << 20;
    src.held = [] { return uint64_t{768} << 20; };
    EXPECT_EQ(std::get<std::string>(encode_gif_pro(src, 10, 0, 0, nullptr, {})),
              "GIF 文件过大: 超出内存上限 768 MB");
}

// A frame of few colours with a small window that changes: a text-like pattern in a panel.
GifFrame desktop(uint32_t w, uint32_t h, uint32_t step) {
    GifFrame f = flat(w, h, 40, 44, 52);
    for (uint32_t y = 10; y < h - 10; ++y)
        for (uint32_t x = 10; x < w / 2; ++x) {
            uint8_t* p = f.rgba.data() + (size_t{y} * w + x) * 4;
            const bool ink = ((x * 7 + y * 3 + step * 5) % 11) < 4 && y > 20 + step % 9;
            p[0] = ink ? 20 : 236, p[1] = ink ? 24 : 238, p[2] = ink ? 30 : 240;
        }
    return f;
}

double psnr(const std::vector<uint8_t>& shown, const GifFrame& ref) {
    double se = 0;
    const size_t pixels = size_t{ref.width} * ref.height;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(shown[i * 3 + c]) - ref.rgba[i * 4 + c];
            se += d * d;
        }
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * pixels * 3 / se);
}

TEST(GifRec, WritesOnlyWhatChanged) {
    // Frames: a desktop, the same with a changed panel, an unchanged repeat, then a photo moving in.
    std::vector<GifFrame> frames = {desktop(160, 120, 0), desktop(160, 120, 1), desktop(160, 120, 1)};
    GifFrame moved = desktop(160, 120, 1);
    const GifFrame pic = landscape(160, 120);
    for (uint32_t y = 70; y < 110; ++y)
        std::memcpy(&moved.rgba[(size_t{y} * 160 + 100) * 4], &pic.rgba[(size_t{y} * 160 + 100) * 4], 50 * 4);
    frames.push_back(moved);
    const auto info = read_gif(ok(encode_gif(frames, 10, 0, 0)));
    ASSERT_EQ(info.shown.size(), 4u);
    // The first frame covers the screen without transparency; few colours come back exactly.
    EXPECT_EQ(info.rects[0], (std::array<int, 4>{0, 0, 160, 120}));
    EXPECT_EQ(info.transparent[0], -1);
    EXPECT_EQ(psnr(info.shown[0], frames[0]), 99.0);
    // Then only the changed rectangle, with a transparent entry for the unchanged pixels inside it.
    EXPECT_GE(info.rects[1][0], 10);
    EXPECT_LE(info.rects[1][0] + info.rects[1][2], 80);
    EXPECT_GE(info.transparent[1], 0);
    EXPECT_EQ(psnr(info.shown[1], frames[1]), 99.0);
    const auto& idx = info.indices[1];
    EXPECT_GT(std::count(idx.begin(), idx.end(), info.transparent[1]), 0);
    // Nothing changed: one transparent pixel keeps the frame's place and time.
    EXPECT_EQ(info.rects[2], (std::array<int, 4>{0, 0, 1, 1}));
    EXPECT_EQ(info.indices[2], std::vector<uint8_t>{uint8_t(info.transparent[2])});
    EXPECT_EQ(info.shown[2], info.shown[1]);
    // Many colours: a palette learnt from the changed pixels alone, inside their rectangle.
    EXPECT_EQ(info.rects[3], (std::array<int, 4>{100, 70, 50, 40}));
    EXPECT_EQ(info.local_map_sizes[3], 256);
    EXPECT_GT(psnr(info.shown[3], frames[3]), 40.0);
}

TEST(GifRec, BatchesAreBudgetedByTheFramesTheyHold) {
    // The batch rule: frames are taken while their bytes fit, always at least one.
    const std::vector<uint64_t> costs = {10, 100, 100, 30, 30, 30, 200};
    auto cost = [&](uint64_t i) { return costs[i]; };
    std::vector<uint64_t> lengths;
    for (uint64_t next = 0; next < costs.size();) {
        lengths.push_back(batch_length(next, costs.size(), 100, cost));
        next += lengths.back();
    }
    EXPECT_EQ(lengths, (std::vector<uint64_t>{1, 1, 1, 3, 1}));
    EXPECT_EQ(batch_length(0, 100, UINT64_MAX, [](uint64_t) { return uint64_t{1}; }), kBatchFrames);

    // A small first frame does not let large ones in behind it: an 8 × 8 frame then eight distinct
    // 512 × 512 ones under a budget of one large frame are decoded one at a time.
    std::vector<GifFrame> frames = {flat(8, 8, 1, 2, 3)};
    for (uint8_t i = 0; i < 8; ++i) frames.push_back(flat(512, 512, static_cast<uint8_t>(i * 30), 0, 0));
    GifFrameSource src;
    src.count = frames.size();
    src.size = [&](uint64_t i) { return std::optional(std::pair{frames[i].width, frames[i].height}); };
    src.batch_bytes = 512 * 512 * 4 + 4096;
    std::atomic<uint64_t> loaded{0};
    uint64_t most_ahead = 0;
    src.load = [&](uint64_t i) -> std::variant<GifFrame, std::string> {
        ++loaded;
        return frames[i];
    };
    const auto bytes = ok(encode_gif_pro(src, 10, 0, 0, nullptr, [&](uint64_t done, uint64_t) {
        most_ahead = std::max(most_ahead, loaded.load() - done);
    }));
    // One large frame in the batch being written, one in the batch being prepared.
    EXPECT_LE(most_ahead, 2u);
    EXPECT_EQ(read_gif(bytes).shown.size(), 9u);
}

// External readers of the file: gifsicle's report and Pillow's frames, durations and PSNR.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(GifRec, GifsicleAndPillowReadTheFile) {
    std::vector<GifFrame> frames = {landscape(640, 360), photo(640, 360, 40), flat(640, 360, 10, 200, 30)};
    const GifFrame reference = frames[0];
    const std::string path = ::testing::TempDir() + "korvane_gifrec_test.gif";
    {
        auto bytes = ok(encode_gif(frames, 15, 0, 0));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const std::string info = run("gifsicle --info '" + path + "' 2>&1");
    EXPECT_NE(info.find("3 images"), std::string::npos) << info;
    EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
    EXPECT_NE(info.find("local color table [256]"), std::string::npos) << info;
    EXPECT_NE(info.find("disposal asis"), std::string::npos) << info;
    EXPECT_NE(info.find("delay 0.07s"), std::string::npos) << info;
    {
        auto once = ok(encode_gif({flat(8, 8, 1, 1, 1)}, 15, 1, 0));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(once.data()), once.size());
    }
    EXPECT_NE(run("gifsicle --info '" + path + "' 2>&1").find("loop count 1"), std::string::npos);

    // Pillow: frame count, durations, and the photo frame within 30 dB of the original.
    {
        auto bytes = ok(encode_gif(frames, 15, 0, 0));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        std::ofstream(path + ".rgba", std::ios::binary)
            .write(reinterpret_cast<const char*>(reference.rgba.data()), reference.rgba.size());
    }
    const std::string script =
        "import sys, numpy as np\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "print('frames', im.n_frames)\n"
        "durs = []\n"
        "for i in range(im.n_frames):\n"
        "    im.seek(i); durs.append(im.info.get('duration'))\n"
        "print('durations', ','.join(str(d) for d in durs))\n"
        "im.seek(0)\n"
        "a = np.asarray(im.convert('RGB'), dtype=np.float64)\n"
        "ref = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(360, 640, 4)[:, :, :3].astype(np.float64)\n"
        "mse = ((a - ref) ** 2).mean()\n"
        "print('psnr', 10 * np.log10(255 * 255 / mse) if mse > 0 else 99)\n";
    std::ofstream(path + ".py") << script;
    const std::string out = run("/usr/bin/python3 '" + path + ".py' '" + path + "' '" + path + ".rgba' 2>&1");
    EXPECT_NE(out.find("frames 3"), std::string::npos) << out;
    EXPECT_NE(out.find("durations 70,70,70"), std::string::npos) << out;
    const size_t at = out.find("psnr ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GE(std::stod(out.substr(at + 5)), 30.0) << out;
    std::remove(path.c_str());
    std::remove((path + ".rgba").c_str());
    std::remove((path + ".py").c_str());
}

}  // namespace
