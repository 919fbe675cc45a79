// The 32-bit Mersenne Twister: seeding, regeneration, tempering and the float and bounded draws.
#include "base/rng.hpp"

#include <bit>

namespace korvane::base {

Mt19937 Mt19937::init_genrand(uint32_t seed) {
    Mt19937 g;
    g.mt[0] = seed;
    // Each word is worked out from the one before it, so the loop must run upwards; the unsigned
    // product and sum wrap modulo 2^32, as the recurrence needs.
    for (uint32_t i = 1; i < 624; ++i) {
        g.mt[i] = 1812433253u * (g.mt[i - 1] ^ (g.mt[i - 1] >> 30)) + i;
    }
    // 624 marks the block as used up: the first next_u32() regenerates, so raw seed words are not
    // handed out.
    g.index = 624;
    return g;
}

Mt19937 Mt19937::init_by_array(std::span<const uint32_t> key) {
    static constexpr uint32_t kZero[1] = {0};
    if (key.empty()) key = kZero;
    Mt19937 g = init_genrand(19650218u);
    auto& mt = g.mt;
    size_t i = 1, j = 0;
    const size_t k = key.size();
    // Runs for the longer of state and key, so every key word is used: one key word is repeated
    // for 624 rounds, while 1000 key words take 1000 rounds and wrap around the state.
    for (size_t n = (624 > k ? 624 : k); n > 0; --n) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] + static_cast<uint32_t>(j);
        ++i;
        ++j;
        if (i >= 624) {
            // Word 0 takes the last word's value, so that mt[i - 1] continues the chain when i
            // restarts at 1.
            mt[0] = mt[623];
            i = 1;
        }
        if (j >= k) j = 0;
    }
    // Carries on from the i the first pass ended at, not from 1.
    for (size_t n = 623; n > 0; --n) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - static_cast<uint32_t>(i);
        ++i;
        if (i >= 624) {
            mt[0] = mt[623];
            i = 1;
        }
    }
    // A set top bit keeps the state from being all zeros, which regeneration could not leave.
    mt[0] = 0x80000000u;
    g.index = 624;
    return g;
}

// Works in place and in ascending order: from k = 227 on, mt[(k + 397) % 624] is a word already
// renewed in this pass.
void Mt19937::regenerate() {
    for (size_t k = 0; k < 624; ++k) {
        const uint32_t y = (mt[k] & 0x80000000u) | (mt[(k + 1) % 624] & 0x7FFFFFFFu);
        mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
    }
    index = 0;
}

uint32_t Mt19937::next_u32() {
    if (index >= 624) regenerate();
    uint32_t y = mt[index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

double Mt19937::next_f64() {
    const uint32_t a = next_u32() >> 5;
    const uint32_t b = next_u32() >> 6;
    return (static_cast<double>(a) * 67108864.0 + static_cast<double>(b)) / 9007199254740992.0;
}

uint32_t Mt19937::next_bounded_u32(uint32_t n) {
    if (n < 2) return 0;
    uint32_t mask = n - 1;
    mask |= mask >> 1;
    mask |= mask >> 2;
    mask |= mask >> 4;
    mask |= mask >> 8;
    // The mask now has every bit below the top bit of n - 1 set: n = 10 gives 9, then 15, and
    // draws of 10 to 15 are rejected.
    mask |= mask >> 16;
    for (;;) {
        const uint32_t v = next_u32() & mask;
        if (v <= n - 1) return v;
    }
}

uint32_t Mt19937::next_below(uint32_t n) {
    if (n == 0) return 0;
    // n = 10 has four bits, so the shift is 28 and v lies in 0..15. For n = 0 the shift would be
    // 32, which is undefined, hence the return above.
    const int shift = std::countl_zero(n);  // 32 − bit length of n
    for (;;) {
        const uint32_t v = next_u32() >> shift;
        if (v < n) return v;
    }
}

}  // namespace korvane::base
