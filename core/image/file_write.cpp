// Saving a file whole or not at all: a temporary beside the target, written, flushed, then renamed over it.
#include "image/file_write.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/fd.hpp"
#include "image/imageio.hpp"

namespace korvane::image {

namespace {

// As many links as the system itself follows before it gives up with ELOOP.
constexpr int kMostLinks = 40;
// A temporary's name keeps this much of the target's name, so that it stays within the system's limit.
constexpr size_t kNameKept = 200;
constexpr int kNameTries = 100;

using base::Fd;

// The temporary, removed unless it has become the target.
struct Temporary {
    int dir = -1;
    std::string name;
    ~Temporary() {
        if (!name.empty()) ::unlinkat(dir, name.c_str(), 0);
    }
};

// The folder and the name of a path: "a" is "." and "a", "/a" is "/" and "a".
std::pair<std::string, std::string> split_path(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Follows every symbolic link at the path's end; a relative link counts from its own folder.
base::Fault follow_links(std::string& path) {
    for (int i = 0; i < kMostLinks; ++i) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
        std::string target(256, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
            if (n < 0) return system_error_text(errno);
            if (static_cast<size_t>(n) < target.size()) {
                target.resize(static_cast<size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        path = !target.empty() && target[0] == '/' ? target : split_path(path).first + "/" + target;
    }
    return system_error_text(ELOOP);
}

std::string temporary_name(const std::string& name) {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
        r ^= static_cast<uint64_t>(::getpid());
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(r));
    return "." + name.substr(0, kNameKept) + suffix;
}

base::Fault write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return system_error_text(errno);
        done += static_cast<size_t>(w);
    }
    // A file system that accepts every write yet keeps only part of it would leave a cut file behind a
    // success: the length the file now has must be the length written.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return system_error_text(errno);
    if (static_cast<uint64_t>(st.st_size) != bytes.size()) return std::string("写入后的文件长度不符");
    return std::nullopt;
}

}  // namespace

base::Fault write_file_bytes(const std::string& path, std::span<const uint8_t> bytes, Replace replace) {
    if (!path_usable(path)) return std::string(kNulInPathText);
    if (path.empty()) return system_error_text(ENOENT);
    std::string target = path;
    if (replace == Replace::file_linked_to) {
        if (auto e = follow_links(target)) return e;
    }
    const auto [folder, name] = split_path(target);
    if (name.empty() || name == "." || name == "..") return system_error_text(EISDIR);

    // The folder is opened once and everything below happens in it, so the temporary and the target are
    // always on one file system and the rename cannot land anywhere else.
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0 && errno == EACCES) dir.fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) return system_error_text(errno);
    if (on_kernel_file_system(dir.fd)) return std::string(kNotRegularText);

    struct stat old {};
    const bool exists = ::fstatat(dir.fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return system_error_text(errno);
    const bool old_file = exists && S_ISREG(old.st_mode);
    if (exists) {
        if (replace == Replace::never) return system_error_text(EEXIST);
        if (S_ISDIR(old.st_mode)) return system_error_text(EISDIR);
        if (!old_file && !(replace == Replace::entry && S_ISLNK(old.st_mode)))
            return std::string(kNotRegularText);
        // A file the process may not write stays refused, though its folder would let a new one take its
        // place.
        if (old_file && ::faccessat(dir.fd, name.c_str(), W_OK, AT_EACCESS) != 0)
            return system_error_text(errno);
    }

    Temporary temp{dir.fd, {}};
    Fd out;
    for (int attempt = 0;; ++attempt) {
        std::string candidate = temporary_name(name);
        out.fd = ::openat(dir.fd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          old_file || replace != Replace::file_linked_to ? 0600 : 0644);
        if (out.fd >= 0) {
            temp.name = std::move(candidate);
            break;
        }
        if (errno != EEXIST || attempt + 1 == kNameTries) return system_error_text(errno);
    }
    if (old_file && replace == Replace::file_linked_to) {
        // Only a privileged process can hand a file to another owner; anyone else's save becomes theirs, as a
        // new file would. The owner goes first: a change of owner clears the set-id bits, which are not kept.
        if (::fchown(out.fd, old.st_uid, old.st_gid) != 0) {
        }
        if (::fchmod(out.fd, old.st_mode & 01777) != 0) return system_error_text(errno);
    }
    if (auto e = write_all(out.fd, bytes)) return e;
    if (::fsync(out.fd) != 0) return system_error_text(errno);
    const int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0) return system_error_text(errno);

    const unsigned flags = replace == Replace::never ? RENAME_NOREPLACE : 0;
    if (::renameat2(dir.fd, temp.name.c_str(), dir.fd, name.c_str(), flags) != 0)
        return system_error_text(errno);
    temp.name.clear();
    // The new name is on disk once the folder is; a folder that cannot be flushed still holds the file.
    ::fsync(dir.fd);
    return std::nullopt;
}

}  // namespace korvane::image
