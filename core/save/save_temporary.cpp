// New files of saves: the name tells whose and of which file one is, the lock whether its save still
// runs (a process id cannot say so for a process in another container or on another machine sharing the
// folder), and its age covers the moment before a file on a system without unnamed files is locked.
#include "save/save_temporary.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "save/file_identity.hpp"
#include "save/folder_entries.hpp"

namespace korvane::save {

namespace {

// A name keeps this much of the target's name, so that it stays within the system's limit.
constexpr size_t kNameKept = 200;
constexpr int kNameTries = 100;
constexpr size_t kHexLetters = 16;
// How long a temporary nobody holds must have stood unchanged before it is taken for a leftover.
constexpr time_t kLeftoverAge = 60 * 60;

std::string prefix_of(const std::string& target) {
    return "." + target.substr(0, kNameKept) + ".";
}

std::string new_stem(const std::string& target, int attempt) {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r ^= static_cast<uint64_t>(attempt);
    char rest[48];
    std::snprintf(rest, sizeof rest, "%d-%016llx", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(r));
    return prefix_of(target) + rest;
}

// The length of the part of a temporary's name before its process id ("<digits>-<16 hex>.tmp" at its
// end), or 0 when the name is not a temporary's.
size_t prefix_length(std::string_view name) {
    if (!name.ends_with(kTemporarySuffix)) return 0;
    name.remove_suffix(kTemporarySuffix.size());
    if (name.size() < kHexLetters + 3) return 0;
    for (char c : name.substr(name.size() - kHexLetters))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
    name.remove_suffix(kHexLetters);
    if (!name.ends_with('-')) return 0;
    name.remove_suffix(1);
    size_t digits = 0;
    while (digits < name.size() && name[name.size() - 1 - digits] >= '0' &&
           name[name.size() - 1 - digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 9 || digits == name.size()) return 0;
    return name.size() - digits;
}

// Whether the file `name` is a leftover: nobody holds it locked and it has not changed for a while. A
// shared lock is asked for, which a read-only descriptor may take on every file system (a network file
// system refuses an exclusive one there); where locks are not kept at all, the age alone decides.
bool leftover(int dir, const char* name) {
    base::Fd f{::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) return false;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::flock(f.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    return std::time(nullptr) - st.st_mtime >= kLeftoverAge && names_file(dir, name, st);
}

// Whether files without a name can be given one: through the descriptor's entry under /proc.
bool can_link_unnamed() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

}  // namespace

SaveFile::~SaveFile() {
    tracked_.reset();
    if (!kept_ && !name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
}

bool SaveFile::create(int dir, const std::string& target, mode_t mode) {
    dir_ = dir;
    if (can_link_unnamed()) {
        fd_.fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd_.fd >= 0) {
            ::flock(fd_.fd, LOCK_EX | LOCK_NB);
            stem_ = new_stem(target, 0);
            return true;
        }
        // Only a file system without unnamed files goes on to a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    for (int attempt = 0;; ++attempt) {
        std::string stem = new_stem(target, attempt);
        const std::string name = stem + std::string(kTemporarySuffix);
        fd_.fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd_.fd >= 0) {
            ::flock(fd_.fd, LOCK_EX | LOCK_NB);
            stem_ = std::move(stem);
            name_ = name;
            tracked_.emplace(dir, name_);
            return true;
        }
        if (errno != EEXIST || attempt + 1 == kNameTries) return false;
    }
}

bool SaveFile::link_as(const std::string& name) {
    if (name_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.fd);
        if (::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    } else if (::renameat2(dir_, name_.c_str(), dir_, name.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return false;
        // A file system that knows no rename without replacing: a new link fails on a taken name just as
        // well, and the old name goes after.
        if (::linkat(dir_, name_.c_str(), dir_, name.c_str(), 0) != 0) return false;
        ::unlinkat(dir_, name_.c_str(), 0);
    }
    tracked_.reset();
    name_ = name;
    if (name_.ends_with(kTemporarySuffix)) tracked_.emplace(dir_, name_);
    return true;
}

bool SaveFile::replace(const std::string& target) {
    if (name_.empty() && !link_as(stem_ + std::string(kTemporarySuffix))) return false;
    if (::renameat(dir_, name_.c_str(), dir_, target.c_str()) != 0) return false;
    tracked_.reset();
    name_.clear();
    return true;
}

void remove_leftover_temporaries(int dir, const std::string& target) {
    const std::string prefix = prefix_of(target);
    for (const std::string& entry : folder_entries(dir)) {
        const size_t length = prefix_length(entry);
        if (length < 2 || entry[0] != '.' || entry[length - 1] != '.') continue;
        if (!target.empty() && entry.compare(0, length, prefix) != 0) continue;
        if (leftover(dir, entry.c_str())) ::unlinkat(dir, entry.c_str(), 0);
    }
}

}  // namespace korvane::save
