// The names in a folder, read through a descriptor of its own so that the folder's is left where it was.
#pragma once

#include <string>
#include <vector>

namespace korvane::save {

// The names of the entries in the folder open as `dir`, "." and ".." left out; none when it cannot be
// listed.
std::vector<std::string> folder_entries(int dir);

}  // namespace korvane::save
