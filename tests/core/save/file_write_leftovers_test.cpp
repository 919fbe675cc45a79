// A save leaves no temporary behind when the process is asked to end in its middle, and a save removes
// the temporaries of earlier saves of the same file that were killed outright, but none still in use,
// whichever process namespace the save that uses it runs in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/fd.hpp"
#include "base/temporaries.hpp"
#include "save/file_write.hpp"
#include "support/child_process.hpp"
#include "support/saved_files.hpp"

using namespace korvane::image;
using namespace korvane::save;
using namespace korvane::testing;

namespace {

int g_signal_on_limit = 0;

// Saves a file far past a lowered size limit, whose signal stands for a signal from outside arriving while
// the temporary is being written: `sig` is sent to the process then.
std::string save_ended_by(int sig, const std::string& path) {
    g_signal_on_limit = sig;
    struct sigaction sa {};
    sa.sa_handler = [](int) { ::kill(::getpid(), g_signal_on_limit); };
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGXFSZ, &sa, nullptr);
    const rlimit limit{64 * 1024, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return answer_of(write_file_bytes(path, bytes_of(std::string(1 << 20, 'n'))));
}

std::string temporary_of(const std::string& name, pid_t pid, const char* hex) {
    return "." + name + "." + std::to_string(pid) + "-" + hex + ".tmp";
}

}  // namespace

TEST(FileWriteLeftovers, ASaveAskedToEndRemovesItsTemporary) {
    for (const int sig : korvane::base::kEndSignals) {
        SCOPED_TRACE(sig);
        const std::string dir = fresh_dir("file_write_leftovers", "ended" + std::to_string(sig));
        const std::string path = dir + "/picture.png";
        put(path, "old");
        const ChildEnd end = run_in_child([&] {
            // As the program starts: the signals at their default, then caught.
            ::signal(sig, SIG_DFL);
            korvane::base::remove_temporaries_on_signals();
            return save_ended_by(sig, path);
        });
        EXPECT_EQ(end.signal, sig) << end.answer;
        EXPECT_EQ(slurp(path), "old");
        EXPECT_EQ(entries(dir), 1u);
    }
}

// A save killed outright leaves no temporary where the file system makes files without a name; one that
// does leave a temporary (a file system without them, the moment before the lock) leaves it to a later
// save, which takes only what nobody holds and has stood unchanged for an hour. The process id in a
// name is not asked: in another container it means nothing.
TEST(FileWriteLeftovers, ASaveTakesOnlyWhatNobodyHoldsAndHasStoodStill) {
    const std::string dir = fresh_dir("file_write_leftovers", "killed");
    const std::string path = dir + "/picture.png";
    put(path, "old");
    const ChildEnd end = run_in_child([&] { return save_ended_by(SIGKILL, path); });
    ASSERT_EQ(end.signal, SIGKILL);
    EXPECT_EQ(entries(dir), 1u);

    const timespec two_hours_ago[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    struct Case {
        const char* what;
        std::string name;
        bool old;
        bool held;
        bool removed;
    };
    const Case cases[] = {
        {"a leftover", temporary_of("picture.png", ::getpid(), "00000000000000aa"), true, false, true},
        {"a leftover of a process id unknown here",
         temporary_of("picture.png", 999999999, "00000000000000ab"), true, false, true},
        {"a temporary just made, not locked yet", temporary_of("picture.png", 999999999, "00000000000000bb"),
         false, false, false},
        {"a temporary a running save holds", temporary_of("picture.png", 999999999, "00000000000000cc"), true,
         true, false},
        {"another file's", temporary_of("other.png", 999999999, "00000000000000dd"), true, false, false},
        {"a copy of a file's old bytes", ".picture.png.12-00000000000000ee.old", true, false, false},
        {"not a temporary's name", ".picture.png.12-00000000000000ff.tmp~", true, false, false},
    };
    std::vector<std::unique_ptr<korvane::base::Fd>> holders;
    for (const Case& c : cases) {
        const std::string at = dir + "/" + c.name;
        put(at, "in use");
        if (c.held) {
            holders.push_back(std::make_unique<korvane::base::Fd>(::open(at.c_str(), O_RDWR | O_CLOEXEC)));
            ASSERT_EQ(::flock(holders.back()->fd, LOCK_EX), 0);
        }
        if (c.old) {
            ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), two_hours_ago, 0), 0);
        }
    }
    ASSERT_EQ(write_file_bytes(path, bytes_of("new")), std::nullopt);
    EXPECT_EQ(slurp(path), "new");
    for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(dir + "/" + c.name), !c.removed) << c.what;
}

// Two copies of the program in different process namespaces (one sandboxed, one not) saving one file in one
// folder: to each, the other's process ids mean nothing, and no save ever loses its temporary to the other.
TEST(FileWriteLeftovers, SaversInAnotherProcessNamespaceNeverTakeATemporaryInUse) {
    const std::string dir = fresh_dir("file_write_leftovers", "namespaces");
    const std::string path = dir + "/picture.png";
    put(path, "old");
    constexpr int kRounds = 400;
    const auto saves = [&](char c) {
        int failed = 0;
        std::string last;
        for (int i = 0; i < kRounds; ++i) {
            if (auto e = write_file_bytes(path, bytes_of(std::string(8192, c)))) {
                ++failed;
                last = " " + *e;
            }
        }
        return std::to_string(failed) + last;
    };
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string answer;
        if (::unshare(CLONE_NEWPID) != 0) {
            answer = std::string("skip: no process namespace: ") + std::strerror(errno);
        } else if (const pid_t inner = ::fork(); inner == 0) {
            answer = saves('a');
            (void)!::write(fds[1], answer.data(), answer.size());
            ::_exit(0);
        } else {
            ::waitpid(inner, nullptr, 0);
        }
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    const std::string ours = saves('b');
    std::string theirs;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) theirs.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    if (theirs.starts_with("skip: ")) GTEST_SKIP() << theirs.substr(6);
    EXPECT_EQ(ours, "0");
    EXPECT_EQ(theirs, "0");
    const std::string now = slurp(path);
    EXPECT_TRUE(now == std::string(8192, 'a') || now == std::string(8192, 'b'));
    EXPECT_EQ(entries(dir), 1u);
}
