// remove_bg and puzzle_matte through the command table, with the tiny red-minus-blue model: the answered
// pixels, pictures with transparency of their own, saving, the private cut-out folder, its names and its
// clean-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "commands/matting.hpp"
#include "commands/table.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"
#include "support/matting_models.hpp"
#include "support/support.hpp"

using namespace korvane;
using namespace korvane::commands;
namespace fs = std::filesystem;

namespace {

Answer call(std::string name, std::string json) {
    korvane::testing::install_matting_models();
    Request r;
    r.name = std::move(name);
    r.json_text = std::move(json);
    Host host;
    return dispatch(r, host);
}

std::string quoted(const std::string& s) {
    return nlohmann::json(s).dump();
}

const std::string& photo() {
    static const std::string path = korvane::testing::matting_fixture("disc.png");
    return path;
}

// Each test gets a fresh cache folder of its own.
class MattingCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("korvane-matte-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
        setenv("XDG_CACHE_HOME", home_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(home_); }
    fs::path home_;
};

// Sets a file's (or a link's own) modification time to `age` seconds before now.
void age_entry(const fs::path& p, int64_t age) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age;
    times[1] = times[0];
    utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

uint64_t now_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

std::string write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

// A 64 × 48 logo as palette indices: 0 the blue ground, 1 a red disc, 2 transparent (a hole in the disc and
// a band along the left edge), 3 a half-transparent bar across the disc's lower part (drawn as the disc
// where a format has no partial alpha).
constexpr uint32_t kLogoW = 64, kLogoH = 48;
std::vector<uint8_t> logo(bool half) {
    std::vector<uint8_t> idx(kLogoW * kLogoH);
    for (uint32_t y = 0; y < kLogoH; ++y) {
        for (uint32_t x = 0; x < kLogoW; ++x) {
            // Distances in half pixels from the centre (32, 24).
            const int dx = 2 * static_cast<int>(x) + 1 - 64, dy = 2 * static_cast<int>(y) + 1 - 48;
            const int d2 = dx * dx + dy * dy;
            uint8_t k = d2 <= 36 * 36 ? 1 : 0;
            if (half && k == 1 && y >= 32 && y < 36) k = 3;
            if (d2 <= 8 * 8 || x < 6) k = 2;
            idx[y * kLogoW + x] = k;
        }
    }
    return idx;
}

// The logo drawn in the colours of `palette`, with 1 (grey), 3 (RGB) or 4 (RGBA) channels.
image::ImageBuf painted(const std::vector<korvane::testing::PaletteEntry>& palette, uint8_t channels) {
    image::ImageBuf img = image::ImageBuf::make(kLogoW, kLogoH, channels);
    const std::vector<uint8_t> idx = logo(channels == 4);
    for (size_t p = 0; p < idx.size(); ++p) {
        const korvane::testing::PaletteEntry& e = palette[idx[p]];
        const uint8_t rgba[4] = {e.r, e.g, e.b, e.a};
        std::copy_n(rgba, channels, img.data.begin() + static_cast<ptrdiff_t>(p * channels));
    }
    return img;
}

// The transparent parts hold red where the file stores a colour for them: the colour a cut-out must not
// show.
const std::vector<korvane::testing::PaletteEntry> kLogoColours = {
    {0, 0, 255, 255}, {255, 0, 0, 255}, {255, 0, 0, 0}, {255, 0, 0, 128}};

struct TransparentPicture {
    const char* name;
    std::vector<uint8_t> (*file)();
};

const TransparentPicture kTransparentPictures[] = {
    {"palette_trns.png",
     [] { return korvane::testing::libpng_palette(logo(true), kLogoW, kLogoH, kLogoColours); }},
    {"grey_trns.png",
     [] {
         // A dark disc on white; level 0 is the transparent one.
         return korvane::testing::libpng_keyed(
             painted({{255, 255, 255, 255}, {10, 10, 10, 255}, {0, 0, 0, 255}}, 1), image::Rgb{0, 0, 0});
     }},
    {"rgb_trns.png",
     [] {
         return korvane::testing::libpng_keyed(
             painted({{0, 0, 255, 255}, {255, 0, 0, 255}, {254, 0, 0, 255}}, 3), image::Rgb{254, 0, 0});
     }},
    {"rgba.png", [] { return korvane::testing::libpng_encode(painted(kLogoColours, 4)); }},
    {"transparent_colour.gif",
     [] { return korvane::testing::giflib_encode(logo(false), kLogoW, kLogoH, kLogoColours, 2); }},
};

// The picture as a viewer shows it over white, as an opaque RGB picture.
image::ImageBuf over_white(const image::ImageBuf& rgba) {
    image::ImageBuf rgb = image::ImageBuf::make(rgba.width, rgba.height, 3);
    for (size_t p = 0; p < rgba.pixel_count(); ++p) {
        const double a = rgba.data[p * 4 + 3];
        for (size_t c = 0; c < 3; ++c) {
            rgb.data[p * 3 + c] =
                static_cast<uint8_t>(std::lround((rgba.data[p * 4 + c] * a + 255.0 * (255.0 - a)) / 255.0));
        }
    }
    return rgb;
}

// The RGBA pixels of a remove_bg answer.
std::vector<uint8_t> frame_pixels(const Answer& a) {
    return a.bytes.size() < 16 ? std::vector<uint8_t>{}
                               : std::vector<uint8_t>(a.bytes.begin() + 16, a.bytes.end());
}

// FNV-1a over bytes: tells a frame from any other.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
    return h;
}

}  // namespace

TEST(MattingStem, KeepsAsciiLettersDigitsUnderscoresAndDashes) {
    EXPECT_EQ(matte_stem("/photos/我的照片 (1).jpg"), "1");
    EXPECT_EQ(matte_stem("照片.jpg"), "matte");
    EXPECT_EQ(matte_stem(std::string(60, 'a') + ".png"), std::string(40, 'a'));
    EXPECT_EQ(matte_stem("/a/b/my-photo_2.final.png"), "my-photo_2final");
    EXPECT_EQ(matte_stem(""), "matte");
}

TEST_F(MattingCommands, RemoveBgAnswersTheFrameAndSavesTheSamePixels) {
    const Answer plain = call("remove_bg", R"({"path":)" + quoted(photo()) + R"(,"model":null})");
    ASSERT_EQ(plain.kind, AnswerKind::Bytes) << plain.text;
    ASSERT_EQ(plain.bytes.size(), 16u + 480 * 360 * 4);
    EXPECT_EQ(plain.bytes[0], 480 & 0xFF);
    EXPECT_EQ(plain.bytes[8], 480 & 0xFF);

    const fs::path out = home_ / "cut.png";
    const Answer saved =
        call("remove_bg", R"({"path":)" + quoted(photo()) + R"(,"savePath":)" + quoted(out.string()) + "}");
    ASSERT_EQ(saved.kind, AnswerKind::Bytes) << saved.text;
    EXPECT_EQ(saved.bytes, plain.bytes);
    const auto png = image::decode_image_file(out.string(), true);
    ASSERT_TRUE(std::holds_alternative<image::ImageBuf>(png));
    EXPECT_TRUE(
        std::equal(saved.bytes.begin() + 16, saved.bytes.end(), std::get<image::ImageBuf>(png).data.begin()));

    const Answer unwritable = call("remove_bg", R"({"path":)" + quoted(photo()) + R"(,"savePath":")" +
                                                    (home_ / "no/such/dir.png").string() + "\"}");
    ASSERT_EQ(unwritable.kind, AnswerKind::Error);
    EXPECT_EQ(unwritable.text.rfind("写入失败: ", 0), 0u);

    EXPECT_EQ(call("remove_bg", R"({"path":)" + quoted(photo()) + R"(,"model":"nothing.onnx"})").text,
              "缺少抠图模型：" + korvane::testing::install_matting_models() + "/nothing.onnx");
    EXPECT_EQ(call("remove_bg", "{}").text,
              "invalid args `path` for command `remove_bg`: command remove_bg missing required key path");
}

TEST_F(MattingCommands, PuzzleMatteWritesAPrivateFileOfTheAnsweredSize) {
    const Answer a = call("puzzle_matte", R"({"path":)" + quoted(photo()) + "}");
    ASSERT_EQ(a.kind, AnswerKind::Json) << a.text;
    const auto j = nlohmann::json::parse(a.text);
    EXPECT_EQ(j["w"], 480);
    EXPECT_EQ(j["h"], 360);
    const fs::path written = j["path"].get<std::string>();
    EXPECT_EQ(written.parent_path(), home_ / "com.korvane.pictavo" / "matte");
    EXPECT_EQ(written.filename().string().rfind("disc_", 0), 0u);
    struct stat st {};
    ASSERT_EQ(stat(written.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(written.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const Answer frame = call("remove_bg", R"({"path":)" + quoted(photo()) + "}");
    const auto png = image::decode_image_file(written.string(), true);
    ASSERT_TRUE(std::holds_alternative<image::ImageBuf>(png));
    EXPECT_TRUE(
        std::equal(frame.bytes.begin() + 16, frame.bytes.end(), std::get<image::ImageBuf>(png).data.begin()));
}

TEST_F(MattingCommands, APictureKeepsItsOwnTransparency) {
    // Each picture is cut out as its opaque twin (the picture shown over white) is, except that the twin's
    // matte is multiplied by the picture's alpha; the colours are the picture's own. Where the picture is
    // transparent the cut-out is too, whatever colour the file stores there.
    for (const TransparentPicture& c : kTransparentPictures) {
        SCOPED_TRACE(c.name);
        const std::string path = write_file(home_ / c.name, c.file());
        const auto decoded = image::decode_image_file(path, true);
        ASSERT_TRUE(std::holds_alternative<image::ImageBuf>(decoded));
        const image::ImageBuf& picture = std::get<image::ImageBuf>(decoded);
        const std::string twin =
            write_file(home_ / (std::string(c.name) + ".twin.png"),
                       std::get<std::vector<uint8_t>>(image::encode_png(over_white(picture))));

        const Answer cut = call("remove_bg", R"({"path":)" + quoted(path) + "}");
        ASSERT_EQ(cut.kind, AnswerKind::Bytes) << cut.text;
        const std::vector<uint8_t> out = frame_pixels(cut);
        const std::vector<uint8_t> matte =
            frame_pixels(call("remove_bg", R"({"path":)" + quoted(twin) + "}"));
        ASSERT_EQ(out.size(), picture.data.size());
        ASSERT_EQ(matte.size(), picture.data.size());
        size_t transparent = 0;
        for (size_t p = 0; p < picture.pixel_count(); ++p) {
            const uint8_t a = picture.data[p * 4 + 3];
            transparent += a == 0;
            if (a == 0) {
                ASSERT_EQ(out[p * 4 + 3], 0) << "transparent pixel " << p;
            }
            ASSERT_EQ(out[p * 4 + 3], std::lround(matte[p * 4 + 3] * a / 255.0)) << "pixel " << p;
            ASSERT_TRUE(std::equal(&out[p * 4], &out[p * 4 + 3], &picture.data[p * 4])) << "pixel " << p;
        }
        EXPECT_GT(transparent, 0u);
        // The disc is still cut out of its ground.
        EXPECT_GT(out[(40 * kLogoW + 32) * 4 + 3], 200);
        EXPECT_EQ(out[(2 * kLogoW + 62) * 4 + 3], 0);

        // The collage's cut-out writes the same pixels.
        const Answer file = call("puzzle_matte", R"({"path":)" + quoted(path) + "}");
        ASSERT_EQ(file.kind, AnswerKind::Json) << file.text;
        const auto png =
            image::decode_image_file(nlohmann::json::parse(file.text)["path"].get<std::string>(), true);
        ASSERT_TRUE(std::holds_alternative<image::ImageBuf>(png));
        EXPECT_TRUE(std::get<image::ImageBuf>(png).data == out);
    }
}

TEST_F(MattingCommands, AnOpaquePictureIsCutOutAsBefore) {
    // The frame of an opaque picture is pinned by its digest: an RGB PNG, the same pixels with an alpha
    // channel of 255 everywhere, and the collage's file of them hold the same bytes.
    const image::ImageBuf rgb = korvane::testing::noise_image(61, 47, 3);
    image::ImageBuf rgba = image::ImageBuf::make(61, 47, 4);
    for (size_t p = 0; p < rgb.pixel_count(); ++p) {
        std::copy_n(&rgb.data[p * 3], 3, &rgba.data[p * 4]);
        rgba.data[p * 4 + 3] = 255;
    }
    const std::string rgb_path = write_file(home_ / "opaque.png", korvane::testing::libpng_encode(rgb));
    const std::string rgba_path =
        write_file(home_ / "opaque_alpha.png", korvane::testing::libpng_encode(rgba));
    const Answer cut = call("remove_bg", R"({"path":)" + quoted(rgb_path) + "}");
    ASSERT_EQ(cut.kind, AnswerKind::Bytes) << cut.text;
    EXPECT_EQ(fnv1a(cut.bytes), 0x48348b15c2c64b47ULL) << std::hex << fnv1a(cut.bytes);
    EXPECT_EQ(call("remove_bg", R"({"path":)" + quoted(rgba_path) + "}").bytes, cut.bytes);
    const Answer file = call("puzzle_matte", R"({"path":)" + quoted(rgba_path) + "}");
    ASSERT_EQ(file.kind, AnswerKind::Json) << file.text;
    const auto png =
        image::decode_image_file(nlohmann::json::parse(file.text)["path"].get<std::string>(), true);
    ASSERT_TRUE(std::holds_alternative<image::ImageBuf>(png));
    EXPECT_TRUE(std::get<image::ImageBuf>(png).data == frame_pixels(cut));
}

TEST_F(MattingCommands, TakenNamesStepTheMillisecond) {
    // Every name of the next five seconds is taken: the cut-out lands on the first free millisecond.
    const fs::path dir = home_ / "com.korvane.pictavo" / "matte";
    fs::create_directories(dir);
    const uint64_t t0 = now_ms();
    for (uint64_t t = t0; t <= t0 + 5000; ++t) std::ofstream(dir / ("disc_" + std::to_string(t) + ".png"));
    const Answer a = call("puzzle_matte", R"({"path":)" + quoted(photo()) + "}");
    ASSERT_EQ(a.kind, AnswerKind::Json) << a.text;
    EXPECT_EQ(fs::path(nlohmann::json::parse(a.text)["path"].get<std::string>()).filename(),
              "disc_" + std::to_string(t0 + 5001) + ".png");
}

TEST_F(MattingCommands, CleanUpDeletesOnlyOurCutOutsOlderThanADay) {
    const fs::path dir = home_ / "com.korvane.pictavo" / "matte";
    fs::create_directories(dir);
    std::ofstream(dir / "kept_1.png");
    std::ofstream(dir / "old_2.png");
    std::ofstream(dir / "notes.txt");
    std::ofstream(home_ / "outside.png");
    fs::create_symlink(home_ / "outside.png", dir / "link_3.png");
    fs::create_directory(dir / "folder_4.png");
    age_entry(dir / "kept_1.png", 86400);
    age_entry(dir / "old_2.png", 86401);
    age_entry(dir / "notes.txt", 200000);
    age_entry(dir / "link_3.png", 200000);
    age_entry(home_ / "outside.png", 200000);
    age_entry(dir / "folder_4.png", 200000);
    const Answer a = call("puzzle_matte", R"({"path":)" + quoted(photo()) + "}");
    ASSERT_EQ(a.kind, AnswerKind::Json) << a.text;
    EXPECT_TRUE(fs::exists(dir / "kept_1.png"));
    EXPECT_FALSE(fs::exists(dir / "old_2.png"));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "link_3.png"));
    EXPECT_TRUE(fs::exists(home_ / "outside.png"));
    EXPECT_TRUE(fs::is_directory(dir / "folder_4.png"));
}

TEST_F(MattingCommands, AFolderMadeAsALinkIsRefused) {
    fs::create_directories(home_ / "elsewhere");
    fs::create_directories(home_ / "com.korvane.pictavo");
    fs::create_directory_symlink(home_ / "elsewhere", home_ / "com.korvane.pictavo" / "matte");
    const Answer a = call("puzzle_matte", R"({"path":)" + quoted(photo()) + "}");
    ASSERT_EQ(a.kind, AnswerKind::Error);
    EXPECT_EQ(a.text.rfind("创建临时目录失败: ", 0), 0u) << a.text;
    EXPECT_TRUE(fs::is_empty(home_ / "elsewhere"));
}

TEST_F(MattingCommands, FailuresOfTheEngineReachTheAnswer) {
    const Answer a = call("puzzle_matte", R"({"path":"/nonexistent/x.png"})");
    ASSERT_EQ(a.kind, AnswerKind::Error);
    EXPECT_EQ(a.text.rfind("读取图片失败: ", 0), 0u);
    EXPECT_FALSE(fs::exists(home_ / "com.korvane.pictavo"));
}

TEST_F(MattingCommands, ModelInfoTellsWhichModelsAreInPlaceAndWhereAMissingOneGoes) {
    const std::string dir = korvane::testing::install_matting_models();
    const auto info = [](const std::string& model) {
        const Answer a = call("matting_model_info", R"({"model":)" + quoted(model) + "}");
        EXPECT_EQ(a.kind, AnswerKind::Json) << a.text;
        return nlohmann::json::parse(a.kind == AnswerKind::Json ? a.text : "{}");
    };
    EXPECT_EQ(info("isnet.onnx"), (nlohmann::json{{"present", true}, {"path", dir + "/isnet.onnx"}}));
    EXPECT_EQ(info("absent.onnx"), (nlohmann::json{{"present", false}, {"path", dir + "/absent.onnx"}}));
    // A folder of the model's name is no model, and no name leads out of the model folders.
    fs::create_directories(fs::path(dir) / "folder.onnx");
    EXPECT_EQ(info("folder.onnx")["present"], false);
    EXPECT_EQ(info("../models/isnet.onnx")["present"], false);

    // What the page is told missing is what the cut-out asks for.
    const Answer cut = call("remove_bg", R"({"path":)" + quoted(photo()) + R"(,"model":"absent.onnx"})");
    EXPECT_EQ(cut.text, "缺少抠图模型：" + dir + "/absent.onnx");
    EXPECT_EQ(call("matting_model_info", "{}").kind, AnswerKind::Error);
}
