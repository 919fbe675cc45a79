// The disk room a save into a file itself takes: reserved before the first byte changes, checked where an
// overwrite takes new room, and given back when the save does not happen.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace korvane::save {

class ReservedRoom {
  public:
    // Reserves the room for `size` bytes in the file open as `fd` (now `old_size` long) before any of its
    // bytes changes, so that a full disk, a quota or the size limit most often refuses the save before it
    // begins. A file system that cannot reserve takes the growth as zeros written past the old end.
    // Neither helps where an overwrite takes new room (copy on write): there the kept copy puts the old
    // bytes back. Where the reserving fails half way, what it took stays until give_back.
    base::Fault reserve(int fd, off_t old_size, size_t size);
    // Gives back the room reserved that the file did not hold before: the ranges of the old bytes that
    // were holes (they read as zeros, which a hole holds too) and what lies past the file's end now.
    // Never a range that held data. For a save refused or failed: called before the old bytes are put back
    // (so that they need no room for zeros) and again after (once the file is cut to its old length).
    void give_back(int fd) const;

  private:
    std::vector<std::pair<off_t, off_t>> holes_;
    off_t reserved_ = 0;
};

// Refuses, with the system's "no room" text, a save of `size` bytes into the file open as `fd` that lies
// on a copy-on-write file system (btrfs), where every overwrite takes new room, unless the disk's free
// room holds all of them: called where putting the old bytes back could itself need room (the copy is
// no clone of the file), before the first byte changes. Elsewhere the reserved room is enough.
base::Fault room_for_overwrite(int fd, size_t size);

}  // namespace korvane::save
