// What a file is besides its bytes, handed from a file to the new one that is to take its place.
#pragma once

#include <sys/stat.h>

#include <string>

namespace korvane::save {

// Gives the new, still empty file open as `fd` what the file `name` in the folder open as `dir` is (its
// status `old`): owner, group, permission bits and sticky bit, extended attributes (the access ACL among
// them) and the inode flags a user may set (no copy on write, no dump, no access times, compression...).
// The set-user and set-group bits are not given (a write into the file itself clears them too). False
// when any of these cannot be given, as an ordinary user may give a file neither to another owner nor to
// a group they are not in; the new file is then in some state between.
bool give_identity(int fd, int dir, const std::string& name, const struct stat& old);

// Gives the empty file open as `to` the inode flags of the file open as `from` that a user may set, and
// takes from it those it got from its folder that `from` lacks (flags such as no copy on write take only
// on an empty file). False when they could not all be given. A file system without such flags has none
// to give.
bool give_inode_flags(int from, int to);

// Whether the entry `name` in the folder open as `dir` is the file of status `st` (the same device and
// inode), not through a link: another may have been put under the name since `st` was taken.
bool names_file(int dir, const char* name, const struct stat& st);

}  // namespace korvane::save
