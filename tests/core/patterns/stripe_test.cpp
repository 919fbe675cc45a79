/*
 * Checks the straight stripes and the zigzag by exact bytes and by geometry worked out by hand.
 * Random stripes and zigzags are compared as hex text with stored reference masks; the other tests
 * predict single pixels or compare two masks whose settings differ in a known way. Two sets of
 * base settings feed the tests, one for density, intensity and size and one for the zigzag fields,
 * and a test then changes the field it is about. Calls are made directly or through the key
 * lookup, and masks must not depend on the number of threads.
 */
#include "patterns/stripe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/masks.hpp"

namespace {

using korvane::patterns::GenParams;
using korvane::patterns::MaskBuf;

// Writes two lowercase digits per byte, high half first, the form in which the fixture stores its
// masks.
std::string hex(const MaskBuf& m) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(m.data.size() * 2);
    for (uint8_t b : m.data) {
        s.push_back(kDigits[b >> 4]);
        s.push_back(kDigits[b & 15]);
    }
    return s;
}

GenParams straight(float density, float intensity, float size) {
    return korvane::testing::gen_params(density, intensity, size);
}

GenParams zigzag_defaults() {
    GenParams p;
    p.zigzag_density = 0.5f;
    p.zigzag_height = 60.0f;
    p.zigzag_width = 8.9f;
    p.zigzag_gap = 6.4f;
    return p;
}

bool all_zero(const MaskBuf& m) {
    return std::all_of(m.data.begin(), m.data.end(), [](uint8_t b) { return b == 0; });
}

TEST(StripeFamily, RegisteredUnderTheirKeys) {
    const GenParams p = zigzag_defaults();
    for (const char* key : {"条纹", "横条纹", "斜条纹", "锯齿条纹"}) {
        auto m = korvane::patterns::generate_by_key(key, straight(50, 80, 50), 20, 10);
        ASSERT_TRUE(m.has_value()) << key;
        EXPECT_EQ(m->data.size(), 200u) << key;
    }
    // The key lookup must lead to the same generator as the direct call, so both give identical
    // bytes.
    EXPECT_EQ(korvane::patterns::generate_by_key("锯齿条纹", p, 30, 30)->data,
              korvane::patterns::zigzag_stripe(p, 30, 30).data);
}

TEST(StripeFamily, DisabledPatternDrawsNothing) {
    GenParams p = straight(50, 80, 50);
    p.pattern_enabled = false;
    for (auto fn : {&korvane::patterns::stripe, &korvane::patterns::horizontal_stripe,
                    &korvane::patterns::diagonal_stripe, &korvane::patterns::zigzag_stripe}) {
        MaskBuf m = fn(p, 17, 9);
        // A disabled pattern still returns a mask of full size, 17 × 9 = 153 bytes, filled with
        // zeros.
        EXPECT_EQ(m.data.size(), 153u);
        EXPECT_TRUE(all_zero(m));
    }
}

TEST(Stripe, RandomVariantMatchesNumpyStream) {
    const auto fx = korvane::testing::load_fixture("stripe");
    for (const auto& c : fx["random_stripe"]) {
        GenParams p = straight(c["density"], c["intensity"], c["size"]);
        p.seed = c["seed"];
        p.offset_x = c["offset_x"];
        p.scale = c["scale"];
        MaskBuf m = korvane::patterns::stripe(p, c["width"], c["height"]);
        EXPECT_EQ(hex(m), c["mask"].get<std::string>()) << c["seed"];
    }
}

TEST(Stripe, SeedMattersOnlyBelowIntensityThirty) {
    // b is copied before its seed changes, so the two settings differ in the seed alone.
    GenParams a = straight(30, 20, 50), b = a;
    b.seed = 1;
    EXPECT_EQ(korvane::patterns::stripe(a, 40, 30).data, korvane::patterns::stripe(a, 40, 30).data);
    EXPECT_NE(korvane::patterns::stripe(a, 40, 30).data, korvane::patterns::stripe(b, 40, 30).data);
    // Intensity 30 is itself on the side where the seed has no effect, so it is tested as the
    // boundary.
    for (float intensity : {30.0f, 50.0f, 90.0f}) {
        a.intensity = b.intensity = intensity;
        EXPECT_EQ(korvane::patterns::stripe(a, 40, 30).data, korvane::patterns::stripe(b, 40, 30).data)
            << intensity;
    }
}

TEST(Stripe, HighIntensityIsPlainStripesWithFloorModuloPhase) {
    // Density 55: period 15; size 50: 35 % of it, so columns with phase < 5.25 are on.
    GenParams p = straight(55, 80, 50);
    p.offset_x = -7.0f;
    MaskBuf m = korvane::patterns::stripe(p, 40, 3);
    for (uint32_t x = 0; x < 40; ++x) {
        // The remainder of a negative number is negative in C++, so 15 is added before the second
        // modulo. Column 0 gives -7, then phase 8, which is off; column 7 gives phase 0 and starts
        // a stripe.
        const int phase = ((static_cast<int>(x) - 7) % 15 + 15) % 15;
        EXPECT_EQ(m.data[x], phase < 5.25 ? 255 : 0) << x;
        EXPECT_EQ(m.data[80 + x], m.data[x]);
    }
}

TEST(Stripe, RippleClearsStripePixelsOnlyAtTheLowEndOfTheMiddleRange) {
    // At intensity 31 the stripe level 0.593 minus a ripple of up to 0.1 can fall to 0.5 or below.
    GenParams p = straight(55, 31, 50);
    MaskBuf low = korvane::patterns::stripe(p, 320, 320);
    p.intensity = 60;
    MaskBuf high = korvane::patterns::stripe(p, 320, 320);
    p.intensity = 90;
    MaskBuf plain = korvane::patterns::stripe(p, 320, 320);
    // At intensity 60 the ripple no longer pulls any stripe pixel down to 0.5, so the mask equals
    // the plain stripes of intensity 90.
    EXPECT_EQ(high.data, plain.data);
    EXPECT_LT(std::count(low.data.begin(), low.data.end(), 255),
              std::count(plain.data.begin(), plain.data.end(), 255));
    // The ripple may clear pixels but not add them: whatever is on at intensity 31 must be on in
    // the plain mask too.
    for (size_t i = 0; i < low.data.size(); ++i) {
        if (low.data[i] != 0) {
            EXPECT_EQ(plain.data[i], 255) << i;
        }
    }
}

TEST(Stripe, DensitySixtyAndUpShareThePeriod) {
    for (auto fn : {&korvane::patterns::stripe, &korvane::patterns::horizontal_stripe,
                    &korvane::patterns::diagonal_stripe}) {
        // Densities 60 and 100 both give the 8-pixel period, while 55 gives 15. The second check
        // shows that the equality is not just density being ignored.
        EXPECT_EQ(fn(straight(60, 80, 50), 50, 50).data, fn(straight(100, 80, 50), 50, 50).data);
        EXPECT_NE(fn(straight(55, 80, 50), 50, 50).data, fn(straight(100, 80, 50), 50, 50).data);
    }
}

TEST(Stripe, TinyScaleShrinksTheStraightStripesPeriod) {
    // Period max(8 × 0.01, 1) = 1 pixel: every phase is 0, so every pixel is on.
    GenParams p = straight(100, 80, 50);
    p.scale = 0.01f;
    MaskBuf m = korvane::patterns::horizontal_stripe(p, 5, 5);
    EXPECT_TRUE(std::all_of(m.data.begin(), m.data.end(), [](uint8_t b) { return b == 255; }));
}

TEST(HorizontalAndDiagonal, IntensityFortyIsEmptyFortyOneDraws) {
    for (auto fn : {&korvane::patterns::horizontal_stripe, &korvane::patterns::diagonal_stripe}) {
        EXPECT_TRUE(all_zero(fn(straight(50, 40, 50), 60, 60)));
        EXPECT_FALSE(all_zero(fn(straight(50, 41, 50), 60, 60)));
    }
}

TEST(HorizontalAndDiagonal, Geometry) {
    // Density 55: period 15, on for phase < 5.25.
    GenParams p = straight(55, 80, 50);
    p.offset_y = 20.0f;
    MaskBuf h = korvane::patterns::horizontal_stripe(p, 7, 40);
    // offset_y is still 20 here, yet the expected phase below is plain (x + y) % 15: the diagonal
    // stripes do not use that offset. The horizontal ones do, so their row 0 has phase 20 % 15 = 5
    // and is on.
    MaskBuf d = korvane::patterns::diagonal_stripe(p, 40, 40);
    for (uint32_t y = 0; y < 40; ++y) {
        const uint8_t want = (y + 20) % 15 < 5.25 ? 255 : 0;
        for (uint32_t x = 0; x < 7; ++x) EXPECT_EQ(h.data[y * 7 + x], want) << y;
        for (uint32_t x = 0; x < 40; ++x) EXPECT_EQ(d.data[y * 40 + x], (x + y) % 15 < 5.25 ? 255 : 0);
    }
}

TEST(Zigzag, MatchesSinglePrecisionTranscription) {
    const auto fx = korvane::testing::load_fixture("stripe");
    for (const auto& c : fx["zigzag"]) {
        GenParams p;
        p.zigzag_density = c["zigzag_density"];
        p.zigzag_height = c["zigzag_height"];
        p.zigzag_width = c["zigzag_width"];
        p.zigzag_gap = c["zigzag_gap"];
        p.thickness = c["thickness"];
        p.scale = c["scale"];
        MaskBuf m = korvane::patterns::zigzag_stripe(p, c["width"], c["height"]);
        // The case is cut to 120 characters because its dump includes the whole mask text.
        EXPECT_EQ(hex(m), c["mask"].get<std::string>()) << c.dump().substr(0, 120);
    }
}

TEST(Zigzag, DefaultsDrawBandsThatTravelSixtyPixels) {
    MaskBuf m = korvane::patterns::zigzag_stripe(zigzag_defaults(), 200, 240);
    // Row 0: a band from x = 0 to 8.9 of each 15.3-pixel pitch; the soft edge makes its left edge 127.
    EXPECT_EQ(m.data[0], 127);
    EXPECT_EQ(m.data[4], 255);
    EXPECT_EQ(m.data[12], 0);
    // Row 60 sits 60 pixels further along the cell; the pattern repeats after 120 rows.
    for (uint32_t x = 0; x < 200; ++x) EXPECT_EQ(m.data[120 * 200 + x], m.data[x]) << x;
    // Sixty pixels are three pitches of 15.3 plus 14.1, not a whole number of pitches, so row 60
    // cannot line up with row 0.
    EXPECT_NE(std::vector<uint8_t>(m.data.begin() + 60 * 200, m.data.begin() + 61 * 200),
              std::vector<uint8_t>(m.data.begin(), m.data.begin() + 200));
}

TEST(Zigzag, IgnoresTheStraightStripeSettings) {
    GenParams a = zigzag_defaults(), b = a;
    b.density = 90;
    b.intensity = 10;
    b.size = 3;
    b.seed = 99;
    b.offset_x = 5;
    EXPECT_EQ(korvane::patterns::zigzag_stripe(a, 50, 50).data,
              korvane::patterns::zigzag_stripe(b, 50, 50).data);
}

TEST(Zigzag, SettingsAreClampedToTheirRanges) {
    // low sets a value outside the range and edge the limit it should be clamped to, each on its
    // own copy of the defaults. Lambdas without captures convert to these function pointers.
    struct Case {
        const char* what;
        void (*low)(GenParams&);
        void (*edge)(GenParams&);
    };
    const Case cases[] = {
        {"density 0.1 as 0.2", [](GenParams& p) { p.zigzag_density = 0.1f; },
         [](GenParams& p) { p.zigzag_density = 0.2f; }},
        {"density 5 as 3", [](GenParams& p) { p.zigzag_density = 5.0f; },
         [](GenParams& p) { p.zigzag_density = 3.0f; }},
        {"width 0 as 2", [](GenParams& p) { p.zigzag_width = 0.0f; },
         [](GenParams& p) { p.zigzag_width = 2.0f; }},
        {"gap 0 as 1", [](GenParams& p) { p.zigzag_gap = 0.0f; }, [](GenParams& p) { p.zigzag_gap = 1.0f; }},
        {"scale 0.01 as 0.05", [](GenParams& p) { p.scale = 0.01f; }, [](GenParams& p) { p.scale = 0.05f; }},
    };
    for (const auto& c : cases) {
        GenParams a = zigzag_defaults(), b = a;
        c.low(a);
        c.edge(b);
        // The 320 rows hold a full period even at density 0.2, where it is 300 rows long.
        EXPECT_EQ(korvane::patterns::zigzag_stripe(a, 60, 320).data,
                  korvane::patterns::zigzag_stripe(b, 60, 320).data)
            << c.what;
    }
}

TEST(Zigzag, PeriodFollowsDensity) {
    // Density 0.2: 300 rows; density 3: 20 rows.
    for (auto [density, period] : {std::pair{0.2f, 300u}, std::pair{3.0f, 20u}}) {
        GenParams p = zigzag_defaults();
        p.zigzag_density = density;
        // One row more than the period is drawn so that row number period exists to compare with
        // row 0.
        MaskBuf m = korvane::patterns::zigzag_stripe(p, 40, period + 1);
        for (uint32_t x = 0; x < 40; ++x) EXPECT_EQ(m.data[period * 40 + x], m.data[x]) << density;
    }
}

TEST(Zigzag, HighestDensityHardensRightEdges) {
    GenParams p = zigzag_defaults();
    p.zigzag_density = 3.0f;
    MaskBuf m = korvane::patterns::zigzag_stripe(p, 16, 1);
    // Row 0, no shift: line [0, 8.9), gap to 15.3. Left edge stays soft, right edge is hard.
    EXPECT_EQ(m.data[0], 127);
    EXPECT_EQ(m.data[7], 255);
    EXPECT_EQ(m.data[8], 255);
    EXPECT_EQ(m.data[9], 0);
    p.zigzag_density = 2.99f;
    MaskBuf soft = korvane::patterns::zigzag_stripe(p, 16, 1);
    // Pixel 8 is 0.9 from the right edge at 8.9. Just below density 3 that edge is still soft, so
    // the pixel drops under 255.
    EXPECT_NE(soft.data[8], 255);
}

TEST(Zigzag, ThicknessZeroPullsLevelsToMiddle) {
    GenParams p = zigzag_defaults();
    p.thickness = 0.0f;
    MaskBuf m = korvane::patterns::zigzag_stripe(p, 16, 1);
    // Pixels 4 and 12 are 255 and 0 with the default thickness. At zero they end up 57 levels
    // above and below 127, so line and gap remain distinct.
    EXPECT_EQ(m.data[4], 184);
    EXPECT_EQ(m.data[12], 70);
}

TEST(StripeFamily, SameBytesAtOneAndManyThreads) {
    GenParams z = zigzag_defaults();
    GenParams s = straight(40, 50, 50);
    s.offset_y = 3;
    for (auto [fn, p] :
         {std::pair{&korvane::patterns::zigzag_stripe, z}, std::pair{&korvane::patterns::stripe, s},
          std::pair{&korvane::patterns::diagonal_stripe, straight(40, 80, 30)},
          std::pair{&korvane::patterns::horizontal_stripe, straight(40, 80, 30)}}) {
        // The init captures copy fn and p because a lambda cannot capture structured bindings
        // directly before C++20.
        const auto [one, many] =
            korvane::testing::at_one_and_many_threads(8, [fn = fn, p = p] { return fn(p, 301, 257); });
        EXPECT_EQ(one.data, many.data);
    }
}

}  // namespace
