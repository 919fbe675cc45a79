// A step of a test run in a child process: as another user, in a mount namespace of its own, under a
// system-call filter, or ended by a signal, with the test process itself left as it was.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {

// Who the child becomes: the ids need no entry in the system's user list.
struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

struct ChildEnd {
    // Why the child could not be set up (acting as another user needs root); empty when the step ran.
    std::string skipped;
    // What the step answered; empty when a signal ended the child first.
    std::string answer;
    // The signal that ended the child, 0 when it exited.
    int signal = 0;
};

// Runs `setup` in a child process (as the test runs; it answers a reason to skip, or nothing), then becomes
// `user` when one is given (with a data folder of their own), then runs `step` and ends.
ChildEnd run_in_child(const std::function<std::string()>& step,
                      const std::optional<User>& user = std::nullopt,
                      const std::function<std::string()>& setup = {});

// The same, in two steps, for a child that runs beside the test or that the test stops: started, then
// waited for.
struct RunningChild {
    pid_t pid = -1;
    int answer_fd = -1;
};
RunningChild start_child(const std::function<std::string()>& step,
                         const std::optional<User>& user = std::nullopt,
                         const std::function<std::string()>& setup = {});
ChildEnd wait_for(const RunningChild& child);

// Which calls of a system call a filter takes: those whose argument `index` (its low 32 bits) equals
// `value`, or, with `any_bit`, has any of its bits.
struct ArgumentTest {
    int index = 0;
    uint32_t value = 0;
    bool any_bit = false;
};

// Makes the system call `nr` fail with `err` in this process from now on, as a file system that lacks it
// answers, or a failing disk; with tests, just the calls that pass one of them. A reason to skip when no
// filter can be set, else nothing: for the `setup` of a child.
std::string refuse_call(long nr, int err, const std::vector<ArgumentTest>& only = {});

// The answer of a step that saves: "ok" or the fault.
std::string answer_of(const std::optional<std::string>& fault);

}  // namespace korvane::testing
