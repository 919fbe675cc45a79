// Every command that takes a user's picture reads it the same way: a GIF is its logical screen, showing its
// first frame cut to it, whatever bound the command decodes with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/export.hpp"
#include "image/file_write.hpp"
#include "support/commands.hpp"
#include "support/support.hpp"

using namespace korvane;
using korvane::testing::call_json;

TEST(PictureReading, AGifFrameLargerThanItsScreenIsCutToItByEveryCommand) {
    // A 100 × 80 frame of black and white squares of 10 on a 64 × 48 screen, and a PNG of what the screen
    // shows: every command answers the two alike.
    const std::string dir = korvane::testing::scratch_dir("picture-reading");
    const std::string gif = dir + "/wide_frame.gif", png = dir + "/screen.png";
    ASSERT_FALSE(image::write_file_bytes(
                     gif, korvane::testing::corpus_file("decode_gif", "frame_wider_than_screen.gif"))
                     .has_value());
    image::ImageBuf shown = image::ImageBuf::make(64, 48, 3);
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            std::fill_n(shown.row(y) + x * 3, 3, ((x / 10 + y / 10) % 2) != 0 ? 255 : 0);
    ASSERT_FALSE(
        image::write_file_bytes(png, std::get<std::vector<uint8_t>>(image::encode_png(shown))).has_value());

    auto mosaic = [](const std::string& path) {
        return R"({"imagePath":")" + path +
               R"(","fragmentType":"蜂窝碎片","size":8,"spacing":2,"randomness":0.7,"seed":42})";
    };
    auto dual = [](const std::string& path) {
        return R"({"lightPath":")" + path + R"(","darkPath":")" + path +
               R"(","mode":"image","qrContent":""})";
    };
    auto collage = [](const std::string& path) {
        return R"({"layers":[],"bgPath":")" + path + R"(","bgFit":"fit","canvasW":64,"canvasH":48})";
    };
    struct Case {
        const char* command;
        std::string (*json)(const std::string&);
    } cases[] = {{"mosaic_generate", +mosaic}, {"dual_generate", +dual}, {"puzzle_render_command", +collage}};
    for (const Case& c : cases) {
        const commands::Answer from_gif = call_json(c.command, c.json(gif));
        const commands::Answer from_png = call_json(c.command, c.json(png));
        ASSERT_EQ(from_png.kind, commands::AnswerKind::Bytes) << c.command << ": " << from_png.text;
        EXPECT_EQ(from_gif.kind, commands::AnswerKind::Bytes) << c.command << ": " << from_gif.text;
        EXPECT_TRUE(from_gif.bytes == from_png.bytes) << c.command;
    }
    const auto h = korvane::testing::frame_header(call_json("puzzle_render_command", collage(gif)));
    EXPECT_EQ(h[0], 64u);
    EXPECT_EQ(h[1], 48u);
}
