// Saves of one file one after another: the advisory lock a save holds on the file it writes into or
// replaces, which a second save of the same file waits for.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace korvane::save {

// What a save answers when another one held the file for longer than it waits.
inline constexpr std::string_view kFileBusyText = "文件正被另一个保存写入，请稍后再试";

// Takes the exclusive lock on the file open as `fd`, waiting up to a minute while another save holds it.
// A file system that keeps no locks (or none on a descriptor opened only for reading) is written
// unlocked, as any program would write it.
base::Fault lock_for_save(int fd);

}  // namespace korvane::save
