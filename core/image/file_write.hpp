// Saving a file whole or not at all: every file the program writes goes through here.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace korvane::image {

// What a save does with what is already at its path.
enum class Replace {
    // A file the user chose: a symbolic link at the path is followed, and the file it names is replaced,
    // keeping its permission bits (a new file is made with 0644 less the process's umask).
    file_linked_to,
    // The program's own file, made private (0600): the entry at the path is replaced, a link planted there
    // included.
    entry,
    // The program's own new file, made private (0600): the path must not name anything yet, else the
    // system's "文件已存在" is the answer.
    never,
};

// Writes all the bytes to a new file in the target's folder, flushes it to disk and renames it over the
// target, so a failure at any step (a full disk, a file size limit) leaves the target byte for byte as it
// was and no temporary behind. Folders on the way are not created. Only a regular file or a new one is
// replaced: folders, pipes, devices and the kernel's file systems are refused, and so is a file the
// process may not write. The error is the system's description.
base::Fault write_file_bytes(const std::string& path, std::span<const uint8_t> bytes,
                             Replace replace = Replace::file_linked_to);

}  // namespace korvane::image
