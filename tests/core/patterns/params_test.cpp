// Parameter defaults, response curves, post-effects, mask measures and the emergency mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "base/rng_pcg64.hpp"
#include "patterns/params/defaults.hpp"
#include "patterns/params/stabilize.hpp"
#include "patterns/params/unified.hpp"
#include "patterns/patterns.hpp"
#include "support/support.hpp"

namespace {

using namespace korvane::patterns;
using namespace korvane::base;
using namespace korvane::patterns::params;
using Bytes = std::vector<uint8_t>;

// The keys that appear only in the parameter tables.
const std::vector<std::string> kParamOnly = {"斜线条纹",     "方形同心环", "二维码",
                                             "双向干涉波",   "径向网点屏", "径向波纹",
                                             "阿基米德螺旋", "星芒放射",   "混沌"};

// Gathers the catalogue keys, the parameter-only keys and two more names. A name that comes from
// two sources is merged, and the sort has to come first because std::unique drops only
// neighbouring duplicates.
std::vector<std::string> all_keys() {
    std::vector<std::string> keys;
    for (const auto& e : catalogue()) keys.emplace_back(e.key);
    keys.insert(keys.end(), kParamOnly.begin(), kParamOnly.end());
    for (const char* k : {"波点渐变", "菱形干涉"}) keys.emplace_back(k);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// The morphology helpers work on 0 and 1 while the post-effects return 0 and 255, so expected
// masks built from those helpers pass through here before they are compared.
Bytes to_255(Bytes b) {
    for (auto& v : b) v = v ? 255 : 0;
    return b;
}

Bytes fixture_bytes(const nlohmann::json& j) {
    return j.get<Bytes>();
}

// ---- defaults ----

TEST(DefaultParams, TableHoldsSixtyTwoCompleteAndFifteenPartialEntries) {
    EXPECT_EQ(complete_default_count(), 62u);
    EXPECT_EQ(partial_default_count(), 15u);
}

// Lookup is by exact key: the empty string, an unknown name and a known name with a trailing space
// all get the fallback 55, 100, 50.
TEST(DefaultParams, KnownAndFallbackTriples) {
    struct Case {
        const char* key;
        ParamTriple want;
    } cases[] = {
        {"锯齿条纹", {50, 100, 50}},     {"旋转网格", {40, 80, 60}},
        {"没有这个图案", {55, 100, 50}}, {"", {55, 100, 50}},
        {"摩尔纹方格", {5, 50, 50}},     {"摩尔纹六边形", {5, 50, 50}},
        {"准晶纹", {70, 45, 40}},        {"颤动波纹", {60, 72, 48}},
        {"锯齿条纹 ", {55, 100, 50}},    {"奢侈品防伪纹", {58, 78, 42}},
    };
    for (const auto& c : cases) EXPECT_EQ(default_params(c.key), c.want) << c.key;
}

// ---- categories ----

TEST(EffectCategory, ListsHoldTheStatedCountsAndCoverEveryKeyOnce) {
    EXPECT_EQ(category_keys(EffectCategory::Structured).size(), 26u);
    EXPECT_EQ(category_keys(EffectCategory::Texture).size(), 7u);
    EXPECT_EQ(category_keys(EffectCategory::Interference).size(), 13u);
    EXPECT_EQ(category_keys(EffectCategory::Wave).size(), 18u);
    EXPECT_EQ(category_keys(EffectCategory::Geometric).size(), 10u);
    EXPECT_EQ(category_keys(EffectCategory::Commercial).size(), 6u);
    // A multiset keeps repeats, so a key listed in two categories counts 2 and fails the check
    // below. The six list sizes add up to 80, which leaves no room for a stray name.
    std::multiset<std::string_view> listed;
    for (auto c : {EffectCategory::Structured, EffectCategory::Texture, EffectCategory::Interference,
                   EffectCategory::Wave, EffectCategory::Geometric, EffectCategory::Commercial}) {
        for (auto k : category_keys(c)) listed.insert(k);
    }
    for (const auto& k : all_keys()) EXPECT_EQ(listed.count(k), 1u) << k;
    EXPECT_EQ(listed.size(), 80u);  // the 71 catalogue keys and the 9 parameter-only keys
}

TEST(EffectCategory, Examples) {
    EXPECT_EQ(effect_category("混沌"), "texture");
    EXPECT_EQ(effect_category("奢侈品防伪纹"), "commercial");
    EXPECT_EQ(effect_category("锯齿条纹"), "structured");
    EXPECT_EQ(effect_category("径向网点屏"), "interference");
    EXPECT_EQ(effect_category("星芒放射"), "wave");
    EXPECT_EQ(effect_category("咖啡墙错觉"), "geometric");
    EXPECT_EQ(effect_category(""), "default");
    EXPECT_EQ(effect_category("网格 "), "default");
}

// ---- response curve ----

TEST(EffectiveParam, CurvePassesThroughRangeEndsAndDefaultForEveryKey) {
    auto keys = all_keys();
    // An unlisted name runs the fallback defaults and ranges through the same checks.
    keys.emplace_back("unknown");
    for (const auto& key : keys) {
        const ParamTriple d = default_params(key);
        for (uint8_t k = 0; k < 3; ++k) {
            const ParamRange r = param_range(key, k);
            const double dk = d[k];
            // With a positive default, value 0 lies below it and maps to the range minimum. With a
            // default of 0 there is no stretch below it, so the clamped default itself is
            // expected.
            EXPECT_DOUBLE_EQ(effective_param(key, k, 0, dk), dk > 0 ? r.min : std::clamp(dk, r.min, r.max))
                << key;
            EXPECT_DOUBLE_EQ(effective_param(key, k, 100, dk), r.max) << key;
            // The default must map to itself exactly, apart from the clamp, so this uses plain
            // equality where the range ends allow a few units of rounding.
            EXPECT_EQ(effective_param(key, k, dk, dk), std::clamp(dk, r.min, r.max)) << key;
            // Starting at -1 lets the first step pass for any result of 0 or more. From then on
            // the curve may stay level but must not fall.
            double prev = -1;
            for (int v = 0; v <= 100; ++v) {
                const double e = effective_param(key, k, v, dk);
                EXPECT_GE(e, prev) << key << " " << int(k) << " " << v;
                EXPECT_GE(e, r.min);
                EXPECT_LE(e, r.max);
                prev = e;
            }
        }
    }
}

TEST(EffectiveParam, OwnRangesAndCategoryRanges) {
    // The index k follows the triple's order: 0 is density, 1 intensity, 2 size. Some keys have a
    // range of their own, others take their category's, and the unlisted name gets the default
    // one, such as 8 to 90 for density.
    struct Case {
        const char* key;
        uint8_t k;
        double min, max;
    } cases[] = {
        {"抖动", 0, 0, 72},       {"抖动", 2, 18, 70},     {"莫尔条纹", 0, 8, 86},
        {"莫尔条纹", 1, 16, 100}, {"莫尔条纹", 2, 18, 76}, {"同心圆", 1, 14, 100},
        {"干涉环", 2, 8, 92},     {"双螺旋", 0, 24, 98},   {"方形同心环", 2, 6, 92},
        {"锯齿条纹", 0, 12, 88},  {"混沌", 1, 12, 96},     {"奢侈品防伪纹", 2, 18, 82},
        {"没有", 0, 8, 90},       {"没有", 2, 16, 86},     {"准晶纹", 2, 18, 86},
        {"流动波", 1, 12, 98},
    };
    for (const auto& c : cases) {
        const ParamRange r = param_range(c.key, c.k);
        EXPECT_EQ(r.min, c.min) << c.key << int(c.k);
        EXPECT_EQ(r.max, c.max) << c.key << int(c.k);
    }
}

TEST(EffectiveParam, EdgeValues) {
    EXPECT_EQ(effective_param("抖动", 0, 0, 25), 0.0);
    EXPECT_EQ(effective_param("抖动", 0, 100, 25), 72.0);
    // Out-of-range values act as 0 and 100.
    EXPECT_EQ(effective_param("网格", 1, -40, 68), effective_param("网格", 1, 0, 68));
    EXPECT_EQ(effective_param("网格", 1, 250, 68), effective_param("网格", 1, 100, 68));
    // Defaults at the ends: the branch with r = 0 returns the clamped default.
    EXPECT_EQ(effective_param("网格", 1, 100, 100), 100.0);
    // A default of 0 or below is clamped up to the range minimum, 12 for this key's density, and
    // value 0 then gives that minimum.
    EXPECT_EQ(effective_param("网格", 0, 0, 0), 12.0);
    EXPECT_EQ(effective_param("网格", 0, 0, -5), 12.0);
    // The start of the page: zigzag stripes at density 25, by the structured curve.
    EXPECT_DOUBLE_EQ(effective_param("锯齿条纹", 0, 25, 50), 26.486844849838093);
}

TEST(ReadEffective, RoundsToHundredthsHalfAwayFromZero) {
    EXPECT_EQ(round_hundredths(12.345), 12.35);
    // Rounding by taking the floor of x + 0.5 would give -12.34 here, so the negative case pins
    // the direction of ties.
    EXPECT_EQ(round_hundredths(-12.345), -12.35);
    EXPECT_EQ(round_hundredths(26.486844849838093), 26.49);
    // The defaults for this key are 50, 100, 50. Only density differs from them, so intensity and
    // size come back unchanged and density shows the curve's value rounded to hundredths.
    const auto e = read_effective("锯齿条纹", {25, 100, 50});
    EXPECT_EQ(e[0], 26.49);
    EXPECT_EQ(e[1], 100.0);
    EXPECT_EQ(e[2], 50.0);
}

// ---- post-effects ----

TEST(NativeDensity, ListHoldsSeventyTwoKeys) {
    EXPECT_EQ(native_density_keys().size(), 72u);
    for (const char* k : {"织物", "抖动", "龟裂纹", "随机点", "准晶纹", "锯齿条纹", "故障效果", "混沌"}) {
        EXPECT_FALSE(has_native_density(k)) << k;
    }
    for (const char* k : {"棋盘格", "斜线条纹", "星芒放射", "海报颗粒半调"})
        EXPECT_TRUE(has_native_density(k)) << k;
    // The list could reach 72 entries with a repeated key; the set shows that they are distinct.
    std::set<std::string_view> unique(native_density_keys().begin(), native_density_keys().end());
    EXPECT_EQ(unique.size(), 72u);
}

// A 9 × 7 mask with a single on block in the middle and grey levels elsewhere.
struct Fixture9x7 {
    static constexpr uint32_t W = 9, H = 7;
    // The background is 40 rather than 0, so a plain nonzero test would switch every pixel on. The
    // 3 × 3 block shrinks to its centre pixel after one erosion and has two or three pixels of
    // room on each side to grow.
    Bytes mask() const {
        Bytes m(W * H, 40);
        for (uint32_t y = 2; y < 5; ++y)
            for (uint32_t x = 3; x < 6; ++x) m[y * W + x] = 200;
        return m;
    }
};

// All three settings are far from the defaults, yet the mask comes back byte for byte: for this
// key not even the reduction to 0 and 255 takes place.
TEST(ApplyParamEffects, ZigzagPassesThroughGreyLevels) {
    const Bytes m = {0, 17, 128, 255, 3, 99};
    EXPECT_EQ(apply_param_effects(m, 3, 2, "锯齿条纹", {50, 100, 50}, 90, 3, 99), m);
}

TEST(ApplyParamEffects, ConstantMasksAndEmpty) {
    // A constant mask has no range to split, so any nonzero level turns fully on.
    EXPECT_EQ(apply_param_effects(Bytes(12, 7), 4, 3, "条纹", {55, 100, 50}, 55, 100, 50), Bytes(12, 255));
    // An all-zero mask gains nothing from dilation.
    EXPECT_EQ(apply_param_effects(Bytes(12, 0), 4, 3, "条纹", {55, 100, 50}, 55, 100, 99), Bytes(12, 0));
    EXPECT_TRUE(apply_param_effects({}, 0, 0, "条纹", {55, 100, 50}, 0, 0, 0).empty());
}

// The values lie below, at and above the defaults, so zoom, drop-out, dilation or erosion would
// each show up as a difference from the binarised mask.
TEST(ApplyParamEffects, CheckerboardIsOnlyBinarised) {
    Fixture9x7 f;
    const Bytes want = to_255(binarize(f.mask()));
    for (double v : {0.0, 30.0, 56.0, 100.0}) {
        EXPECT_EQ(apply_param_effects(f.mask(), f.W, f.H, "棋盘格", {56, 72, 48}, v, v, v), want) << v;
    }
}

TEST(ApplyParamEffects, SizeAndIntensityPassCounts) {
    Fixture9x7 f;
    const Bytes b = binarize(f.mask());
    struct Case {
        // Density stays at its default of 55, so the differences come from intensity and size. The
        // pairs 5.9 and 6, and 8 and 9, bracket the first dilation of each setting. Size gives two
        // passes at +18 but four at +60, not the five that steps of 12 would reach. In the last
        // case size +12 and intensity +40 make three passes together.
        const char* name;
        double intensity, size;
        Bytes want;
    } cases[] = {
        {"size +5.9 nothing", 100, 55.9, to_255(b)},
        {"size +6 dilates once", 100, 56, to_255(dilate(b, f.W, f.H, 1))},
        {"size +18 dilates twice", 100, 68, to_255(dilate(b, f.W, f.H, 2))},
        {"size +60 dilates 4 times", 100, 110, to_255(dilate(b, f.W, f.H, 4))},
        {"size -6 erodes once", 100, 44, to_255(erode(b, f.W, f.H, 1))},
        {"intensity -2 nothing", 98, 50, to_255(b)},
        {"intensity +8 nothing", 108, 50, to_255(b)},
        {"intensity +9 dilates once", 109, 50, to_255(dilate(b, f.W, f.H, 1))},
        {"intensity +90 dilates 3 times", 190, 50, to_255(dilate(b, f.W, f.H, 3))},
        {"size and intensity add up", 140, 62, to_255(dilate(b, f.W, f.H, 3))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply_param_effects(f.mask(), f.W, f.H, "条纹", {55, 100, 50}, 55, c.intensity, c.size),
                  c.want)
            << c.name;
    }
}

TEST(ApplyParamEffects, DensityZoomOnlyOutsideTheNativeList) {
    // Vertical stripes two pixels wide: any zoom moves their edges.
    const uint32_t w = 16, h = 4;
    Bytes m(w * h);
    for (uint32_t k = 0; k < m.size(); ++k) m[k] = (k % w) % 4 < 2 ? 255 : 0;
    // Density is 45 above its default, but this key is on the native list, so the stripes stay
    // where they are.
    EXPECT_EQ(apply_param_effects(m, w, h, "条纹", {55, 100, 50}, 100, 100, 50), m);
    // This key is off the list, yet a density difference of 0.7 is too small to start a zoom.
    EXPECT_EQ(apply_param_effects(m, w, h, "织物", {55, 75, 32}, 55.7, 75, 32), m);
    for (const char* key : {"织物", "抖动", "龟裂纹", "随机点", "准晶纹", "故障效果"}) {
        const ParamTriple d = default_params(key);
        // Intensity and size are held at the key's own defaults, so a changed mask can come only
        // from the density being 41 higher.
        EXPECT_NE(apply_param_effects(m, w, h, key, {d[0], d[1], d[2]}, d[0] + 1 + 40, d[1], d[2]), m) << key;
    }
}

TEST(ApplyParamEffects, MatchesNumpyDropOutAndZoom) {
    const auto fx = korvane::testing::load_fixture("params");
    const uint32_t w = fx["width"], h = fx["height"];
    for (const auto& c : fx["drop_out"]) {
        const std::string key = c["key"];
        auto rng = Pcg64::from_u32_seed(c["seed"].get<uint32_t>());
        // apply_param_effects takes no seed argument, so the fixture's seed serves to check the
        // generator alone. If these draws match and the mask below does not, the fault lies in how
        // the stream is seeded or used, not in the generator.
        for (const auto& u : c["first_draws"]) EXPECT_EQ(rng.next_f64(), u.get<double>()) << key;
        const auto d = c["defaults"].get<std::array<double, 3>>();
        const auto v = c["values"].get<std::array<double, 3>>();
        EXPECT_EQ(apply_param_effects(fixture_bytes(c["mask"]), w, h, key, d, v[0], v[1], v[2]),
                  fixture_bytes(c["expected"]))
            << key;
    }
    for (const auto& c : fx["zoom"]) {
        const std::string key = c["key"];
        const auto d = c["defaults"].get<std::array<double, 3>>();
        const auto v = c["values"].get<std::array<double, 3>>();
        EXPECT_EQ(apply_param_effects(fixture_bytes(c["mask"]), w, h, key, d, v[0], v[1], v[2]),
                  fixture_bytes(c["expected"]))
            << key;
    }
}

TEST(ApplyParamEffects, DropOutThreeBelowThinsAboutThreePercentTheSameWay) {
    const uint32_t w = 200, h = 100;
    const Bytes full(w * h, 255);
    const Bytes a = apply_param_effects(full, w, h, "条纹", {55, 100, 50}, 55, 97, 50);
    EXPECT_EQ(a, apply_param_effects(full, w, h, "条纹", {55, 100, 50}, 55, 97, 50));
    const double kept = std::count(a.begin(), a.end(), 255) / double(w * h);
    // Intensity 97 is 3 below the default, and 3 / 95 of 20,000 pixels is about 632 dropped. The
    // tolerance of 0.006 allows 120 pixels either way, since the draws are random although
    // repeatable.
    EXPECT_NEAR(1.0 - kept, 3.0 / 95.0, 0.006);
    // "ab" and "ba" share their code-point sum, so they drop the same pixels.
    EXPECT_EQ(apply_param_effects(full, w, h, "ab", {55, 100, 50}, 55, 60, 50),
              apply_param_effects(full, w, h, "ba", {55, 100, 50}, 55, 60, 50));
    // The sums are 97 + 98 = 195 for "ab" and 97 + 99 = 196 for "ac", so a difference of one is
    // enough to drop other pixels.
    EXPECT_NE(apply_param_effects(full, w, h, "ab", {55, 100, 50}, 55, 60, 50),
              apply_param_effects(full, w, h, "ac", {55, 100, 50}, 55, 60, 50));
}

// ---- morphology ----

TEST(Morphology, ErodeClearsTheFrameAndKeepsBytesDilateKeepsLowBit) {
    const uint32_t w = 5, h = 4;
    const Bytes full(w * h, 255);
    const Bytes e = erode(full, w, h, 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool inner = x > 0 && x + 1 < w && y > 0 && y + 1 < h;
            EXPECT_EQ(e[y * w + x], inner ? 255 : 0) << x << "," << y;
        }
    // Dilation reduces each byte to its low bit, so 255 comes out as 1, whereas the erosion above
    // leaves the surviving bytes at 255.
    EXPECT_EQ(dilate(full, w, h, 1), Bytes(w * h, 1));
    EXPECT_EQ(erode(full, w, h, 0), full);
    // A zero width returns the input untouched even though its length does not fit the given
    // dimensions.
    EXPECT_EQ(dilate(full, 0, h, 2), full);
    // One dot grows into a plus, then a diamond of radius 2.
    Bytes dot(7 * 7, 0);
    dot[3 * 7 + 3] = 1;
    const Bytes d2 = dilate(dot, 7, 7, 2);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(d2[y * 7 + x], std::abs(x - 3) + std::abs(y - 3) <= 2 ? 1 : 0);
    // Erosion undoes one dilation here because the diamond of radius 2 covers rows and columns 1
    // to 5 and so stays clear of the frame that erode wipes.
    EXPECT_EQ(erode(d2, 7, 7, 1), dilate(dot, 7, 7, 1));
}

// ---- analyze ----

TEST(Analyze, CoverageAndEdgeRate) {
    auto a = analyze({}, 0, 0);
    EXPECT_EQ(a.coverage, 0.0);
    EXPECT_EQ(a.edge_rate, 0.0);
    // A constant mask is on when its level is nonzero and off when it is zero, so one pixel gives
    // coverage 1 or 0, and without neighbours the edge rate is 0.
    a = analyze(Bytes{9}, 1, 1);
    EXPECT_EQ(a.coverage, 1.0);
    EXPECT_EQ(a.edge_rate, 0.0);
    a = analyze(Bytes{0}, 1, 1);
    EXPECT_EQ(a.coverage, 0.0);
    // One pixel wide: no horizontal term, the vertical rate is halved.
    a = analyze(Bytes{255, 0, 255, 0}, 1, 4);
    EXPECT_EQ(a.coverage, 0.5);
    // All three vertical neighbours differ, a rate of 1, and averaging it with the absent
    // horizontal term gives 0.5.
    EXPECT_EQ(a.edge_rate, 0.5);
    // Midpoint split: 100 and 101 against a range of 0..200.
    a = analyze(Bytes{0, 100, 101, 200}, 2, 2);
    // The midpoint is 100 and the level 100 itself counts as off, so the top row is off and the
    // bottom row on. Horizontal pairs agree and vertical pairs differ, which averages to 0.5.
    EXPECT_EQ(a.coverage, 0.5);
    EXPECT_EQ(a.edge_rate, 0.5);
    a = analyze(Bytes{0, 1, 1, 0}, 2, 2);
    // In this 2 × 2 checkerboard both horizontal and both vertical pairs differ, so the two rates
    // are 1 and so is their mean.
    EXPECT_EQ(a.edge_rate, 1.0);
}

// ---- emergency mask ----

TEST(EmergencyMask, DitherMatchesNumpyLegacyStream) {
    const auto fx = korvane::testing::load_fixture("params");
    for (const auto& c : fx["dither"]) {
        const auto v = c["values"].get<std::array<double, 3>>();
        EXPECT_EQ(emergency_mask("抖动", c["width"], c["height"], v[0], v[1], v[2]),
                  fixture_bytes(c["expected"]))
            << v[2];
    }
}

TEST(EmergencyMask, DitherSwitchesMatrixAtSizeFortyFive) {
    // At intensity 82 the level is 0.3592: 8 of 16 cells on with the 2 × 2 matrix, 10 with the 4 × 4 one.
    const Bytes small = emergency_mask("抖动", 8, 8, 8, 82, 44.99);
    const Bytes big = emergency_mask("抖动", 8, 8, 8, 82, 45);
    EXPECT_NE(small, big);
}

TEST(EmergencyMask, InsetCheckerboard) {
    // 100 × 100 at density 50, size 50: cell 3. Intensity 50 fills the odd cells (stroke 2, inset 0);
    // intensity 0 leaves only their centre pixel (stroke 1, inset 1).
    const Bytes full = emergency_mask("棋盘格", 100, 100, 50, 50, 50);
    const Bytes thin = emergency_mask("棋盘格", 100, 100, 50, 0, 50);
    const auto at = [](const Bytes& m, int x, int y) { return m[y * 100 + x]; };
    // Pixels (3, 0) and (5, 2) are opposite corners of cell (1, 0), whose indices add up to an odd
    // number. Cells (0, 0) and (1, 1), probed next, have even sums and stay off.
    EXPECT_EQ(at(full, 3, 0), 255);
    EXPECT_EQ(at(full, 5, 2), 255);
    EXPECT_EQ(at(full, 0, 0), 0);
    EXPECT_EQ(at(full, 3, 3), 0);
    // Pixel (4, 1) is the centre of cell (1, 0) and (1, 4) that of cell (0, 1), both odd. Pixel
    // (3, 0) is a corner that the inset removes, and (1, 1) is the centre of an even cell.
    EXPECT_EQ(at(thin, 4, 1), 255);
    EXPECT_EQ(at(thin, 3, 0), 0);
    EXPECT_EQ(at(thin, 1, 1), 0);
    EXPECT_EQ(at(thin, 1, 4), 255);
    // Of the 1089 cells 544 are odd. Column and row 99 begin a 34th cell, but its centre would
    // fall on 100, outside the canvas, so it adds nothing.
    EXPECT_EQ(std::count(thin.begin(), thin.end(), 255), 544);  // odd cells among 33 × 33
    // Tiny canvases still get a full-size mask.
    EXPECT_EQ(emergency_mask("棋盘格", 1, 1, 50, 50, 50).size(), 1u);
    EXPECT_TRUE(emergency_mask("棋盘格", 0, 5, 50, 50, 50).empty());
}

TEST(EmergencyMask, StaggeredDots) {
    // 50/50/50: cell 14, radius 3.5, centre 6.5; odd cell rows shift by 7.
    const uint32_t w = 40, h = 40;
    const Bytes m = emergency_mask("任意", w, h, 50, 50, 50);
    EXPECT_EQ(m[6 * w + 6], 255);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(m[6 * w + 10], 0);   // 3.5² + 0.5² > 3.5²
    EXPECT_EQ(m[6 * w + 9], 255);  // 2.5² + 0.5² ≤ 3.5²
    // Row 20 lies in the second cell row, 6 pixels down. The shift by 7 puts dot centres at x =
    // -0.5 and 13.5, so x = 0 is half a pixel from a centre, while x = 6 is 6.5 and 7.5 away and
    // stays off.
    EXPECT_EQ(m[20 * w + 0], 255);
    EXPECT_EQ(m[20 * w + 6], 0);
    for (uint8_t v : m) EXPECT_TRUE(v == 0 || v == 255);
}

}  // namespace
