// Saving a file whole or not at all: by rename where the replacement can be everything the old file was,
// otherwise into the file itself, its old bytes kept until the new ones are whole.
#include "save/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/fd.hpp"
#include "base/temporaries.hpp"
#include "image/imageio.hpp"
#include "save/file_identity.hpp"
#include "save/file_links.hpp"
#include "save/file_lock.hpp"
#include "save/save_copy.hpp"
#include "save/save_room.hpp"
#include "save/save_temporary.hpp"

namespace korvane::save {

using image::kNotRegularText;
using image::kNulInPathText;
using image::on_kernel_file_system;
using image::path_usable;
using image::system_error_text;

namespace {

// How often the roads are chosen anew when other saves keep replacing the file.
constexpr int kRoadTries = 3;

using base::Fd;

base::Fault write_from_start(int fd, std::span<const uint8_t> bytes) {
    if (!base::write_all_at(fd, bytes.data(), bytes.size(), 0)) return system_error_text(errno);
    return std::nullopt;
}

// Flushes the file and checks its length: a file system that accepts every write yet keeps only part of
// it would leave a cut file behind a success.
base::Fault flush_and_check(int fd, size_t length) {
    if (::fsync(fd) != 0) return system_error_text(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return system_error_text(errno);
    if (static_cast<uint64_t>(st.st_size) != length) return std::string("写入后的文件长度不符");
    return std::nullopt;
}

// Whether the entry `name` is a mount point of its own (a file bound over another): renaming over it is
// refused, and would not replace what is mounted anyway.
bool mounted_on_its_own(int dir, const std::string& name) {
    struct statx file {};
    struct statx folder {};
    if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &file) != 0 ||
        ::statx(dir, "", AT_EMPTY_PATH, STATX_MNT_ID, &folder) != 0)
        return false;
    return (file.stx_mask & folder.stx_mask & STATX_MNT_ID) != 0 && file.stx_mnt_id != folder.stx_mnt_id;
}

// Where the in-place road ended: the save done or its fault, or to be begun again because the name was
// given to another file meanwhile.
struct InPlaceRoad {
    bool again = false;
    base::Fault fault;
};

InPlaceRoad write_in_place(int dir, const std::string& folder, const std::string& name,
                           std::span<const uint8_t> bytes) {
    Fd file{::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        const int err = errno;
        // A file the user may write but not read cannot be copied first, so it is not written.
        if (err == EACCES && ::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) == 0)
            return {false, std::string(kNoCopyText) + system_error_text(err)};
        return {false, system_error_text(err)};
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return {false, system_error_text(errno)};
    if (!S_ISREG(st.st_mode)) return {false, std::string(kNotRegularText)};
    if (auto e = lock_for_save(file.fd)) return {false, e};
    // A save by rename may have put another file under the name while this one waited for the lock.
    if (!names_file(dir, name.c_str(), st)) return {true, {}};
    // Read again under the lock: a save that held it may have changed the length.
    if (::fstat(file.fd, &st) != 0) return {false, system_error_text(errno)};

    const base::UninterruptedWrite whole;
    KeptCopy kept;
    if (auto e = kept.keep_old_bytes(dir, folder, name, file.fd, st, bytes)) return {false, e};
    if (!kept.cloned()) {
        if (auto e = room_for_overwrite(file.fd, bytes.size())) {
            kept.drop();
            return {false, e};
        }
    }
    ReservedRoom room;
    base::Fault fault = room.reserve(file.fd, st.st_size, bytes.size());
    if (!fault) fault = write_from_start(file.fd, bytes);
    if (!fault && ::ftruncate(file.fd, static_cast<off_t>(bytes.size())) != 0)
        fault = system_error_text(errno);
    if (!fault) fault = flush_and_check(file.fd, bytes.size());
    if (fault) {
        // The save does not happen: the disk keeps the room it had.
        room.give_back(file.fd);
        std::string answer = kept.put_back(file.fd, *fault);
        room.give_back(file.fd);
        return {false, std::move(answer)};
    }
    kept.drop();
    if (::close(std::exchange(file.fd, -1)) != 0) return {false, system_error_text(errno)};
    return {};
}

// Where the rename road ended: the save done or its fault, or handed to the in-place road because the
// replacement could not be all the old file was.
struct RenameRoad {
    bool in_place = false;
    base::Fault fault;
};

// Whether a failed rename over a user's file says only that the entry may not be replaced (a sticky
// folder, a mount point), which the file itself may still be written.
bool entry_refused(int err) {
    return err == EBUSY || err == EPERM || err == EACCES || err == EXDEV;
}

RenameRoad replace_by_rename(int dir, const std::string& name, std::span<const uint8_t> bytes,
                             Replace replace, const struct stat* old) {
    const bool keep = old != nullptr && replace == Replace::file_linked_to;
    SaveFile out;
    if (!out.create(dir, name, keep || replace != Replace::file_linked_to ? 0600 : 0644)) {
        if (keep) return {true, {}};
        return {false, system_error_text(errno)};
    }
    if (keep && !give_identity(out.fd(), dir, name, *old)) return {true, {}};
    if (auto e = write_from_start(out.fd(), bytes)) return {false, e};
    if (auto e = flush_and_check(out.fd(), bytes.size())) return {false, e};

    if (replace == Replace::never) {
        if (!out.link_as(name)) return {false, system_error_text(errno)};
        out.keep_name();
    } else {
        // A save writing into the old file itself ends before it is replaced.
        const Fd held{keep ? ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                           : -1};
        if (held.fd >= 0) {
            if (auto e = lock_for_save(held.fd)) return {false, e};
        }
        if (!out.replace(name)) {
            if (keep && entry_refused(errno)) return {true, {}};
            return {false, system_error_text(errno)};
        }
    }
    // The new name is on disk once the folder is; a folder that cannot be flushed still holds the file.
    ::fsync(dir);
    return {};
}

// The two roads, chosen again when a save by rename put another file at the name while an in-place save
// waited for the old one.
base::Fault save_in(int dir, const std::string& folder, const std::string& name,
                    std::span<const uint8_t> bytes, Replace replace) {
    for (int attempt = 0;; ++attempt) {
        struct stat old {};
        const bool exists = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && errno != ENOENT) return system_error_text(errno);
        const bool old_file = exists && S_ISREG(old.st_mode);
        if (exists) {
            if (replace == Replace::never) return system_error_text(EEXIST);
            if (S_ISDIR(old.st_mode)) return system_error_text(EISDIR);
            if (!old_file && !(replace == Replace::entry && S_ISLNK(old.st_mode)))
                return std::string(kNotRegularText);
            // A file the process may not write stays refused, though its folder would let a new one take
            // its place.
            if (old_file && ::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) != 0)
                return system_error_text(errno);
        }
        const bool users_file = old_file && replace == Replace::file_linked_to;
        bool in_place = users_file && (old.st_nlink > 1 || mounted_on_its_own(dir, name));
        if (!in_place) {
            RenameRoad road = replace_by_rename(dir, name, bytes, replace, old_file ? &old : nullptr);
            if (!road.in_place) return road.fault;
        }
        InPlaceRoad road = write_in_place(dir, folder, name, bytes);
        if (!road.again || attempt + 1 == kRoadTries)
            return road.again ? std::string(kFileBusyText) : road.fault;
    }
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
    remove_leftover_temporaries(dir.fd, name);
    return save_in(dir.fd, folder, name, bytes, replace);
}

}  // namespace korvane::save
