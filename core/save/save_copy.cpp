// The copy of a file's old bytes: made before the first byte of the file changes and flushed, named only
// once whole and only after the record that names it, so that a named copy is always a whole one and
// always has its record (until the user has been told of it).
#include "save/save_copy.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "image/imageio.hpp"
#include "save/file_identity.hpp"
#include "save/file_path.hpp"
#include "save/file_trust.hpp"
#include "save/save_pages.hpp"
#include "save/save_record.hpp"

namespace korvane::save {

using image::system_error_text;

namespace {

bool all_zero(const uint8_t* p, size_t n) {
    static const uint8_t zeros[kRecordPage] = {};
    return std::memcmp(p, zeros, n) == 0;
}

// Writes the pages of `buf` (read at `at`) for which `wanted` holds, a run of them at a time.
template <typename Wanted>
bool write_pages(int fd, const uint8_t* buf, size_t n, off_t at, Wanted wanted) {
    size_t run = 0;
    const auto flush = [&](size_t end) {
        return end <= run || base::write_all_at(fd, buf + run, end - run, at + static_cast<off_t>(run));
    };
    for (size_t p = 0; p < n; p += kRecordPage) {
        const size_t len = std::min(kRecordPage, n - p);
        if (wanted(p, len)) continue;
        if (!flush(p)) return false;
        run = p + len;
    }
    return flush(n);
}

// A copy that skips pages of zeros, so that a sparse file's copy stays sparse and takes no more room than
// the file.
bool fill(int copy, int file, uint64_t size) {
    std::vector<uint8_t> buf(kChunk);
    for (uint64_t at = 0; at < size;) {
        const ssize_t n =
            base::read_at(file, buf.data(), std::min<uint64_t>(kChunk, size - at), static_cast<off_t>(at));
        if (n < 0) return false;
        if (n == 0) break;
        if (!write_pages(copy, buf.data(), static_cast<size_t>(n), static_cast<off_t>(at),
                         [&](size_t p, size_t len) { return !all_zero(buf.data() + p, len); }))
            return false;
        at += static_cast<uint64_t>(n);
    }
    // Pages of zeros at the end were left out: the length says they are there.
    struct stat st {};
    return ::fstat(copy, &st) == 0 &&
           (static_cast<uint64_t>(st.st_size) == size || ::ftruncate(copy, static_cast<off_t>(size)) == 0);
}

// Whether a copy that is no clone goes to the saves folder (open as `saves`) rather than beside the file
// of status `st` (in the folder open as `dir`): where beside it would take room the save itself needs
// (the file's growth to `new_size`, holes filled in), the saves folder is on another disk, and that disk
// holds the copy and whatever of the save falls on it. Decided before the copy is made.
bool copy_goes_to_saves(int dir, int saves, const struct stat& st, uint64_t new_size) {
    struct stat here {};
    struct stat there {};
    struct statvfs here_room {};
    struct statvfs there_room {};
    if (saves < 0 || ::fstat(dir, &here) != 0 || ::fstat(saves, &there) != 0 || here.st_dev == there.st_dev ||
        ::fstatvfs(dir, &here_room) != 0 || ::fstatvfs(saves, &there_room) != 0)
        return false;
    const uint64_t held = static_cast<uint64_t>(st.st_blocks) * 512;
    const uint64_t growth =
        std::max<uint64_t>((new_size + kRecordPage - 1) / kRecordPage * kRecordPage, held) - held;
    const auto needed_on = [&](const struct stat& disk) {
        return held + (disk.st_dev == st.st_dev ? growth : 0);
    };
    const auto free_on = [](const struct statvfs& room) {
        return static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
    };
    return free_on(here_room) < needed_on(here) && free_on(there_room) >= needed_on(there);
}

// The copy may be read by whoever may read the file: its group (where the saver may give the copy the
// file's group) and the others as the file's read bits say, and by nobody more; only its maker writes it.
// So the owner of a group-shared file reads the copy another member's cut save left of it.
void give_read_bits(int file, int copy) {
    struct stat f {
    }, c{};
    if (::fstat(file, &f) != 0 || ::fstat(copy, &c) != 0) return;
    if (c.st_gid != f.st_gid && ::fchown(copy, static_cast<uid_t>(-1), f.st_gid) == 0) c.st_gid = f.st_gid;
    const mode_t group = c.st_gid == f.st_gid ? f.st_mode & S_IRGRP : 0;
    ::fchmod(copy, S_IRUSR | S_IWUSR | group | (f.st_mode & S_IROTH));
}

}  // namespace

bool put_back_old_bytes(int file, int copy, uint64_t old_size, const std::vector<uint64_t>* old_pages) {
    struct stat st {};
    if (::fstat(file, &st) != 0) return false;
    if (old_pages != nullptr || ::ioctl(file, FICLONE, copy) != 0) {
        // The page the old bytes end in is put back with zeros after them, up to where the file goes now,
        // so that every page stays old or new even if cutting the file to its length fails.
        const uint64_t end =
            std::min<uint64_t>((old_size + kRecordPage - 1) / kRecordPage * kRecordPage,
                               std::max<uint64_t>(old_size, static_cast<uint64_t>(st.st_size)));
        const Reading read = read_side_by_side(file, copy, old_size, end, old_pages, [&](const PagesAt& run) {
            // A page the file holds as it was is not written, so a hole the save never reached stays one.
            const auto same = [&](size_t p, size_t len) {
                return p + len <= run.now_size && std::memcmp(run.was + p, run.now + p, len) == 0;
            };
            return write_pages(file, run.was, run.size, static_cast<off_t>(run.at),
                               [&](size_t p, size_t len) { return !same(p, len); });
        });
        if (read == Reading::not_old) errno = EBADMSG;
        if (read != Reading::whole) return false;
    }
    return ::ftruncate(file, static_cast<off_t>(old_size)) == 0 && ::fsync(file) == 0;
}

bool KeptCopy::make_copy(int dir, const std::string& folder, const std::string& name, int file,
                         const struct stat& st, uint64_t new_size, int& error) {
    const auto start_in = [&](int in) {
        copy_.emplace();
        if (!copy_->create(in, name, 0600)) return false;
        // A file kept without copy on write clones only into one kept so too.
        give_inode_flags(file, copy_->fd());
        give_read_bits(file, copy_->fd());
        cloned_ = ::ioctl(copy_->fd(), FICLONE, file) == 0;
        return true;
    };
    const auto finish = [&] {
        return (cloned_ || fill(copy_->fd(), file, static_cast<uint64_t>(st.st_size))) &&
               ::fsync(copy_->fd()) == 0;
    };
    bool beside = start_in(dir);
    if (beside && !cloned_) {
        saves_.fd = open_saves_folder(true);
        beside = !copy_goes_to_saves(dir, saves_.fd, st, new_size);
    }
    if (beside && finish()) {
        copy_dir_ = dir;
        copy_path_ = absolute_path(folder) + "/" + copy_->stem() + std::string(kCopySuffix);
        return true;
    }
    copy_.reset();
    if (saves_.fd < 0) saves_.fd = open_saves_folder(true);
    if (saves_.fd >= 0 && start_in(saves_.fd) && finish()) {
        copy_dir_ = saves_.fd;
        copy_path_ = saves_folder() + "/" + copy_->stem() + std::string(kCopySuffix);
        return true;
    }
    error = errno;
    copy_.reset();
    return false;
}

base::Fault KeptCopy::write_record() {
    const auto refused = [](const std::string& cause) {
        return std::string(kNoRecordText) + saves_folder() + ": " + cause;
    };
    if (saves_.fd < 0) saves_.fd = open_saves_folder(true);
    if (saves_.fd < 0) return refused(system_error_text(errno));
    struct stat folder {};
    if (::fstat(saves_.fd, &folder) != 0) return refused(system_error_text(errno));
    // A record where others may change it would not be trusted by the next start.
    if (!users_own(folder)) return refused(std::string(kNotUsersOwnText));
    const std::string stored = encode_record(record_data_);
    const std::string& path = record_data_.file;
    record_.emplace();
    if (!record_->create(saves_.fd, path.substr(path.rfind('/') + 1), 0600) ||
        !base::write_all_at(record_->fd(), reinterpret_cast<const uint8_t*>(stored.data()), stored.size(),
                            0) ||
        ::fsync(record_->fd()) != 0 || !record_->link_as(record_->stem() + std::string(kRecordSuffix))) {
        const int err = errno;
        record_.reset();
        return refused(system_error_text(err));
    }
    ::fsync(saves_.fd);
    return std::nullopt;
}

base::Fault KeptCopy::keep_old_bytes(int dir, const std::string& folder, const std::string& name, int file,
                                     const struct stat& st, std::span<const uint8_t> bytes) {
    const uint64_t old_size = static_cast<uint64_t>(st.st_size);
    int error = 0;
    if (!make_copy(dir, folder, name, file, st, bytes.size(), error))
        return std::string(kNoCopyText) + system_error_text(error);
    struct stat copy {};
    record_data_ = SaveRecord{};
    record_data_.file = absolute_path(folder) + "/" + name;
    record_data_.copy = copy_path_;
    record_data_.file_device = static_cast<uint64_t>(st.st_dev);
    record_data_.file_system = file_system_id(file);
    record_data_.file_inode = static_cast<uint64_t>(st.st_ino);
    record_data_.old_size = old_size;
    record_data_.new_size = bytes.size();
    record_data_.new_pages = page_digests(bytes);
    // The digests are taken of what the copy holds, as the next start reads it.
    if (::fstat(copy_->fd(), &copy) != 0 || !digests_of(copy_->fd(), old_size, record_data_.old_pages))
        return std::string(kNoCopyText) + system_error_text(errno);
    record_data_.copy_device = static_cast<uint64_t>(copy.st_dev);
    record_data_.copy_system = file_system_id(copy_->fd());
    record_data_.copy_inode = static_cast<uint64_t>(copy.st_ino);
    if (auto e = write_record()) return e;
    if (!copy_->link_as(copy_->stem() + std::string(kCopySuffix)))
        return std::string(kNoCopyText) + system_error_text(errno);
    ::fsync(copy_dir_);
    return std::nullopt;
}

std::string KeptCopy::put_back(int file, std::string fault) {
    if (put_back_old_bytes(file, copy_->fd(), record_data_.old_size)) {
        drop();
        return fault;
    }
    copy_->keep_name();
    note_failure();
    return fault + std::string(kCopyKeptText) + copy_path_;
}

// The record is replaced by one that says the save failed, so that the next start tells the user what
// happened rather than of a cut save; where it cannot be, the record stays as it is.
void KeptCopy::note_failure() {
    record_->keep_name();
    record_data_.failed = true;
    const std::string stored = encode_record(record_data_);
    const std::string& path = record_data_.file;
    SaveFile noted;
    if (noted.create(saves_.fd, path.substr(path.rfind('/') + 1), 0600) &&
        base::write_all_at(noted.fd(), reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), 0) &&
        ::fsync(noted.fd()) == 0 && noted.replace(record_->name()))
        ::fsync(saves_.fd);
}

void KeptCopy::drop() {
    copy_.reset();
    record_.reset();
}

}  // namespace korvane::save
