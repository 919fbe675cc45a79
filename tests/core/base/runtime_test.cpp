// The file size limit's signal: the program survives a write past the limit, and the programs it starts
// get the signal's default back.
#include "base/runtime.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "support/child_process.hpp"
#include "support/saved_files.hpp"

using namespace korvane::testing;

namespace {

// Whether a program started from here, through exec as every launcher does, finds SIGXFSZ ignored.
std::string ignored_in_started_program() {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char sh[] = "/bin/sh", c[] = "-c", script[] = "sed -n 's/^SigIgn:\\t//p' /proc/self/status";
    char* argv[] = {sh, c, script, nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, sh, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string mask;
    char buf[64];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) mask.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    if (rc != 0) return "cannot start a program";
    ::waitpid(pid, nullptr, 0);
    return (std::stoull(mask, nullptr, 16) >> (SIGXFSZ - 1) & 1) != 0 ? "ignored" : "default";
}

}  // namespace

TEST(Runtime, StartedProgramsGetTheFileSizeSignalsDefault) {
    const std::string dir = fresh_dir("runtime", "limit");
    const ChildEnd end = run_in_child([&] {
        korvane::base::keep_running_past_file_size_limit();
        const rlimit limit{4, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        FILE* f = std::fopen((dir + "/past-the-limit").c_str(), "w");
        const bool refused =
            ::write(::fileno(f), "too long", 8) == 4 && ::write(::fileno(f), "more", 4) < 0 && errno == EFBIG;
        std::fclose(f);
        return std::string(refused ? "EFBIG" : "written") + " " + ignored_in_started_program();
    });
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.answer, "EFBIG default");
    // What the check tells apart: the signal ignored here is ignored there.
    EXPECT_EQ(run_in_child([] {
                  ::signal(SIGXFSZ, SIG_IGN);
                  return ignored_in_started_program();
              }).answer,
              "ignored");
}
