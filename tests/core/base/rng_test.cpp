// The random streams against numpy and CPython, bit for bit.
#include "base/rng.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "base/rng_pcg64.hpp"
#include "support/support.hpp"

using korvane::base::Mt19937;
using korvane::base::Pcg64;
using korvane::base::SeedSequence;

namespace {
// The fixture file is read once, on the first call, and kept for the whole run, so every test
// compares against the same parsed object and the returned reference stays valid.
const nlohmann::json& fixture() {
    static const nlohmann::json f = korvane::testing::load_fixture("foundation");
    return f;
}
// Copies out the raw representation, so the comparison is stricter than one between doubles, where
// 0.0 equals -0.0. memcpy does it without breaking the aliasing rules as a pointer cast would.
uint64_t bits_of(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}
}  // namespace

TEST(Mt19937, ReferenceVectors) {
    auto g = Mt19937::init_genrand(5489);
    EXPECT_EQ(g.next_u32(), 3499211612u);
    const uint32_t key[] = {0x123, 0x234, 0x345, 0x456};
    auto h = Mt19937::init_by_array(key);
    const uint32_t expected[] = {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u};
    for (uint32_t e : expected) EXPECT_EQ(h.next_u32(), e);
}

TEST(Mt19937, InitGenrandEqualsNumpyRandomState) {
    for (const auto& c : fixture()["mt_genrand"]) {
        const uint32_t seed = c["seed"];
        auto g = Mt19937::init_genrand(seed);
        for (const auto& w : c["raw"]) ASSERT_EQ(g.next_u32(), w.get<uint32_t>()) << "seed " << seed;
        // Seeding again restarts the stream: each list in the fixture begins at the first output
        // of the seed.
        g = Mt19937::init_genrand(seed);
        for (const auto& d : c["random_sample"]) ASSERT_EQ(bits_of(g.next_f64()), bits_of(d.get<double>()));
        g = Mt19937::init_genrand(seed);
        // There is no new seeding between bounds. Each group continues where the one before it
        // stopped, so the groups must run in the fixture's order, and a wrong number of rejected
        // draws shows up in the later values.
        for (const auto& b : c["bounded"]) {
            const uint32_t n = b[0];
            for (const auto& v : b[1]) ASSERT_EQ(g.next_bounded_u32(n), v.get<uint32_t>()) << "n " << n;
        }
    }
}

TEST(Mt19937, InitByArrayEqualsCPythonRandom) {
    for (const auto& c : fixture()["mt_by_array"]) {
        const uint32_t seed = c["seed"];
        // CPython splits an integer seed into 32-bit words, so a seed of this size, zero included,
        // is a key of one word.
        const uint32_t key[] = {seed};
        auto g = Mt19937::init_by_array(key);
        for (const auto& w : c["getrandbits32"])
            ASSERT_EQ(g.next_u32(), w.get<uint32_t>()) << "seed " << seed;
        g = Mt19937::init_by_array(key);
        for (const auto& d : c["random"]) ASSERT_EQ(bits_of(g.next_f64()), bits_of(d.get<double>()));
    }
}

TEST(Mt19937, SeedingsDifferAndSmallBoundsDrawNothing) {
    const uint32_t key[] = {42};
    auto a = Mt19937::init_genrand(42);
    auto b = Mt19937::init_by_array(key);
    EXPECT_NE(a.next_u32(), b.next_u32());

    auto g = Mt19937::init_genrand(7);
    // A copy carries the whole state. If the two next outputs still agree after the bounds 0 and
    // 1, those calls took nothing from the stream.
    auto ref = g;
    EXPECT_EQ(g.next_bounded_u32(0), 0u);
    EXPECT_EQ(g.next_bounded_u32(1), 0u);
    EXPECT_EQ(g.next_u32(), ref.next_u32());
}

TEST(Mt19937, BoundedThreeRejectsThree) {
    // With mask 3 every draw whose low two bits are 3 is rejected and consumes one output.
    auto g = Mt19937::init_genrand(1);
    auto ref = g;
    for (int i = 0; i < 200; ++i) {
        uint32_t expect;
        // The expected value is worked out by the same rejection: outputs ending in 3, 3, 1 give
        // one result, 1, and cost three draws. One draw too many or too few would put the two
        // streams out of step for the remaining rounds.
        do expect = ref.next_u32() & 3u;
        while (expect == 3u);
        ASSERT_EQ(g.next_bounded_u32(3), expect);
    }
}

TEST(Mt19937, FloatAtEndOfVectorUsesRegeneratedFirstWord) {
    auto g = Mt19937::init_genrand(99);
    // The state vector has 624 words, so after 623 draws the two words of the next double lie on
    // either side of a regeneration.
    for (int i = 0; i < 623; ++i) g.next_u32();
    auto ref = g;
    const uint32_t a = ref.next_u32() >> 5;  // last word of the vector
    const uint32_t b = ref.next_u32() >> 6;  // first word after regeneration
    const double d = g.next_f64();
    // a keeps 27 bits and b 26, joined as a · 2^26 + b and divided by 2^53. The largest sum is
    // 2^53 - 1, which is why the result stays below 1.
    EXPECT_EQ(d, (a * 67108864.0 + b) / 9007199254740992.0);
    EXPECT_LT(d, 1.0);
}

TEST(Pcg64, EqualsNumpy) {
    for (const auto& c : fixture()["pcg64"]) {
        const uint32_t seed = c["seed"];
        auto g = Pcg64::from_u32_seed(seed);
        for (const auto& w : c["raw"]) ASSERT_EQ(g.next_u64(), w.get<uint64_t>()) << "seed " << seed;
        g = Pcg64::from_u32_seed(seed);
        for (const auto& d : c["random"]) ASSERT_EQ(bits_of(g.next_f64()), bits_of(d.get<double>()));
    }
}

TEST(SeedSequence, PoolAndStateEqualNumpy) {
    for (const auto& c : fixture()["seedseq"]) {
        const auto ss = SeedSequence::make(c["seed"].get<uint32_t>());
        // The pool is compared before the state made from it, so a failure tells mixing the seed
        // from generating the output.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(ss.pool[i], c["pool"][i].get<uint32_t>());
        const auto st = ss.generate_state_u64(8);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(st[i], c["state_u64"][i].get<uint64_t>());
    }
}
