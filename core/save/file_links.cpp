// Following the links at a path's end one at a time, each checked against the folder it lies in before
// it is read.
#include "save/file_links.hpp"

#include <unistd.h>

#include <cerrno>

#include "image/imageio.hpp"

namespace korvane::save {

using image::system_error_text;

// A path ending in a slash gives an empty name: "/a/" is "/a" and "".
std::pair<std::string, std::string> split_path(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool link_may_be_followed(const struct stat& link, const struct stat& folder) {
    // Both bits must be set for the rule to apply: mode 1777 has them, while 0777 and 1755 each
    // lack one.
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    return (folder.st_mode & kShared) != kShared || link.st_uid == ::geteuid() ||
           link.st_uid == folder.st_uid;
}

base::Fault follow_links(std::string& path, const std::function<bool(const std::string&)>& stop) {
    for (int i = 0; i <= kMostLinks; ++i) {
        if (stop && stop(path)) return std::nullopt;
        struct stat st {};
        // A failed lstat ends the walk without a fault, so a link to a name not yet there leaves
        // that name in `path`.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
        // The pass after the fortieth link only looks whether the path still ends in one.
        if (i == kMostLinks) break;
        const std::string folder = split_path(path).first;
        struct stat in {};
        if (::stat(folder.c_str(), &in) != 0) return system_error_text(errno);
        if (!link_may_be_followed(st, in)) return std::string(kForeignLinkText) + path;
        std::string target(256, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
            if (n < 0) return system_error_text(errno);
            // readlink cuts a long target without saying so, so a full buffer is doubled and read
            // again: 256 bytes, then 512.
            if (static_cast<size_t>(n) < target.size()) {
                target.resize(static_cast<size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        path = !target.empty() && target[0] == '/' ? target : folder + "/" + target;
    }
    return system_error_text(ELOOP);
}

}  // namespace korvane::save
