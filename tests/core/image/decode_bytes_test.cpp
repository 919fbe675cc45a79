// Decoding pictures held in memory: the format told by the content, whatever the file was called.
#include <gtest/gtest.h>

#include "image/export.hpp"
#include "image/imageio.hpp"
#include "support/support.hpp"

using namespace korvane::image;

namespace {

using korvane::testing::base64;

}  // namespace

// Each fixture entry holds a file in base64 and the RGBA bytes expected from it. The second
// argument asks for an alpha channel.
TEST(DecodeImageBytes, FormatFromContentGivesPillowsPixels) {
    const auto f = korvane::testing::load_fixture("images");
    for (const auto& [name, c] : f.items()) {
        auto r = decode_image_bytes(base64(c["file"].get<std::string>()), true);
        // The message is evaluated only when the assertion fails, which is when the result holds
        // text; otherwise std::get would throw.
        ASSERT_TRUE(std::holds_alternative<ImageBuf>(r)) << name << ": " << std::get<std::string>(r);
        EXPECT_EQ(std::get<ImageBuf>(r).data, c["rgba"].get<std::vector<uint8_t>>()) << name;
    }
    ImageBuf grey = ImageBuf::make(5, 4, 3);
    std::fill(grey.data.begin(), grey.data.end(), 90);
    // JPEG is lossy, so size and channel count are checked and not the pixels. Without alpha the
    // result has three channels.
    auto jpeg = decode_image_bytes(std::get<std::vector<uint8_t>>(encode_jpeg(grey, 95)), false);
    ASSERT_TRUE(std::holds_alternative<ImageBuf>(jpeg));
    EXPECT_EQ(std::get<ImageBuf>(jpeg).width, 5u);
    EXPECT_EQ(std::get<ImageBuf>(jpeg).channels, 3);
}

// RIFF alone is not enough: bytes 8 to 11 must read WEBP, while the four bytes between may hold
// anything. A PNG signature cut short and an empty input both give an empty name.
TEST(DecodeImageBytes, MagicBytesNameTheFormat) {
    struct Case {
        std::vector<uint8_t> head;
        std::string_view format;
    };
    const Case cases[] = {
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, "png"},
        {{0xFF, 0xD8, 0xFF, 0xE0}, "jpeg"},
        {{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P'}, "webp"},
        {{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'}, ""},
        {{'G', 'I', 'F', '8', '9', 'a'}, "gif"},
        {{'B', 'M', 0, 0}, "bmp"},
        {{0x89, 'P', 'N'}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(image_format_of(c.head), c.format);
}

TEST(DecodeImageBytes, UnknownOrDamagedContentIsRefused) {
    auto unknown = decode_image_bytes({'h', 'e', 'l', 'l', 'o'}, false);
    ASSERT_TRUE(std::holds_alternative<std::string>(unknown));
    EXPECT_EQ(std::get<std::string>(unknown), "无法从内容识别图片格式");
    // The signature is complete, so the format is recognised and the refusal comes from decoding
    // what follows it.
    EXPECT_TRUE(std::holds_alternative<std::string>(
        decode_image_bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0}, false)));
}
