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
    // keeping what it is besides its bytes (a new file is made with 0644 less the process's umask).
    file_linked_to,
    // The program's own file, made private (0600): the entry at the path is replaced, a link planted there
    // included.
    entry,
    // The program's own new file, made private (0600): the path must not name anything yet, else the
    // system's "文件已存在" is the answer.
    never,
};

// Writes all the bytes to the path. Folders on the way are not created. Only a regular file or a new one is
// written: folders, pipes, devices and the kernel's file systems are refused, and so is a file the process
// may not write. The error is the system's description.
//
// A save takes one of two roads.
// - By rename: the bytes go to a hidden temporary in the target's folder (".<name>.<process id>-<16
//   hex>.tmp"), flushed to disk and renamed over the target. At no moment is the target anything but the
//   old file or the new one, also across a crash. A user's file is replaced this way only when the
//   temporary could be made and given the old file's owner, group, permission bits and extended attributes
//   (its ACL among them), the old file has no other hard link, and it is no mount point of its own; the
//   program's own files always take this road. A `never` save on a file system that cannot rename without
//   replacing links the temporary to the name instead and removes the temporary.
// - In place, for every other existing file (a writable file in a folder the user may not write, another
//   user's file in a sticky or a shared folder, a file with other links, a bind-mounted file): the room for
//   the new size is reserved first (the file size limit checked against it), so that a full disk, a quota
//   or the limit leaves the old bytes untouched; then the bytes are written over the old ones, the rest cut
//   off and the file flushed. The file keeps everything it was: its inode, owner, group, mode, ACL,
//   attributes and every name. A failure of the disk itself in the middle (an I/O error) can leave the file
//   part old, part new, as the end of the power can; SIGTERM, SIGINT and SIGHUP wait for the write to end.
// Either road removes the temporaries that earlier saves of the same file left when they were killed, and
// a save's own temporary goes on a failure and on those three signals (see base/temporaries.hpp).
base::Fault write_file_bytes(const std::string& path, std::span<const uint8_t> bytes,
                             Replace replace = Replace::file_linked_to);

}  // namespace korvane::image
