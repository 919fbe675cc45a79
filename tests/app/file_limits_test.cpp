// Every command that reads a user's file refuses one over its kind's limit with its own message before
// reading it, and every command that saves refuses a destination of the kernel's own file systems.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "image/imageio.hpp"
#include "support/commands.hpp"
#include "support/support.hpp"
#include "text/fonts.hpp"

using namespace korvane;
using korvane::testing::call_json;

namespace {

// A file of `size` bytes that takes no room on disk.
std::string sparse_file(const std::string& name, uint64_t size) {
    const std::string path = korvane::testing::scratch_dir("file-limits") + "/" + name;
    std::ofstream(path).close();
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
}

}  // namespace

TEST(FileLimits, FilesOverTheirLimitAnswerTheCommandsMessage) {
    const std::string picture = sparse_file("huge.png", image::kMaxPictureFileBytes + 1);
    const std::string font = sparse_file("huge.ttf", text::kMaxFontFileBytes + 1);
    const std::string shown = sparse_file("shown.jpg", image::picture_file_limit(uint64_t{1} << 26) + 1);
    const std::string too_large = "读取图片失败: " + image::file_too_large_text();
    const std::string mosaic = R"("fragmentType":"蜂窝碎片","size":8,"spacing":2,"randomness":0.7,"seed":42)";
    struct Case {
        const char* command;
        std::string json;
        std::string message;
    } cases[] = {
        {"load_image_bytes", R"({"path":")" + picture + "\"}", too_large},
        // A file is shown only up to the read limit of the largest picture a feature takes.
        {"load_image_bytes", R"({"path":")" + shown + "\"}", too_large},
        {"mosaic_generate", R"({"imagePath":")" + picture + "\"," + mosaic + "}", too_large},
        {"remove_bg", R"({"path":")" + picture + "\"}", too_large},
        {"dual_generate", R"({"lightPath":")" + picture + R"(","darkPath":"","mode":"qr","qrContent":"a"})",
         too_large},
        {"puzzle_render_command",
         R"({"layers":[],"bgPath":")" + picture + R"(","bgFit":"fit","canvasW":8,"canvasH":8,"savePath":")" +
             korvane::testing::scratch_dir("file-limits") + R"(/out.png"})",
         too_large},
        {"mosaic_generate",
         R"({"imagePath":"","textSpec":{"text":"A","fontPath":")" + font +
             R"(","fontSize":40,"canvasW":64,"canvasH":64},)" + mosaic + "}",
         "加载字体失败"},
        {"text3d_render", R"({"spec":{"text":"A","fontPath":")" + font + "\"}}", "无法加载字体"},
    };
    for (const Case& c : cases) EXPECT_EQ(call_json(c.command, c.json).text, c.message) << c.command;
    EXPECT_EQ(text::load_font(font), nullptr);
}

TEST(FileLimits, SavesIntoKernelFilesAreRefused) {
    // /proc/self/comm takes any write and keeps its first fifteen bytes: a saved picture would be cut
    // short behind a success.
    const std::string dest = "/proc/self/comm";
    const std::string refused = "写入失败: 不是普通文件";
    const std::string mosaic =
        R"("imagePath":"","textSpec":{"text":"A","canvasW":64,"canvasH":64,"fontSize":20},)"
        R"("fragmentType":"蜂窝碎片","size":8,"spacing":2,"randomness":0.7,"seed":42)";
    struct Case {
        const char* command;
        std::string json;
    } cases[] = {
        {"mosaic_generate", "{" + mosaic + R"(,"savePath":")" + dest + "\"}"},
        {"text3d_render", R"({"spec":{"text":"A"},"savePath":")" + dest + "\"}"},
        {"export_document",
         R"({"cfg":{"canvas_width":40,"canvas_height":30},"format":"png","path":")" + dest + "\"}"},
        {"puzzle_render_command",
         R"({"layers":[],"bgFit":"fit","canvasW":8,"canvasH":8,"savePath":")" + dest + "\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(call_json(c.command, c.json).text, refused) << c.command;

    commands::Request raw;
    raw.name = "write_bytes";
    raw.raw = true;
    raw.bytes.assign(100, 'x');
    raw.headers["x-path-hex"] = "2f70726f632f73656c662f636f6d6d";  // /proc/self/comm
    commands::Host host;
    EXPECT_EQ(commands::dispatch(raw, host).text, refused);
}
