// What a file is besides its bytes, handed from a file to the new one that is to take its place.
#pragma once

#include <sys/stat.h>

#include <string>

namespace korvane::image {

// Gives the new file open as `fd` what the file `name` in the folder open as `dir` is (its status
// `old`): owner, group, permission bits and sticky bit, and extended attributes, the access ACL among
// them. The set-user and set-group bits are not given (a write into the file itself clears them too).
// False when any of these cannot be given, as an ordinary user may give a file neither to another owner
// nor to a group they are not in; the new file is then in some state between.
bool give_identity(int fd, int dir, const std::string& name, const struct stat& old);

}  // namespace korvane::image
