// Reading the document settings record from the page's settings object or array.
#include "watermark/config.hpp"

#include <gtest/gtest.h>

using namespace korvane::base;
using namespace korvane::watermark;

using korvane::watermark::DocumentConfig;

namespace {

// The text has to be valid JSON, as the parsed value is dereferenced right away; refusals tested
// here come from read_document_config, which returns either a config or a message.
std::variant<DocumentConfig, std::string> read(std::string_view text) {
    auto parsed = korvane::base::json::parse(text);
    EXPECT_TRUE(parsed.value.has_value()) << parsed.error;
    return korvane::watermark::read_document_config(*parsed.value);
}

// googletest evaluates the streamed message only when the check fails, so std::get<std::string> is
// not reached for a good config, where it would throw. On a refusal, the last line throws and ends
// the test.
DocumentConfig ok(std::string_view text) {
    auto r = read(text);
    EXPECT_TRUE(std::holds_alternative<DocumentConfig>(r)) << std::get<std::string>(r);
    return std::get<DocumentConfig>(r);
}

// A config that was wrongly accepted yields "", so the caller's comparison fails as well instead
// of throwing.
std::string err(std::string_view text) {
    auto r = read(text);
    EXPECT_TRUE(std::holds_alternative<std::string>(r)) << text;
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

void expect_defaults(const DocumentConfig& c) {
    EXPECT_EQ(c.pattern_type, "锯齿条纹");
    EXPECT_EQ(c.pattern_density, 100.0f);
    EXPECT_EQ(c.random_seed, 42u);
    // The f suffix matters: 8.9 has no exact binary form, so a float compared with the double
    // literal would differ.
    EXPECT_EQ(c.zigzag_width, 8.9f);
    EXPECT_EQ(c.text, "柯梵图片");
    EXPECT_EQ(c.text_bg_color, "#FFFFFF");
    EXPECT_EQ(c.bg_color, "#F7F7F7");
    EXPECT_EQ(c.canvas_width, 1200u);
    EXPECT_EQ(c.canvas_height, 800u);
    EXPECT_EQ(c.line_embed_darken, 0.56f);
    EXPECT_EQ(c.blend_mode, "对比度调制");
    EXPECT_EQ(c.outline_width, 3u);
    EXPECT_EQ(c.outline_color, "#FFFFFF");
    EXPECT_EQ(c.pattern_rect, (std::array<float, 4>{0, 0, 600, 400}));
    EXPECT_TRUE(c.perspective_points.empty());
    EXPECT_EQ(c.overlay_blend_mode, "正常");
    EXPECT_EQ(c.deformation_type, "拱形");
    EXPECT_EQ(c.deformation_direction, "向上");
    EXPECT_EQ(c.fragmentation_type, "随机碎片");
    EXPECT_EQ(c.fragment_scatter, 0.45f);
    EXPECT_TRUE(c.pattern_enabled);
    EXPECT_FALSE(c.bg_enabled);
}

}  // namespace

TEST(DocumentConfig, EmptyObjectAndEmptyArrayGiveDefaults) {
    expect_defaults(ok("{}"));
    expect_defaults(ok("[]"));
}

TEST(DocumentConfig, GivenKeysOverrideUnknownKeysAreSkipped) {
    // Unknown keys are skipped whatever they hold, even null or nested values, while null for a
    // known key is refused in RefusalsCarryTheReadersText.
    auto c = ok(R"({"text":"你好","extra":{"a":[1,null]},"other":null,"n":5,"pattern_density":25})");
    EXPECT_EQ(c.text, "你好");
    EXPECT_EQ(c.pattern_density, 25.0f);
    EXPECT_EQ(c.pattern_type, "锯齿条纹");
    // 4294967295 is the largest 32-bit unsigned value and must survive without rounding. Whole
    // numbers are accepted where floats are expected, and an empty text given explicitly stays
    // empty rather than turning back into the default.
    c = ok(R"({"canvas_width":4294967295,"pattern_rect":[1,2,3,4.5],"perspective_points":[],
               "arc_control_points":[[1,2],[3.5,-4]],"arc_strength":[0.5,-1],"text":""})");
    EXPECT_EQ(c.canvas_width, 4294967295u);
    EXPECT_EQ(c.pattern_rect[3], 4.5f);
    EXPECT_EQ(c.arc_control_points.size(), 2u);
    EXPECT_EQ(c.arc_control_points[1][1], -4.0f);
    EXPECT_EQ(c.arc_strength, (std::vector<float>{0.5f, -1.0f}));
    EXPECT_EQ(c.text, "");
}

// Elements go to fields in a fixed order and missing trailing ones keep their defaults, so the
// fourth, pattern_size, stays at 50. Reordering the fields would change what existing arrays mean.
TEST(DocumentConfig, ArrayIsReadByPosition) {
    auto c = ok(R"(["网格", 30, 70])");
    EXPECT_EQ(c.pattern_type, "网格");
    EXPECT_EQ(c.pattern_density, 30.0f);
    EXPECT_EQ(c.pattern_intensity, 70.0f);
    EXPECT_EQ(c.pattern_size, 50.0f);
}

TEST(DocumentConfig, RefusalsCarryTheReadersText) {
    struct Case {
        const char* json;
        const char* message;
    };
    // "Invalid type" means the wrong kind of JSON value, and 1.0 counts as floating point although
    // it is whole. "Invalid value" means an integer out of range: 4294967296 is one past the
    // largest u32. A repeated key is refused too, rather than letting the last one win.
    const Case cases[] = {
        {R"({"canvas_width":1200.5})", "invalid type: floating point `1200.5`, expected u32"},
        {R"({"canvas_width":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"canvas_width":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"canvas_width":1.0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"pattern_density":"25"})", "invalid type: string \"25\", expected f32"},
        {R"({"pattern_enabled":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"pattern_enabled":null})", "invalid type: null, expected a boolean"},
        {R"({"text":null})", "invalid type: null, expected a string"},
        {R"({"pattern_rect":[1,2,3]})", "invalid length 3, expected an array of length 4"},
        {R"({"pattern_rect":[1,2,3,4,5]})", "invalid length 5, expected an array of length 4"},
        {R"({"perspective_points":[[1,2],[3]]})", "invalid length 1, expected a tuple of size 2"},
        {R"({"text":"a","text":"b"})", "duplicate field `text`"},
        {R"("cfg")", "invalid type: string \"cfg\", expected struct DocumentConfig"},
        {"null", "invalid type: null, expected struct DocumentConfig"},
        {R"(["锯齿条纹","x"])", "invalid type: string \"x\", expected f32"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.json), c.message) << c.json;

    // The first field is a string, so the leading 0 would be a type error by itself. Getting the
    // length message instead shows that an overlong array is refused before its elements are read.
    std::string long_array = "[";
    for (int i = 0; i < 65; ++i) long_array += (i ? ",0" : "0");
    long_array += "]";
    EXPECT_EQ(err(long_array.c_str()), "invalid length 65, expected fewer elements in array");
}
