// Whether a file the safety net of a save left is what it seems: the user's own, and on the disk it was
// made on.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace korvane::save {

// The id of the file system the file open as `fd` (or at `path`) is on, 0 where it has none: it stays when
// a later mount gives the same disk another device number (btrfs numbers its volumes at every mount).
uint64_t file_system_id(int fd);
uint64_t file_system_id(const std::string& path);

// Whether the file of status `st` at `path` is on the disk of `device` and file system id `system`.
bool on_disk(const std::string& path, const struct stat& st, uint64_t device, uint64_t system);

// Whether a folder or a file of status `st` is the user's own: owned by the process's user and writable by
// nobody else, as the saves folder, each record and each copy must be to be trusted.
bool users_own(const struct stat& st);

}  // namespace korvane::save
