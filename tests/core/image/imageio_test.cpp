// User files read and written whole: reads stop at their limit, files of the kernel's own file systems are
// neither read nor written, and a write that the file does not keep whole is a failure.
#include "image/imageio.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "save/file_write.hpp"
#include "support/support.hpp"

using namespace korvane::image;

namespace {

std::string temp_path(const std::string& name) {
    return korvane::testing::scratch_dir("imageio") + "/" + name;
}

// A file of `size` bytes that takes no room: a hole the size of a large picture.
std::string sparse_file(const std::string& name, uint64_t size) {
    const std::string path = temp_path(name);
    std::ofstream(path).close();
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(ReadLimits, AFileOverItsLimitIsRefusedUnread) {
    const std::string path = temp_path("ten.bin");
    std::ofstream(path) << "0123456789";
    auto whole = read_regular_file(path, 10);
    ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(whole));
    EXPECT_EQ(std::get<std::vector<uint8_t>>(whole).size(), 10u);
    EXPECT_EQ(std::get<std::string>(read_regular_file(path, 9)), file_too_large_text());
    EXPECT_EQ(file_too_large_text(), "文件过大 (错误码 27)");

    // One byte over the largest picture file, whatever the extension names, answers the loader's message.
    const std::string huge = sparse_file("huge.png", kMaxPictureFileBytes + 1);
    EXPECT_EQ(std::get<std::string>(load_rgba_path(huge)), "读取图片失败: " + file_too_large_text());
    EXPECT_EQ(std::get<std::string>(read_regular_file(huge, kMaxPictureFileBytes)), file_too_large_text());
}

TEST(ReadLimits, APictureOverItsBoundIsRefusedFromItsHeader) {
    // Headers alone: decoding any of them would fail on the missing pixels.
    using korvane::testing::header_only_picture;
    for (const char* name : {"big.png", "big.jpg", "big.gif", "big.webp"}) {
        const std::string path = header_only_picture("imageio", name, 5000, 3000);
        EXPECT_EQ(std::get<std::string>(load_rgba_path(path, 5000 * 3000 - 1)),
                  "读取图片失败: 图片尺寸过大: 5000x3000")
            << name;
        EXPECT_EQ(std::get<std::string>(read_picture_file(path, 5000 * 3000 - 1)), "图片尺寸过大: 5000x3000");
        EXPECT_TRUE(std::holds_alternative<std::vector<uint8_t>>(read_picture_file(path, 5000 * 3000)));
    }
    // The size named is the upright one: a 64 × 32 photo stored on its side.
    const std::string portrait = korvane::testing::phone_portrait_file("imageio");
    EXPECT_EQ(std::get<std::string>(decode_image_file(portrait, true, 100)), "图片尺寸过大: 32x64");
    // A file longer than five bytes a pixel of its bound (and than the smallest limit) is not read.
    EXPECT_EQ(picture_file_limit(1), kMinPictureFileBytes);
    EXPECT_EQ(picture_file_limit(uint64_t{1} << 40), kMaxPictureFileBytes);
    const std::string long_file = sparse_file("long.png", picture_file_limit(uint64_t{1} << 25) + 1);
    EXPECT_EQ(std::get<std::string>(read_picture_file(long_file, uint64_t{1} << 25)), file_too_large_text());
}

TEST(ReadLimits, KernelFilesAreNeitherReadNorWritten) {
    // Files of /proc report a size of 0 and may read without end: a picture path leading there is
    // refused at once, whether named directly or through a link.
    const std::string link = temp_path("pagemap.png");
    ASSERT_EQ(::symlink("/proc/self/pagemap", link.c_str()), 0);
    EXPECT_EQ(std::get<std::string>(load_rgba_path(link)), "读取图片失败: 不是普通文件");
    EXPECT_EQ(std::get<std::string>(image_size(link)), "读取图片失败: 不是普通文件");
    EXPECT_EQ(std::get<std::string>(read_regular_file("/proc/self/status", 1 << 20)), "不是普通文件");

    // A write there would be a command to the kernel (here: renaming the thread) and keep a cut picture.
    const std::string comm = read_text("/proc/self/comm");
    const std::vector<uint8_t> png(100, 'x');
    EXPECT_EQ(korvane::save::write_file_bytes("/proc/self/comm", png), "不是普通文件");
    EXPECT_EQ(read_text("/proc/self/comm"), comm);
}
