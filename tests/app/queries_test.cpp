// Pattern defaults and the page-drawn pattern's parameters through the command table.
#include "commands/queries.hpp"

#include <gtest/gtest.h>

#include "commands/table.hpp"
#include "patterns/commercial.hpp"

using namespace korvane::base;
using namespace korvane::watermark;

using namespace korvane::commands;

namespace {
// Sends one JSON command through the real table with a fresh Host each time, so no host state
// carries over from one call to the next.
Answer call(std::string name, std::string json) {
    Request r;
    r.name = std::move(name);
    r.json_text = std::move(json);
    Host host;
    return dispatch(r, host);
}
}  // namespace

TEST(PatternDefaultParams, SinglePrecisionTripleAndFallback) {
    // An empty name and an unknown one both get the fallback triple instead of an error. The
    // answers are compared as text, so whole numbers must keep their ".0": "55" would fail here.
    EXPECT_EQ(call("pattern_default_params", R"({"patternType":""})").text, "[55.0,100.0,50.0]");
    EXPECT_EQ(call("pattern_default_params", R"({"patternType":"no such"})").text, "[55.0,100.0,50.0]");
    // A value of the wrong type is refused, unlike an unknown name, and the message gives both the
    // argument and the command.
    EXPECT_EQ(call("pattern_default_params", R"({"patternType":7})").text,
              "invalid args `patternType` for command `pattern_default_params`: invalid type: integer `7`, "
              "expected a "
              "string");
    EXPECT_EQ(call("pattern_default_params", "{}").kind, AnswerKind::Error);
}

TEST(PreviewGpuInfo, NumbersForEffectiveTwentyFiveHundredFifty) {
    const std::string text = gpu_info_text(600, 400, 0.25, 1.0, 0.5);
    // The long decimals are single-precision results printed as doubles: 12.4 held as a float
    // reads back as 12.399999618530273. Computing in double throughout would print shorter numbers
    // and fail these matches.
    for (const char* member : {"\"spacing\":12.399999618530273", "\"lineWidth\":1.7254999876022339",
                               "\"lineW58\":1.000789999961853", "\"amplitude\":6.449999809265137",
                               "\"k_warp\":0.05067085102200508", "\"petals\":6.5", "\"radialFreq\":24.0",
                               "\"value\":255", "\"maskW\":600", "\"maskH\":400"}) {
        EXPECT_NE(text.find(member), std::string::npos) << member << " in " << text;
    }
    // Intensity 0.5 truncates 202.5 to 202.
    EXPECT_NE(gpu_info_text(1, 1, 0.25, 0.5, 0.5).find("\"value\":202"), std::string::npos);
    // Keys come out in ascending byte order.
    const char* order[] = {"amp38",  "amp45",      "amplitude", "crossSpacing", "k_cross",
                           "k_warp", "lineW58",    "lineWidth", "maskH",        "maskW",
                           "petals", "radialFreq", "spacing",   "value"};
    // Holds the last match's position plus one, so 0 can mean that no key has been found yet in an
    // unsigned type. Even a key at offset 0 would give 1 and pass the first comparison.
    size_t last = 0;
    for (const char* k : order) {
        // The quotes and the colon are part of the search, so only a whole key matches, not part
        // of a longer one or a value.
        const size_t at = text.find(std::string("\"") + k + "\":");
        ASSERT_NE(at, std::string::npos) << k;
        EXPECT_GT(at + 1, last) << k;
        last = at + 1;
    }
}

TEST(PreviewGpuInfo, DrawingNumbersEqualTheEnginesGuilloche) {
    // The page draws with these numbers what the engine draws with its own: lineW58 is the double product
    // narrowed once, as the engine forms it (narrowing lineWidth first differs in the last place).
    int checked = 0;
    for (int di = 0; di <= 20; ++di) {
        for (int ii = 0; ii <= 20; ++ii) {
            for (int si = 0; si <= 20; ++si) {
                // The small offsets keep i and s off the round multiples of 0.05, where narrowing
                // differences could stay hidden. They also carry both just past 1, to 1.013 and
                // 1.007, while d ends at 1.0.
                const double d = di * 0.05, i = ii * 0.05 + 0.013, s = si * 0.05 + 0.007;
                const std::string text = gpu_info_text(1, 1, d, i, s);
                const auto engine = korvane::patterns::guilloche_params(d, i, s);
                const size_t at = text.find("\"lineW58\":");
                ASSERT_NE(at, std::string::npos);
                // 10 is the length of "lineW58": with its two quotes and colon, so strtod starts
                // at the first character of the number and stops at the comma after it.
                const double sent = std::strtod(text.c_str() + at + 10, nullptr);
                // Exact equality is meant, since a tolerance would hide a difference in the last
                // place.
                ASSERT_EQ(sent, static_cast<double>(engine.p[3])) << d << " " << i << " " << s;
                ++checked;
            }
        }
    }
    // 21 steps on each of three axes make 21 * 21 * 21 = 9261, which proves that the loops covered
    // the whole grid.
    EXPECT_EQ(checked, 9261);
}

TEST(PreviewGpuInfo, NullOutsideItsPatternAndMaskSizeFollowsThePreview) {
    EXPECT_EQ(call("preview_gpu_info", R"({"cfg":{"pattern_type":"条纹"}})").text, "null");
    // Embedded mode gives null even for the pattern that otherwise has numbers.
    EXPECT_EQ(
        call("preview_gpu_info", R"({"cfg":{"pattern_type":"奢侈品防伪纹","embedded_mode":true}})").text,
        "null");
    const std::string cfg = R"({"pattern_type":"奢侈品防伪纹","canvas_width":1200,"canvas_height":800})";
    const std::string base = R"({"cfg":)" + cfg + "}";
    // A target width of 600 halves the 1200 by 800 canvas, so the mask height follows to 400.
    const std::string half = call("preview_gpu_info", R"({"cfg":)" + cfg + R"(,"targetWidth":600})").text;
    EXPECT_NE(half.find("\"maskH\":400,\"maskW\":600"), std::string::npos) << half;
    const std::string full = call("preview_gpu_info", base).text;
    EXPECT_NE(full.find("\"maskH\":800,\"maskW\":1200"), std::string::npos);
    EXPECT_EQ(call("preview_gpu_info", base).text, full);
    // With no target width, a canvas 3000 wide is brought down to 2048, and the height keeps the
    // ratio: 2000 * 2048 / 3000 = 1365.3, sent as 1365.
    const std::string big =
        call("preview_gpu_info",
             R"({"cfg":{"pattern_type":"奢侈品防伪纹","canvas_width":3000,"canvas_height":2000}})")
            .text;
    EXPECT_NE(big.find("\"maskH\":1365,\"maskW\":2048"), std::string::npos) << big;
}

TEST(SystemFonts, InstalledTableEntriesInOrderWhateverTheBody) {
    const Answer a = call("system_fonts", "{}");
    ASSERT_EQ(a.kind, AnswerKind::Json);
    // The Debian fonts the setup installs are listed by their display names.
    EXPECT_NE(a.text.find("\"path\":\"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\""), std::string::npos)
        << a.text;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(a.text.rfind("[{\"name\":", 0), 0u);
    Request raw;
    raw.name = "system_fonts";
    // A raw request carries bytes in place of JSON text. The command takes no arguments, so even
    // bytes that are not JSON must give the same list in the same order.
    raw.raw = true;
    raw.bytes = {1, 2, 3};
    Host host;
    EXPECT_EQ(dispatch(raw, host).text, a.text);
}
