// Room for a save in place: reserved with fallocate over the whole new length, which fills the old file's
// holes too, so the holes are noted first and only they (and the growth past the end) are handed back.
#include "save/save_room.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/fd.hpp"
#include "image/imageio.hpp"

namespace korvane::save {

using image::system_error_text;

namespace {

// Zeros written at a time where a file system cannot reserve room otherwise.
constexpr size_t kZeroChunk = 1 << 20;

// File systems on which every overwrite of a file's data takes new room: btrfs, bcachefs, ZFS.
constexpr uint64_t kCopyOnWrite[] = {BTRFS_SUPER_MAGIC, 0xca451a4e, 0x2fc12fc1};

// The ranges of the file's first `end` bytes that hold no data; none where the file system cannot tell.
std::vector<std::pair<off_t, off_t>> holes_before(int fd, off_t end) {
    std::vector<std::pair<off_t, off_t>> holes;
    for (off_t at = 0; at < end;) {
        const off_t hole = ::lseek(fd, at, SEEK_HOLE);
        if (hole < 0 || hole >= end) break;
        off_t data = ::lseek(fd, hole, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO) break;
            data = end;
        }
        data = std::min(data, end);
        if (data <= hole) break;
        holes.emplace_back(hole, data);
        at = data;
    }
    return holes;
}

void punch(int fd, off_t from, off_t to) {
    if (to <= from) return;
    int rc = 0;
    do rc = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
    while (rc != 0 && errno == EINTR);
}

// The free room of the file's disk for this process: the blocks kept for the administrator count for
// root alone.
uint64_t free_room(int fd) {
    struct statvfs room {};
    if (::fstatvfs(fd, &room) != 0) return UINT64_MAX;
    return static_cast<uint64_t>(::geteuid() == 0 ? room.f_bfree : room.f_bavail) * room.f_frsize;
}

// Whether the disk plainly lacks the room reserving `size` bytes in the file takes: at least the new
// length less all the file holds now.
bool plainly_short(int fd, size_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const uint64_t held = static_cast<uint64_t>(st.st_blocks) * 512;
    return size > held && free_room(fd) < size - held;
}

}  // namespace

base::Fault ReservedRoom::reserve(int fd, off_t old_size, size_t size) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
        return system_error_text(EFBIG);
    if (size == 0) return std::nullopt;
    // Refused before anything is taken: a reserving that fails part way leaves the file system's own
    // records of the file grown, which giving the room back does not shrink.
    if (plainly_short(fd, size)) return system_error_text(ENOSPC);
    holes_ = holes_before(fd, std::min(old_size, static_cast<off_t>(size)));
    reserved_ = static_cast<off_t>(size);
    int rc = 0;
    do rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return std::nullopt;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return system_error_text(errno);
    holes_.clear();
    const std::vector<uint8_t> zeros(std::min(kZeroChunk, size));
    for (off_t at = old_size; at < static_cast<off_t>(size);) {
        const size_t n = std::min(zeros.size(), size - static_cast<size_t>(at));
        if (!base::write_all_at(fd, zeros.data(), n, at)) return system_error_text(errno);
        at += static_cast<off_t>(n);
    }
    return std::nullopt;
}

void ReservedRoom::give_back(int fd) const {
    for (const auto& [from, to] : holes_) punch(fd, from, to);
    struct stat st {};
    if (::fstat(fd, &st) == 0) punch(fd, st.st_size, reserved_);
}

base::Fault room_for_overwrite(int fd, size_t size) {
    struct statfs kind {};
    if (::fstatfs(fd, &kind) != 0 || std::find(std::begin(kCopyOnWrite), std::end(kCopyOnWrite),
                                               static_cast<uint64_t>(kind.f_type)) == std::end(kCopyOnWrite))
        return std::nullopt;
    if (free_room(fd) < size) return system_error_text(ENOSPC);
    return std::nullopt;
}

}  // namespace korvane::save
