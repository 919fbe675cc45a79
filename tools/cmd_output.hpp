// Where korvane-cmd puts a binary answer, as a terminal tool puts its output: through a descriptor it was
// handed, straight into a pipe or a device, and into a file named by its path as the program saves one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace korvane::tools {

// The descriptor an output path stands for, -1 for a path of its own: "-" and /dev/stdout are standard
// output, /dev/stdin and /dev/stderr the other two, /dev/fd/N and /proc/self/fd/N (or the process's own
// number in place of "self") the descriptor N, also reached through symbolic links.
int descriptor_named(const std::string& path);

// Writes the bytes: through the descriptor the path stands for, at its offset (appending where it was
// opened to append); into a pipe, a terminal or another character device as it comes; else to the file
// with the program's saves. The fault is "写入失败: " with the cause.
base::Fault write_output(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace korvane::tools
