// Frame slots: the memory handed to the web process holds the bytes, cannot be written or resized by
// its receiver, and is reused only after the page has released it.
#include "shell/frame_slots.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

using namespace korvane::shell;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
    return v;
}

std::vector<uint8_t> read_all(int fd, size_t n) {
    std::vector<uint8_t> out(n);
    EXPECT_EQ(pread(fd, out.data(), n, 0), static_cast<ssize_t>(n));
    return out;
}

TEST(FrameSlots, ReceiverGetsTheBytesAndCannotChangeThem) {
    const auto bytes = pattern(300000, 7);
    auto m = frame_memory(bytes);
    ASSERT_TRUE(m);
    EXPECT_GE(m->slot, 0);
    struct stat st {};
    ASSERT_EQ(fstat(m->fd, &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), bytes.size());
    EXPECT_EQ(read_all(m->fd, bytes.size()), bytes);
    const int seals = fcntl(m->fd, F_GET_SEALS);
    EXPECT_EQ(seals & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    EXPECT_TRUE(seals & (F_SEAL_WRITE | F_SEAL_FUTURE_WRITE));
    const uint8_t b = 1;
    EXPECT_EQ(pwrite(m->fd, &b, 1, 0), -1);
    EXPECT_EQ(ftruncate(m->fd, 10), -1);
    EXPECT_EQ(mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, m->fd, 0), MAP_FAILED);
    close(m->fd);
    release_frame_slot(m->slot);
}

TEST(FrameSlots, BusySlotsAreNeverOverwrittenAndFreedSlotsAreReused) {
    std::vector<FrameMemory> held;
    for (uint8_t i = 0; i < 3; ++i) {
        auto m = frame_memory(pattern(70000, i));
        ASSERT_TRUE(m);
        EXPECT_GE(m->slot, 0);
        held.push_back(*m);
    }
    // Every slot is being read: the next answer gets memory of its own.
    auto extra = frame_memory(pattern(70000, 9));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->slot, -1);
    EXPECT_EQ(read_all(extra->fd, 70000), pattern(70000, 9));
    for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(read_all(held[i].fd, 70000), pattern(70000, i));
    close(extra->fd);

    release_frame_slot(held[1].slot);
    close(held[1].fd);
    auto again = frame_memory(pattern(70000, 5));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->slot, held[1].slot);
    EXPECT_EQ(read_all(again->fd, 70000), pattern(70000, 5));
    // A slot of another size is remade, not reused with the old size.
    release_frame_slot(again->slot);
    auto bigger = frame_memory(pattern(90000, 3));
    ASSERT_TRUE(bigger);
    struct stat st {};
    fstat(bigger->fd, &st);
    EXPECT_EQ(st.st_size, 90000);
    EXPECT_EQ(read_all(bigger->fd, 90000), pattern(90000, 3));
    for (const auto& m : {held[0], held[2], *again, *bigger}) {
        close(m.fd);
        release_frame_slot(m.slot);
    }
}

TEST(FrameSlots, ALargeAnswerGivesItsMemoryBackOnceTaken) {
    // A preview-sized answer stays for reuse; a finished recording's does not outlive its reading.
    const auto small = pattern(8 << 20, 1);
    auto kept = frame_memory(small);
    ASSERT_TRUE(kept);
    close(kept->fd);
    release_frame_slot(kept->slot);
    const size_t idle = idle_frame_slot_bytes();
    EXPECT_GE(idle, small.size());
    const auto large = pattern(40 << 20, 2);
    auto once = frame_memory(large);
    ASSERT_TRUE(once);
    EXPECT_GE(once->slot, 0);
    release_frame_slot(once->slot);
    EXPECT_LE(idle_frame_slot_bytes(), size_t{32} << 20);
    // The reader's descriptor still holds the bytes it was sent.
    EXPECT_EQ(read_all(once->fd, large.size()), large);
    close(once->fd);
}

}  // namespace
