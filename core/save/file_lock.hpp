// Saves of one file one after another: the advisory lock a save holds on the file it writes into or
// replaces, which a second save of the same file, or another program's lock on it, makes a save wait for.
#pragma once

#include <chrono>
#include <string_view>

#include "base/result.hpp"

namespace korvane::save {

// What a save answers when the file stayed locked for longer than it waits: by another program (a backup or
// sync tool, a script using flock) or by another save of this program, which the save cannot tell apart.
inline constexpr std::string_view kFileBusyText = "文件正被其他程序或保存占用，请稍后再试";

// The longest a save waits for the lock: a minute.
inline constexpr std::chrono::milliseconds kLongestLockWait = std::chrono::minutes(1);
// Shortens the wait for the end-to-end tests, which would otherwise wait the whole minute for a save to give
// up: a whole number of milliseconds from 1 to the minute; anything else leaves the minute.
inline constexpr const char* kLockWaitVariable = "KORVANE_SAVE_LOCK_WAIT_MS";

// The wait a text of the setting asks for (unset or unusable: the minute).
std::chrono::milliseconds lock_wait_from_setting(const char* text);

// Takes the exclusive lock on the file open as `fd`, waiting while another holds it (see kLongestLockWait),
// then kFileBusyText. A file system that keeps no locks (or none on a descriptor opened only for reading) is
// written unlocked, as any program would write it. It may wait long: never call it on the main thread.
base::Fault lock_for_save(int fd);

}  // namespace korvane::save
