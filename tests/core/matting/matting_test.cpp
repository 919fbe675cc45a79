// Background removal through the real inference library and tiny models: the cut-out against a numpy and
// scipy reference, the clean-up rules, the resampling, the model profiles and every failure message.
#include "matting/matting.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "image/export.hpp"
#include "image/imageio.hpp"
#include "matting/matte.hpp"
#include "matting/ort.hpp"
#include "support/matting_models.hpp"
#include "support/support.hpp"

using namespace korvane;
using namespace korvane::matting;
using image::ImageBuf;
namespace fs = std::filesystem;

namespace {

ImageBuf cut(const std::string& path, const std::string& model) {
    korvane::testing::install_matting_models();
    auto r = remove_background_path(path, model);
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
    return std::holds_alternative<ImageBuf>(r) ? std::get<ImageBuf>(r) : ImageBuf{};
}

std::string failure(const std::string& path, const std::string& model) {
    korvane::testing::install_matting_models();
    auto r = remove_background_path(path, model);
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "(no failure)";
}

ImageBuf decode(const std::string& path, bool alpha = false) {
    return std::get<ImageBuf>(image::decode_image_file(path, alpha));
}

std::vector<uint8_t> alpha_of(const ImageBuf& rgba) {
    std::vector<uint8_t> a;
    for (size_t i = 3; i < rgba.data.size(); i += 4) a.push_back(rgba.data[i]);
    return a;
}

std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path dir = fs::temp_directory_path() / ("korvane-matting-in-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// An opaque white RGBA picture of `w` × `h`.
ImageBuf opaque(uint32_t w, uint32_t h) {
    ImageBuf img = ImageBuf::make(w, h, 4);
    std::fill(img.data.begin(), img.data.end(), uint8_t{255});
    return img;
}

// A map of `w` × `h` with the listed rectangles [x0, x1) × [y0, y1) set to `value` over a ground of 0.
struct Rect {
    uint32_t x0, y0, x1, y1;
    float value;
};
std::vector<float> map_of(uint32_t w, uint32_t h, std::initializer_list<Rect> rects) {
    std::vector<float> m(static_cast<size_t>(w) * h, 0.0f);
    for (const Rect& r : rects) {
        for (uint32_t y = r.y0; y < r.y1; ++y) {
            for (uint32_t x = r.x0; x < r.x1; ++x) m[static_cast<size_t>(y) * w + x] = r.value;
        }
    }
    return m;
}

}  // namespace

TEST(Matting, RedDiscCutOutEqualsTheNumpyReference) {
    const std::string photo = korvane::testing::matting_fixture("disc.png");
    const ImageBuf out = cut(photo, "u2netp.onnx");
    const ImageBuf rgb = decode(photo);
    const ImageBuf expected = decode(korvane::testing::matting_fixture("disc_alpha.png"), false);
    ASSERT_EQ(out.width, 480u);
    ASSERT_EQ(out.height, 360u);
    ASSERT_EQ(out.channels, 4);
    std::vector<uint8_t> want;
    for (size_t i = 0; i < expected.data.size(); i += 3) want.push_back(expected.data[i]);
    EXPECT_EQ(alpha_of(out), want);
    for (size_t p = 0; p < rgb.pixel_count(); ++p) {
        ASSERT_EQ(out.data[p * 4], rgb.data[p * 3]);
        ASSERT_EQ(out.data[p * 4 + 2], rgb.data[p * 3 + 2]);
    }
}

TEST(Matting, FlatMapsGiveNoForeground) {
    // A model answering one value everywhere: nothing to normalise, alpha 0 everywhere.
    const ImageBuf out = cut(korvane::testing::matting_fixture("disc.png"), "constant.onnx");
    ASSERT_EQ(out.width, 480u);
    for (uint8_t a : alpha_of(out)) ASSERT_EQ(a, 0);
    // A map with nothing above one half keeps nothing.
    const Cleanup c = connected_cleanup(map_of(50, 40, {{5, 5, 30, 30, 0.5f}}), 50, 40);
    EXPECT_EQ(std::count(c.keep.begin(), c.keep.end(), 1), 0);
    EXPECT_EQ(std::count(c.holes.begin(), c.holes.end(), 1), 0);
}

TEST(Matting, IslandsSurviveFromFivePercentOfTheLargest) {
    // Largest 20 × 20 = 400 pixels: the threshold is trunc(400 · 0.05) = 20.
    const auto keeps = [](uint32_t island_w) {
        const Cleanup c = connected_cleanup(
            map_of(100, 60, {{2, 2, 22, 22, 1.0f}, {40, 40, 40 + island_w, 41, 1.0f}}), 100, 60);
        return c.keep[40 * 100 + 40] == 1;
    };
    EXPECT_TRUE(keeps(20));
    EXPECT_FALSE(keeps(19));
    // Largest under 40 pixels: the threshold is 1, a single pixel survives.
    const Cleanup small =
        connected_cleanup(map_of(30, 30, {{2, 2, 8, 8, 1.0f}, {20, 20, 21, 21, 1.0f}}), 30, 30);
    EXPECT_EQ(small.keep[20 * 30 + 20], 1);
    // Diagonal neighbours do not connect: two diagonal pixels are two components of one pixel each.
    const Cleanup diagonal = connected_cleanup(
        map_of(200, 200, {{0, 0, 50, 50, 1.0f}, {100, 100, 101, 101, 1.0f}, {101, 101, 102, 102, 1.0f}}), 200,
        200);
    EXPECT_EQ(diagonal.keep[100 * 200 + 100], 0);
}

TEST(Matting, SmallEnclosedHolesAreFilledUnlessTheyTouchTheBorder) {
    // A 20 × 20 block with a 2 × 2 hole: largest 396, holes below max(trunc(11.88), 4) = 11 pixels.
    const Cleanup enclosed =
        connected_cleanup(map_of(60, 60, {{10, 10, 30, 30, 1.0f}, {15, 15, 17, 17, 0.2f}}), 60, 60);
    EXPECT_EQ(enclosed.holes[15 * 60 + 15], 1);
    EXPECT_EQ(enclosed.keep[16 * 60 + 16], 1);
    // A larger hole (4 × 4 = 16 ≥ 11) stays open.
    const Cleanup large =
        connected_cleanup(map_of(60, 60, {{10, 10, 30, 30, 1.0f}, {15, 15, 19, 19, 0.2f}}), 60, 60);
    EXPECT_EQ(large.holes[15 * 60 + 15], 0);
    // The same small pocket in the first row or the last column is not a hole.
    const Cleanup top =
        connected_cleanup(map_of(60, 60, {{10, 0, 30, 20, 1.0f}, {15, 0, 17, 2, 0.2f}}), 60, 60);
    EXPECT_EQ(top.holes[15], 0);
    const Cleanup right =
        connected_cleanup(map_of(60, 60, {{40, 10, 60, 30, 1.0f}, {58, 15, 60, 17, 0.2f}}), 60, 60);
    EXPECT_EQ(right.holes[15 * 60 + 59], 0);
    // A hole inside an island that is dropped is still marked, and so kept.
    const Cleanup dropped = connected_cleanup(
        map_of(100, 100, {{0, 0, 30, 30, 1.0f}, {60, 60, 66, 66, 1.0f}, {62, 62, 63, 63, 0.0f}}), 100, 100);
    EXPECT_EQ(dropped.keep[60 * 100 + 60], 0);
    EXPECT_EQ(dropped.holes[62 * 100 + 62], 1);
    EXPECT_EQ(dropped.keep[62 * 100 + 62], 1);
}

TEST(Matting, FilledHolesShowAtLeastSixtyFivePercent) {
    std::vector<float> map = map_of(40, 40, {{10, 10, 30, 30, 0.9f}, {19, 19, 21, 21, 0.1f}});
    const ImageBuf out = cutout_from_map(map, 40, opaque(40, 40));
    EXPECT_EQ(out.data[(19 * 40 + 19) * 4 + 3], 166);  // round(0.65 · 255)
    EXPECT_EQ(out.data[(12 * 40 + 12) * 4 + 3], 230);  // round(0.9 · 255), half away from zero
    EXPECT_EQ(out.data[3], 0);
}

TEST(Matting, UpsampleIsCornerAlignedBilinear) {
    std::vector<float> map(320 * 320);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<float>(i % 997) / 996.0f;
    EXPECT_EQ(upsample(map, 320, 320, 320, 320), map);
    const std::vector<float> grid = upsample(std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f}, 2, 2, 3, 3);
    EXPECT_EQ(grid, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f, 1.5f, 2.0f, 2.0f, 2.5f, 3.0f}));
    EXPECT_TRUE(upsample(map, 320, 320, 0, 5).empty());
    EXPECT_EQ(upsample(std::vector<float>{0.25f}, 1, 1, 3, 2), std::vector<float>(6, 0.25f));
}

TEST(Matting, RowByRowAlphaEqualsTheWholeResampledMap) {
    // The RGBA pass resamples row by row with a cache of source rows; it must give the bytes of resampling
    // the whole map first. Odd sizes, up and down, exercise the cache's reuse and refills.
    std::vector<float> map(37 * 37);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<float>((i * 7919) % 1000) / 999.0f;
    map[5] = std::numeric_limits<float>::quiet_NaN();
    for (auto [w, h] : {std::pair{101u, 77u}, std::pair{20u, 13u}, std::pair{37u, 37u}, std::pair{1u, 1u}}) {
        const ImageBuf out = cutout_from_map(map, 37, opaque(w, h));
        const Cleanup c = connected_cleanup(map, 37, 37);
        std::vector<float> refined = map;
        for (size_t i = 0; i < refined.size(); ++i) {
            if (!c.keep[i])
                refined[i] = 0.0f;
            else if (c.holes[i] && refined[i] < 0.65f)
                refined[i] = 0.65f;
        }
        const std::vector<float> full = upsample(refined, 37, 37, w, h);
        for (size_t p = 0; p < full.size(); ++p) {
            const float a = full[p];
            const uint8_t want = !(a > 0.0f) ? 0
                                 : a >= 1.0f ? 255
                                             : static_cast<uint8_t>(std::round(a * 255.0f));
            ASSERT_EQ(out.data[p * 4 + 3], want) << w << "x" << h << " at " << p;
        }
    }
}

TEST(Matting, TinyPhotosAndModelProfiles) {
    ImageBuf one = ImageBuf::make(1, 1, 3);
    one.data = {250, 10, 5};
    const std::string path = write_temp("one.png", std::get<std::vector<uint8_t>>(image::encode_png(one)));
    const ImageBuf out = cut(path, "u2netp.onnx");
    EXPECT_EQ(out.width, 1u);
    EXPECT_EQ(out.height, 1u);
    EXPECT_EQ(out.data[0], 250);

    const ModelProfile isnet = model_profile("my_isnet_general.onnx");
    EXPECT_EQ(isnet.side, 1024u);
    EXPECT_EQ(isnet.std[0], 1.0f);
    EXPECT_EQ(isnet.mean[2], 0.406f);
    const ModelProfile u2 = model_profile("u2net_human_seg.onnx");
    EXPECT_EQ(u2.side, 320u);
    EXPECT_EQ(u2.std[1], 0.224f);
    // Only a 1024 input passes this model's fixed shape: the name picked the side.
    const ImageBuf big = cut(korvane::testing::matting_fixture("disc.png"), "red_minus_blue_isnet.onnx");
    EXPECT_EQ(big.width, 480u);
    EXPECT_EQ(alpha_of(big)[220 * 480 + 250], 255);
    EXPECT_EQ(alpha_of(big)[20 * 480 + 20], 0);
}

TEST(Matting, TheModelSeesThePictureOverWhite) {
    // Opaque as stored, transparent as white, and between them rounded to the nearest level (no value
    // falls on a half).
    ImageBuf rgba = ImageBuf::make(6, 1, 4);
    rgba.data = {10, 20, 30, 255, 10, 20, 30, 0, 255, 0, 0, 128, 100, 0, 200, 100, 0, 0, 0, 1, 1, 2, 3, 128};
    EXPECT_EQ(over_white(rgba).data, (std::vector<uint8_t>{10, 20, 30, 255, 255, 255, 255, 127, 127, 194, 155,
                                                           233, 254, 254, 254, 128, 128, 129}));
}

TEST(Matting, TheMatteIsMultipliedByThePicturesAlpha) {
    // Every alpha of the picture (rows) over the matte's levels (columns: 0, and one half up to 1, as the
    // clean-up leaves them): round(m · a / 255), so alpha 255 leaves the matte as it is and alpha 0 gives
    // 0; the colours are the picture's own.
    std::vector<float> map(256 * 256);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<float>(i % 256) / 255.0f;
    ImageBuf picture = ImageBuf::make(256, 256, 4);
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
            uint8_t* p = picture.row(y) + 4 * x;
            const uint8_t rgba[4] = {static_cast<uint8_t>(x), 7, static_cast<uint8_t>(y),
                                     static_cast<uint8_t>(y)};
            std::copy_n(rgba, 4, p);
        }
    }
    const ImageBuf out = cutout_from_map(map, 256, picture);
    const ImageBuf matte = cutout_from_map(map, 256, opaque(256, 256));
    for (size_t p = 0; p < picture.pixel_count(); ++p) {
        const uint32_t m = matte.data[p * 4 + 3], a = picture.data[p * 4 + 3];
        ASSERT_EQ(out.data[p * 4 + 3], std::lround(m * a / 255.0)) << "matte " << m << ", alpha " << a;
        ASSERT_TRUE(std::equal(&out.data[p * 4], &out.data[p * 4 + 3], &picture.data[p * 4]));
    }
}

TEST(Matting, InputTensorIsPlanarAndNormalised) {
    ImageBuf rgb = ImageBuf::make(320, 320, 3);
    for (size_t p = 0; p < rgb.pixel_count(); ++p) rgb.data[p * 3] = 255, rgb.data[p * 3 + 2] = 51;
    const std::vector<float> t = input_tensor(rgb, model_profile("u2netp.onnx"));
    ASSERT_EQ(t.size(), 3u * 320 * 320);
    EXPECT_EQ(t[0], (1.0f + -0.485f) / 0.229f);
    EXPECT_EQ(t[320 * 320], (0.0f + -0.456f) / 0.224f);
    EXPECT_EQ(t[2 * 320 * 320 + 5], (51.0f / 255.0f + -0.406f) / 0.225f);
}

TEST(Matting, OutputChoiceFirstNamedOutputElseTheLast) {
    const std::string photo = korvane::testing::matting_fixture("disc.png");
    const auto reference = alpha_of(cut(photo, "u2netp.onnx"));
    EXPECT_EQ(alpha_of(cut(photo, "named_output.onnx")), reference);
    EXPECT_EQ(alpha_of(cut(photo, "unnamed_outputs.onnx")), reference);
}

TEST(Matting, EveryFailureAnswersItsMessage) {
    const std::string photo = korvane::testing::matting_fixture("disc.png");
    const std::string models = korvane::testing::install_matting_models();
    EXPECT_EQ(failure("/nonexistent/photo.png", "u2netp.onnx").rfind("读取图片失败: ", 0), 0u);
    EXPECT_EQ(failure(photo, "absent.onnx"), "缺少抠图模型：" + models + "/absent.onnx");
    // A model name is a file name in the model folders, never a path out of them.
    EXPECT_EQ(failure(photo, "../models/u2netp.onnx"), "缺少抠图模型：" + models + "/../models/u2netp.onnx");
    EXPECT_EQ(failure(photo, "corrupt.onnx").rfind("加载模型失败: ", 0), 0u);
    EXPECT_EQ(failure(korvane::testing::matting_fixture("corrupt.onnx"), "u2netp.onnx"),
              "图片解码失败: 无法从内容识别图片格式");
    EXPECT_EQ(failure(photo, "no_input.onnx"), "模型没有输入");
    EXPECT_EQ(failure(photo, "fixed_100.onnx").rfind("模型推理失败: ", 0), 0u);
    EXPECT_EQ(failure(photo, "int64_output.onnx"), "输出解析失败: output element type is int64, not float");
    EXPECT_EQ(failure(photo, "rank3_output.onnx"), "模型输出形状异常: [1, 320, 320]");
    // A failed session creation caches nothing: once the file is good, the same name works.
    korvane::testing::place_model("corrupt.onnx", "repaired.onnx");
    EXPECT_EQ(failure(photo, "repaired.onnx").rfind("加载模型失败: ", 0), 0u);
    korvane::testing::place_model("red_minus_blue.onnx", "repaired.onnx");
    EXPECT_EQ(cut(photo, "repaired.onnx").width, 480u);
}

TEST(Matting, HostileModelsAreBoundedInTimeAndMemory) {
    const std::string photo = korvane::testing::matting_fixture("disc.png");
    korvane::testing::install_matting_models();
    // A model of 211 bytes asking for 3.1 GB: the arena refuses it and the run fails.
    const std::string bomb = failure(photo, "memory_bomb.onnx");
    EXPECT_EQ(bomb.rfind("模型推理失败: ", 0), 0u) << bomb;
    // A model that never ends is stopped and its session dropped: the same name, now a good model, is
    // read anew and answers.
    set_inference_time_limit(std::chrono::milliseconds(200));
    korvane::testing::place_model("endless_loop.onnx", "endless.onnx");
    EXPECT_EQ(failure(photo, "endless.onnx"), "模型推理失败: 超时");
    set_inference_time_limit(kInferenceTimeLimit);
    korvane::testing::place_model("red_minus_blue.onnx", "endless.onnx");
    EXPECT_EQ(cut(photo, "endless.onnx").width, 480u);
}

TEST(Matting, OversizedPhotosAreRefusedBeforeTheModelLoads) {
    // Headers alone (decoding them would fail on the missing pixels), and a model name that does not
    // exist: the size is what answers, so neither the model nor the pixels were touched.
    using korvane::testing::header_only_picture;
    korvane::testing::install_matting_models();
    EXPECT_EQ(failure(header_only_picture("matting", "wide.webp", 16383, 16383), "absent.onnx"),
              "图片解码失败: 图片尺寸过大: 16383x16383");
    EXPECT_EQ(failure(header_only_picture("matting", "claims.jpg", 16384, 16384), "absent.onnx"),
              "图片解码失败: 图片尺寸过大: 16384x16384");
    EXPECT_EQ(failure(header_only_picture("matting", "named.png", 8193, 4096), "absent.onnx"),
              "图片解码失败: 图片尺寸过大: 8193x4096");
    // At the bound the model is what is missing.
    EXPECT_EQ(failure(header_only_picture("matting", "at_bound.png", 8192, 4096), "absent.onnx")
                  .rfind("缺少抠图模型：", 0),
              0u);
}

TEST(Matting, BytesAreDecodedByContent) {
    korvane::testing::install_matting_models();
    std::ifstream in(korvane::testing::matting_fixture("disc.png"), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Named .jpg, read by what it holds.
    const ImageBuf from_path = cut(write_temp("disc.jpg", bytes), "u2netp.onnx");
    auto from_bytes = remove_background_bytes(bytes, "u2netp.onnx");
    ASSERT_TRUE(std::holds_alternative<ImageBuf>(from_bytes));
    EXPECT_EQ(std::get<ImageBuf>(from_bytes).data, from_path.data);
    // A bitmap named .png is a bitmap.
    const ImageBuf bmp = cut(
        write_temp("bitmap.png", korvane::testing::corpus_file("decode_bmp", "rgb24.bmp")), "u2netp.onnx");
    EXPECT_EQ(std::pair(bmp.width, bmp.height), std::pair(5u, 3u));
}

TEST(Matting, APhonePortraitIsCutOutUpright) {
    // Stored 64 × 32 on its side with orientation 6: the cut-out is 32 × 64, red above blue.
    const ImageBuf out = cut(korvane::testing::phone_portrait_file("matting-portrait"), "u2netp.onnx");
    ASSERT_EQ(std::pair(out.width, out.height), std::pair(32u, 64u));
    EXPECT_GT(out.row(0)[0], 200);
    EXPECT_GT(out.row(63)[2], 200);
}

TEST(Matting, TwoThreadsCreatingOneSessionBothAnswer) {
    // Both callers miss the cache and create the session; the later insertion replaces the earlier one,
    // which is released once (run under valgrind to see it).
    const std::string model = korvane::testing::place_model("red_minus_blue.onnx", "race.onnx");
    const std::string photo = korvane::testing::matting_fixture("disc.png");
    std::atomic<int> ready{0};
    std::vector<uint8_t> alpha[2];
    auto worker = [&](int k) {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        auto r = remove_background_path(photo, model);
        if (auto* img = std::get_if<ImageBuf>(&r)) alpha[k] = alpha_of(*img);
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();
    EXPECT_FALSE(alpha[0].empty());
    EXPECT_EQ(alpha[0], alpha[1]);
}

TEST(Matting, ResourceFolderIsBesideTheExecutable) {
    // The test program lives in the build folder, whose resources/ holds the copied library.
    const std::string dir = resource_dir();
    EXPECT_TRUE(fs::exists(fs::path(dir) / kRuntimeLibrary)) << dir;
    // A folder without the library never qualifies, even when set first.
    set_resource_dir("/nonexistent-korvane-resources");
    EXPECT_EQ(resource_dir(), dir);
}

TEST(Matting, RuntimeTableReadsNamesAndReleasesSessions) {
    // The slots the cache only reaches on a race, called directly: names of a session, then its release.
    auto rt = load_runtime((fs::path(resource_dir()) / kRuntimeLibrary).string(), kInferenceArenaBytes);
    ASSERT_TRUE(std::holds_alternative<OrtRuntime>(rt)) << std::get<std::string>(rt);
    const OrtRuntime& ort = std::get<OrtRuntime>(rt);
    auto session = create_session(ort, korvane::testing::matting_fixture("named_output.onnx"), 1);
    ASSERT_TRUE(std::holds_alternative<OrtSessionHandle>(session));
    auto names = session_names(ort, std::get<OrtSessionHandle>(session));
    ASSERT_TRUE(std::holds_alternative<SessionNames>(names));
    EXPECT_EQ(std::get<SessionNames>(names).inputs, std::vector<std::string>{"input"});
    EXPECT_EQ(std::get<SessionNames>(names).outputs, (std::vector<std::string>{"side", "d0_output", "tail"}));
    release_session(ort, std::get<OrtSessionHandle>(session));
    auto missing = create_session(ort, "/nonexistent/model.onnx", 1);
    ASSERT_TRUE(std::holds_alternative<SessionError>(missing));
    EXPECT_EQ(std::get<SessionError>(missing).stage, SessionStage::Model);
}

TEST(Matting, TransparentPixelsKeepTheirAlphaAndTheirOwnColour) {
    // A half-transparent pixel the model takes for the subject, and a transparent one: the cut-out shows
    // the first at half and keeps the second transparent, both with their stored colours.
    ImageBuf rgba = ImageBuf::make(2, 1, 4);
    rgba.data = {200, 100, 50, 128, 10, 220, 30, 0};
    const ImageBuf out =
        cut(write_temp("clear.png", std::get<std::vector<uint8_t>>(image::encode_png(rgba))), "u2netp.onnx");
    ASSERT_EQ(out.width, 2u);
    EXPECT_EQ(out.data, (std::vector<uint8_t>{200, 100, 50, 128, 10, 220, 30, 0}));
}
