// What the user is told about saves into a file itself: a save that cannot leave its record names the
// folder and the cause, the next start says what became of a cut save (a damaged record once, set aside;
// a deleted copy), and the copy another member's cut save leaves can be read by whoever may read the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
constexpr uid_t kAlice = 51201;
constexpr uid_t kBob = 51202;
constexpr gid_t kTeam = 51210;
const User alice{kAlice, kAlice, {kAlice, kTeam}};
const User bob{kBob, kBob, {kBob, kTeam}};

std::string saves_in(const std::string& data_folder) {
    return data_folder + "/" + std::string(korvane::base::kAppIdentifier) + "/saves";
}

// A data folder of the test's own for as long as the value lives.
class DataFolder {
  public:
    explicit DataFolder(const std::string& name) : path_(fresh_dir("file_write_messages", name + "-data")) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
    }
    ~DataFolder() { ::setenv("XDG_DATA_HOME", old_.c_str(), 1); }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;
    std::string saves() const { return saves_in(path_); }

  private:
    std::string path_;
    std::string old_;
};

}  // namespace

// A record that cannot be trusted or read is reported once and set aside where the message says; a copy
// the user deleted leaves a file that could not be put back, and the user is told so.
TEST(FileWriteMessages, TheNextStartSaysWhatBecameOfACutSave) {
    const std::string old = distinct_bytes(3 * kPage, 1), next = distinct_bytes(4 * kPage, 2);
    enum class About { record, file };
    struct Case {
        const char* what;
        bool needs_root;
        std::function<void(const std::string& record, const std::string& copy)> leave;
        About about;
        std::string_view told;
    };
    const Case cases[] = {
        {"a damaged record", false,
         [](const std::string& record, const std::string&) {
             const korvane::base::Fd f{::open(record.c_str(), O_WRONLY)};
             ASSERT_TRUE(korvane::base::write_all_at(f.fd, bytes_of("damage").data(), 6, 40));
         },
         About::record, kUnreadableRecordText},
        {"a record of an earlier form", false,
         [](const std::string& record, const std::string&) {
             put(record, "korvane save record 1\n" + std::string(200, '\1'));
         },
         About::record, kUnreadableRecordText},
        {"a record another user owns", true,
         [](const std::string& record, const std::string&) {
             ASSERT_EQ(::chown(record.c_str(), kBob, kBob), 0);
         },
         About::record, kNotOwnRecordText},
        {"a record others may write", false,
         [](const std::string& record, const std::string&) { ASSERT_EQ(::chmod(record.c_str(), 0622), 0); },
         About::record, kNotOwnRecordText},
        {"the copy deleted by the user", false,
         [](const std::string&, const std::string& copy) { std::filesystem::remove(copy); }, About::file,
         kCopyGoneText},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && ::geteuid() != 0) continue;
        const DataFolder data("told" + std::to_string(n));
        const std::string dir = fresh_dir("file_write_messages", "told" + std::to_string(n++));
        const std::string path = dir + "/picture.png";
        put(path, old);
        ASSERT_EQ(::link(path.c_str(), (dir + "/other-name.png").c_str()), 0);
        cut_save(path, next, 1);
        const std::string cut = slurp(path);
        const std::vector<std::string> records = ending_in(data.saves(), kRecordSuffix);
        const std::vector<std::string> copies = ending_in(dir, kCopySuffix);
        ASSERT_EQ(records.size(), 1u);
        ASSERT_EQ(copies.size(), 1u);
        c.leave(records[0], copies[0]);

        const std::vector<std::string> told = finish_cut_saves();
        if (c.about == About::record) {
            const std::string aside =
                records[0].substr(0, records[0].size() - kRecordSuffix.size()) + ".unreadable";
            EXPECT_EQ(told, std::vector<std::string>{std::string(c.told) + records[0] +
                                                     std::string(kSetAsideText) + aside});
            EXPECT_TRUE(std::filesystem::exists(aside));
            EXPECT_TRUE(slurp(copies[0]) == old);
        } else {
            EXPECT_EQ(told, std::vector<std::string>{path + std::string(kSaveCutText) + std::string(c.told)});
        }
        EXPECT_TRUE(slurp(path) == cut);
        EXPECT_TRUE(ending_in(data.saves(), kRecordSuffix).empty());
        // Said once: the next start has nothing to say.
        EXPECT_TRUE(finish_cut_saves().empty());
    }
}

// A save into a file itself needs its record, even where the copy goes beside the file: when the saves
// folder cannot take it, the save is refused before the file changes, naming the folder and the cause.
TEST(FileWriteMessages, ASaveThatCannotLeaveItsRecordNamesTheFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    struct Case {
        const char* what;
        // Makes the data folder as the case has it.
        std::function<void(const std::string& data)> make;
        std::string cause;
    };
    const Case cases[] = {
        {"a data folder the user may not write", [](const std::string& data) { own(data, 0, 0, 0755); },
         system_error_text(EACCES)},
        {"a saves folder others may write",
         [](const std::string& data) {
             std::filesystem::create_directories(saves_in(data));
             for (const std::string& p :
                  {data, data + "/" + std::string(korvane::base::kAppIdentifier), saves_in(data)})
                 own(p, kAlice, kAlice, 0700);
             own(saves_in(data), kAlice, kTeam, 0770);
         },
         std::string(kNotUsersOwnText)},
    };
    ::chmod(scratch_dir("file_write_messages").c_str(), 0755);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = fresh_dir("file_write_messages", "record-data" + std::to_string(n));
        const std::string dir = fresh_dir("file_write_messages", "record" + std::to_string(n++));
        const std::string path = dir + "/picture.png";
        put(path, "old bytes");
        ASSERT_EQ(::link(path.c_str(), (dir + "/other-name.png").c_str()), 0);
        own(path, kAlice, kAlice, 0644);
        own(dir, kAlice, kAlice, 0755);
        c.make(data);
        const ChildEnd end = run_in_child(
            [&] {
                ::setenv("XDG_DATA_HOME", data.c_str(), 1);
                return answer_of(write_file_bytes(path, bytes_of("new bytes")));
            },
            alice);
        if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
        EXPECT_EQ(end.answer, std::string(kNoRecordText) + saves_in(data) + ": " + c.cause);
        EXPECT_EQ(slurp(path), "old bytes");
        EXPECT_EQ(entries(dir), 2u);
    }
}

// Another member's save of a group-shared file, cut: the copy beside the file is theirs, yet the file's
// owner reads it through the group and read bits the file has, and nobody but its maker may write it.
TEST(FileWriteMessages, AnotherMembersCutSaveLeavesACopyTheFilesReadersCanRead) {
    if (::geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
    const std::string old = distinct_bytes(2 * kPage, 3), next = distinct_bytes(3 * kPage, 4);
    ::chmod(scratch_dir("file_write_messages").c_str(), 0755);
    int n = 0;
    for (const auto& [file_mode, copy_mode] : {std::pair{0664u, 0644u}, std::pair{0660u, 0640u}}) {
        SCOPED_TRACE(file_mode);
        const std::string dir = fresh_dir("file_write_messages", "group" + std::to_string(n++));
        const std::string path = dir + "/picture.png";
        put(path, old);
        own(path, kAlice, kTeam, file_mode);
        own(dir, kAlice, kTeam, 02775);
        cut_save(path, next, 1, bob);
        const std::vector<std::string> copies = ending_in(dir, kCopySuffix);
        ASSERT_EQ(copies.size(), 1u);
        const struct stat copy = status_of(copies[0]);
        EXPECT_EQ(copy.st_uid, kBob);
        EXPECT_EQ(copy.st_gid, kTeam);
        EXPECT_EQ(copy.st_mode & 07777, copy_mode);
        const ChildEnd read =
            run_in_child([&] { return slurp(copies[0]) == old ? "read" : "not read"; }, alice);
        EXPECT_EQ(read.answer, "read");
        // Still the saver's own copy: their next start puts the file back from it.
        const ChildEnd start = run_in_child(
            [&] {
                const std::vector<std::string> told = finish_cut_saves();
                return told.empty() ? std::string() : told[0];
            },
            bob);
        EXPECT_EQ(start.answer, path + std::string(kSaveCutText) + std::string(kRestoredText));
        EXPECT_TRUE(slurp(path) == old);
    }
}
