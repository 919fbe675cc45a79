// A save leaves no temporary behind when the process is asked to end in its middle, and a save removes
// the temporaries of earlier saves of the same file that were killed outright, but none still in use.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "base/fd.hpp"
#include "base/temporaries.hpp"
#include "image/file_write.hpp"
#include "support/child_process.hpp"
#include "support/saved_files.hpp"

using namespace korvane::image;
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
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        const std::string dir = fresh_dir("file_write_leftovers", "ended" + std::to_string(sig));
        const std::string path = dir + "/picture.png";
        put(path, "old");
        const ChildEnd end = run_in_child([&] {
            // As the program starts: the three signals at their default, then caught.
            ::signal(sig, SIG_DFL);
            korvane::base::remove_temporaries_on_signals();
            return save_ended_by(sig, path);
        });
        EXPECT_EQ(end.signal, sig) << end.answer;
        EXPECT_EQ(slurp(path), "old");
        EXPECT_EQ(entries(dir), 1u);
    }
}

TEST(FileWriteLeftovers, ASaveRemovesWhatKilledSavesOfTheFileLeft) {
    const std::string dir = fresh_dir("file_write_leftovers", "killed");
    const std::string path = dir + "/picture.png";
    put(path, "old");
    const ChildEnd end = run_in_child([&] { return save_ended_by(SIGKILL, path); });
    ASSERT_EQ(end.signal, SIGKILL);
    ASSERT_EQ(entries(dir), 2u);
    const pid_t gone = [&] {
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string name = e.path().filename();
            if (name.starts_with(".picture.png.")) return std::stoi(name.substr(13));
        }
        return 0;
    }();
    ASSERT_GT(gone, 0);
    // Temporaries still in use, or of another file, stay: one of this running process, one of an ended
    // process that a process elsewhere (another container sharing the folder) holds open, another file's.
    const std::string running = temporary_of("picture.png", ::getpid(), "00000000000000aa");
    const std::string held = temporary_of("picture.png", gone, "00000000000000bb");
    const std::string other = temporary_of("other.png", gone, "00000000000000cc");
    for (const std::string& name : {running, held, other}) put(dir + "/" + name, "in use");
    const korvane::base::Fd holder{::open((dir + "/" + held).c_str(), O_RDONLY | O_CLOEXEC)};
    ASSERT_EQ(::flock(holder.fd, LOCK_EX), 0);

    ASSERT_EQ(write_file_bytes(path, bytes_of("new")), std::nullopt);
    EXPECT_EQ(slurp(path), "new");
    EXPECT_EQ(entries(dir), 4u);
    for (const std::string& name : {running, held, other})
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
}
