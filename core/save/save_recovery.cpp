// Finishing cut saves: a save writes its pages in order and a stopped machine keeps any of them, so a
// file still as the save left it has each page either as the copy holds it or as the record's digest of
// the new bytes says. Anything else means someone changed the file since, and then it is theirs.
#include "save/save_recovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "base/fd.hpp"
#include "image/imageio.hpp"
#include "save/save_copy.hpp"
#include "save/save_record.hpp"
#include "save/save_temporary.hpp"

namespace korvane::save {

using image::system_error_text;

namespace {

using base::Fd;

constexpr size_t kChunk = 1 << 20;
static_assert(kChunk % kRecordPage == 0);
// A record is a few bytes a page of the new file: one larger than this is not one.
constexpr size_t kLargestRecord = size_t{64} << 20;
// How long a record whose file and copy are both out of reach (on a drive not plugged in) is kept.
constexpr time_t kUnreachableKept = time_t{30} * 24 * 60 * 60;

// What a cut save left of the file, page by page; `error` when the file or the copy could not be read.
struct Pages {
    bool whole_new = true;
    bool all_old = true;
    bool each_old_or_new = true;
    int error = 0;
};

Pages compare(int file, uint64_t size, int copy, const SaveRecord& r) {
    Pages out;
    out.whole_new = size == r.new_size;
    out.all_old = size == r.old_size;
    if (size < std::min(r.old_size, r.new_size) || size > std::max(r.old_size, r.new_size)) {
        out.each_old_or_new = false;
        return out;
    }
    std::vector<uint8_t> now(kChunk), was(kChunk);
    for (uint64_t at = 0; at < size && out.each_old_or_new; at += kChunk) {
        const size_t n = std::min<uint64_t>(kChunk, size - at);
        // Past the old end the file held nothing but the zeros a save may reserve its room with.
        const size_t m = at < r.old_size ? std::min<uint64_t>(n, r.old_size - at) : 0;
        std::fill(was.begin() + static_cast<ptrdiff_t>(m), was.begin() + static_cast<ptrdiff_t>(n), 0);
        if (base::read_at(file, now.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n) ||
            base::read_at(copy, was.data(), m, static_cast<off_t>(at)) != static_cast<ssize_t>(m)) {
            out.error = errno != 0 ? errno : EIO;
            return out;
        }
        for (size_t p = 0; p < n; p += kRecordPage) {
            const uint64_t a = at + p;
            const size_t len = std::min(kRecordPage, n - p);
            const bool old_page = std::memcmp(now.data() + p, was.data() + p, len) == 0;
            bool new_page = old_page;
            if (a < r.new_size) {
                // The new bytes' part of the page, then whatever of the old bytes is still past their end.
                const size_t part = std::min<uint64_t>(kRecordPage, r.new_size - a);
                new_page = part <= len &&
                           page_digest({now.data() + p, part}) == r.new_pages[a / kRecordPage] &&
                           std::memcmp(now.data() + p + part, was.data() + p + part, len - part) == 0;
            }
            out.all_old = out.all_old && old_page;
            out.whole_new = out.whole_new && new_page;
            out.each_old_or_new = out.each_old_or_new && (old_page || new_page);
        }
    }
    return out;
}

bool read_record(int fd, std::string& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > kLargestRecord) return false;
    out.resize(static_cast<size_t>(st.st_size));
    return base::read_at(fd, reinterpret_cast<uint8_t*>(out.data()), out.size(), 0) == st.st_size;
}

// Finishes the save of one record; a message when the user should hear of it.
std::optional<std::string> finish(int saves, const char* name) {
    Fd record{::openat(saves, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    // A running save holds its record; where nothing can be locked, nothing is taken for cut.
    if (record.fd < 0 || ::flock(record.fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    std::string stored;
    const std::optional<SaveRecord> r = read_record(record.fd, stored) ? decode_record(stored) : std::nullopt;
    if (!r) return std::string(kUnreadableRecordText) + saves_folder() + "/" + name;
    const auto forget = [&] { ::unlinkat(saves, name, 0); };
    const std::string kept_at = std::string(kCopyKeptText) + r->copy;

    Fd copy{::open(r->copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    Fd file{::open(r->file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    const int file_error = file.fd < 0 ? errno : 0;
    if (copy.fd < 0) {
        const int copy_error = errno;
        if (copy_error != ENOENT)
            return r->file + std::string(kSaveNotRestoredText) + system_error_text(copy_error) + kept_at;
        // No copy: the save had not begun to change the file, or had ended. Unless the file is out of
        // reach as well, as on a drive not plugged in: then it is looked at again at the next start.
        struct stat st {};
        if (file_error == ENOENT && ::fstat(record.fd, &st) == 0 &&
            std::time(nullptr) - st.st_mtime < kUnreachableKept)
            return std::nullopt;
        forget();
        return std::nullopt;
    }
    struct stat fs {
    }, cs{};
    if (file.fd < 0 || ::fstat(file.fd, &fs) != 0 || !S_ISREG(fs.st_mode) || fs.st_ino != r->inode ||
        ::fstat(copy.fd, &cs) != 0 || static_cast<uint64_t>(cs.st_size) != r->old_size) {
        forget();
        return r->file + std::string(kSaveChangedSinceText) + kept_at;
    }
    // A save of the file running now comes first; the next start looks again.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return std::nullopt;
    const Pages pages = compare(file.fd, static_cast<uint64_t>(fs.st_size), copy.fd, *r);
    if (pages.error != 0)
        return r->file + std::string(kSaveNotRestoredText) + system_error_text(pages.error) + kept_at;
    if (pages.whole_new || pages.all_old) {
        if (::fsync(file.fd) != 0) return std::nullopt;
        ::unlink(r->copy.c_str());
        forget();
        return std::nullopt;
    }
    if (!pages.each_old_or_new) {
        forget();
        return r->file + std::string(kSaveChangedSinceText) + kept_at;
    }
    if (!put_back_old_bytes(file.fd, copy.fd, r->old_size))
        return r->file + std::string(kSaveNotRestoredText) + system_error_text(errno) + kept_at;
    ::unlink(r->copy.c_str());
    forget();
    return r->file + std::string(kSaveRestoredText);
}

}  // namespace

std::vector<std::string> finish_cut_saves() {
    std::vector<std::string> messages;
    const Fd saves{open_saves_folder(false)};
    if (saves.fd < 0) return messages;
    remove_leftover_temporaries(saves.fd, "");
    const int listed = ::openat(saves.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (entries == nullptr) {
        if (listed >= 0) ::close(listed);
        return messages;
    }
    std::vector<std::string> records;
    while (const dirent* e = ::readdir(entries)) {
        if (std::string_view(e->d_name).ends_with(kRecordSuffix)) records.emplace_back(e->d_name);
    }
    ::closedir(entries);
    std::sort(records.begin(), records.end());
    for (const std::string& name : records) {
        if (auto m = finish(saves.fd, name.c_str())) messages.push_back(std::move(*m));
    }
    return messages;
}

}  // namespace korvane::save
