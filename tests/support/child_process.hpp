// A step of a test run in a child process: as another user, in a mount namespace of its own, under a
// system-call filter, or ended by a signal, with the test process itself left as it was.
#pragma once

#include <sys/types.h>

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
// `user` when one is given, then runs `step` and ends.
ChildEnd run_in_child(const std::function<std::string()>& step,
                      const std::optional<User>& user = std::nullopt,
                      const std::function<std::string()>& setup = {});

// The answer of a step that saves: "ok" or the fault.
std::string answer_of(const std::optional<std::string>& fault);

}  // namespace korvane::testing
