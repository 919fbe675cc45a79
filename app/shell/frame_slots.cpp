// Frame slots: writing a fresh memfd per answer costs a page fault for every page on both sides, so
// answers of a recurring size (previews) reuse a slot. A slot is written only while no page reads it;
// the page's acknowledgement frees it. Main thread only.
#include "shell/frame_slots.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace korvane::shell {

namespace {

struct Slot {
    int fd = -1;
    uint8_t* map = nullptr;
    size_t size = 0;
    bool busy = false;
};

std::array<Slot, 3> g_slots;
// Most bytes idle slots hold: three previews of 1920 × 1080 RGBA and a little more.
constexpr size_t kIdleSlotBytes = 32 * 1024 * 1024;

void drop(Slot& s) {
    if (s.map != nullptr) munmap(s.map, s.size);
    if (s.fd >= 0) close(s.fd);
    s = Slot{};
}

// A slot of exactly `size` bytes, mapped here and sealed against writes through any other mapping.
bool make_slot(Slot& s, size_t size) {
    drop(s);
    const int fd = memfd_create("korvane-frame-slot", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return false;
    }
    void* map = size > 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : nullptr;
    if (map == MAP_FAILED ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0) {
        if (map != MAP_FAILED && map != nullptr) munmap(map, size);
        close(fd);
        return false;
    }
    s.fd = fd;
    s.map = static_cast<uint8_t*>(map);
    s.size = size;
    return true;
}

std::optional<FrameMemory> one_shot(const std::vector<uint8_t>& bytes) {
    const int fd = memfd_create("korvane-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return std::nullopt;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) {
            close(fd);
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        close(fd);
        return std::nullopt;
    }
    return FrameMemory{fd, -1};
}

}  // namespace

std::optional<FrameMemory> frame_memory(const std::vector<uint8_t>& bytes) {
    int pick = -1;
    for (int i = 0; i < static_cast<int>(g_slots.size()); ++i) {
        const Slot& s = g_slots[i];
        if (s.busy) continue;
        if (s.fd >= 0 && s.size == bytes.size()) {
            pick = i;
            break;
        }
        if (pick < 0 || g_slots[pick].fd >= 0) pick = i;  // prefer an empty slot for remaking
    }
    if (pick < 0) return one_shot(bytes);
    Slot& s = g_slots[pick];
    if ((s.fd < 0 || s.size != bytes.size()) && !make_slot(s, bytes.size())) return one_shot(bytes);
    if (!bytes.empty()) std::memcpy(s.map, bytes.data(), bytes.size());
    const int fd = dup(s.fd);
    if (fd < 0) return one_shot(bytes);
    s.busy = true;
    return FrameMemory{fd, pick};
}

size_t idle_frame_slot_bytes() {
    size_t idle = 0;
    for (const Slot& s : g_slots) {
        if (!s.busy) idle += s.size;
    }
    return idle;
}

void release_frame_slot(int slot) {
    if (slot < 0 || slot >= static_cast<int>(g_slots.size())) return;
    g_slots[slot].busy = false;
    // Idle slots keep their memory for the next answer of their size, within a bound: a large one-off
    // answer (a finished recording) gives its memory back as soon as the page has it.
    if (idle_frame_slot_bytes() > kIdleSlotBytes) drop(g_slots[slot]);
}

}  // namespace korvane::shell
