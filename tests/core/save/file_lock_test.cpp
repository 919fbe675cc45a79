// The wait for a file's lock: a minute, unless the end-to-end tests' setting shortens it.
#include "save/file_lock.hpp"

#include <gtest/gtest.h>

namespace {

using korvane::save::kLongestLockWait;
using korvane::save::lock_wait_from_setting;
using std::chrono::milliseconds;

// Digits alone from 1 to 60000 are taken as milliseconds, leading zeros allowed, so "060000" is
// the whole minute. Unset, empty, zero, signed, spaced, suffixed or overflowing text falls back to
// the longest wait.
TEST(LockWait, TheSettingOnlyShortensTheMinute) {
    const struct {
        const char* text;
        milliseconds wait;
    } cases[] = {
        {nullptr, kLongestLockWait},  {"", kLongestLockWait},
        {"0", kLongestLockWait},      {"1", milliseconds(1)},
        {"2500", milliseconds(2500)}, {"060000", milliseconds(60000)},
        {"60001", kLongestLockWait},  {"-5", kLongestLockWait},
        {"+5", kLongestLockWait},     {" 5", kLongestLockWait},
        {"5ms", kLongestLockWait},    {"99999999999999999999999", kLongestLockWait},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lock_wait_from_setting(c.text), c.wait) << (c.text ? c.text : "(unset)");
    }
    // The fallback rows name the constant, so its value is pinned here in milliseconds.
    EXPECT_EQ(kLongestLockWait, milliseconds(60000));
}

}  // namespace
