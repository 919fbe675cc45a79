// Pixel buffers: vectors whose elements are left unset until written, over blocks that large buffers
// take from and give back to a process-wide pool.
//
// A canvas-sized buffer is almost always overwritten whole by the pass that makes it, so zeroing it first
// only doubles the memory traffic, and does so on one thread. A `Buffer` leaves new elements unset
// (`Buffer<T>(n)` and `resize(n)`); a buffer that must start at zero says so (`Buffer<T>(n, 0)`,
// `assign(n, 0)`). Its pages are then first touched by the workers that write them.
//
// Blocks of kPooledBytes and more come from their own mappings and go back to the pool when freed, so the
// next render of the same size reuses them instead of faulting in fresh pages; the pool hands its blocks
// back to the system once the program has been idle for a few seconds (see buffer.cpp).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace korvane::base {

// Blocks from this size on are pooled; smaller ones come from the heap.
inline constexpr size_t kPooledBytes = size_t{4} << 20;

// A block of at least `bytes` bytes (contents unspecified), aligned for any pixel type.
void* take_block(size_t bytes);
// Gives back a block that take_block(bytes) returned.
void give_block(void* block, size_t bytes) noexcept;

// Sets n bytes to v, large spans on the workers (so that their pages are first touched there too).
void fill_bytes(uint8_t* p, size_t n, uint8_t v);

// What the pool holds now: free blocks kept for reuse and their bytes. For tests and benchmarks.
struct PoolCounters {
    size_t free_blocks = 0;
    size_t free_bytes = 0;
    uint64_t reused = 0;  // takes served from a kept block, since the start
    uint64_t mapped = 0;  // takes that mapped a fresh block
};
PoolCounters pool_counters();
// Hands every kept block back to the system at once, and trims the heap (what an idle spell does).
void release_idle_memory();
// How long the program must have taken and given no block before the pool hands its blocks back
// (4 seconds unless set).
void set_idle_release_delay(std::chrono::milliseconds delay);

// Default-initialises (leaves trivial elements unset) and places blocks through take_block.
template <class T>
struct UninitAllocator {
    using value_type = T;
    UninitAllocator() noexcept = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(take_block(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { give_block(p, n * sizeof(T)); }

    template <class U>
    void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U)) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const UninitAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using Buffer = std::vector<T, UninitAllocator<T>>;

// The bytes of an image or a mask. Besides being a Buffer it is made from and converted to a plain byte
// vector (each a copy), so code that builds its bytes in one hands them over unchanged.
struct Bytes : Buffer<uint8_t> {
    using Buffer<uint8_t>::Buffer;
    using Buffer<uint8_t>::operator=;
    Bytes() = default;
    Bytes(const std::vector<uint8_t>& v) : Buffer<uint8_t>(v.begin(), v.end()) {}
    Bytes& operator=(const std::vector<uint8_t>& v) {
        assign(v.begin(), v.end());
        return *this;
    }
    explicit operator std::vector<uint8_t>() const { return std::vector<uint8_t>(begin(), end()); }
    friend bool operator==(const Bytes& a, const std::vector<uint8_t>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
};

}  // namespace korvane::base
