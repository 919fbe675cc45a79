// The ending the render commands share: an encoder's refusal answered after the command's own prefix, a
// write failure in its message, the format names, and the frame answered after a save.
#include "commands/save.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "commands/frame.hpp"
#include "image/export.hpp"
#include "support/support.hpp"

using namespace korvane::commands;
using korvane::image::ImageBuf;

namespace {

std::string path_in_scratch(const std::string& name) {
    return korvane::testing::scratch_dir("save") + "/" + name;
}

// Reads in binary so that no byte is translated. A file that can't be opened gives an empty
// vector, so a save that wrote nothing shows up as a mismatch in the comparison.
std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(SavePicture, EncoderRefusalFollowsTheCommandsPrefix) {
    // Both encoders refuse five channels, so one picture brings out either refusal.
    const ImageBuf five = ImageBuf::make(2, 2, 5);
    const std::string path = path_in_scratch("five.png");
    EXPECT_EQ(save_picture(five, path, ""), "不支持的通道数: 5");
    EXPECT_EQ(save_picture(five, path, "编码失败: "), "编码失败: 不支持的通道数: 5");
    // The JPEG encoder words its refusal differently, which shows that the Encoding argument picks
    // the encoder.
    EXPECT_EQ(save_picture(five, path, "编码失败: ", Encoding{true, 90}),
              "编码失败: 不支持的通道数: 5（JPEG 仅支持 1/2/3/4 通道）");
    // The same failure becomes an Error answer here, with the message as its text and no frame.
    const Answer a = save_and_answer(five, path, "编码失败: ");
    EXPECT_EQ(a.kind, AnswerKind::Error);
    EXPECT_EQ(a.text, "编码失败: 不支持的通道数: 5");
}

TEST(SavePicture, WriteFailureIsWordedOnce) {
    const ImageBuf picture = ImageBuf::make(2, 2, 4);
    // The picture itself can be encoded, so the only thing that fails is opening a file in a
    // folder that does not exist.
    const auto missing = path_in_scratch("no-such-folder/a.png");
    EXPECT_EQ(save_picture(picture, missing, ""), "写入失败: 文件或文件夹不存在 (错误码 2)");
    EXPECT_EQ(write_file(missing, picture.data), "写入失败: 文件或文件夹不存在 (错误码 2)");
    EXPECT_EQ(save_and_answer(picture, missing).text, "写入失败: 文件或文件夹不存在 (错误码 2)");
}

TEST(SavePicture, SavedWhenAskedThenTheFrameIsAnswered) {
    ImageBuf picture = ImageBuf::make(3, 2, 4);
    // 3 * 2 * 4 gives 24 bytes, and the largest value, 23 * 11 = 253, still fits a byte. Every
    // byte is therefore different, and a swapped or lost one shows.
    for (size_t i = 0; i < picture.data.size(); ++i) picture.data[i] = static_cast<uint8_t>(i * 11);
    // Without a path nothing is saved, and the answer is the frame alone.
    EXPECT_EQ(save_and_answer(picture, std::nullopt).bytes, rgba_response(picture));

    const std::string png = path_in_scratch("saved.png");
    const Answer a = save_and_answer(picture, png);
    EXPECT_EQ(a.bytes, rgba_response(picture));
    EXPECT_EQ(slurp(png), std::get<std::vector<uint8_t>>(korvane::image::encode_png(picture)));

    const std::string jpeg = path_in_scratch("saved.jpg");
    // nullopt means success. This is an ASSERT because the next line reads the file back.
    ASSERT_EQ(save_picture(picture, jpeg, "", Encoding{true, 40}), std::nullopt);
    EXPECT_EQ(slurp(jpeg), std::get<std::vector<uint8_t>>(korvane::image::encode_jpeg(picture, 40)));
}

TEST(SavePicture, FormatNames) {
    struct Case {
        const char* name;
        std::optional<uint8_t> quality;
        bool known, jpeg;
        uint8_t want_quality;
    };
    // A missing quality becomes 92, but a given 0 stays 0. Upper case is accepted, while a leading
    // space is not trimmed away.
    for (const Case& c :
         {Case{"png", 7, true, false, 92}, Case{"PNG", std::nullopt, true, false, 92},
          Case{"jpg", std::nullopt, true, true, 92}, Case{"JPEG", 0, true, true, 0},
          Case{"jpeg", 100, true, true, 100}, Case{"webp", 80, false, false, 0},
          Case{" png", std::nullopt, false, false, 0}, Case{"", std::nullopt, false, false, 0}}) {
        const auto e = encoding_named(c.name, c.quality);
        ASSERT_EQ(e.has_value(), c.known) << c.name;
        // An unknown name has no encoding to look into, so the checks below would dereference an
        // empty optional.
        if (!e) continue;
        EXPECT_EQ(e->jpeg, c.jpeg) << c.name;
        // Quality is compared for JPEG only, so the 92 in the PNG rows is never checked.
        if (c.jpeg) {
            EXPECT_EQ(e->quality, c.want_quality) << c.name;
        }
    }
}
