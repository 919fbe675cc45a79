// The catalogue, dispatch rules, float text and the size-dependent seed.
#include <gtest/gtest.h>

#include <set>

#include "base/float_text.hpp"
#include "patterns/params/defaults.hpp"
#include "patterns/patterns.hpp"
#include "support/support.hpp"

using namespace korvane::patterns;
using namespace korvane::base;

// Checks the pattern catalogue as a table, then the path from a key through lookup to a rendered
// mask and a finished document. In between it pins down the text form of floats and the seed
// derived from it: the seed hashes that text, so a change in a single printed digit would give
// other random patterns. Fixtures supply reference values for both. The last tests walk the whole
// catalogue, so a new entry is covered without being named here, though the fixed count has to be
// raised.
TEST(Catalogue, SeventyOneDistinctKeysOfKnownLengths) {
    std::set<std::string_view> keys, names;
    for (const auto& e : catalogue()) {
        keys.insert(e.key);
        names.insert(e.generator);
        // Lengths are in bytes: a Chinese character takes three in UTF-8, so 6 to 18 bytes are two
        // to six characters.
        EXPECT_TRUE(e.key.size() % 3 == 0 && e.key.size() >= 6 && e.key.size() <= 18) << e.key;
    }
    EXPECT_EQ(catalogue().size(), 71u);
    // The sets drop duplicates, so equal counts prove that no key or generator name repeats.
    EXPECT_EQ(keys.size(), 71u);
    EXPECT_EQ(names.size(), 71u);
}

TEST(Dispatch, ZeroSizeAndDisabledGiveZeros) {
    GenParams p;
    // An unknown or empty key is included because size and the enabled flag are decided before the
    // lookup: the result is a present mask, not an absent one.
    for (std::string_view key : {"锯齿条纹", "不存在", ""}) {
        auto m = generate_by_key(key, p, 0, 5);
        ASSERT_TRUE(m.has_value()) << key;
        EXPECT_TRUE(m->data.empty());
        m = generate_by_key(key, p, 7, 0);
        ASSERT_TRUE(m.has_value());
        EXPECT_TRUE(m->data.empty());
        GenParams off;
        off.pattern_enabled = false;
        m = generate_by_key(key, off, 4, 3);
        ASSERT_TRUE(m.has_value());
        // 4 × 3 pixels: a disabled pattern still returns a full-sized mask of 12 zeros.
        EXPECT_EQ(m->data, std::vector<uint8_t>(12, 0));
    }
}

TEST(Dispatch, UnknownKeysAreAbsent) {
    GenParams p;
    // Matching is exact, so a trailing blank is enough to miss.
    for (std::string_view key :
         {"不存在的纹", "锯齿条纹 ", "Grid", "斜线条纹", "方形同心环", "二维码", "双向干涉波", "径向网点屏",
          "径向波纹", "阿基米德螺旋", "星芒放射", "混沌"}) {
        EXPECT_FALSE(generate_by_key(key, p, 8, 8).has_value()) << key;
    }
}

TEST(OnThreshold, MidpointOfRangeOrZeroWhenFlat) {
    // Halves are cut off: (10 + 200) / 2 is 105, and (0 + 255) / 2 is 127.5, hence 127. A flat
    // mask gives 0 rather than its own value 9.
    const std::vector<uint8_t> flat(5, 9), ranged{10, 200, 10}, full{0, 255};
    EXPECT_EQ(on_threshold(flat), 0);
    EXPECT_EQ(on_threshold(ranged), 105);
    EXPECT_EQ(on_threshold(full), 127);
}

TEST(FloatText, Examples) {
    EXPECT_EQ(py_float_str(100.0), "100.0");
    EXPECT_EQ(py_float_str(0.0), "0.0");
    EXPECT_EQ(py_float_str(33.33), "33.33");
    // Very small and very large values are written out in full, never with an exponent.
    EXPECT_EQ(py_float_str(1e-7), "0.0000001");
    EXPECT_EQ(py_float_str(1e20), "100000000000000000000.0");
    // Widened to double, 0.1f is 0.10000000149…, so the float version must print the shortest
    // digits that still identify the float.
    EXPECT_EQ(py_f32_str(0.1f), "0.1");
    EXPECT_EQ(py_f32_str(12.34f), "12.34");
    EXPECT_EQ(py_f32_str(25.0f), "25.0");
}

TEST(FloatText, EqualsNumpyPositionalGrid) {
    const auto f = korvane::testing::load_fixture("foundation");
    for (const auto& c : f["py_float_str"])
        EXPECT_EQ(py_float_str(c[0].get<double>()), c[1].get<std::string>());
    for (const auto& c : f["py_f32_str"]) {
        EXPECT_EQ(py_f32_str(static_cast<float>(c[0].get<double>())), c[1].get<std::string>());
    }
}

TEST(RenderSeed, EqualsDefinitionWithZlibCrc) {
    const auto f = korvane::testing::load_fixture("foundation");
    for (const auto& c : f["render_seed_for"]) {
        GenParams p;
        p.seed_key = c[0].get<std::string>();
        p.seed = c[2];
        p.density = c[3].get<float>();
        p.intensity = c[4].get<float>();
        p.size = c[5].get<float>();
        // A null leaves the optional field empty, which is not the same as 0: an empty field adds
        // no digits to the hashed text.
        if (!c[6].is_null()) p.randomness = c[6].get<float>();
        if (!c[7].is_null()) p.complexity = c[7].get<float>();
        // The fixture row holds the seed key, the fallback key, the seed, five settings, width,
        // height and the expected seed, in that order.
        EXPECT_EQ(GenParams::render_seed_for(p, c[1].get<std::string>(), c[8], c[9]), c[10].get<uint32_t>())
            << c.dump();
    }
}

TEST(RenderSeed, FallbackTextEndsWithEmptyOptionalFields) {
    // seed_key stays empty here, which makes render_seed_for build the text from the key and the
    // settings.
    GenParams p;
    p.seed = 3;
    p.density = 25.0f;
    const std::string text =
        "迷宫|3|pattern_density=25.0|pattern_intensity=0.0|pattern_size=0.0"
        "|pattern_randomness=|pattern_complexity=";
    // The arithmetic is unsigned 32-bit, so the sum of 3000009 and the CRC may wrap, and the
    // expected value relies on that. The size enters last, by XOR.
    const uint32_t expected = (3u * 1000003u + crc32_text(text)) ^ crc32_text("10x20");
    EXPECT_EQ(GenParams::render_seed_for(p, "迷宫", 10, 20), expected);
    EXPECT_NE(GenParams::render_seed_for(p, "迷宫", 10, 21), expected);
}

#include "patterns/params/defaults.hpp"
#include "watermark/document.hpp"

using namespace korvane::base;
using namespace korvane::watermark;
using namespace korvane::image;

TEST(Catalogue, EveryKeyReachesItsOwnGenerator) {
    std::set<GeneratorFn> seen;
    for (const auto& e : catalogue()) {
        const GeneratorFn fn = find_generator(e.key);
        ASSERT_NE(fn, nullptr) << e.key << " (" << e.generator << ")";
        // insert() reports false for a function pointer already seen, which exposes two keys wired
        // to one generator.
        EXPECT_TRUE(seen.insert(fn).second) << e.key << " shares a generator";
    }
}

TEST(Catalogue, EveryKeyRendersADocumentAtItsDefaults) {
    for (const auto& e : catalogue()) {
        korvane::watermark::DocumentConfig cfg = korvane::watermark::default_document_config();
        cfg.pattern_type = std::string(e.key);
        // The defaults come in the order density, intensity, size.
        const auto d = params::default_params(e.key);
        cfg.pattern_density = d[0], cfg.pattern_intensity = d[1], cfg.pattern_size = d[2];
        cfg.canvas_width = 240;
        cfg.canvas_height = 160;
        cfg.text_size = 50;
        const korvane::image::ImageBuf img = korvane::watermark::render_document(cfg);
        ASSERT_EQ(img.width, 240u) << e.key;
        ASSERT_EQ(img.channels, 4);
        // Both the pattern colour and the background show.
        size_t dark = 0, light = 0;
        for (size_t i = 0; i < img.pixel_count(); ++i) {
            // The first of the four channel bytes stands for the pixel. Values from 64 to 192
            // count as neither dark nor light, so blended edges cannot satisfy either check.
            const uint8_t r = img.data[i * 4];
            dark += r < 64;
            light += r > 192;
        }
        EXPECT_GT(dark, 0u) << e.key;
        EXPECT_GT(light, 0u) << e.key;
    }
}

// Generators whose pixels depend only on the position and the parameters share their rows out over the
// worker pool; the random families draw on the calling thread. Either way the mask may not depend on the
// number of workers. The second size takes the coarse grid of the large masks.
TEST(Dispatch, EveryGeneratorDrawsTheSameMaskAtOneAndAtAllWorkers) {
    for (const auto& e : catalogue()) {
        const auto d = params::default_params(e.key);
        GenParams p;
        p.seed_key = std::string(e.key) + "|7";
        p.seed = 7;
        p.density = d[0];
        p.intensity = d[1];
        p.size = d[2];
        p.pattern_luma = 0;
        p.bg_luma = 247;
        for (const auto& size : {std::pair{523u, 311u}, std::pair{1700u, 1000u}}) {
            const uint32_t w = size.first, h = size.second;
            // The large size is drawn for just these two generators; the others are compared at
            // 523 × 311 alone.
            if (w > 1000 && e.generator != "quasicrystal" && e.generator != "pentad_interference") continue;
            const auto one =
                korvane::testing::with_threads(1, [&] { return generate_by_key(e.key, p, w, h); });
            const auto all =
                korvane::testing::with_threads(8, [&] { return generate_by_key(e.key, p, w, h); });
            // Both masks must be present before they are dereferenced below.
            ASSERT_TRUE(one && all) << e.generator;
            EXPECT_EQ(one->data, all->data) << e.generator << " " << w << "x" << h;
        }
    }
}
