// The wait for a file's lock: polled, so that a lock held for good by some other program ends in an answer
// rather than a save that never returns.
#include "save/file_lock.hpp"

#include <sys/file.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace korvane::save {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);

std::chrono::milliseconds longest_wait() {
    static const std::chrono::milliseconds wait = lock_wait_from_setting(std::getenv(kLockWaitVariable));
    return wait;
}

}  // namespace

std::chrono::milliseconds lock_wait_from_setting(const char* text) {
    if (text == nullptr) return kLongestLockWait;
    const char* end = text + std::strlen(text);
    uint64_t ms = 0;
    const auto [rest, error] = std::from_chars(text, end, ms);
    if (error != std::errc{} || rest != end || text == end || ms == 0 ||
        ms > static_cast<uint64_t>(kLongestLockWait.count()))
        return kLongestLockWait;
    return std::chrono::milliseconds(ms);
}

base::Fault lock_for_save(int fd) {
    const auto until = std::chrono::steady_clock::now() + longest_wait();
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return std::nullopt;
        if (std::chrono::steady_clock::now() >= until) return std::string(kFileBusyText);
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace korvane::save
