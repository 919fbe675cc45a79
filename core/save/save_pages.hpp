// A file and the copy of its old bytes read side by side, a run of pages at a time: how the next start
// tells a cut save from a changed file, and how the old bytes are put back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "save/save_record.hpp"

namespace korvane::save {

// Bytes read at a time: whole pages, so that a page is never split between two reads.
inline constexpr size_t kChunk = size_t{1} << 20;
static_assert(kChunk % kRecordPage == 0);

// One run of pages at `at`: `was` the old bytes (zeros past their end), `now` what the file holds there,
// `now_size` of them (fewer past the file's end).
struct PagesAt {
    uint64_t at = 0;
    size_t size = 0;
    const uint8_t* was = nullptr;
    const uint8_t* now = nullptr;
    size_t now_size = 0;
};

enum class Reading {
    whole,    // every run was seen
    stopped,  // the visit asked to stop
    failed,   // the file or the copy could not be read (errno), or the copy is shorter than the old bytes
    not_old,  // a page of the copy is not what the record pins
};

// Reads the copy (`old_size` bytes) and the file side by side from the start up to `end`, handing each run
// to `visit`, which answers false to stop. With `old_pages`, each page of the copy is checked against its
// digest before `visit` sees it.
Reading read_side_by_side(int file, int copy, uint64_t old_size, uint64_t end,
                          const std::vector<uint64_t>* old_pages,
                          const std::function<bool(const PagesAt&)>& visit);

// Whether the first `size` bytes of the file open as `fd` are those whose page digests are `pages`:
// false, with errno 0, when they differ or the file is shorter; false with errno when it cannot be read.
bool holds_pages(int fd, uint64_t size, const std::vector<uint64_t>& pages);

// The page digests of the first `size` bytes of the file open as `fd`; false with errno when it cannot be
// read whole.
bool digests_of(int fd, uint64_t size, std::vector<uint64_t>& out);

}  // namespace korvane::save
