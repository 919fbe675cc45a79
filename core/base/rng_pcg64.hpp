// PCG XSL RR 128/64 seeded through the seed-sequence hash, with its 64-bit and double draws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::base {

using u128 = unsigned __int128;

struct SeedSequence {
    std::array<uint32_t, 4> pool{};

    static SeedSequence make(uint32_t seed);
    std::vector<uint64_t> generate_state_u64(size_t n) const;
};

struct Pcg64 {
    u128 state = 0;
    u128 inc = 1;

    static Pcg64 from_u32_seed(uint32_t seed);

    void step();
    uint64_t next_u64();
    // (next_u64 >> 11) * 2^-53: a double in [0, 1).
    double next_f64();
};

}  // namespace korvane::base
