// Paths as the records of saves keep them: whole, so that a later start in another working folder finds
// the same files.
#pragma once

#include <string>

namespace korvane::save {

// The absolute form of `path`, taken from the working folder; the path as it is when that cannot be read.
std::string absolute_path(const std::string& path);

}  // namespace korvane::save
