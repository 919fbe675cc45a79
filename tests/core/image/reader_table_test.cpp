// Every picture reader against one table made with Pillow: each PNG colour type and bit depth with and
// without a tRNS chunk, plain and interlaced; JPEG baseline, progressive, grey and CMYK; WebP with alpha;
// GIF with a transparent colour; BMP of each depth read. Each file is read with and without alpha, and cut
// short at four points, where it is refused as incomplete wherever Pillow refuses it.
#include <gtest/gtest.h>

#include "image/imageio.hpp"
#include "support/support.hpp"

using namespace korvane::image;

namespace {

using korvane::testing::base64;

struct Incomplete {
    const char* ext;
    const char* message;
};

// What each format says of a file cut short; a JPEG cut before its frame header says so of its header.
constexpr Incomplete kIncomplete[] = {
    {"png", "PNG 数据不完整"}, {"jpg", "JPEG 数据不完整"}, {"webp", "WebP 数据不完整"},
    {"gif", "GIF 数据不完整"}, {"bmp", "BMP 数据不完整"},
};

std::string incomplete(const std::string& ext, const std::string& where) {
    if (ext == "jpg" && where == "header") return "JPEG 文件头不完整";
    for (const Incomplete& i : kIncomplete) {
        if (ext == i.ext) return i.message;
    }
    return "";
}

std::vector<uint8_t> without_alpha(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
    return rgb;
}

std::vector<uint8_t> pixels_of(const korvane::base::Result<ImageBuf>& r) {
    const ImageBuf& img = std::get<ImageBuf>(r);
    return {img.data.begin(), img.data.end()};
}

// One file of the table: read whole with and without alpha, then cut short.
void check_reader(const nlohmann::json& c) {
    const std::vector<uint8_t> file = base64(c["file"].get<std::string>());
    const std::string ext = c["ext"].get<std::string>();
    const std::vector<uint8_t> rgba = base64(c["rgba"].get<std::string>());
    const uint32_t w = c["width"].get<uint32_t>(), h = c["height"].get<uint32_t>();

    using Size = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(std::get<Size>(image_size_of_bytes(file, ext)), Size(w, h));
    for (const bool alpha : {true, false}) {
        const auto r = decode_image_bytes(file, ext, alpha);
        ASSERT_TRUE(std::holds_alternative<ImageBuf>(r)) << std::get<std::string>(r);
        EXPECT_EQ(std::get<ImageBuf>(r).width, w);
        EXPECT_EQ(std::get<ImageBuf>(r).height, h);
        EXPECT_EQ(std::get<ImageBuf>(r).channels, alpha ? 4 : 3);
        EXPECT_EQ(pixels_of(r), alpha ? rgba : without_alpha(rgba)) << (alpha ? "RGBA" : "RGB");
    }

    for (const auto& cut : c["cuts"]) {
        const std::string where = cut["where"].get<std::string>();
        const std::vector<uint8_t> part(file.begin(), file.begin() + cut["at"].get<ptrdiff_t>());
        for (const bool alpha : {true, false}) {
            const auto r = decode_image_bytes(part, ext, alpha);
            if (cut["pillow_refuses"].get<bool>()) {
                EXPECT_EQ(
                    std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "a whole picture",
                    incomplete(ext, where))
                    << "cut in the " << where;
            } else {
                // Only the end marker is gone: every pixel is there, as Pillow shows it.
                ASSERT_TRUE(std::holds_alternative<ImageBuf>(r))
                    << "cut " << where << ": " << std::get<std::string>(r);
                EXPECT_EQ(pixels_of(r), alpha ? rgba : without_alpha(rgba)) << "cut " << where;
            }
        }
    }
}

}  // namespace

TEST(PictureReaders, EveryFormatAsPillowShowsItAndCutShortAsPillowRefusesIt) {
    const auto table = korvane::testing::load_fixture("readers");
    ASSERT_GE(table.size(), 60u);
    for (const auto& [name, c] : table.items()) {
        SCOPED_TRACE(name + (c.contains("rule") ? " (" + c["rule"].get<std::string>() + ")" : ""));
        check_reader(c);
    }
}
