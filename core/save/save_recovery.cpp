// Finishing cut saves: a save writes its pages in order and a stopped machine keeps any of them, so a
// file still as the save left it has each page either as the copy holds it or as the record's digest of
// the new bytes says. Anything else means someone changed the file since, and then it is theirs. Nothing
// is taken on trust: the record, the copy and the file are each checked to be what the save made or found.
#include "save/save_recovery.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "base/fd.hpp"
#include "image/imageio.hpp"
#include "save/file_trust.hpp"
#include "save/folder_entries.hpp"
#include "save/save_copy.hpp"
#include "save/save_pages.hpp"
#include "save/save_record.hpp"
#include "save/save_temporary.hpp"

namespace korvane::save {

using image::system_error_text;

namespace {

using base::Fd;

// A record is a few bytes a page of the file: one larger than this is not one.
constexpr size_t kLargestRecord = size_t{128} << 20;
// How long a record whose file and copy are both out of reach (on a drive not plugged in) is kept.
constexpr time_t kUnreachableKept = time_t{30} * 24 * 60 * 60;
// What a record that is set aside is renamed to end in: no start looks at it again.
constexpr std::string_view kSetAsideSuffix = ".unreadable";

// Whether every page of the file is either old or new, as a cut save leaves it. The copy is the checked
// one; `error` when the file or the copy could not be read.
struct Pages {
    bool each_old_or_new = true;
    int error = 0;
};

Pages compare(int file, uint64_t size, int copy, const SaveRecord& r) {
    Pages out;
    if (size < std::min(r.old_size, r.new_size) || size > std::max(r.old_size, r.new_size)) {
        out.each_old_or_new = false;
        return out;
    }
    const Reading read = read_side_by_side(file, copy, r.old_size, size, nullptr, [&](const PagesAt& run) {
        if (run.now_size != run.size) {
            out.error = EIO;
            return false;
        }
        for (size_t p = 0; p < run.size && out.each_old_or_new; p += kRecordPage) {
            const uint64_t a = run.at + p;
            const size_t len = std::min(kRecordPage, run.size - p);
            bool new_page = false;
            if (a < r.new_size) {
                // The new bytes' part of the page, then whatever of the old bytes is still past their end.
                const size_t part = std::min<uint64_t>(kRecordPage, r.new_size - a);
                new_page = part <= len && page_digest({run.now + p, part}) == r.new_pages[a / kRecordPage] &&
                           std::memcmp(run.now + p + part, run.was + p + part, len - part) == 0;
            }
            out.each_old_or_new = new_page || std::memcmp(run.now + p, run.was + p, len) == 0;
        }
        return out.each_old_or_new;
    });
    if (read == Reading::failed) out.error = errno != 0 ? errno : EIO;
    return out;
}

bool read_record(int fd, std::string& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > kLargestRecord) return false;
    out.resize(static_cast<size_t>(st.st_size));
    return base::read_at(fd, reinterpret_cast<uint8_t*>(out.data()), out.size(), 0) == st.st_size;
}

// Renames a record no start is to look at again; the message says where it went (or where it stays).
std::string set_aside(int saves, const std::string& name, std::string_view why) {
    const std::string aside =
        name.substr(0, name.size() - kRecordSuffix.size()) + std::string(kSetAsideSuffix);
    const std::string folder = saves_folder() + "/";
    if (::renameat(saves, name.c_str(), saves, aside.c_str()) != 0) return std::string(why) + folder + name;
    return std::string(why) + folder + name + std::string(kSetAsideText) + folder + aside;
}

enum class FileState { here, gone, replaced, unreachable };

// The file the record names, open for writing when it is the one the save wrote into.
struct FileFound {
    Fd fd;
    FileState state = FileState::unreachable;
    int error = 0;
    struct stat st {};
};

// Whether the file's folder is there, on the file's disk: a file missing from it is gone, while a file
// whose folder is missing, or is on another disk (its own not mounted), is out of reach.
bool folder_here(const SaveRecord& r) {
    const std::string folder = r.file.substr(0, std::max<size_t>(r.file.rfind('/'), 1));
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           on_disk(folder, st, r.file_device, r.file_system);
}

void find_file(const SaveRecord& r, FileFound& f) {
    struct stat named {};
    if (::lstat(r.file.c_str(), &named) != 0) {
        f.error = errno;
        f.state = f.error == ENOENT && folder_here(r) ? FileState::gone : FileState::unreachable;
        return;
    }
    if (!on_disk(r.file, named, r.file_device, r.file_system)) {
        // Another disk at the file's place: its own is not where it was.
        f.error = ENODEV;
        f.state = FileState::unreachable;
        return;
    }
    if (!S_ISREG(named.st_mode) || static_cast<uint64_t>(named.st_ino) != r.file_inode) {
        f.state = FileState::replaced;
        return;
    }
    f.fd.fd = ::open(r.file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f.fd.fd < 0 || ::fstat(f.fd.fd, &f.st) != 0) {
        f.error = errno;
        f.state = f.error == ELOOP ? FileState::replaced : FileState::unreachable;
        return;
    }
    const bool same = f.st.st_dev == named.st_dev && f.st.st_ino == named.st_ino;
    f.state = same ? FileState::here : FileState::replaced;
}

enum class CopyState { ours, missing, foreign, unreachable };

// The copy the record names, open for reading when it is the one the save made, holding the old bytes.
struct CopyFound {
    Fd fd;
    CopyState state = CopyState::missing;
    int error = 0;
    // What stands at the copy's path, when it is not the copy.
    std::string_view found;
};

void find_copy(const SaveRecord& r, CopyFound& c) {
    const auto close_copy = [&] {
        if (c.fd.fd >= 0) ::close(std::exchange(c.fd.fd, -1));
    };
    const auto foreign = [&](std::string_view what) {
        c.state = CopyState::foreign;
        c.found = what;
        close_copy();
    };
    const auto unreachable = [&](int err) {
        c.state = CopyState::unreachable;
        c.error = err;
        close_copy();
    };
    struct stat st {};
    if (::lstat(r.copy.c_str(), &st) != 0) {
        if (errno == ENOENT)
            c.state = CopyState::missing;
        else
            unreachable(errno);
        return;
    }
    // What stands at the copy's path when it is not the copy; empty when it is.
    const auto judged = [&](const struct stat& s) -> std::string_view {
        if (S_ISLNK(s.st_mode)) return kFoundLinkText;
        if (!S_ISREG(s.st_mode)) return kFoundNotRegularText;
        if (s.st_uid != ::geteuid()) return kFoundOtherOwnerText;
        if (!users_own(s)) return kFoundWritableText;
        if (!on_disk(r.copy, s, r.copy_device, r.copy_system) ||
            static_cast<uint64_t>(s.st_ino) != r.copy_inode)
            return kFoundOtherFileText;
        return {};
    };
    // Looked at before it is opened (opening a device may itself do something), and again once open.
    if (const std::string_view found = judged(st); !found.empty()) return foreign(found);
    c.fd.fd = ::open(r.copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (c.fd.fd < 0) return errno == ELOOP ? foreign(kFoundLinkText) : unreachable(errno);
    if (::fstat(c.fd.fd, &st) != 0) return unreachable(errno);
    if (const std::string_view found = judged(st); !found.empty()) return foreign(found);
    if (static_cast<uint64_t>(st.st_size) != r.old_size) return foreign(kFoundOtherBytesText);
    if (!holds_pages(c.fd.fd, r.old_size, r.old_pages))
        return errno == 0 ? foreign(kFoundOtherBytesText) : unreachable(errno);
    c.state = CopyState::ours;
}

// Removes the copy, while its path still names the file the record pins: in a folder others may write,
// another file may have been put there meanwhile, and that one is not the save's to remove.
void remove_copy(const SaveRecord& r) {
    struct stat st {};
    if (::lstat(r.copy.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        on_disk(r.copy, st, r.copy_device, r.copy_system) && static_cast<uint64_t>(st.st_ino) == r.copy_inode)
        ::unlink(r.copy.c_str());
}

// Whether the file holds the whole bytes of which `pages` are the digests, `size` of them.
bool holds_whole(const FileFound& f, uint64_t size, const std::vector<uint64_t>& pages) {
    return static_cast<uint64_t>(f.st.st_size) == size && holds_pages(f.fd.fd, size, pages);
}

// Finishes the save of one record; a message when the user should hear of it.
std::optional<std::string> finish(int saves, const std::string& name) {
    Fd record{::openat(saves, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    // A running save holds its record; where nothing can be locked, nothing is taken for cut.
    if (record.fd < 0 || ::flock(record.fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    struct stat record_st {};
    if (::fstat(record.fd, &record_st) != 0) return std::nullopt;
    if (!S_ISREG(record_st.st_mode) || !users_own(record_st))
        return set_aside(saves, name, kNotOwnRecordText);
    std::string stored;
    const std::optional<SaveRecord> r = read_record(record.fd, stored) ? decode_record(stored) : std::nullopt;
    if (!r) return set_aside(saves, name, kUnreadableRecordText);
    const auto forget = [&] { ::unlinkat(saves, name.c_str(), 0); };
    const std::string lead = r->file + std::string(r->failed ? kSaveFailedText : kSaveCutText);
    const std::string kept_at = std::string(kCopyKeptText) + r->copy;

    FileFound file;
    find_file(*r, file);
    CopyFound copy;
    find_copy(*r, copy);
    const std::string not_ours = lead + std::string(kCopyNotOursText) + r->copy + std::string(copy.found);

    if (file.state == FileState::here) {
        // A save of the file running now comes first; the next start looks again.
        if (::flock(file.fd.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return std::nullopt;
        // The whole new bytes or the whole old ones: the save had ended, or not begun to change the file.
        if (holds_whole(file, r->new_size, r->new_pages) || holds_whole(file, r->old_size, r->old_pages)) {
            if (::fsync(file.fd.fd) != 0) return std::nullopt;
            if (copy.state == CopyState::ours) remove_copy(*r);
            forget();
            if (copy.state == CopyState::foreign) return not_ours;
            return std::nullopt;
        }
    }
    if (copy.state == CopyState::foreign) {
        forget();
        return not_ours;
    }
    switch (file.state) {
        case FileState::unreachable: {
            // With no copy either, as on a drive not plugged in, there may be nothing to put back: the record
            // is kept a while for when the drive is back, unheard of.
            if (copy.state == CopyState::missing) {
                if (std::time(nullptr) - record_st.st_mtime >= kUnreachableKept) forget();
                return std::nullopt;
            }
            return lead + std::string(kUnreachableText) + system_error_text(file.error) + kept_at;
        }
        case FileState::gone:
        case FileState::replaced:
            forget();
            if (copy.state == CopyState::missing) return std::nullopt;
            return lead + std::string(file.state == FileState::gone ? kGoneText : kReplacedText) + kept_at;
        case FileState::here:
            break;
    }
    if (copy.state == CopyState::missing) {
        forget();
        return lead + std::string(kCopyGoneText);
    }
    if (copy.state == CopyState::unreachable)
        return lead + std::string(kNotRestoredText) + system_error_text(copy.error) + kept_at;
    const Pages pages = compare(file.fd.fd, static_cast<uint64_t>(file.st.st_size), copy.fd.fd, *r);
    if (pages.error != 0)
        return lead + std::string(kNotRestoredText) + system_error_text(pages.error) + kept_at;
    if (!pages.each_old_or_new) {
        forget();
        return lead + std::string(kChangedSinceText) + kept_at;
    }
    if (!put_back_old_bytes(file.fd.fd, copy.fd.fd, r->old_size, &r->old_pages))
        return lead + std::string(kNotRestoredText) + system_error_text(errno) + kept_at;
    remove_copy(*r);
    forget();
    return lead + std::string(kRestoredText);
}

}  // namespace

std::vector<std::string> finish_cut_saves() {
    std::vector<std::string> messages;
    const Fd saves{open_saves_folder(false)};
    if (saves.fd < 0) return messages;
    std::vector<std::string> records;
    for (std::string& entry : folder_entries(saves.fd))
        if (std::string_view(entry).ends_with(kRecordSuffix)) records.push_back(std::move(entry));
    struct stat st {};
    if (::fstat(saves.fd, &st) != 0) return messages;
    if (!users_own(st)) {
        // Not this user's saves: nothing in the folder is touched, and the user hears of it once.
        if (!records.empty()) messages.push_back(std::string(kNotOwnSavesFolderText) + saves_folder());
        return messages;
    }
    remove_leftover_temporaries(saves.fd, "");
    std::sort(records.begin(), records.end());
    for (const std::string& name : records) {
        if (auto m = finish(saves.fd, name)) messages.push_back(std::move(*m));
    }
    return messages;
}

}  // namespace korvane::save
