// Update downloads: an installer package fetched over https into the updates folder of the user's cache,
// hashed on the way, kept only when its size and digest pass, and used again when asked for once more;
// and the record of what this run fetched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvane::online {

struct DownloadRequest {
    std::string url;                    // must start with "https://"
    std::string file_name;              // no NUL; its last component ends in .deb or .AppImage (any case)
    std::optional<std::string> sha256;  // 64 hex digits when the update answer carried one
    uint64_t limit = uint64_t{1} << 31;
    long timeout_ms = 600000;
};

struct DownloadedFile {
    std::string path;
    uint64_t size = 0;
    std::string sha256;  // lowercase hex
};

// The package name a download may be stored under (the last component of `file_name`), or absent.
std::optional<std::string> installer_name(std::string_view file_name);

// Answers the path of the package in $XDG_CACHE_HOME/korvane/updates, or the message of the first
// failure. A package kept there under the same name (and digest, when one is asked for) is used without
// a request; otherwise the download replaces it, and every other package, once verified. A failure
// leaves no file behind. The answered file is remembered as downloaded by this run.
std::variant<DownloadedFile, std::string> download_update_file(const DownloadRequest& request);

// The file this run downloaded at `path` (links followed), unchanged since (size and digest
// re-checked); else the refusal message.
std::variant<DownloadedFile, std::string> downloaded_installer(const std::string& path);

// Lowercase hex SHA-256 of a file's bytes, or absent when it cannot be read.
std::optional<std::string> file_sha256(const std::string& path);

}  // namespace korvane::online
