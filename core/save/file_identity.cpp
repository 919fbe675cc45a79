// Owner, group, mode and extended attributes of one file given to another, checked afterwards rather than
// trusted: the system may quietly drop a bit (a set-group bit for a group the user is not in).
#include "save/file_identity.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/fd.hpp"

namespace korvane::save {

namespace {

constexpr mode_t kModeKept = 01777;
constexpr int kSizeTries = 4;
// The inode flags of a file (not of a folder) that its owner may set and that say how the file is kept:
// secure deletion, undeletion, compression, synchronous writes, no dump, no access times, data
// journalling, no tail merging, no copy on write, no compression, direct access. Append-only and
// immutable need a privilege and would forbid the save itself.
constexpr unsigned kFlagsGiven = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                                 FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL |
                                 FS_NOCOMP_FL | FS_DAX_FL;

// The file's inode flags, 0 on a file system that has none; false when they cannot be read.
bool inode_flags(int fd, unsigned& flags) {
    int value = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &value) == 0) {
        flags = static_cast<unsigned>(value);
        return true;
    }
    flags = 0;
    return errno == ENOTTY || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
}

// Reads a list or a value whose size the call itself answers, tried again while it grows in between.
// An absent value or a file system without attributes reads as nothing.
template <typename Get>
bool read_sized(Get get, std::string& out, bool& present) {
    present = false;
    out.clear();
    for (int i = 0; i < kSizeTries; ++i) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) return errno == ENODATA || errno == ENOTSUP;
        out.resize(static_cast<size_t>(size));
        const ssize_t got = get(out.data(), out.size());
        if (got >= 0) {
            out.resize(static_cast<size_t>(got));
            present = true;
            return true;
        }
        if (errno != ERANGE) return errno == ENODATA || errno == ENOTSUP;
    }
    return false;
}

std::vector<std::string> split_names(const std::string& list) {
    std::vector<std::string> names;
    for (size_t at = 0; at < list.size();) {
        const size_t end = list.find('\0', at);
        names.push_back(list.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return names;
}

bool give_attributes(int fd, const std::string& old_path) {
    std::string list;
    bool present = false;
    if (!read_sized([&](char* b, size_t n) { return ::llistxattr(old_path.c_str(), b, n); }, list, present))
        return false;
    const std::vector<std::string> old_names = split_names(list);
    for (const std::string& name : old_names) {
        std::string value, now;
        bool has = false, has_now = false;
        if (!read_sized([&](char* b, size_t n) { return ::lgetxattr(old_path.c_str(), name.c_str(), b, n); },
                        value, has) ||
            !read_sized([&](char* b, size_t n) { return ::fgetxattr(fd, name.c_str(), b, n); }, now, has_now))
            return false;
        if (!has || (has_now && now == value)) continue;
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
    }
    // What the new file got that the old one lacks (an ACL inherited from the folder's default) goes.
    if (!read_sized([&](char* b, size_t n) { return ::flistxattr(fd, b, n); }, list, present)) return false;
    for (const std::string& name : split_names(list)) {
        if (std::find(old_names.begin(), old_names.end(), name) != old_names.end()) continue;
        if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) return false;
    }
    return true;
}

}  // namespace

bool give_inode_flags(int from, int to) {
    unsigned old_flags = 0, now = 0;
    if (!inode_flags(from, old_flags) || !inode_flags(to, now)) return false;
    const unsigned want = (now & ~kFlagsGiven) | (old_flags & kFlagsGiven);
    if (want == now) return true;
    int value = static_cast<int>(want);
    if (::ioctl(to, FS_IOC_SETFLAGS, &value) != 0) return false;
    return inode_flags(to, now) && (now & kFlagsGiven) == (want & kFlagsGiven);
}

bool give_identity(int fd, int dir, const std::string& name, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    // Only the ids that differ are asked for: the owner of a file may set its group to one they are in,
    // while naming another owner is for a privileged process alone.
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        if (::fchown(fd, now.st_uid == old.st_uid ? static_cast<uid_t>(-1) : old.st_uid,
                     now.st_gid == old.st_gid ? static_cast<gid_t>(-1) : old.st_gid) != 0)
            return false;
    }
    if (::fchmod(fd, old.st_mode & kModeKept) != 0) return false;
    // The attributes go last: setting the access ACL sets the permission bits too, and a later chmod
    // would change the ACL's mask.
    if (!give_attributes(fd, "/proc/self/fd/" + std::to_string(dir) + "/" + name)) return false;
    // A file that cannot be opened to read its flags (one its owner may only write) shows none.
    const base::Fd old_file{::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (old_file.fd >= 0 && !give_inode_flags(old_file.fd, fd)) return false;
    return ::fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
           (now.st_mode & kModeKept) == (old.st_mode & kModeKept);
}

bool names_file(int dir, const char* name, const struct stat& st) {
    struct stat now {};
    return ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
           now.st_dev == st.st_dev;
}

}  // namespace korvane::save
