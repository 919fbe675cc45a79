// The wait for another save's lock: polled, so that a lock held for good by some other program ends in
// an answer rather than a save that never returns.
#include "save/file_lock.hpp"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace korvane::save {

namespace {

constexpr auto kLongestWait = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(10);

}  // namespace

base::Fault lock_for_save(int fd) {
    const auto until = std::chrono::steady_clock::now() + kLongestWait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return std::nullopt;
        if (std::chrono::steady_clock::now() >= until) return std::string(kFileBusyText);
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace korvane::save
