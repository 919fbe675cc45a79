// The extra and commercial generators against masks computed independently, pixel for pixel, by
// tests/oracles/extracomm_masks.py (double precision and single precision with the C library's functions).
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "patterns/commercial.hpp"
#include "patterns/extra.hpp"
#include "support/support.hpp"

namespace korvane::patterns {

namespace {

// Decodes base64 text and inflates the zlib stream inside it to exactly size bytes. On failure the
// result is empty, so the caller's length check stops the test before any pixel is compared.
std::vector<uint8_t> unpack(const std::string& b64, size_t size) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> packed;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : b64) {
        if (ch == '=') break;
        // Each character adds 6 bits at the low end. Four characters give three bytes: the pending
        // count goes 6, 12 (emit, 4 left), 10 (emit, 2 left), 8 (emit, 0 left). Older bits shift
        // out of the unsigned accumulator or are masked off.
        acc = (acc << 6) | static_cast<uint32_t>(kAlphabet.find(ch));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            packed.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    std::vector<uint8_t> out(size);
    uLongf out_len = static_cast<uLongf>(size);
    // uncompress fails if the data needs more than size bytes, but succeeds on a shorter stream
    // and lowers out_len, hence the second test.
    if (uncompress(out.data(), &out_len, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        out_len != size)
        out.clear();
    return out;
}

// Searches the extra family first, then the commercial one; an unknown name gives nullptr, which
// the caller asserts against.
GeneratorFn by_name(const std::string& name) {
    for (auto family : {extra_generators(), commercial_generators()}) {
        for (const auto& g : family) {
            if (g.name == name) return g.fn;
        }
    }
    return nullptr;
}

TEST(ExtraCommercialReference, EveryGeneratorMatchesTheReferenceMasks) {
    const auto fixture = testing::load_fixture("extracomm_masks");
    // Without a minimum count, an empty case list would skip the loop and pass.
    ASSERT_GE(fixture["cases"].size(), 300u);
    for (const auto& c : fixture["cases"]) {
        const std::string name = c["generator"];
        const GeneratorFn fn = by_name(name);
        ASSERT_NE(fn, nullptr) << name;
        GenParams p;
        p.density = c["density"].get<float>();
        p.intensity = c["intensity"].get<float>();
        p.size = c["size"].get<float>();
        const uint32_t w = c["width"];
        const uint32_t h = c["height"];
        const std::vector<uint8_t> want = unpack(c["mask"], static_cast<size_t>(w) * h);
        ASSERT_EQ(want.size(), static_cast<size_t>(w) * h) << "bad fixture for " << name;

        const MaskBuf got = fn(p, w, h);
        // These checks must precede the loop, which indexes both buffers with the same k.
        ASSERT_EQ(got.width, w);
        ASSERT_EQ(got.height, h);
        ASSERT_EQ(got.data.size(), want.size());
        size_t differ = 0;
        size_t first = 0;
        for (size_t k = 0; k < want.size(); ++k) {
            // The post-increment counts every mismatch but records only the first index. Rows are
            // stored one after another, so with w = 50 index 120 is column 20, row 2.
            if (got.data[k] != want[k] && differ++ == 0) first = k;
        }
        EXPECT_EQ(differ, 0u) << name << " D=" << p.density << " I=" << p.intensity << " S=" << p.size
                              << " at " << w << "x" << h << ": first difference at column " << first % w
                              << ", row " << first / w << " (got " << int(got.data[first]) << ", want "
                              << int(want[first]) << ")";
    }
}

// The drawing numbers are narrowed to single precision each at its own point; the page draws the
// guilloche from the same numbers, so they must match to the last bit.
TEST(ExtraCommercialReference, GuillocheDrawingNumbersNarrowExactly) {
    const auto fixture = testing::load_fixture("extracomm_masks");
    ASSERT_GE(fixture["guilloche_params"].size(), 40u);
    for (const auto& c : fixture["guilloche_params"]) {
        // The inputs stay in double precision here, unlike the float fields of GenParams above.
        const double d = c["d"], i = c["i"], s = c["s"];
        const GuillocheParams g = guilloche_params(d, i, s);
        for (size_t k = 0; k < g.p.size(); ++k) {
            // The expected value is narrowed once, from double, and compared without tolerance.
            EXPECT_EQ(g.p[k], static_cast<float>(c["p"][k].get<double>()))
                << "P" << k << " for d=" << d << " i=" << i << " s=" << s;
        }
        EXPECT_EQ(g.level, c["level"].get<int>()) << "i=" << i;
    }
}

}  // namespace
}  // namespace korvane::patterns
