// dual_generate through the command table: modes, reading order, sizes, arguments and saving.
#include "commands/dual.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "commands/table.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"
#include "save/file_write.hpp"
#include "support/commands.hpp"
#include "support/support.hpp"

using namespace korvane::commands;
using korvane::image::ImageBuf;

namespace {

// Sends dual_generate as JSON through the command table and checks what comes back. A successful
// answer is binary: a 16-byte header of four little-endian 32-bit numbers, then four bytes for
// each pixel; a refusal is an error whose text or prefix is compared. The input pictures are
// written once into a scratch directory shared by the tests, so a file name has to stand for one
// size throughout.
Answer call(const std::string& json) {
    return korvane::testing::call_json("dual_generate", json);
}

// The static is set on the first call, so the tests of one run share the directory and find each
// other's pictures.
const std::filesystem::path& dir() {
    static const std::filesystem::path d = korvane::testing::scratch_dir("dualcmd");
    return d;
}

// A PNG of w × h RGB pixels with a simple pattern, written once per name.
std::string picture(const std::string& name, uint32_t w, uint32_t h) {
    // Only the name decides whether the file is written; for an existing file w and h are ignored.
    // Asking for "photo.png" at a second size would silently return the 120 × 90 picture.
    const auto path = (dir() / name).string();
    if (!std::filesystem::exists(path)) {
        ImageBuf im = ImageBuf::make(w, h, 3);
        for (size_t i = 0; i < im.data.size(); ++i) im.data[i] = static_cast<uint8_t>(i * 7 % 251);
        const auto png = korvane::image::encode_png(im);
        EXPECT_FALSE(korvane::save::write_file_bytes(path, std::get<std::vector<uint8_t>>(png)).has_value());
    }
    return path;
}

// The values are pasted in without escaping, so a path with a quote or backslash would break the
// JSON. `extra` replaces the default members as a whole: a test that passes its own has to include
// qrContent again.
std::string args(const std::string& light, const std::string& dark, const std::string& mode,
                 const std::string& extra = R"("qrContent":"https://example.com/")") {
    return R"({"lightPath":")" + light + R"(","darkPath":")" + dark + R"(","mode":")" + mode + R"(",)" +
           extra + "}";
}

// The top byte is widened to uint32_t before the shift, because a value of 0x80 or more shifted by
// 24 does not fit a signed int. The lower three bytes stay below 2^24 and need no cast.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// Returns the four header numbers after checking that the length fits the first two: 120 × 90
// needs 16 + 120 · 90 · 4 = 43216 bytes. An answer too short for a header gives four zeros, so the
// caller's comparison fails without reading past the end. ASSERT macros cannot be used here, since
// they return no value.
std::array<uint32_t, 4> header(const Answer& a) {
    EXPECT_EQ(a.kind, AnswerKind::Bytes) << a.text;
    if (a.bytes.size() < 16) return {};
    EXPECT_EQ(a.bytes.size(), 16 + size_t(le32(a.bytes, 0)) * le32(a.bytes, 4) * 4);
    return {le32(a.bytes, 0), le32(a.bytes, 4), le32(a.bytes, 8), le32(a.bytes, 12)};
}

// Only the prefix is compared; what follows it depends on the cause of the failure.
bool read_failure(const Answer& a) {
    return a.kind == AnswerKind::Error && a.text.rfind("读取图片失败: ", 0) == 0;
}

}  // namespace

TEST(DualGenerate, QrModeNeedsOnlyThePhoto) {
    const auto photo = picture("photo.png", 120, 90);
    const Answer a = call(args(photo, "", "qr"));
    EXPECT_EQ(header(a), (std::array<uint32_t, 4>{120, 90, 120, 90}));
    // Any other mode, "QR" included, asks for both pictures.
    for (const char* mode : {"image", "QR", " qr", ""}) {
        // The mode is matched exactly, with case and spaces counting. Here the empty dark path,
        // harmless in the "qr" mode, becomes a read failure.
        EXPECT_TRUE(read_failure(call(args(photo, "", mode)))) << mode;
    }
}

TEST(DualGenerate, APhonePortraitIsUpright) {
    // Stored 64 × 32 on its side: alone it gives its upright size, and beside a low wide picture the two
    // meet at the larger of each upright side.
    const std::string portrait = korvane::testing::phone_portrait_file("dual-portrait");
    const auto alone = header(call(args(portrait, portrait, "image")));
    EXPECT_EQ(alone[0], 32u);
    EXPECT_EQ(alone[1], 64u);
    // max(32, 40) = 40 and max(64, 10) = 64. Taking the stored 64 × 32 instead would give 64 × 32,
    // so both sides show that the picture was turned before the sizes were compared.
    const auto both = header(call(args(portrait, picture("low40x10.png", 40, 10), "image")));
    EXPECT_EQ(both[0], 40u);
    EXPECT_EQ(both[1], 64u);
}

// Both calls carry the same missing dark path. If the dark picture were read first, both answers
// would report that same failure and the texts would be equal.
TEST(DualGenerate, LightPictureIsReadBeforeTheDarkOne) {
    const auto photo = picture("photo.png", 120, 90);
    const auto missing = (dir() / "missing.png").string();
    const Answer bad_light = call(args((dir() / "notes.txt").string(), missing, "image"));
    ASSERT_TRUE(read_failure(bad_light));
    const Answer bad_dark = call(args(photo, missing, "image"));
    ASSERT_TRUE(read_failure(bad_dark));
    // Two different causes: the first answer names the light picture's.
    EXPECT_NE(bad_light.text, bad_dark.text);
    EXPECT_TRUE(read_failure(call(args((dir() / "notes.txt").string(), "", "qr"))));
}

TEST(DualGenerate, TwoPicturesMeetInTheLargerOfEachSide) {
    const Answer a = call(args(picture("a.png", 80, 60), picture("b.png", 60, 90), "image"));
    // max(80, 60) = 80 and max(60, 90) = 90: a size that neither picture has, so it cannot come
    // from just one of them.
    EXPECT_EQ(header(a), (std::array<uint32_t, 4>{80, 90, 80, 90}));
}

TEST(DualGenerate, RatioAbsentOrNullIsTheStartRatio) {
    const auto photo = picture("photo.png", 120, 90);
    const Answer given = call(args(photo, "", "qr", R"("qrContent":"abc","targetRatio":0.78)"));
    const Answer null_ratio = call(args(photo, "", "qr", R"("qrContent":"abc","targetRatio":null)"));
    const Answer absent = call(args(photo, "", "qr", R"("qrContent":"abc")"));
    const Answer other = call(args(photo, "", "qr", R"("qrContent":"abc","targetRatio":0.4)"));
    ASSERT_EQ(given.kind, AnswerKind::Bytes);
    EXPECT_EQ(null_ratio.bytes, given.bytes);
    EXPECT_EQ(absent.bytes, given.bytes);
    // The control for the two equalities above: a different ratio changes the bytes, so equal
    // bytes really mean an equal ratio.
    EXPECT_NE(other.bytes, given.bytes);
}

// The cases cover a missing key and a wrong type. qrContent is demanded even in the two-picture
// mode and darkPath even in the QR mode. The last case has empty paths as well, yet the answer
// names `mode`, which shows that the arguments are parsed before a picture is read.
TEST(DualGenerate, ArgumentErrorsComeBeforeAnyWork) {
    const auto photo = picture("photo.png", 120, 90);
    struct Case {
        const char* name;
        std::string json;
        const char* key;
    } cases[] = {
        {"qrContent missing in the two-picture mode",
         R"({"lightPath":")" + photo + R"(","darkPath":")" + photo + R"(","mode":"image"})", "qrContent"},
        {"darkPath missing in the QR mode", R"({"lightPath":")" + photo + R"(","mode":"qr","qrContent":""})",
         "darkPath"},
        {"targetRatio not a number", args(photo, "", "qr", R"("qrContent":"","targetRatio":"big")"),
         "targetRatio"},
        {"mode not a string", R"({"lightPath":"","darkPath":"","mode":1,"qrContent":""})", "mode"},
    };
    for (const auto& c : cases) {
        const Answer a = call(c.json);
        ASSERT_EQ(a.kind, AnswerKind::Error) << c.name;
        EXPECT_EQ(a.text.rfind(std::string("invalid args `") + c.key + "` for command `dual_generate`", 0),
                  0u)
            << c.name << ": " << a.text;
    }
}

// The files hold only 32768 · 8 = 262144 pixels each, but the larger of each side gives 2^30
// pixels, or 4 GiB at four bytes a pixel. The check therefore has to be made on the common size,
// not just on each picture.
TEST(DualGenerate, CommonSizePastTheCanvasBoundIsRefused) {
    // Each picture is small, but together they ask for 32768 × 32768.
    const Answer a = call(args(picture("wide.png", 32768, 8), picture("tall.png", 8, 32768), "image"));
    ASSERT_EQ(a.kind, AnswerKind::Error);
    EXPECT_EQ(a.text, "画布尺寸过大: 32768x32768");
}

TEST(DualGenerate, OversizedPicturesAreRefusedFromTheirHeaders) {
    // Headers alone: a refusal that names a size was made before anything was decoded.
    using korvane::testing::header_only_picture;
    // 5793 · 5793 = 33558849 pixels lies just above 2^25 = 33554432, while 5792 · 5792 = 33547264
    // lies below it. The common size used further down, 8192 · 4097 = 33562624, is also just
    // above.
    const std::string big = header_only_picture("dual", "big.jpg", 5793, 5793);
    const std::string small = picture("small.png", 64, 48);
    EXPECT_EQ(call(args(big, "", "qr")).text, "图片尺寸过大: 5793x5793");
    EXPECT_EQ(call(args(small, big, "image")).text, "图片尺寸过大: 5793x5793");
    // Two pictures within the bound whose common size passes it.
    const std::string wide = header_only_picture("dual", "wide.png", 8192, 1);
    const std::string tall = header_only_picture("dual", "tall.gif", 1, 4097);
    EXPECT_EQ(call(args(wide, tall, "image")).text, "画布尺寸过大: 8192x4097");
}

TEST(DualGenerate, SavesThePixelsItAnswers) {
    const auto out = (dir() / "out.png").string();
    const Answer a = call(args(picture("a.png", 80, 60), picture("b.png", 60, 90), "image",
                               R"("qrContent":"","savePath":")" + out + "\""));
    ASSERT_EQ(header(a)[0], 80u);
    auto saved = korvane::image::decode_image_file(out, true);
    ASSERT_TRUE(std::holds_alternative<ImageBuf>(saved));
    const ImageBuf& png = std::get<ImageBuf>(saved);
    EXPECT_EQ(png.width, 80u);
    EXPECT_EQ(png.height, 90u);
    // The 16 header bytes are skipped. This form of std::equal takes both ends and so compares
    // lengths too: a file decoded to three channels would fail, not match on a shared prefix.
    EXPECT_TRUE(std::equal(png.data.begin(), png.data.end(), a.bytes.begin() + 16, a.bytes.end()));

    const Answer unwritable =
        call(args(picture("photo.png", 120, 90), "", "qr",
                  R"("qrContent":"","savePath":")" + (dir() / "no/such/dir/x.png").string() + "\""));
    // A failed save turns the whole answer into an error, although the picture itself could be
    // made.
    ASSERT_EQ(unwritable.kind, AnswerKind::Error);
    EXPECT_EQ(unwritable.text.rfind("写入失败: ", 0), 0u) << unwritable.text;
}

TEST(DualGenerate, RefusedQrTextAnswersTheEncoderMessage) {
    // Lower-case letters need the QR byte mode, where the largest symbol holds 2953 bytes at the
    // lowest error correction level, so 3000 cannot be encoded at any level.
    const Answer a = call(
        args(picture("photo.png", 120, 90), "", "qr", R"("qrContent":")" + std::string(3000, 'a') + "\""));
    ASSERT_EQ(a.kind, AnswerKind::Error);
    EXPECT_EQ(a.text.rfind("QR 生成失败: ", 0), 0u) << a.text;
}
