// Reading in runs of whole pages, the copy's pages checked against the record as they come.
#include "save/save_pages.hpp"

#include <algorithm>
#include <cerrno>
#include <span>

#include "base/fd.hpp"

namespace korvane::save {

namespace {

// Reads `n` bytes at `at` whole; false with errno (EIO where the file ends first).
bool read_whole(int fd, uint8_t* out, size_t n, uint64_t at) {
    const ssize_t got = base::read_at(fd, out, n, static_cast<off_t>(at));
    if (got < 0) return false;
    if (static_cast<size_t>(got) == n) return true;
    errno = EIO;
    return false;
}

}  // namespace

Reading read_side_by_side(int file, int copy, uint64_t old_size, uint64_t end,
                          const std::vector<uint64_t>* old_pages,
                          const std::function<bool(const PagesAt&)>& visit) {
    std::vector<uint8_t> was(kChunk), now(kChunk);
    for (uint64_t at = 0; at < end; at += kChunk) {
        const size_t n = std::min<uint64_t>(kChunk, end - at);
        // Past the old end the file held nothing but the zeros a save may reserve its room with.
        const size_t old_part = at < old_size ? std::min<uint64_t>(n, old_size - at) : 0;
        std::fill(was.begin() + static_cast<ptrdiff_t>(old_part), was.begin() + static_cast<ptrdiff_t>(n), 0);
        if (!read_whole(copy, was.data(), old_part, at)) return Reading::failed;
        if (old_pages != nullptr) {
            for (size_t p = 0; p < old_part; p += kRecordPage) {
                const size_t len = std::min(kRecordPage, old_part - p);
                const uint64_t page = (at + p) / kRecordPage;
                if (page >= old_pages->size() || page_digest({was.data() + p, len}) != (*old_pages)[page])
                    return Reading::not_old;
            }
        }
        const ssize_t now_n = base::read_at(file, now.data(), n, static_cast<off_t>(at));
        if (now_n < 0) return Reading::failed;
        if (!visit({at, n, was.data(), now.data(), static_cast<size_t>(now_n)})) return Reading::stopped;
    }
    return Reading::whole;
}

bool holds_pages(int fd, uint64_t size, const std::vector<uint64_t>& pages) {
    std::vector<uint64_t> found;
    if (!digests_of(fd, size, found)) {
        if (errno == EIO) errno = 0;
        return false;
    }
    errno = 0;
    return found == pages;
}

bool digests_of(int fd, uint64_t size, std::vector<uint64_t>& out) {
    out.clear();
    out.reserve((size + kRecordPage - 1) / kRecordPage);
    std::vector<uint8_t> buf(kChunk);
    for (uint64_t at = 0; at < size; at += kChunk) {
        const size_t n = std::min<uint64_t>(kChunk, size - at);
        if (!read_whole(fd, buf.data(), n, at)) return false;
        const std::vector<uint64_t> run = page_digests({buf.data(), n});
        out.insert(out.end(), run.begin(), run.end());
    }
    return true;
}

}  // namespace korvane::save
