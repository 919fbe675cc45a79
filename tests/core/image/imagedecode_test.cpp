// Decoding image files: formats by extension, the same pixels as Pillow, refusals.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "image/export.hpp"
#include "image/imageio.hpp"
#include "support/support.hpp"

using namespace korvane::image;

using namespace korvane;

namespace {

std::string temp_path(const std::string& name) {
    static const std::string dir = korvane::testing::scratch_dir("decode");
    return dir + "/" + name;
}

std::vector<uint8_t> base64(const std::string& s) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        if (c == '=') break;
        acc = (acc << 6) | static_cast<uint32_t>(chars.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

void write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(DecodeImage, SamePixelsAsPillow) {
    const auto f = korvane::testing::load_fixture("images");
    for (const auto& [name, c] : f.items()) {
        const std::string path = temp_path(name);
        write(path, base64(c["file"].get<std::string>()));
        auto r = decode_image_file(path, true);
        ASSERT_TRUE(std::holds_alternative<ImageBuf>(r)) << name << ": " << std::get<std::string>(r);
        const ImageBuf& img = std::get<ImageBuf>(r);
        EXPECT_EQ(img.width, c["width"].get<uint32_t>());
        EXPECT_EQ(img.height, c["height"].get<uint32_t>());
        EXPECT_EQ(img.data, c["rgba"].get<std::vector<uint8_t>>()) << name;
        auto rgb = decode_image_file(path, false);
        ASSERT_TRUE(std::holds_alternative<ImageBuf>(rgb));
        EXPECT_EQ(std::get<ImageBuf>(rgb).channels, 3);
    }
}

TEST(DecodeImage, JpegRoundTripAndRefusals) {
    ImageBuf img = ImageBuf::make(16, 8, 3);
    std::fill(img.data.begin(), img.data.end(), 128);
    const auto jpeg = encode_jpeg(img, 95);
    ASSERT_TRUE(jpeg.bytes);
    write(temp_path("a.JPG"), *jpeg.bytes);
    auto r = decode_image_file(temp_path("a.JPG"), false);
    ASSERT_TRUE(std::holds_alternative<ImageBuf>(r));
    EXPECT_EQ(std::get<ImageBuf>(r).width, 16u);
    EXPECT_NEAR(std::get<ImageBuf>(r).data[40], 128, 2);

    // A PNG named .jpg, a damaged JPEG, an unknown extension and a missing file are refused.
    write(temp_path("png.jpg"), base64(korvane::testing::load_fixture("images")["plain.png"]["file"]));
    EXPECT_TRUE(std::holds_alternative<std::string>(decode_image_file(temp_path("png.jpg"), false)));
    std::vector<uint8_t> broken(jpeg.bytes->begin(), jpeg.bytes->begin() + 40);
    write(temp_path("broken.jpg"), broken);
    EXPECT_TRUE(std::holds_alternative<std::string>(decode_image_file(temp_path("broken.jpg"), false)));
    write(temp_path("x.tiff"), {1, 2, 3});
    EXPECT_TRUE(std::holds_alternative<std::string>(decode_image_file(temp_path("x.tiff"), false)));
    EXPECT_TRUE(std::holds_alternative<std::string>(decode_image_file(temp_path("absent.png"), false)));
}

TEST(DecodeImage, LoadRgbaPathGivesFourChannelsOrTheReadMessage) {
    ImageBuf img = ImageBuf::make(4, 3, 3);
    std::fill(img.data.begin(), img.data.end(), 200);
    write(temp_path("rgb.png"), *encode_png(img).bytes);
    auto r = load_rgba_path(temp_path("rgb.png"));
    ASSERT_TRUE(std::holds_alternative<ImageBuf>(r));
    EXPECT_EQ(std::get<ImageBuf>(r).channels, 4);
    EXPECT_EQ(std::get<ImageBuf>(r).data[3], 255);
    auto missing = load_rgba_path(temp_path("absent.png"));
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing).rfind("读取图片失败: ", 0), 0u);
}

TEST(DecodeImage, OversizedHeaderIsRefusedWithoutDecoding) {
    // A PNG header claiming 40000 × 40000 pixels (1.6 billion) is refused before any pixel buffer exists.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G',  '\r', '\n', 0x1A, '\n', 0,    0, 0, 13, 'I', 'H', 'D',
                                'R',  0,   0,   0x9C, 0x40, 0,    0,    0x9C, 0x40, 8, 2, 0,  0,   0};
    const uint32_t crc = static_cast<uint32_t>(::crc32(0, png.data() + 12, 17));
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(crc >> s));
    const uint8_t idat[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    png.insert(png.end(), idat, idat + 8);
    const uint32_t idat_crc = static_cast<uint32_t>(::crc32(0, idat + 4, 4));
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(idat_crc >> s));
    write(temp_path("huge.png"), png);
    auto r = decode_image_file(temp_path("huge.png"), false);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "图片尺寸过大: 40000x40000");
}
