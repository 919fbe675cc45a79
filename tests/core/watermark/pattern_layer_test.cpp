// The pattern layer: effective values, cache hits and misses, retries and the emergency mask, thickness,
// outline and colouring.
#include "watermark/pattern_layer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "patterns/params/defaults.hpp"
#include "patterns/params/unified.hpp"
#include "support/support.hpp"

using namespace korvane::base;
using namespace korvane::watermark;
using namespace korvane::image;

namespace {

using namespace korvane;
namespace pp = korvane::patterns::params;
using Bytes = std::vector<uint8_t>;

const Rgb kWhite{255, 255, 255};
const Rgb kBlack{0, 0, 0};

// The cache is one entry shared by the whole process, so a test that looks at its state calls this
// first to drop what earlier tests left. The mutex is held because renders on other threads use
// the same entry.
void clear_cache() {
    auto& c = pattern_layer_cache::C();
    std::lock_guard lock(c.mutex);
    c.entry = PatternLayerCache{};
}

// Returns a copy taken under the lock. Tests read the copy's mask after later renders have
// replaced the entry, so the copy has to keep its mask alive.
PatternLayerCache cache_snapshot() {
    auto& c = pattern_layer_cache::C();
    std::lock_guard lock(c.mutex);
    return c.entry;
}

// A small opaque document whose pattern has no generator here, so it always comes from the emergency mask.
DocumentConfig small_doc(uint32_t w = 48, uint32_t h = 32) {
    DocumentConfig cfg = default_document_config();
    cfg.pattern_type = "没有这个图案";
    cfg.canvas_width = w;
    cfg.canvas_height = h;
    // Pattern and background differ in each channel, so pixels_of can separate strokes from
    // background without a tolerance.
    cfg.pattern_color = "#102030";
    cfg.bg_color = "#F0F0F0";
    return cfg;
}

ImageBuf render(const DocumentConfig& cfg, std::optional<CallerMask> mask = std::nullopt) {
    // Resolves the background as the document road does: an unparsable colour becomes white.
    const Rgb bg = Rgb::hex(cfg.bg_color).value_or(kWhite);
    return render_pattern_layer_with_mask(cfg, cfg.canvas_width, cfg.canvas_height, bg, mask);
}

// 1 where the pixel has the given colour.
Bytes pixels_of(const ImageBuf& img, Rgb c) {
    Bytes out(img.pixel_count());
    for (size_t k = 0; k < out.size(); ++k) {
        const uint8_t* p = img.data.data() + k * img.channels;
        // With four channels the pixel must also be fully opaque, so a transparent or
        // half-transparent pixel of the right colour gives 0.
        out[k] = p[0] == c.r && p[1] == c.g && p[2] == c.b && (img.channels < 4 || p[3] == 255);
    }
    return out;
}

Bytes binary(Bytes m) {
    // Brings masks of 0 and 255, or of grey levels, to the 0 and 1 that pixels_of returns, so the
    // two can be compared directly.
    for (auto& v : m) v = v ? 1 : 0;
    return m;
}

// Vertical stripes 3 on, 13 off: coverage 0.1875, inside the usable range.
Bytes stripes(uint32_t w, uint32_t h) {
    Bytes m(static_cast<size_t>(w) * h);
    // The test is on the column alone. At width 48 three full periods give 9 of 48 columns; at
    // width 60 the cut last period gives 12 of 60, a coverage of 0.2.
    for (size_t k = 0; k < m.size(); ++k) m[k] = (k % w) % 16 < 3 ? 255 : 0;
    return m;
}

// A document at the raw defaults of a commercial pattern, so the post-effects only binarise.
DocumentConfig caller_doc(uint32_t w, uint32_t h) {
    DocumentConfig cfg = small_doc(w, h);
    cfg.pattern_type = "奢侈品防伪纹";
    // The three defaults come in the order density, intensity, size. Values away from them would
    // let the post-effects alter the mask the caller passed.
    const auto d = pp::default_params(cfg.pattern_type);
    cfg.pattern_density = d[0];
    cfg.pattern_intensity = d[1];
    cfg.pattern_size = d[2];
    return cfg;
}

// ---- building blocks ----

TEST(SipHash13, MatchesCPythonBytesHash) {
    const auto fx = korvane::testing::load_fixture("pattern_layer");
    for (const auto& s : fx["samples"]) {
        const std::string hex = s["hex"];
        Bytes data;
        // Takes two hex digits for each byte; an empty string leaves the data empty and tests the
        // hash of no bytes.
        for (size_t k = 0; k < hex.size(); k += 2) data.push_back(std::stoi(hex.substr(k, 2), nullptr, 16));
        EXPECT_EQ(siphash13(data), std::stoull(s["hash"].get<std::string>())) << hex;
    }
    const Rgb bg = *Rgb::hex("#F7F7F7");
    // Pins the complete key of the default document at 1200 by 800. Adding, removing or reordering
    // a hashed field changes it, and the fixture value then has to change as well.
    EXPECT_EQ(pattern_cache_key(default_document_config(), 1200, 800, bg),
              std::stoull(fx["default_document_key"].get<std::string>()));
}

TEST(PatternGenParams, SeedTextAndLumas) {
    DocumentConfig cfg = default_document_config();
    // An unparsable pattern colour counts as black, which gives the luma 0 expected below.
    cfg.pattern_color = "not a colour";
    const auto p = pattern_gen_params(cfg, 26.49, 100, 50);
    // The seed text holds the pattern key, the seed and then name=value pairs. Whole numbers keep
    // a decimal, as in 100.0, and an unset value leaves nothing after its equals sign. A change in
    // this spelling changes the generator's seed and with it the pattern.
    EXPECT_EQ(
        p.seed_key,
        "锯齿条纹|42|pattern_density=26.49|pattern_intensity=100.0|pattern_size=50.0|pattern_randomness=|"
        "pattern_complexity=");
    EXPECT_EQ(p.density, 26.49f);
    EXPECT_EQ(p.pattern_luma, std::optional<uint8_t>(0));
    // A grey's luma equals its channel value: 0xF7 is 247.
    EXPECT_EQ(p.bg_luma, std::optional<uint8_t>(247));
    EXPECT_EQ(p.thickness, 0.5f);
    EXPECT_EQ(p.zigzag_width, 8.9f);
    EXPECT_FALSE(p.text.has_value());
    EXPECT_FALSE(p.randomness.has_value());
    // Retry candidates write their unrounded values.
    EXPECT_NE(pattern_gen_params(cfg, 1.0 / 3.0, 7, 8).seed_key.find("pattern_density=0.3333333333333333|"),
              std::string::npos);
}

TEST(Acceptance, CoverageAndEdgeRate) {
    // Each pair is coverage, then edge rate. A thin mask of coverage 0.05 passes only with enough
    // edges, while at 0.5 the edge rate does not matter. Outside the coverage limits even an edge
    // rate of 1 does not help.
    EXPECT_TRUE(mask_acceptable({0.05, 0.2}));
    EXPECT_FALSE(mask_acceptable({0.05, 0.005}));
    EXPECT_TRUE(mask_acceptable({0.5, 0.0}));
    EXPECT_FALSE(mask_acceptable({0.03, 1.0}));
    EXPECT_FALSE(mask_acceptable({0.97, 1.0}));
    EXPECT_FALSE(mask_acceptable({0.9, 0.008}));
    // An empty mask pays three parts: 28 * 0.04 = 1.12 for coverage below 0.04, 70 * 0.008 = 0.56
    // for too few edges, and 0.35 * 0.42 = 0.147 for its distance from the ideal coverage of 0.42.
    // Together that is 1.827.
    EXPECT_DOUBLE_EQ(mask_penalty({0.0, 0.0}), 28 * 0.04 + 70 * 0.008 + 0.35 * 0.42);
    EXPECT_DOUBLE_EQ(mask_penalty({0.42, 0.5}), 0.0);
    // A full mask pays for the 0.04 above the upper limit of 0.96 and for the 0.58 above 0.42:
    // 1.12 + 0.203 = 1.323.
    EXPECT_DOUBLE_EQ(mask_penalty({1.0, 0.5}), 28 * (1.0 - 0.96) + 0.35 * 0.58);
}

TEST(RetryCandidates, LadderThenScaledSets) {
    // The arguments are the raw defaults, the effective values and the coverage of the first mask.
    // Four ladder steps lie between defaults and effective values, then three sets scale the
    // effective values alone, which makes seven.
    const auto low = retry_candidates({50, 100, 50}, {20, 60, 90}, 0.1);
    ASSERT_EQ(low.size(), 7u);
    // The first step stays close to the effective value: 50 - 0.88 * 30 = 23.6. Later steps move
    // towards the default, reaching 50 - 0.52 * 30 = 34.4 at index 3.
    EXPECT_DOUBLE_EQ(low[0][0], 50 + 0.88 * -30);
    EXPECT_DOUBLE_EQ(low[0][1], 100 + 0.88 * -40);
    // Unclamped this would be 50 + 0.88 * 40 = 85.2.
    EXPECT_EQ(low[0][2], 85.0);  // clamped
    EXPECT_DOUBLE_EQ(low[3][0], 50 + 0.52 * -30);
    EXPECT_DOUBLE_EQ(low[4][0], 0.72 * 20);
    EXPECT_DOUBLE_EQ(low[4][1], 0.86 * 60);
    EXPECT_DOUBLE_EQ(low[4][2], 0.80 * 90);
    EXPECT_DOUBLE_EQ(low[6][2], 0.54 * 90);
    // High coverage leaves the ladder as it was and changes only the factors of the scaled sets,
    // for example 0.80 in place of 0.72 for the first density.
    const auto high = retry_candidates({50, 100, 50}, {20, 60, 90}, 0.95);
    EXPECT_EQ(high[0], low[0]);
    EXPECT_DOUBLE_EQ(high[4][0], 0.80 * 20);
    EXPECT_DOUBLE_EQ(high[6][1], 0.66 * 60);
    // The ladder clamps both ways (here every step to the same triple); the scaled set is not clamped.
    const auto tiny = retry_candidates({5, 10, 10}, {2, 5, 3}, 0.0);
    ASSERT_EQ(tiny.size(), 4u);
    // The first step would be 2.36, 5.6 and 3.84, all under the lower limits of 12, 18 and 35. The
    // other three steps land on the same limits and are dropped as repeats, leaving one ladder
    // entry and three scaled ones.
    EXPECT_EQ(tiny[0], (std::array<double, 3>{12, 18, 35}));
    // 0.46 * 2 = 0.92 stays below the ladder's minimum of 12, which shows that the scaled sets
    // skip the clamp.
    EXPECT_DOUBLE_EQ(tiny[3][0], 0.46 * 2);
}

TEST(RetryCandidates, RepeatsToTheHundredthAreLeftOut) {
    // At the defaults every ladder step is the same triple: one is kept, then the three scaled ones.
    const auto c = retry_candidates({55, 100, 50}, {55, 100, 50}, 0.0);
    ASSERT_EQ(c.size(), 4u);
    // The intensity of 100 is held to the ladder's upper limit of 95; density and size already lie
    // within their limits.
    EXPECT_EQ(c[0], (std::array<double, 3>{55, 95, 50}));
    EXPECT_DOUBLE_EQ(c[1][0], 0.72 * 55);
    // Steps 0.0088 … 0.0052 above 50 all round to 50.01; steps of 0.88 … 0.52 do not.
    EXPECT_EQ(retry_candidates({50, 50, 50}, {50.01, 50, 50}, 0.0).size(), 4u);
    // The densities are 50.88, 50.76, 50.64 and 50.52, all different at two decimals, so all four
    // steps stay.
    EXPECT_EQ(retry_candidates({50, 50, 50}, {51, 50, 50}, 0.0).size(), 7u);
}

// ---- outline band ----

// The rule as stated: boundary pixels grown by 4-neighbour steps w − 1 times.
Bytes naive_band(const Bytes& b, uint32_t w, uint32_t h, uint32_t width) {
    // Pixels outside the canvas count as off, so a stroke that touches the border has a boundary
    // there. Signed coordinates make x - 1 at column 0 a plain -1 and not a huge unsigned number.
    auto on = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < w && y < h && b[y * w + x]; };
    Bytes band(b.size());
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            band[y * w + x] = on(x, y) && !(on(x - 1, y) && on(x + 1, y) && on(x, y - 1) && on(x, y + 1));
    // Widths 0 and 1 both skip this loop and give the bare boundary; the tested function must
    // treat them alike.
    for (uint32_t pass = 1; pass < width; ++pass) {
        // Each pass reads the finished previous band and writes to a copy. Growing in place would
        // let a pixel set in this pass spread again at once, so the band would run ahead in scan
        // order.
        Bytes next = band;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                auto at = [&](int64_t xx, int64_t yy) {
                    return xx >= 0 && yy >= 0 && xx < w && yy < h && band[yy * w + xx];
                };
                next[y * w + x] = at(x, y) || at(x - 1, y) || at(x + 1, y) || at(x, y - 1) || at(x, y + 1);
            }
        band = next;
    }
    return band;
}

TEST(EdgeMask, DistanceBandEqualsRepeatedDilation) {
    const uint32_t w = 37, h = 23;
    std::mt19937 rng(5);
    Bytes b(w * h);
    // About one pixel in nine is on, mostly lone dots whose bands soon merge. The block added
    // below also has interior pixels that are on without being boundary.
    for (auto& v : b) v = rng() % 9 == 0;
    for (uint32_t y = 8; y < 15; ++y)
        for (uint32_t x = 10; x < 20; ++x) b[y * w + x] = 1;
    // Opposite corners of the 37 by 23 canvas are 36 + 22 = 58 steps apart, so a width of 70
    // covers it completely and tests the case where the band has nowhere left to grow.
    for (uint32_t width : {0u, 1u, 2u, 3u, 5u, 8u, 40u, 70u}) {
        EXPECT_EQ(edge_mask_from_binary(b, w, h, width), naive_band(b, w, h, width)) << width;
    }
}

TEST(EdgeMask, HugeWidthsFinishAtOnce) {
    const uint32_t w = 400, h = 300;
    Bytes b(w * h, 0);
    b[150 * w + 200] = 255;
    // The width still fits in 32 bits. Growing pass by pass would take four thousand million
    // rounds, although the pixel farthest from (200, 150) is only 350 steps away.
    const Bytes all = edge_mask_from_binary(b, w, h, 4'000'000'000u);
    EXPECT_EQ(all, Bytes(w * h, 1));
    // No strokes: no band, whatever the width.
    EXPECT_EQ(edge_mask_from_binary(Bytes(w * h, 0), w, h, 4'000'000'000u), Bytes(w * h, 0));
    // A canvas without pixels must return an empty band and not index into the empty mask.
    EXPECT_TRUE(edge_mask_from_binary({}, 0, 0, 3).empty());
}

// ---- colouring ----

TEST(RenderMaskWithColors, OpaqueTransparentAndOutline) {
    const uint32_t w = 9, h = 9;
    Bytes m(w * h, 0);
    // The stroke is grey 200, not 255, yet it has to appear in the full pattern colour.
    m[4 * w + 4] = 200;
    const Rgb fg{1, 2, 3}, bg{200, 201, 202}, line{9, 8, 7};

    const ImageBuf opaque = render_mask_with_colors(m, w, h, fg, bg, false, std::nullopt);
    ASSERT_EQ(opaque.channels, 3);
    EXPECT_EQ(pixels_of(opaque, fg), binary(m));
    // The value 200 occurs only as the background's red, so counting it counts background pixels:
    // 81 less the one stroke.
    EXPECT_EQ(std::count(opaque.data.begin(), opaque.data.end(), 200), 80);

    const ImageBuf clear = render_mask_with_colors(m, w, h, fg, bg, true, OutlineOption{3, line});
    ASSERT_EQ(clear.channels, 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The outline grows by 4-neighbour steps, so its shape follows the sum of the column
            // and row distances. Width 3 is the boundary plus two steps, hence a distance of up to
            // 2.
            const int dist = std::abs(int(x) - 4) + std::abs(int(y) - 4);
            const uint8_t* p = clear.row(y) + x * 4;
            // The band also covers the stroke pixel itself, so the pattern colour has to win over
            // the outline there.
            if (dist == 0) {
                EXPECT_EQ(p[0], 1);
                EXPECT_EQ(p[3], 255);
            } else if (dist <= 2) {
                EXPECT_EQ(p[0], 9) << x << "," << y;
                EXPECT_EQ(p[3], 255);
            } else {
                // The OR is zero only if all four bytes are: transparent pixels carry no leftover
                // background colour.
                EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
            }
        }
    // Width 1 draws nothing beyond the strokes.
    EXPECT_EQ(render_mask_with_colors(m, w, h, fg, bg, false, OutlineOption{1, line}).data, opaque.data);
}

TEST(RenderMaskWithColors, ConstantMasks) {
    const Rgb fg{1, 2, 3}, bg{200, 201, 202};
    // Six pixels of value 7: even a faint nonzero value counts as stroke, and a mask with no zero
    // at all is filled with the pattern colour.
    EXPECT_EQ(pixels_of(render_mask_with_colors(Bytes(6, 7), 3, 2, fg, bg, false, std::nullopt), fg),
              Bytes(6, 1));
    EXPECT_EQ(pixels_of(render_mask_with_colors(Bytes(6, 0), 3, 2, fg, bg, false, std::nullopt), bg),
              Bytes(6, 1));
}

TEST(PatternMaskToImage, OutlineNeedsAParsableColour) {
    DocumentConfig cfg = small_doc(9, 9);
    Bytes m(81, 0);
    // Index 40 is row 4, column 4, the centre of the 9 by 9 canvas, so the outline below is not
    // cut by the border.
    m[40] = 255;
    const auto count = [](const Bytes& b) { return std::count(b.begin(), b.end(), 1); };
    cfg.outline_enabled = true;
    cfg.outline_width = 3;
    cfg.outline_color = "#00FF00";
    // Width 3 reaches distance 2 from the single stroke pixel: 4 pixels at distance 1 and 8 at
    // distance 2, so 12 in all.
    EXPECT_EQ(count(pixels_of(pattern_mask_to_image(m, 9, 9, cfg), {0, 255, 0})), 12);
    cfg.outline_color = "绿色";
    // The outline is dropped when its colour does not parse, so the 80 pixels around the stroke
    // keep the background colour.
    EXPECT_EQ(count(pixels_of(pattern_mask_to_image(m, 9, 9, cfg), {0xF0, 0xF0, 0xF0})), 80);
    // Unparsable pattern and background colours fall back to black on white.
    cfg.pattern_color = "x";
    cfg.bg_color = "";
    const ImageBuf fallback = pattern_mask_to_image(m, 9, 9, cfg);
    EXPECT_EQ(pixels_of(fallback, kBlack)[40], 1);
    EXPECT_EQ(count(pixels_of(fallback, kWhite)), 80);
}

// ---- the layer ----

TEST(PatternLayer, UnknownKeyDrawsTheEmergencyMask) {
    clear_cache();
    const DocumentConfig cfg = small_doc(60, 40);
    const auto eff =
        pp::read_effective(cfg.pattern_type, {cfg.pattern_density, cfg.pattern_intensity, cfg.pattern_size});
    // The emergency mask is drawn from the effective values, not the configured ones, so the
    // expected mask must go through read_effective first.
    const Bytes em = pp::emergency_mask(cfg.pattern_type, 60, 40, eff[0], eff[1], eff[2]);
    EXPECT_EQ(pixels_of(render(cfg), {0x10, 0x20, 0x30}), binary(em));
    // An empty canvas gives an empty layer.
    EXPECT_TRUE(render(small_doc(0, 40)).data.empty());
    // The dither and checkerboard keys bring their own emergency masks (their generators now exist, so
    // the masks are compared directly rather than through a render).
    for (const char* key : {"抖动", "棋盘格"}) {
        const auto e =
            pp::read_effective(key, {cfg.pattern_density, cfg.pattern_intensity, cfg.pattern_size});
        EXPECT_NE(binary(pp::emergency_mask(key, 60, 40, e[0], e[1], e[2])), binary(em)) << key;
    }
}

TEST(PatternLayer, DisabledPatternDrawsNothingAtAll) {
    clear_cache();
    DocumentConfig cfg = small_doc(60, 40);
    cfg.pattern_enabled = false;
    // The outline is switched on to show that a disabled pattern does not leave an outline behind.
    cfg.outline_enabled = true;
    const ImageBuf img = render(cfg);
    EXPECT_EQ(pixels_of(img, {0xF0, 0xF0, 0xF0}), Bytes(60 * 40, 1));
    // Not even a caller's mask is drawn.
    const Bytes s = stripes(60, 40);
    EXPECT_EQ(pixels_of(render(cfg, CallerMask{s, 60, 40}), {0xF0, 0xF0, 0xF0}), Bytes(60 * 40, 1));
    cfg.bg_enabled = true;
    const ImageBuf clear = render(cfg);
    EXPECT_EQ(clear.channels, 4);
    // All 9600 bytes are zero, so the colour channels are cleared along with alpha.
    EXPECT_EQ(std::count(clear.data.begin(), clear.data.end(), 0), 60 * 40 * 4);
}

TEST(PatternLayer, CallerMaskReplacesThePatternAndLeavesTheCache) {
    clear_cache();
    const DocumentConfig base = small_doc();
    render(base);
    const PatternLayerCache before = cache_snapshot();
    // A nonzero key shows that the first render stored an entry; without one, the "unchanged"
    // checks below would prove nothing.
    ASSERT_NE(before.key, 0u);

    const DocumentConfig cfg = caller_doc(48, 32);
    const Bytes s = stripes(48, 32);
    EXPECT_EQ(pixels_of(render(cfg, CallerMask{s, 48, 32}), {0x10, 0x20, 0x30}), binary(s));
    const PatternLayerCache after = cache_snapshot();
    EXPECT_EQ(after.key, before.key);
    // The stripes were drawn but not stored. Storing them would show the caller's mask to a later
    // render whose settings give the same key.
    EXPECT_EQ(after.mask->bytes, before.mask->bytes);

    // A caller mask of the wrong size is ignored: the pattern is drawn (for a key without a generator,
    // the emergency mask).
    DocumentConfig unknown = cfg;
    unknown.pattern_type = "没有这个图案";
    const Bytes wrong = stripes(47, 32);
    // One column too few is enough to reject the mask, and the render then equals one with no mask
    // at all.
    EXPECT_EQ(render(cfg, CallerMask{wrong, 47, 32}).data, render(cfg).data);
    const auto eff = pp::read_effective(unknown.pattern_type,
                                        {cfg.pattern_density, cfg.pattern_intensity, cfg.pattern_size});
    EXPECT_EQ(pixels_of(render(unknown, CallerMask{wrong, 47, 32}), {0x10, 0x20, 0x30}),
              binary(pp::emergency_mask(unknown.pattern_type, 48, 32, eff[0], eff[1], eff[2])));
}

TEST(PatternLayer, ThicknessPasses) {
    const uint32_t w = 48, h = 32;
    const Bytes s = stripes(w, h);
    const Bytes on = binary(s);
    struct Case {
        const char* name;
        const char* key;
        float thickness;
        Bytes want;
    } cases[] = {
        {"0.9 dilates 3 times", "奢侈品防伪纹", 0.9f, pp::dilate(on, w, h, 3)},
        {"0.46 erodes once", "奢侈品防伪纹", 0.46f, pp::erode(on, w, h, 1)},
        {"0.503 unchanged", "奢侈品防伪纹", 0.503f, on},
        {"2.0 acts as 1.0: 3 passes", "奢侈品防伪纹", 2.0f, pp::dilate(on, w, h, 3)},
        {"zigzag keeps its mask", "锯齿条纹", 0.9f, on},
    };
    for (const auto& c : cases) {
        DocumentConfig cfg = caller_doc(w, h);
        cfg.pattern_type = c.key;
        const auto d = pp::default_params(c.key);
        // The defaults are read again for each key because caller_doc filled in those of another
        // pattern. With the wrong ones the post-effects would change the stripes before the
        // thickness passes.
        cfg.pattern_density = d[0], cfg.pattern_intensity = d[1], cfg.pattern_size = d[2];
        cfg.pattern_thickness = c.thickness;
        EXPECT_EQ(pixels_of(render(cfg, CallerMask{s, w, h}), {0x10, 0x20, 0x30}), binary(c.want)) << c.name;
    }
}

TEST(PatternLayer, RejectedMaskFallsBackToTheEmergencyMask) {
    // One on pixel: coverage far too low; a key without a generator has no retries, so the emergency
    // mask wins.
    const uint32_t w = 48, h = 32;
    DocumentConfig cfg = caller_doc(w, h);
    cfg.pattern_type = "没有这个图案";
    Bytes m(w * h, 0);
    // One pixel of 1536 is a coverage of about 0.00065, far below the lower limit of 0.04.
    m[100] = 255;
    const auto eff =
        pp::read_effective(cfg.pattern_type, {cfg.pattern_density, cfg.pattern_intensity, cfg.pattern_size});
    EXPECT_EQ(pixels_of(render(cfg, CallerMask{m, w, h}), {0x10, 0x20, 0x30}),
              binary(pp::emergency_mask(cfg.pattern_type, w, h, eff[0], eff[1], eff[2])));
    // The zigzag stripes are never tested: the lone pixel stays.
    cfg.pattern_type = "锯齿条纹";
    EXPECT_EQ(pixels_of(render(cfg, CallerMask{m, w, h}), {0x10, 0x20, 0x30}), binary(m));
}

TEST(PatternLayer, StartDocumentDrawsTheZigzagMaskAsGenerated) {
    clear_cache();
    DocumentConfig cfg = default_document_config();
    cfg.pattern_density = 25;
    cfg.pattern_intensity = 100;
    cfg.canvas_width = 240;
    cfg.canvas_height = 160;
    cfg.pattern_thickness = 0.9f;  // the zigzag stripes ignore it here
    const auto eff = pp::read_effective(cfg.pattern_type, {25, 100, 50});
    // Draws the mask directly from the generator with the effective values, so the render is
    // compared with it before any thickness or acceptance step could act.
    const auto m = patterns::generate_by_key(cfg.pattern_type,
                                             pattern_gen_params(cfg, eff[0], eff[1], eff[2]), 240, 160);
    ASSERT_TRUE(m.has_value());
    // pixels_of gives 0 or 1, so the generator's grey levels are brought to two levels before the
    // comparison.
    const Bytes on = pp::binarize(m->data);
    EXPECT_EQ(pixels_of(render(cfg), kBlack), on);
    EXPECT_EQ(m->data, cache_snapshot().mask->bytes);  // grey levels kept in the cache
    // An outline of any width finishes, and covers the whole background once it is wide enough.
    cfg.outline_enabled = true;
    cfg.outline_width = 4'000'000'000u;
    const Bytes background = pixels_of(render(cfg), {0xF7, 0xF7, 0xF7});
    // No pixel may keep the background colour, as the band reaches the whole canvas long before
    // this width.
    EXPECT_EQ(std::count(background.begin(), background.end(), 1), 0);
}

TEST(PatternLayer, EmptyFirstMaskRetriesTowardsTheDefaults) {
    // Horizontal stripes vanish at an intensity of 40 or less. Intensity 0 is effective 12: empty. The
    // ladder steps 22.56 and 33.12 are empty too; 43.68 draws stripes, thinned by the drop-out against
    // the raw default 100, and is accepted.
    clear_cache();
    DocumentConfig cfg = small_doc(64, 48);
    cfg.pattern_type = "横条纹";
    cfg.pattern_density = 55;
    cfg.pattern_intensity = 0;
    cfg.pattern_size = 50;
    // These are the raw defaults the ladder climbs towards. Density and size already match them,
    // so only the intensity moves from step to step.
    const std::array<double, 3> raw{55, 100, 50};
    const auto eff = pp::read_effective(cfg.pattern_type, {55, 0, 50});
    ASSERT_EQ(eff[1], 12.0);
    const auto candidates = retry_candidates(raw, eff, 0.0);
    // Repeats one retry by hand: generate from the candidate, then apply the post-effects measured
    // against the raw defaults. Leaving out the second step would miss the drop-out that thins the
    // stripes.
    const auto draw = [&](const std::array<double, 3>& c) {
        auto m =
            patterns::generate_by_key(cfg.pattern_type, pattern_gen_params(cfg, c[0], c[1], c[2]), 64, 48);
        return pp::apply_param_effects(m->data, 64, 48, cfg.pattern_type, raw, c[0], c[1], c[2]);
    };
    // Intensity 100 + 0.88 * (12 - 100) = 22.56, still under the 40 at which stripes appear; the
    // next factor, 0.76, gives 33.12.
    EXPECT_EQ(draw(candidates[0]), Bytes(64 * 48, 0));
    EXPECT_EQ(draw(candidates[1]), Bytes(64 * 48, 0));
    const Bytes third = draw(candidates[2]);
    ASSERT_TRUE(mask_acceptable(pp::analyze(third, 64, 48)));
    // The render must stop at the first acceptable candidate, 100 - 0.64 * 88 = 43.68, and not go
    // on to the fourth step or the scaled sets.
    EXPECT_EQ(pixels_of(render(cfg), {0x10, 0x20, 0x30}), binary(third));
}

TEST(PatternLayerCache, HitsKeepNewColouringAndMissesRebuild) {
    clear_cache();
    DocumentConfig cfg = small_doc();
    render(cfg);
    const PatternLayerCache first = cache_snapshot();
    ASSERT_NE(first.key, 0u);
    ASSERT_TRUE(first.mask);
    ASSERT_EQ(first.mask->bytes.size(), 48u * 32u);

    // Plant a marker mask: a hit must colour it.
    Bytes marker(48 * 32, 0);
    // Marks both ends of the first row. Nothing the pattern draws should look like this, so seeing
    // it in a render proves that the cached mask was used.
    marker[0] = marker[47] = 255;
    {
        auto& c = pattern_layer_cache::C();
        std::lock_guard lock(c.mutex);
        // Replaces the mask but keeps the key, so the next render with the same key takes the
        // marker for its own pattern.
        c.entry.mask = share_mask(marker);
    }
    DocumentConfig transparent = cfg;
    transparent.bg_enabled = true;
    transparent.outline_enabled = true;
    transparent.outline_width = 2;
    transparent.outline_color = "#00FF00";
    // Text, outline and transparency are not part of the key, so changing them must still give a
    // hit.
    transparent.text = "别的文字";
    const ImageBuf hit = render(transparent);
    EXPECT_EQ(hit.channels, 4);
    EXPECT_EQ(pixels_of(hit, {0x10, 0x20, 0x30}), binary(marker));
    // Pixel 1 is next to the marker at pixel 0, so it gets the outline: colouring is done afresh
    // on a hit.
    EXPECT_EQ(pixels_of(hit, {0, 255, 0})[1], 1);
    EXPECT_EQ(cache_snapshot().mask->bytes, marker);

    struct Miss {
        const char* name;
        void (*change)(DocumentConfig&);
    } misses[] = {
        {"pattern colour", [](DocumentConfig& c) { c.pattern_color = "#112233"; }},
        {"canvas width", [](DocumentConfig& c) { c.canvas_width = 49; }},
        {"seed", [](DocumentConfig& c) { c.random_seed = 7; }},
        {"thickness", [](DocumentConfig& c) { c.pattern_thickness = 0.6f; }},
        {"enabled", [](DocumentConfig& c) { c.pattern_enabled = false; }},
        {"density", [](DocumentConfig& c) { c.pattern_density = 60; }},
        {"preview scale", [](DocumentConfig& c) { c.preview_scale = 0.5f; }},
        {"zigzag gap", [](DocumentConfig& c) { c.zigzag_gap = 1; }},
    };
    for (const auto& m : misses) {
        DocumentConfig c = cfg;
        m.change(c);
        render(c);
        // A new key shows that the entry was replaced, and the check after it that the mask was
        // built again and not carried over.
        EXPECT_NE(cache_snapshot().key, first.key) << m.name;
        EXPECT_NE(cache_snapshot().mask->bytes, marker) << m.name;
        // Put the marker entry back for the next case.
        auto& cache = pattern_layer_cache::C();
        std::lock_guard lock(cache.mutex);
        // The key and the marker go back together, so each case starts from the same hit. The lock
        // lasts to the end of this pass, after the render and before the next one.
        cache.entry = PatternLayerCache{first.key, share_mask(marker)};
    }
}

TEST(PatternLayerCache, UnparsableBackgroundDoesNotShareTheWhiteEntry) {
    // The brick generator reads the background's luma: 255 for "#FFFFFF", 0 for a colour that does not
    // parse, although both colour the layer white.
    DocumentConfig white = default_document_config();
    white.bg_color = "#FFFFFF";
    DocumentConfig broken = white;
    broken.bg_color = "白色";
    // Both calls pass the same resolved white, so the keys can differ only through what the config
    // itself says about its background.
    EXPECT_NE(pattern_cache_key(white, 100, 100, kWhite), pattern_cache_key(broken, 100, 100, kWhite));
    // An unparsable pattern colour reads as black both ways, so it may share black's entry.
    DocumentConfig black = white;
    black.pattern_color = "#000000";
    DocumentConfig broken_fg = white;
    broken_fg.pattern_color = "黑";
    EXPECT_EQ(pattern_cache_key(black, 100, 100, kWhite), pattern_cache_key(broken_fg, 100, 100, kWhite));
    // The outline and transparency act after the cache.
    DocumentConfig outlined = white;
    outlined.outline_enabled = true;
    outlined.bg_enabled = true;
    // If these settings entered the key, switching the outline or transparency would rebuild a
    // mask that has not changed.
    EXPECT_EQ(pattern_cache_key(white, 100, 100, kWhite), pattern_cache_key(outlined, 100, 100, kWhite));
}

TEST(PatternLayer, SamePixelsAtOneAndManyThreads) {
    // 203 rows do not divide evenly by 8 threads, so uneven shares are tested too.
    DocumentConfig cfg = small_doc(301, 203);
    cfg.outline_enabled = true;
    cfg.outline_width = 4;
    cfg.pattern_thickness = 0.8f;
    cfg.pattern_type = "抖动";
    const auto once = korvane::testing::with_threads(1, [&] {
        // Cleared inside both runs. Otherwise the second would colour the mask cached by the first
        // and no threaded generation would be compared.
        clear_cache();
        return render(cfg).data;
    });
    const auto many = korvane::testing::with_threads(8, [&] {
        clear_cache();
        return render(cfg).data;
    });
    EXPECT_EQ(once, many);
}

TEST(PatternLayerCache, SimultaneousRendersEvictEachOtherSafely) {
    // Two documents alternate on four threads: every render still shows its own pattern.
    DocumentConfig a = small_doc(64, 48);
    DocumentConfig b = small_doc(64, 48);
    b.pattern_type = "抖动";
    clear_cache();
    // The expected pictures are rendered before the threads start, so no other render can disturb
    // them.
    const auto want_a = render(a).data;
    const auto want_b = render(b).data;
    // One int for each thread: separate elements can be written at the same time without a lock,
    // which would not hold for std::vector<bool> with its packed bits.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop variable changes while the threads run; the rest
        // is shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k) {
                // Threads with even and odd numbers start on different documents, so the single
                // cache entry keeps being replaced while others read it.
                const bool use_a = (k + t) % 2 == 0;
                if (render(use_a ? a : b).data != (use_a ? want_a : want_b)) ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    // Read only after the joins, so each count is final; a mismatch shows which thread saw the
    // other document's pattern.
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
