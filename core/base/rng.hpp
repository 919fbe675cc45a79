// The 32-bit Mersenne Twister with its two reference seedings and the engine's fixed draws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::base {

struct Mt19937 {
    std::array<uint32_t, 624> mt{};
    size_t index = 624;

    // Seeding by one integer: patterns, dither noise, edge fade.
    static Mt19937 init_genrand(uint32_t seed);
    // Seeding by a key array: text fragmentation ([42]) and mosaics ([seed]). An empty key counts as [0].
    static Mt19937 init_by_array(std::span<const uint32_t> key);

    uint32_t next_u32();
    // Double in [0, 1) from two outputs (27 + 26 bits).
    double next_f64();
    // Uniform in 0..n-1 by masked rejection; 0 without drawing when n < 2.
    uint32_t next_bounded_u32(uint32_t n);
    // Uniform in 0..n-1 from the top bit_length(n) bits of one output, drawn again while out of range
    // (CPython's randrange): n = 1 still draws until a zero bit. n = 0 answers 0 without drawing.
    uint32_t next_below(uint32_t n);

  private:
    void regenerate();
};

}  // namespace korvane::base
