// PCG64 and its seed sequence: the hash-mixed pool, the state words and the permuted output.
#include "base/rng_pcg64.hpp"

namespace korvane::base {

namespace {

constexpr uint32_t kInitA = 0x43B0D7E5u;
constexpr uint32_t kMultA = 0x931E8875u;
constexpr uint32_t kInitB = 0x8B51F9DDu;
constexpr uint32_t kMultB = 0x58F38DEDu;
constexpr uint32_t kMixMultL = 0xCA01F9DDu;
constexpr uint32_t kMixMultR = 0x4973F715u;

// The multiplier h moves on with each call, so equal inputs hash differently and the order of
// calls is part of the result.
struct HashMix {
    uint32_t h = kInitA;
    uint32_t operator()(uint32_t v) {
        v ^= h;
        h *= kMultA;
        v *= h;
        v ^= v >> 16;
        return v;
    }
};

// The two operands have different multipliers, so swapping x and y changes the result.
uint32_t mix(uint32_t x, uint32_t y) {
    uint32_t r = kMixMultL * x - kMixMultR * y;
    r ^= r >> 16;
    return r;
}

// Put together from two halves because the language has no 128-bit literal.
constexpr u128 kMultiplier = (static_cast<u128>(0x2360ED051FC65DA4ull) << 64) | 0x4385DF649FCCF645ull;

}  // namespace

SeedSequence SeedSequence::make(uint32_t seed) {
    SeedSequence s;
    HashMix hm;
    s.pool[0] = hm(seed);
    // The three zeros still give different pool words, since hm has moved on between them.
    s.pool[1] = hm(0);
    s.pool[2] = hm(0);
    s.pool[3] = hm(0);
    // Folds each word into the other three. Later rounds read words already changed by earlier
    // ones, so neither loop can be reordered without changing every stream.
    for (int src = 0; src < 4; ++src) {
        for (int dst = 0; dst < 4; ++dst) {
            if (src == dst) continue;
            s.pool[dst] = mix(s.pool[dst], hm(s.pool[src]));
        }
    }
    return s;
}

std::vector<uint64_t> SeedSequence::generate_state_u64(size_t n) const {
    std::vector<uint32_t> words(2 * n);
    uint32_t c = kInitB;
    for (size_t i = 0; i < 2 * n; ++i) {
        // The pool is read round and round: n = 4 needs eight words and so reads it twice, the
        // changing c keeping the two passes apart.
        uint32_t v = pool[i % 4] ^ c;
        c *= kMultB;
        v *= c;
        v ^= v >> 16;
        words[i] = v;
    }
    std::vector<uint64_t> out(n);
    for (size_t j = 0; j < n; ++j) {
        // The earlier word is the low half, whatever the machine's byte order.
        out[j] = static_cast<uint64_t>(words[2 * j]) | (static_cast<uint64_t>(words[2 * j + 1]) << 32);
    }
    return out;
}

Pcg64 Pcg64::from_u32_seed(uint32_t seed) {
    const auto w = SeedSequence::make(seed).generate_state_u64(4);
    const u128 initstate = (static_cast<u128>(w[0]) << 64) | w[1];
    const u128 initseq = (static_cast<u128>(w[2]) << 64) | w[3];
    Pcg64 g;
    // The increment must be odd for the generator to reach its full period; the shift drops the
    // top bit of initseq.
    g.inc = (initseq << 1) | 1u;
    g.state = 0;
    // From state 0 this step leaves state equal to inc; the seed is then added and stirred in by
    // the second step.
    g.step();
    g.state += initstate;
    g.step();
    return g;
}

void Pcg64::step() {
    state = state * kMultiplier + inc;
}

uint64_t Pcg64::next_u64() {
    // The state advances first, so the output comes from the new state.
    step();
    const uint64_t hi = static_cast<uint64_t>(state >> 64);
    const uint64_t lo = static_cast<uint64_t>(state);
    const uint64_t x = hi ^ lo;
    const unsigned rot = static_cast<unsigned>(hi >> 58);
    // Rotates right by 0 to 63. The & 63 matters when rot is 0: a shift by 64 would be undefined,
    // while this gives x | x, which is x.
    return (x >> rot) | (x << ((64 - rot) & 63));
}

double Pcg64::next_f64() {
    return static_cast<double>(next_u64() >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace korvane::base
