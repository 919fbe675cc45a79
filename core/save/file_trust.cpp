// Owners, modes and file system ids, read from the system rather than from anything a file says of itself.
#include "save/file_trust.hpp"

#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>

namespace korvane::save {

namespace {

uint64_t id_of(const struct statfs& fs) {
    uint64_t id = 0;
    static_assert(sizeof fs.f_fsid == sizeof id);
    std::memcpy(&id, &fs.f_fsid, sizeof id);
    return id;
}

}  // namespace

uint64_t file_system_id(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 ? id_of(fs) : 0;
}

uint64_t file_system_id(const std::string& path) {
    struct statfs fs {};
    return ::statfs(path.c_str(), &fs) == 0 ? id_of(fs) : 0;
}

bool on_disk(const std::string& path, const struct stat& st, uint64_t device, uint64_t system) {
    return static_cast<uint64_t>(st.st_dev) == device || (system != 0 && file_system_id(path) == system);
}

bool users_own(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace korvane::save
