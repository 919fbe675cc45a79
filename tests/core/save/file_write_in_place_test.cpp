// A save into a file itself never leaves it half written: the old bytes are kept until the new ones are
// whole, a failure puts them back, two saves take turns, and what a kill leaves the next start of the
// program puts right (or, where the file changed since, leaves with the copy named).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/fd.hpp"
#include "base/temporaries.hpp"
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

constexpr size_t kPage = kRecordPage;

// A data folder of the test's own for as long as the value lives, so that only its saves' records are
// there.
class DataFolder {
  public:
    explicit DataFolder(const std::string& name) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        ::setenv("XDG_DATA_HOME", fresh_dir("file_write_in_place", name + "-data").c_str(), 1);
    }
    ~DataFolder() { ::setenv("XDG_DATA_HOME", old_.c_str(), 1); }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

  private:
    std::string old_;
};

// What the next start tells of a cut save of the file: what was done.
std::string cut_text(const std::string& path, std::string_view done) {
    return path + std::string(kSaveCutText) + std::string(done);
}

// A file written in place by every save: it has a second name.
std::string linked_file(const std::string& dir, const std::string& text) {
    const std::string path = dir + "/picture.png";
    put(path, text);
    ::link(path.c_str(), (dir + "/other-name.png").c_str());
    return path;
}

// The copies of old bytes in a folder.
std::vector<std::string> copies_in(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().string().ends_with(kCopySuffix)) found.push_back(e.path().string());
    return found;
}

size_t records() {
    const std::string saves = saves_folder();
    if (!std::filesystem::exists(saves)) return 0;
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(saves))
        if (e.path().string().ends_with(kRecordSuffix)) ++n;
    return n;
}

}  // namespace

// Each state a cut save can leave, and what the next start makes of it.
TEST(FileWriteInPlace, TheNextStartPutsBackWhatACutSaveLeftAndNothingElse) {
    const std::string old = distinct_bytes(5 * kPage + 100, 1);
    const std::string longer = distinct_bytes(8 * kPage + 7, 2);
    const std::string shorter = distinct_bytes(2 * kPage + 50, 3);
    enum class Then { restored, left_as_is, left_with_copy };
    struct Case {
        const char* what;
        std::string new_bytes;
        // The file as the test leaves it, from the old bytes and the new ones.
        std::function<void(const std::string& path, const std::string& new_bytes)> leave;
        Then then;
        // What the user is told of a file left with its copy.
        std::string_view told = {};
    };
    const auto write_at = [](const std::string& path, const std::string& bytes, size_t at, size_t n) {
        const korvane::base::Fd f{::open(path.c_str(), O_WRONLY)};
        ASSERT_TRUE(korvane::base::write_all_at(f.fd, reinterpret_cast<const uint8_t*>(bytes.data()) + at, n,
                                                static_cast<off_t>(at)));
    };
    const Case cases[] = {
        {"cut in the middle", longer, [&](auto& p, auto& n) { write_at(p, n, 0, 2 * kPage); },
         Then::restored},
        {"some pages new in any order, as a stopped machine keeps them", longer,
         [&](auto& p, auto& n) {
             write_at(p, n, kPage, kPage);
             write_at(p, n, 3 * kPage, kPage);
         },
         Then::restored},
        {"growing, with zeros reserved past the old end", longer,
         [&](auto& p, auto& n) {
             ::truncate(p.c_str(), 7 * kPage);
             write_at(p, n, 0, 3 * kPage);
         },
         Then::restored},
        {"grown to the new length, the end not written yet", longer,
         [&](auto& p, auto& n) {
             write_at(p, n, 0, 6 * kPage);
             ::truncate(p.c_str(), static_cast<off_t>(n.size()));
         },
         Then::restored},
        {"shorter bytes written, not yet cut to their length", shorter,
         [&](auto& p, auto& n) { write_at(p, n, 0, n.size()); }, Then::restored},
        {"the whole new bytes", longer, [&](auto& p, auto& n) { put(p, n); }, Then::left_as_is},
        {"nothing written yet", longer, [](auto&, auto&) {}, Then::left_as_is},
        {"changed by someone since", longer,
         [&](auto& p, auto& n) {
             write_at(p, n, 0, kPage);
             write_at(p, std::string(3 * kPage, 'x'), 2 * kPage, 10);
         },
         Then::left_with_copy, kChangedSinceText},
        {"cut to another length since", longer, [&](auto& p, auto&) { ::truncate(p.c_str(), 10); },
         Then::left_with_copy, kChangedSinceText},
        {"replaced by another file", longer,
         [&](auto& p, auto&) {
             put(p + ".new", "another");
             std::filesystem::rename(p + ".new", p);
         },
         Then::left_with_copy, kReplacedText},
        {"removed", longer, [&](auto& p, auto&) { std::filesystem::remove(p); }, Then::left_with_copy,
         kGoneText},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DataFolder data("states" + std::to_string(n));
        const std::string dir = fresh_dir("file_write_in_place", "state" + std::to_string(n++));
        const std::string path = linked_file(dir, old);
        cut_save(path, c.new_bytes, 0);
        const std::vector<std::string> copies = copies_in(dir);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(slurp(copies[0]) == old);
        ASSERT_EQ(records(), 1u);
        c.leave(path, c.new_bytes);
        const std::string left = slurp(path);

        const std::vector<std::string> told = finish_cut_saves();
        switch (c.then) {
            case Then::restored:
                EXPECT_EQ(told, std::vector<std::string>{cut_text(path, kRestoredText)});
                EXPECT_TRUE(slurp(path) == old);
                EXPECT_TRUE(slurp(dir + "/other-name.png") == old);
                EXPECT_TRUE(copies_in(dir).empty());
                break;
            case Then::left_as_is:
                EXPECT_TRUE(told.empty());
                EXPECT_TRUE(slurp(path) == left);
                EXPECT_TRUE(copies_in(dir).empty());
                break;
            case Then::left_with_copy:
                EXPECT_EQ(told, std::vector<std::string>{cut_text(path, c.told) + std::string(kCopyKeptText) +
                                                         copies[0]});
                EXPECT_TRUE(slurp(path) == left);
                EXPECT_TRUE(slurp(copies[0]) == old);
                break;
        }
        EXPECT_EQ(records(), 0u);
        EXPECT_TRUE(finish_cut_saves().empty());
    }
}

// A record a running save holds is not taken for a cut save's, nor is a file another save is writing.
TEST(FileWriteInPlace, WhatARunningSaveHoldsIsLeftToIt) {
    const DataFolder data("running");
    const std::string dir = fresh_dir("file_write_in_place", "running");
    const std::string old = distinct_bytes(3 * kPage, 4), next = distinct_bytes(3 * kPage, 5);
    const std::string path = linked_file(dir, old);
    cut_save(path, next, 0);
    put(path, next.substr(0, kPage) + old.substr(kPage));
    std::string record;
    for (const auto& e : std::filesystem::directory_iterator(saves_folder())) record = e.path();
    {
        const korvane::base::Fd held{::open(record.c_str(), O_RDWR)};
        ASSERT_EQ(::flock(held.fd, LOCK_EX), 0);
        EXPECT_TRUE(finish_cut_saves().empty());
    }
    {
        const korvane::base::Fd held{::open(path.c_str(), O_RDWR)};
        ASSERT_EQ(::flock(held.fd, LOCK_EX), 0);
        EXPECT_TRUE(finish_cut_saves().empty());
    }
    EXPECT_EQ(records(), 1u);
    EXPECT_EQ(finish_cut_saves(), std::vector<std::string>{cut_text(path, kRestoredText)});
    EXPECT_TRUE(slurp(path) == old);
}

// A failure in the middle puts the old bytes back; where even that fails, the answer names the copy, which
// stays with its record, and the next start puts them back.
TEST(FileWriteInPlace, AFailureThatCannotBeUndoneNamesTheCopyAndTheNextStartUndoesIt) {
    const DataFolder data("undo");
    const std::string dir = fresh_dir("file_write_in_place", "undo");
    const std::string old = distinct_bytes(3 * kPage + 10, 6), next = distinct_bytes(5 * kPage, 7);
    const std::string path = linked_file(dir, old);
    // Cutting the file to its length fails, after the write and again after the old bytes are written
    // back, as a disk failing in the middle would.
    const auto failing_disk = [&] {
        return refuse_call(SYS_ftruncate, EIO,
                           {{1, static_cast<uint32_t>(next.size())}, {1, static_cast<uint32_t>(old.size())}});
    };
    const ChildEnd end = run_in_child([&] { return answer_of(write_file_bytes(path, bytes_of(next))); },
                                      std::nullopt, failing_disk);
    if (!end.skipped.empty()) GTEST_SKIP() << end.skipped;
    const std::vector<std::string> copies = copies_in(dir);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(end.answer, system_error_text(EIO) + std::string(kCopyKeptText) + copies[0]);
    EXPECT_TRUE(slurp(copies[0]) == old);
    EXPECT_EQ(records(), 1u);
    // The next start says the save failed, not that it was cut.
    EXPECT_EQ(finish_cut_saves(),
              std::vector<std::string>{path + std::string(kSaveFailedText) + std::string(kRestoredText)});
    EXPECT_TRUE(slurp(path) == old);
    EXPECT_TRUE(copies_in(dir).empty());
    EXPECT_EQ(records(), 0u);
}

// A save killed in the middle of its write, by a signal nothing catches or by one the program catches,
// followed by a start of korvane-cmd: the file is its old bytes or the whole new ones, never a mixture.
TEST(FileWriteInPlace, AKillInTheMiddleIsPutRightByTheNextStart) {
    std::vector<int> signals = {SIGKILL};
    signals.insert(signals.end(), std::begin(korvane::base::kEndSignals),
                   std::end(korvane::base::kEndSignals));
    const std::string old = distinct_bytes(8 << 20, 8), next = distinct_bytes(8 << 20, 9);
    for (const int sig : signals) {
        SCOPED_TRACE(sig);
        const DataFolder data("killed" + std::to_string(sig));
        const std::string dir = fresh_dir("file_write_in_place", "killed" + std::to_string(sig));
        const std::string path = linked_file(dir, old);
        const RunningChild child = start_child([&] {
            ::signal(sig, SIG_DFL);
            korvane::base::remove_temporaries_on_signals();
            return answer_of(write_file_bytes(path, bytes_of(next)));
        });
        // The signal comes once the first new bytes are in the file (or the save has ended already, on a
        // machine too busy to look in time).
        const korvane::base::Fd watch{::open(path.c_str(), O_RDONLY)};
        uint8_t first[64] = {};
        bool ended = false;
        while (korvane::base::read_at(watch.fd, first, sizeof first, 0) == sizeof first &&
               std::memcmp(first, next.data(), sizeof first) != 0 && !ended) {
            siginfo_t info{};
            ended = ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid == child.pid;
        }
        ::kill(child.pid, sig);
        const ChildEnd end = wait_for(child);
        const std::string cut = slurp(path);
        if (sig != SIGKILL && !ended) {
            // A caught signal waits for the write, then ends the process as it would have.
            EXPECT_EQ(end.signal, sig) << end.answer;
            EXPECT_TRUE(cut == next);
        }

        // Any command: what the user is told of cut saves goes to standard error before it runs.
        static constexpr const char* kStart =
            KORVANE_CMD " pattern_default_params '{\"patternType\":\"\"}' 2>&1 >/dev/null";
        FILE* p = ::popen(kStart, "r");
        ASSERT_NE(p, nullptr);
        std::string told;
        char buf[512];
        for (size_t k; (k = std::fread(buf, 1, sizeof buf, p)) > 0;) told.append(buf, k);
        ::pclose(p);
        const std::string now = slurp(path);
        if (cut == next) {
            EXPECT_EQ(told, "");
            EXPECT_TRUE(now == next);
        } else {
            EXPECT_EQ(told, cut_text(path, kRestoredText) + "\n");
            EXPECT_TRUE(now == old);
        }
        EXPECT_TRUE(slurp(dir + "/other-name.png") == now);
        EXPECT_TRUE(copies_in(dir).empty());
        EXPECT_EQ(records(), 0u);
        EXPECT_EQ(entries(dir), 2u);
    }
}

// Two saves of one file at once, of a large picture and a small one: they take turns, each answers success
// only for bytes that were then there, and the file is always one of them whole.
TEST(FileWriteInPlace, TwoSavesOfOneFileTakeTurns) {
    const DataFolder data("turns");
    const std::string dir = fresh_dir("file_write_in_place", "turns");
    const std::string large = distinct_bytes(6 << 20, 10), small = distinct_bytes(600 << 10, 11);
    const std::string path = linked_file(dir, "old");
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const RunningChild a =
            start_child([&] { return answer_of(write_file_bytes(path, bytes_of(large))); });
        const RunningChild b =
            start_child([&] { return answer_of(write_file_bytes(path, bytes_of(small))); });
        EXPECT_EQ(wait_for(a).answer, "ok");
        EXPECT_EQ(wait_for(b).answer, "ok");
        // The one that took its turn last is what the file holds.
        const std::string now = slurp(path);
        EXPECT_TRUE(now == large || now == small);
        EXPECT_TRUE(slurp(dir + "/other-name.png") == now);
    }
    EXPECT_EQ(entries(dir), 2u);
    EXPECT_EQ(records(), 0u);
}
