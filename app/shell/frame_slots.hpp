// Shared memory that carries large binary answers to the web process: a few reusable slots, each a
// memfd mapped writable in this process only and sealed so that no one else can write, shrink or grow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvane::shell {

struct FrameMemory {
    int fd;    // a descriptor to send; the receiver of this value owns it
    int slot;  // the slot to release once the page has copied the bytes; -1 for a one-shot memfd
};

// Puts the bytes into a free slot of their size (made or remade on demand), or into a one-shot sealed
// memfd when every slot is still being read. Absent when the kernel refuses.
std::optional<FrameMemory> frame_memory(const std::vector<uint8_t>& bytes);

// The page has copied the slot's bytes: it may be written again, or, when idle slots would hold more than
// their bound, its memory goes back to the system.
void release_frame_slot(int slot);

// Bytes held by slots that no page is reading.
size_t idle_frame_slot_bytes();

}  // namespace korvane::shell
