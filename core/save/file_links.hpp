// The symbolic links at the end of a path a save is given, followed by the program itself as the kernel
// follows them where it guards against links planted in shared folders.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace korvane::save {

// As many links as the system itself follows before it gives up with ELOOP.
inline constexpr int kMostLinks = 40;

// What a save answers when the path's link is another user's, planted in a folder everyone may write
// (the system's temporary folder); the link's path follows.
inline constexpr std::string_view kForeignLinkText =
    "路径是其他用户放在公共文件夹中的符号链接，为安全起见没有保存: ";

// The folder and the name of a path: "a" is "." and "a", "/a" is "/" and "a".
std::pair<std::string, std::string> split_path(const std::string& path);

// Whether this process follows the link of status `link` that lies in the folder of status `folder`. In a
// sticky folder that everyone may write, only a link of the process's own user or of the folder's owner
// is followed: a link another user planted there could send the save onto any file the user may write.
// Elsewhere every link is. This is the kernel's own rule under fs.protected_symlinks = 1, kept whatever
// the system's setting, since the program resolves the links at a path's end itself.
bool link_may_be_followed(const struct stat& link, const struct stat& folder);

// Follows every symbolic link at the end of `path`, leaving in it what the last one names; a relative
// link counts from its own folder. A link that may not be followed answers kForeignLinkText, too many
// links ELOOP. `stop`, when given, is asked before each link is read and ends the walk there when it
// holds (a path the caller takes as it stands).
base::Fault follow_links(std::string& path, const std::function<bool(const std::string&)>& stop = {});

}  // namespace korvane::save
