// The safety net of a save into a file itself cannot be turned against its user: a copy or a record counts
// only when it is what this user's own save made. Run as ordinary users made up for the test, another of
// whom shares a group folder with the first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "base/places.hpp"
#include "image/imageio.hpp"
#include "save/file_write.hpp"
#include "save/save_copy.hpp"
#include "save/save_record.hpp"
#include "save/save_recovery.hpp"
#include "support/child_process.hpp"
#include "support/cut_saves.hpp"
#include "support/saved_files.hpp"

using namespace korvane::image;
using namespace korvane::save;
using namespace korvane::testing;

namespace {

constexpr const char* kNeedsRoot = "making files of other users needs root";
constexpr size_t kPage = kRecordPage;
constexpr uid_t kAlice = 51101;
constexpr uid_t kBob = 51102;
constexpr gid_t kTeam = 51110;
const User alice{kAlice, kAlice, {kAlice, kTeam}};
const User bob{kBob, kBob, {kBob, kTeam}};

// The data folder run_in_child gives a user, and the saves folder in it.
std::string data_folder_of(uid_t uid) {
    return scratch_dir("users") + "/" + std::to_string(uid);
}
std::string saves_of(uid_t uid) {
    return data_folder_of(uid) + "/" + std::string(korvane::base::kAppIdentifier) + "/saves";
}

// What the next start of the program, as `who`, tells, one message a line.
std::string next_start(const std::optional<User>& who, const std::string& data_folder = {}) {
    const ChildEnd end = run_in_child(
        [&] {
            if (!data_folder.empty()) ::setenv("XDG_DATA_HOME", data_folder.c_str(), 1);
            std::string told;
            for (const std::string& m : finish_cut_saves()) told += m + "\n";
            return told;
        },
        who);
    return end.answer;
}

// A user's 0644 file in a group folder that another member may write (2775, not sticky), with a second
// name in the user's private folder, so that every save writes it in place and keeps its copy beside it.
struct SharedFile {
    std::string dir, path, other_name;
};
SharedFile shared_file(const std::string& name, const std::string& old) {
    const std::string top = scratch_dir("file_write_trust");
    ::chmod(top.c_str(), 0755);
    SharedFile f;
    f.dir = fresh_dir("file_write_trust", name + "-group");
    const std::string own_dir = fresh_dir("file_write_trust", name + "-own");
    f.path = f.dir + "/plan.png";
    f.other_name = own_dir + "/plan.png";
    put(f.path, old);
    EXPECT_EQ(::link(f.path.c_str(), f.other_name.c_str()), 0);
    own(f.path, kAlice, kTeam, 0644);
    own(own_dir, kAlice, kAlice, 0700);
    own(f.dir, kAlice, kTeam, 02775);
    return f;
}

}  // namespace

// Whatever stands at the copy's path when it is not the copy the save made is never written into the file
// nor removed; the file is left as the cut save left it, and the message says what was found.
TEST(FileWriteTrust, OnlyTheCopyTheSaveMadeIsWrittenBack) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    const std::string old = distinct_bytes(3 * kPage + 100, 1), next = distinct_bytes(5 * kPage, 2);
    // The old bytes (the file is readable to others) but for the page the cut save wrote: a copy that, put
    // back, would leave each page as the save found it but that one.
    const std::string planted = distinct_bytes(kPage, 3) + old.substr(kPage);
    // Renames a file `make` made, as `who`, over the copy.
    const auto rename_over = [](const std::optional<User>& who, const std::string& copy,
                                const std::function<void(const std::string&)>& make) {
        const std::string made =
            copy.substr(0, copy.rfind('/')) + "/made-" + std::to_string(who ? who->uid : 0);
        const ChildEnd end = run_in_child(
            [&] {
                make(made);
                return std::to_string(::rename(made.c_str(), copy.c_str()));
            },
            who);
        EXPECT_EQ(end.answer, "0");
    };
    struct Case {
        const char* what;
        std::function<void(const std::string& copy)> plant;
        // What the message says was found; empty where the copy is the save's and the file is put back.
        std::string_view found;
    };
    const Case cases[] = {
        {"the copy as the save made it", [](const std::string&) {}, {}},
        {"another member's file of the right size renamed over the copy",
         [&](const std::string& copy) {
             rename_over(bob, copy, [&](const std::string& made) { put(made, planted); });
         },
         kFoundOtherOwnerText},
        {"another of the user's files renamed over the copy by another member",
         [&](const std::string& copy) {
             const std::string users = copy.substr(0, copy.rfind('/')) + "/users-other.png";
             put(users, planted);
             own(users, kAlice, kTeam, 0644);
             rename_over(bob, copy, [&](const std::string& made) { ::rename(users.c_str(), made.c_str()); });
         },
         kFoundOtherFileText},
        {"a link to a file of the right size",
         [&](const std::string& copy) {
             const std::string target = scratch_dir("file_write_trust") + "/link-target";
             put(target, planted);
             ::chmod(target.c_str(), 0644);
             rename_over(bob, copy,
                         [&](const std::string& made) { ::symlink(target.c_str(), made.c_str()); });
         },
         kFoundLinkText},
        {"a device",
         [](const std::string& copy) {
             ::unlink(copy.c_str());
             ASSERT_EQ(::mknod(copy.c_str(), S_IFCHR | 0666, ::makedev(1, 5)), 0);
         },
         kFoundNotRegularText},
        {"a file of another owner (root)",
         [&](const std::string& copy) {
             rename_over(std::nullopt, copy, [&](const std::string& made) { put(made, planted); });
         },
         kFoundOtherOwnerText},
        {"the copy made writable by others",
         [](const std::string& copy) { ASSERT_EQ(::chmod(copy.c_str(), 0666), 0); }, kFoundWritableText},
        {"the copy's bytes changed in place",
         [&](const std::string& copy) {
             const korvane::base::Fd f{::open(copy.c_str(), O_WRONLY)};
             ASSERT_TRUE(korvane::base::write_all_at(f.fd, bytes_of(planted).data(), kPage, 0));
         },
         kFoundOtherBytesText},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(saves_of(kAlice));
        const SharedFile f = shared_file("copy" + std::to_string(n++), old);
        cut_save(f.path, next, 1, alice);
        const std::vector<std::string> copies = ending_in(f.dir, kCopySuffix);
        ASSERT_EQ(copies.size(), 1u);
        const std::string copy = copies[0];
        const std::string cut = slurp(f.path);
        ASSERT_TRUE(cut != old);
        c.plant(copy);
        struct stat planted_st {};
        ASSERT_EQ(::lstat(copy.c_str(), &planted_st), 0);
        const std::string planted_bytes = S_ISREG(planted_st.st_mode) ? slurp(copy) : std::string();

        const std::string told = next_start(alice);
        if (c.found.empty()) {
            EXPECT_EQ(told, f.path + std::string(kSaveCutText) + std::string(kRestoredText) + "\n");
            EXPECT_TRUE(slurp(f.path) == old);
            EXPECT_FALSE(std::filesystem::exists(copy));
        } else {
            EXPECT_EQ(told, f.path + std::string(kSaveCutText) + std::string(kCopyNotOursText) + copy +
                                std::string(c.found) + "\n");
            // The file is as the cut save left it: never the planted bytes, never partly restored.
            EXPECT_TRUE(slurp(f.path) == cut);
            // What was planted stays where it was, as it was.
            struct stat now {};
            ASSERT_EQ(::lstat(copy.c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, planted_st.st_ino);
            if (S_ISREG(now.st_mode)) {
                EXPECT_TRUE(slurp(copy) == planted_bytes);
            }
        }
        EXPECT_TRUE(slurp(f.other_name) == slurp(f.path));
        EXPECT_TRUE(ending_in(saves_of(kAlice), kRecordSuffix).empty());
        EXPECT_EQ(next_start(alice), "");
    }
}

// A saves folder that is not the user's own: root started with the user's data folder (sudo keeping HOME),
// or the user's folder left writable by the group. Its records are not acted on, and the user hears of it
// once a start.
TEST(FileWriteTrust, RecordsInAFolderThatIsNotTheUsersAreLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    const std::string old = distinct_bytes(2 * kPage + 10, 4), next = distinct_bytes(4 * kPage, 5);
    struct Case {
        const char* what;
        std::optional<User> starter;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"root started with the user's data folder", std::nullopt, [] {}},
        {"the user's saves folder writable by the group", alice,
         [] { ASSERT_EQ(::chmod(saves_of(kAlice).c_str(), 0770), 0); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(saves_of(kAlice));
        const SharedFile f = shared_file("folder" + std::to_string(n++), old);
        cut_save(f.path, next, 1, alice);
        const std::string cut = slurp(f.path);
        const std::vector<std::string> copies = ending_in(f.dir, kCopySuffix);
        ASSERT_EQ(copies.size(), 1u);
        c.before();
        EXPECT_EQ(next_start(c.starter, data_folder_of(kAlice)),
                  std::string(kNotOwnSavesFolderText) + saves_of(kAlice) + "\n");
        EXPECT_TRUE(slurp(f.path) == cut);
        EXPECT_TRUE(slurp(copies[0]) == old);
        EXPECT_EQ(ending_in(saves_of(kAlice), kRecordSuffix).size(), 1u);
        // Once the folder is the user's own again, the user's start puts the file right.
        ASSERT_EQ(::chmod(saves_of(kAlice).c_str(), 0700), 0);
        EXPECT_EQ(next_start(alice), f.path + std::string(kSaveCutText) + std::string(kRestoredText) + "\n");
        EXPECT_TRUE(slurp(f.path) == old);
    }
}
