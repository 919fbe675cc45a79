// The grid, moiré and wave families against reference masks evaluated independently, pixel by pixel,
// with the C library's double functions and single-precision powf and tanhf (tests/oracles/gridwave.py).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "patterns/patterns.hpp"
#include "support/support.hpp"

namespace korvane::patterns {

namespace {

// Each pair of hex digits becomes one byte, so the mask text is twice as long as the mask. A
// trailing odd digit is dropped by the integer division, and std::stoi throws on a pair that holds
// no number.
std::vector<uint8_t> from_hex(const std::string& hex) {
    std::vector<uint8_t> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

// An unknown key comes back as Stripe, which lies outside the three families tested here, so the
// membership check that ends the first test fails for it.
Family family_of(std::string_view key) {
    for (const auto& e : catalogue()) {
        if (e.key == key) return e.family;
    }
    return Family::Stripe;
}

TEST(GridMoireWaveOracle, EveryKeyMatchesItsReferenceMasks) {
    const auto fixture = testing::load_fixture("gridwave");
    std::set<std::string> keys;
    for (const auto& c : fixture["cases"]) {
        const std::string key = c["key"];
        keys.insert(key);
        GenParams p;
        p.seed_key = "seed";
        p.density = c["d"].get<float>();
        p.intensity = c["i"].get<float>();
        p.size = c["s"].get<float>();
        const uint32_t w = c["w"], h = c["h"];
        const auto want = from_hex(c["mask"]);
        const auto got = generate_by_key(key, p, w, h);
        ASSERT_TRUE(got.has_value()) << key;
        // The comparison loop indexes both masks up to the reference's length, so a size mismatch
        // has to stop the test here.
        ASSERT_EQ(got->data.size(), want.size()) << key;
        // first starts at want.size() to mean that no difference has been seen. The failure text
        // below indexes both masks with it, which stays in range because gtest evaluates streamed
        // text after a failed comparison, when first holds a real index.
        size_t bad = 0, first = want.size();
        for (size_t i = 0; i < want.size(); ++i) {
            if (got->data[i] != want[i]) {
                ++bad;
                if (first == want.size()) first = i;
            }
        }
        EXPECT_EQ(bad, 0u) << key << " D=" << p.density << " I=" << p.intensity << " S=" << p.size << " " << w
                           << "x" << h << ": first difference at (" << (first % w) << ", " << (first / w)
                           << ") got " << int(got->data[first]) << " want " << int(want[first]);
    }
    // Every key of the three families is covered.
    size_t family_keys = 0;
    for (const auto& e : catalogue()) {
        if (e.family == Family::Grid || e.family == Family::Moire || e.family == Family::Wave) {
            ++family_keys;
            EXPECT_TRUE(keys.count(std::string(e.key))) << e.key;
        }
    }
    EXPECT_EQ(family_keys, 19u);
    EXPECT_EQ(keys.size(), 19u);
    // The loop above finds catalogue keys the fixture lacks; this one finds fixture keys that
    // belong to some other family.
    for (const auto& k : keys) {
        const Family f = family_of(k);
        EXPECT_TRUE(f == Family::Grid || f == Family::Moire || f == Family::Wave) << k;
    }
}

TEST(GridMoireWaveOracle, FamilyTablesServeEveryCatalogueName) {
    EXPECT_EQ(grid_generators().size(), 6u);
    EXPECT_EQ(moire_generators().size(), 7u);
    EXPECT_EQ(wave_generators().size(), 6u);
    for (const auto& e : catalogue()) {
        if (e.family == Family::Grid || e.family == Family::Moire || e.family == Family::Wave) {
            EXPECT_NE(find_generator(e.key), nullptr) << e.key << " (" << e.generator << ")";
        }
    }
}

}  // namespace
}  // namespace korvane::patterns
