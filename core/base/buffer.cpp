// The block pool behind pixel buffers: large blocks mapped on their own, kept when freed for the next
// render of the same size, and handed back to the system after an idle spell.
//
// The heap cannot keep them: the allocator maps every block above 32 MiB (its largest threshold) afresh,
// so without the pool each render of a print-sized canvas faults in and clears hundreds of megabytes of
// new pages. Kept blocks are matched best fit, never more than twice the size asked, and together stay
// under kKeptBytes; a helper thread returns them, and trims the heap, once no block has been taken or
// given for the idle delay. Blocks are aligned and advised for huge pages, which cuts the page faults of a
// fresh block 512-fold where the system allows them.
#include "base/buffer.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/parallel.hpp"

namespace korvane::base {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kKeptBytes = size_t{1} << 30;

size_t block_size(size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

void* map_block(size_t size) {
    // Mapped with a huge page of slack, then cut to a huge-page boundary.
    const size_t span = size + kHugePage;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t start = (base + kHugePage - 1) / kHugePage * kHugePage;
    if (start > base) ::munmap(raw, start - base);
    const uintptr_t end = start + size;
    if (base + span > end) ::munmap(reinterpret_cast<void*>(end), base + span - end);
    ::madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}

struct Block {
    void* ptr;
    size_t size;
};

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Block> kept;  // oldest first
    size_t kept_bytes = 0;
    uint64_t reused = 0;
    uint64_t mapped = 0;
    Clock::time_point last_use = Clock::now();
    std::chrono::milliseconds idle{4000};
    bool sweeper_started = false;
    bool trimmed = true;  // nothing to hand back since the last idle spell

    // Hands kept blocks back, oldest first, until at most `limit` bytes remain. Holds the lock.
    void unmap_down_to(size_t limit) {
        size_t n = 0;
        while (n < kept.size() && kept_bytes > limit) {
            ::munmap(kept[n].ptr, kept[n].size);
            kept_bytes -= kept[n].size;
            ++n;
        }
        kept.erase(kept.begin(), kept.begin() + static_cast<ptrdiff_t>(n));
    }

    void sweep_when_idle() {
        // Started by whichever thread first takes or gives a block (a recording's capture thread, say),
        // whose name it would otherwise keep after that thread has ended.
        pthread_setname_np(pthread_self(), "korvane-sweep");
        std::unique_lock lock(mutex);
        for (;;) {
            if (trimmed) {
                wake.wait(lock, [&] { return !trimmed; });
                continue;
            }
            const auto due = last_use + idle;
            if (Clock::now() < due) {
                wake.wait_until(lock, due);
                continue;
            }
            unmap_down_to(0);
            trimmed = true;
            lock.unlock();
            ::malloc_trim(0);
            lock.lock();
        }
    }

    // Notes a use; the first one starts the helper thread. Holds the lock.
    void touch() {
        last_use = Clock::now();
        if (trimmed) {
            trimmed = false;
            if (!sweeper_started) {
                sweeper_started = true;
                std::thread([this] { sweep_when_idle(); }).detach();
            } else {
                wake.notify_one();
            }
        }
    }
};

// Never destroyed: the helper thread and late frees at exit may still use it.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

void* take_block(size_t bytes) {
    if (bytes < kPooledBytes) {
        if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
        throw std::bad_alloc();
    }
    const size_t size = block_size(bytes);
    Pool& p = pool();
    {
        std::lock_guard lock(p.mutex);
        p.touch();
        auto best = p.kept.end();
        for (auto it = p.kept.begin(); it != p.kept.end(); ++it) {
            if (it->size >= size && it->size <= 2 * size && (best == p.kept.end() || it->size < best->size)) {
                best = it;
            }
        }
        if (best != p.kept.end()) {
            void* ptr = best->ptr;
            // A larger block keeps its tail mapped: the size asked is what give_block will name.
            if (best->size > size) ::munmap(static_cast<char*>(ptr) + size, best->size - size);
            p.kept_bytes -= best->size;
            p.kept.erase(best);
            ++p.reused;
            return ptr;
        }
        ++p.mapped;
    }
    return map_block(size);
}

void give_block(void* block, size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes < kPooledBytes) {
        std::free(block);
        return;
    }
    const size_t size = block_size(bytes);
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    p.touch();
    if (size > kKeptBytes) {
        ::munmap(block, size);
        return;
    }
    p.kept.push_back(Block{block, size});
    p.kept_bytes += size;
    p.unmap_down_to(kKeptBytes);
}

void fill_bytes(uint8_t* p, size_t n, uint8_t v) {
    constexpr size_t kChunk = size_t{1} << 18;
    if (n == 0) return;  // an empty buffer may have no storage at all
    if (n <= kChunk) {
        std::memset(p, v, n);
        return;
    }
    const auto chunks = static_cast<uint32_t>((n + kChunk - 1) / kChunk);
    parallel_rows(chunks, [&](uint32_t c) {
        const size_t at = size_t{c} * kChunk;
        std::memset(p + at, v, std::min(kChunk, n - at));
    });
}

PoolCounters pool_counters() {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    return PoolCounters{p.kept.size(), p.kept_bytes, p.reused, p.mapped};
}

void set_idle_release_delay(std::chrono::milliseconds delay) {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    p.idle = delay;
    p.wake.notify_one();
}

void release_idle_memory() {
    Pool& p = pool();
    {
        std::lock_guard lock(p.mutex);
        p.unmap_down_to(0);
    }
    ::malloc_trim(0);
}

}  // namespace korvane::base
