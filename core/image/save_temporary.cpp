// Temporaries of saves: the name tells whose and of which file it is, the lock whether its save still
// runs (a process id alone cannot say so for a process of another machine or container sharing the
// folder).
#include "image/save_temporary.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/fd.hpp"

namespace korvane::image {

namespace {

// A temporary's name keeps this much of the target's name, so that it stays within the system's limit.
constexpr size_t kNameKept = 200;
constexpr int kNameTries = 100;
constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kHexLetters = 16;

std::string prefix_of(const std::string& name) {
    return "." + name.substr(0, kNameKept) + ".";
}

// The process id of a temporary's name ("<digits>-<16 hex>.tmp" after the prefix), or 0 when the name is
// not one.
pid_t process_of(std::string_view rest) {
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9) return 0;
    if (rest.size() != dash + 1 + kHexLetters + kSuffix.size() || !rest.ends_with(kSuffix)) return 0;
    pid_t pid = 0;
    for (char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    for (char c : rest.substr(dash + 1, kHexLetters))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
    return pid;
}

bool process_gone(pid_t pid) {
    return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Whether the temporary `name` is still in use: held open, and locked, by a save running anywhere.
bool held(int dir, const char* name) {
    base::Fd f{::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) return true;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    // A file system without locks cannot tell: the process id has to do.
    if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return true;
    struct stat now {};
    return ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != st.st_ino ||
           now.st_dev != st.st_dev;
}

}  // namespace

int create_save_temporary(int dir, const std::string& name, mode_t mode, std::string& temp_name) {
    const std::string prefix = prefix_of(name);
    for (int attempt = 0;; ++attempt) {
        uint64_t r = 0;
        if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
            r ^= static_cast<uint64_t>(attempt);
        char rest[48];
        std::snprintf(rest, sizeof rest, "%d-%016llx.tmp", static_cast<int>(::getpid()),
                      static_cast<unsigned long long>(r));
        std::string candidate = prefix + rest;
        const int fd =
            ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            temp_name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST || attempt + 1 == kNameTries) return -1;
    }
}

void remove_leftover_temporaries(int dir, const std::string& name) {
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* entries = ::fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return;
    }
    const std::string prefix = prefix_of(name);
    while (const dirent* e = ::readdir(entries)) {
        const std::string_view entry = e->d_name;
        if (!entry.starts_with(prefix)) continue;
        const pid_t pid = process_of(entry.substr(prefix.size()));
        if (pid <= 0 || !process_gone(pid) || held(dir, e->d_name)) continue;
        ::unlinkat(dir, e->d_name, 0);
    }
    ::closedir(entries);
}

}  // namespace korvane::image
