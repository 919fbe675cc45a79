// The updates folder: opened link-free through descriptors, shared by downloads under a lock on the
// folder itself, and cleared of leftovers and older packages. Only our own regular files are removed.
#include "online/update_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "image/imageio.hpp"
#include "online/download.hpp"
#include "online/partial_file.hpp"

namespace korvane::online {

namespace {

using Opened = std::variant<UpdateFolder, std::string>;

// A folder of ours under `parent`: made 0700 when missing and `create`, opened without following a
// link, owned by us and closed to others. Answers the descriptor, or -1 with `err` set.
int own_subfolder(int parent, const char* name, bool create, int& err) {
    if (create && mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        err = errno;
        return -1;
    }
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        err = errno == ELOOP ? ENOTDIR : errno;  // a link in its place is no folder of ours
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        err = EACCES;
    } else if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        err = errno;
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// Calls `f(name)` for every entry of the folder open as `dir` but "." and "..".
template <class F>
void each_entry(int dir, F&& f) {
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return;
    }
    while (const dirent* e = readdir(d)) {
        const std::string_view name(e->d_name);
        if (name != "." && name != "..") f(std::string(name));
    }
    closedir(d);
}

bool own_file(int dir, const std::string& name, struct stat& st) {
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == geteuid();
}

bool is_package_name(const std::string& name) {
    const auto n = installer_name(name);
    return n && *n == name;
}

// Folders of the earlier layout: one fresh folder per download, named by mkdtemp's six letters.
bool is_download_folder(int dir, const std::string& name) {
    if (name.size() != 6) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    struct stat st {};
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid();
}

void clear_download_folder(int dir, const std::string& name) {
    const int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return;
    struct stat st {};
    if (fstat(sub, &st) == 0 && st.st_uid == geteuid()) {
        each_entry(sub, [&](const std::string& entry) {
            struct stat fst {};
            // A package, or its "<package>.part" temporary.
            const bool partial = entry.ends_with(".part");
            if (own_file(sub, entry, fst) &&
                is_package_name(partial ? entry.substr(0, entry.size() - 5) : entry))
                unlinkat(sub, entry.c_str(), 0);
        });
    }
    close(sub);
    unlinkat(dir, name.c_str(), AT_REMOVEDIR);  // stays when anything else is in it
}

bool newer(const struct stat& a, const struct stat& b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

int lock(int fd, int op) {
    int rc;
    while ((rc = flock(fd, op)) != 0 && errno == EINTR) {
    }
    return rc;
}

}  // namespace

std::string save_failure(int err) {
    return "保存文件失败: " + image::system_error_text(err);
}

Opened UpdateFolder::open(bool create) {
    std::string cache;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x != nullptr && x[0] == '/') {
        cache = x;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        cache = std::string(home) + "/.cache";
    } else {
        return Opened(std::in_place_index<1>, create ? save_failure(ENOENT) : "");
    }
    // The cache folder itself is the user's; it is made when missing but not otherwise checked.
    if (create && mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
        return Opened(std::in_place_index<1>, save_failure(errno));
    int err = 0;
    const int cache_fd = ::open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cache_fd < 0) err = errno;
    const int app_fd = cache_fd < 0 ? -1 : own_subfolder(cache_fd, "korvane", create, err);
    const int fd = app_fd < 0 ? -1 : own_subfolder(app_fd, "updates", create, err);
    if (cache_fd >= 0) close(cache_fd);
    if (app_fd >= 0) close(app_fd);
    if (fd < 0) return Opened(std::in_place_index<1>, !create && err == ENOENT ? "" : save_failure(err));
    return Opened(std::in_place_index<0>, UpdateFolder(fd, cache + "/korvane/updates"));
}

UpdateFolder::UpdateFolder(UpdateFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

UpdateFolder::~UpdateFolder() {
    if (fd_ >= 0) close(fd_);  // also lets go of the folder's lock
}

void UpdateFolder::enter_for_download() {
    // Alone in the folder, every temporary is a leftover of a download that ended early.
    if (lock(fd_, LOCK_EX | LOCK_NB) == 0) remove_leftovers();
    lock(fd_, LOCK_SH);
}

void UpdateFolder::tidy() {
    if (lock(fd_, LOCK_EX | LOCK_NB) != 0) return;  // a download runs: the next start tidies
    remove_leftovers();
    std::string newest;
    struct stat newest_st {};
    each_entry(fd_, [&](const std::string& name) {
        struct stat st {};
        if (!own_file(fd_, name, st) || !is_package_name(name)) return;
        if (newest.empty() || newer(st, newest_st)) {
            newest = name;
            newest_st = st;
        }
    });
    if (!newest.empty()) remove_packages_except(newest);
    lock(fd_, LOCK_UN);
}

void UpdateFolder::remove_packages_except(const std::string& keep) {
    each_entry(fd_, [&](const std::string& name) {
        struct stat st {};
        if (name != keep && own_file(fd_, name, st) && is_package_name(name)) unlinkat(fd_, name.c_str(), 0);
    });
}

void UpdateFolder::remove_leftovers() {
    each_entry(fd_, [&](const std::string& name) {
        struct stat st {};
        if (own_file(fd_, name, st) && is_partial_name(name)) {
            unlinkat(fd_, name.c_str(), 0);
        } else if (is_download_folder(fd_, name)) {
            clear_download_folder(fd_, name);
        }
    });
}

void tidy_update_folder() {
    auto folder = UpdateFolder::open(false);
    if (auto* f = std::get_if<UpdateFolder>(&folder)) f->tidy();
}

}  // namespace korvane::online
