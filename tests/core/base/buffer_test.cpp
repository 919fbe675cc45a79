// Pixel buffers and their block pool: what a buffer starts with, and how large blocks are kept for the
// next render and handed back when the program is idle.
#include "base/buffer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace korvane::base;
using namespace std::chrono_literals;

TEST(Bytes, ZeroOnlyWhenAskedAndInterchangeableWithPlainVectors) {
    const Bytes zeros(1000, 0);
    EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0), 1000);
    Bytes b(std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 3}));
    b = std::vector<uint8_t>{4, 5};
    EXPECT_EQ(std::vector<uint8_t>(b), (std::vector<uint8_t>{4, 5}));
    b.resize(4, 9);
    EXPECT_EQ(b, (std::vector<uint8_t>{4, 5, 9, 9}));
}

TEST(BlockPool, ALargeBlockGivenBackServesTheNextTakeOfItsSize) {
    release_idle_memory();
    const size_t size = 24u << 20;
    const PoolCounters before = pool_counters();
    void* first = take_block(size);
    static_cast<uint8_t*>(first)[size - 1] = 7;
    give_block(first, size);
    EXPECT_EQ(pool_counters().free_blocks, before.free_blocks + 1);
    void* again = take_block(size - 4096);  // same size once rounded to the block size
    EXPECT_EQ(again, first);
    EXPECT_EQ(pool_counters().reused, before.reused + 1);
    give_block(again, size - 4096);
    // A block far larger than asked is not handed out for a small take.
    void* small = take_block(kPooledBytes);
    EXPECT_NE(small, first);
    give_block(small, kPooledBytes);
    release_idle_memory();
    EXPECT_EQ(pool_counters().free_blocks, 0u);
    EXPECT_EQ(pool_counters().free_bytes, 0u);
}

TEST(BlockPool, KeptBlocksGoBackToTheSystemAfterAnIdleSpell) {
    set_idle_release_delay(50ms);
    {
        Buffer<float> plane(8u << 20);
        plane[0] = 1.0f;
    }
    EXPECT_GE(pool_counters().free_blocks, 1u);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (pool_counters().free_blocks != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool_counters().free_blocks, 0u);
    set_idle_release_delay(4000ms);
}

}  // namespace
