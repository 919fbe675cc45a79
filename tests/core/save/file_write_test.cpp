// Saving a file whole or not at all: the old file kept byte for byte on a failure, no temporary left,
// links followed to the file they name, permission bits kept, and the refusals of what is not a file.
#include "save/file_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "image/imageio.hpp"
#include "support/file_limit.hpp"
#include "support/saved_files.hpp"

using namespace korvane::image;
using namespace korvane::save;
using namespace korvane::testing;

namespace {

std::string fresh_dir(const std::string& name) {
    return korvane::testing::fresh_dir("file_write", name);
}

}  // namespace

TEST(FileWrite, FailedSaveLeavesTheOldFileAndNoTemporary) {
    const std::string dir = fresh_dir("failed");
    const std::string path = dir + "/picture.png";
    const std::string old(42000, 'o');
    put(path, old);
    ::chmod(path.c_str(), 0640);
    const std::string bigger(150000, 'n');
    {
        const korvane::testing::FileSizeLimit limit(102400);
        EXPECT_EQ(write_file_bytes(path, bytes_of(bigger)), system_error_text(EFBIG));
    }
    EXPECT_EQ(slurp(path), old);
    EXPECT_EQ(mode_of(path), 0640u);
    EXPECT_EQ(entries(dir), 1u);
    // Within the limit the same save replaces it whole.
    EXPECT_EQ(write_file_bytes(path, bytes_of(bigger)), std::nullopt);
    EXPECT_EQ(slurp(path), bigger);
    EXPECT_EQ(entries(dir), 1u);
}

TEST(FileWrite, PermissionBitsOfTheReplacedFileAreKept) {
    const std::string dir = fresh_dir("modes");
    const mode_t old_mask = ::umask(022);
    for (const mode_t mode : {0600u, 0644u, 0664u, 0755u}) {
        const std::string path = dir + "/kept" + std::to_string(mode);
        put(path, "old");
        ::chmod(path.c_str(), mode);
        ASSERT_EQ(write_file_bytes(path, bytes_of("new")), std::nullopt);
        EXPECT_EQ(mode_of(path), mode) << std::oct << mode;
        EXPECT_EQ(slurp(path), "new");
    }
    // A new file is 0644 less the umask, as an ordinary create makes it.
    ASSERT_EQ(write_file_bytes(dir + "/new022", bytes_of("x")), std::nullopt);
    EXPECT_EQ(mode_of(dir + "/new022"), 0644u);
    ::umask(077);
    ASSERT_EQ(write_file_bytes(dir + "/new077", bytes_of("x")), std::nullopt);
    EXPECT_EQ(mode_of(dir + "/new077"), 0600u);
    ::umask(old_mask);
}

TEST(FileWrite, LinksAreFollowedToTheFileTheyName) {
    const std::string dir = fresh_dir("links");
    std::filesystem::create_directories(dir + "/real");
    const std::string real = dir + "/real/picture.png";
    put(real, "old");
    ::chmod(real.c_str(), 0600);
    ASSERT_EQ(::symlink("real/picture.png", (dir + "/relative").c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/relative").c_str(), (dir + "/chain").c_str()), 0);
    ASSERT_EQ(write_file_bytes(dir + "/chain", bytes_of("through two links")), std::nullopt);
    EXPECT_EQ(slurp(real), "through two links");
    EXPECT_EQ(mode_of(real), 0600u);
    struct stat st {};
    ASSERT_EQ(::lstat((dir + "/chain").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat((dir + "/relative").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A link to a file not made yet makes it there.
    ASSERT_EQ(::symlink("real/later.png", (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(write_file_bytes(dir + "/dangling", bytes_of("made")), std::nullopt);
    EXPECT_EQ(slurp(dir + "/real/later.png"), "made");
    EXPECT_EQ(entries(dir + "/real"), 2u);
    // A loop of links is the system's refusal.
    ASSERT_EQ(::symlink("loop", (dir + "/loop").c_str()), 0);
    EXPECT_EQ(write_file_bytes(dir + "/loop", bytes_of("x")), system_error_text(ELOOP));
}

TEST(FileWrite, ProgramFilesAndNewFilesOnly) {
    const std::string dir = fresh_dir("rules");
    put(dir + "/outside", "keep");
    ASSERT_EQ(::symlink((dir + "/outside").c_str(), (dir + "/own.json").c_str()), 0);
    // The program's own file replaces a link planted at its name rather than writing through it.
    ASSERT_EQ(write_file_bytes(dir + "/own.json", bytes_of("{}"), Replace::entry), std::nullopt);
    EXPECT_EQ(slurp(dir + "/outside"), "keep");
    EXPECT_EQ(slurp(dir + "/own.json"), "{}");
    EXPECT_EQ(mode_of(dir + "/own.json"), 0600u);
    // A name already taken is never replaced when only a new file may be made.
    EXPECT_EQ(write_file_bytes(dir + "/outside", bytes_of("x"), Replace::never), system_error_text(EEXIST));
    EXPECT_EQ(slurp(dir + "/outside"), "keep");
    ASSERT_EQ(write_file_bytes(dir + "/fresh", bytes_of("x"), Replace::never), std::nullopt);
    EXPECT_EQ(mode_of(dir + "/fresh"), 0600u);
    EXPECT_EQ(entries(dir), 3u);
}

TEST(FileWrite, WhatIsNotAFileIsRefused) {
    const std::string dir = fresh_dir("refusals");
    std::filesystem::create_directories(dir + "/folder");
    struct Case {
        std::string path;
        std::string message;
    };
    for (const Case& c :
         {Case{dir + "/folder", system_error_text(EISDIR)}, Case{dir + "/folder/", system_error_text(EISDIR)},
          Case{dir + "/no-such-folder/a.png", system_error_text(ENOENT)}, Case{"", system_error_text(ENOENT)},
          Case{"/dev/null", std::string(kNotRegularText)},
          Case{"/proc/self/comm", std::string(kNotRegularText)},
          Case{dir + "/a" + std::string(1, '\0') + ".png", std::string(kNulInPathText)}}) {
        EXPECT_EQ(write_file_bytes(c.path, bytes_of("x")), c.message) << c.path;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/no-such-folder"));
    EXPECT_EQ(entries(dir), 1u);
    EXPECT_EQ(entries(dir + "/folder"), 0u);
}
