// Absolute paths from the working folder.
#include "save/file_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::save {

std::string absolute_path(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string cwd(4096, '\0');
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) return path;
        cwd.resize(cwd.size() * 2);
    }
    // Without this cut the buffer's unused nul bytes would stand inside the joined path.
    cwd.resize(std::strlen(cwd.c_str()));
    // The root already ends in a slash, so "a" there becomes "/a".
    return (cwd == "/" ? cwd : cwd + "/") + path;
}

}  // namespace korvane::save
