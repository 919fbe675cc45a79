// The 3D text command: reading its settings record, the canvas bound, rendering, saving.
#include "commands/text3d.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "commands/table.hpp"
#include "image/imageio.hpp"
#include "support/support.hpp"
#include "text3d/pipeline.hpp"

using namespace korvane;
using namespace korvane::commands;
using korvane::text3d::Text3dConfig;

namespace {

Answer call(const std::string& json) {
    Request r;
    r.name = "text3d_render";
    r.json_text = json;
    Host host;
    return dispatch(r, host);
}

// Reads the record without going through dispatch, so errors come without the prefix that names
// the argument. The text must be valid JSON: the parsed value is dereferenced unchecked.
std::variant<Text3dConfig, std::string> read(const std::string& json) {
    return read_text3d_spec(*base::json::parse(json).value);
}

std::string error_of(const std::string& json) {
    auto r = read(json);
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

const std::string kPrefix = "invalid args `spec` for command `text3d_render`: ";

TEST(Text3dCommand, ReadsObjectAndArrayForms) {
    const Text3dConfig defaults;
    const auto empty = std::get<Text3dConfig>(read("{}"));
    EXPECT_EQ(empty.text, defaults.text);
    EXPECT_EQ(empty.fontSize, 160);
    // The array form fills the fields by position and leaves those past its end at their defaults,
    // so an empty array equals an empty object and a single element sets only the text.
    EXPECT_EQ(std::get<Text3dConfig>(read("[]")).dpi, 200);
    const auto hello = std::get<Text3dConfig>(read(R"(["Hello"])"));
    EXPECT_EQ(hello.text, "Hello");
    EXPECT_EQ(hello.textColor, "#FF4444");
    // All 28 positions are given. The values -5, 2.5 and 30 occur once each, in places 3, 23 and
    // 28, so a field added or moved in the order shows up in the checks below.
    const auto all = std::get<Text3dConfig>(read(
        R"(["t","f",-5,"#000",7,1.5,2,3,4,5,"高清","圆润光滑",true,1,"正上",false,"柔和","金属",false,0.5,3,2,2.5,false,true,10,20,30])"));
    EXPECT_EQ(all.fontSize, -5);
    EXPECT_EQ(all.ssaa, 2.5);
    EXPECT_EQ(all.rotationZ, 30);
    EXPECT_TRUE(all.previewFast);
    EXPECT_FALSE(all.holeProtect);
    // Unknown keys are ignored; a repeated key keeps its last value.
    const auto obj =
        std::get<Text3dConfig>(read(R"({"quality":"x","fontSize":-5,"ssaa":2.5,"text":"a","text":"b"})"));
    EXPECT_EQ(obj.fontSize, -5);
    EXPECT_EQ(obj.ssaa, 2.5);
    EXPECT_EQ(obj.text, "b");
    // The smallest i64 has a magnitude one above the largest. It has to be read together with its
    // sign, since the same digits without the minus are refused in the next test.
    EXPECT_EQ(std::get<Text3dConfig>(read(R"({"dpi":-9223372036854775808})")).dpi, INT64_MIN);
}

TEST(Text3dCommand, RefusesWhatTheRecordCannotHold) {
    // The wording separates two kinds of refusal: a value of the wrong kind is an invalid type,
    // while a whole number too large for i64 is an invalid value.
    const struct {
        std::string json, cause;
    } cases[] = {
        {R"("text")", R"(invalid type: string "text", expected struct Text3dSpec)"},
        {"null", "invalid type: null, expected struct Text3dSpec"},
        {"5", "invalid type: integer `5`, expected struct Text3dSpec"},
        {R"({"fontSize":160.5})", "invalid type: floating point `160.5`, expected i64"},
        {R"({"fontSize":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"showEdges":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"text":null})", "invalid type: null, expected a string"},
        {R"({"ssaa":"2"})", R"(invalid type: string "2", expected f64)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.json), c.cause) << c.json;
    }
    // "a" and 28 nulls make 29 elements, one more than the record has. A null would be refused as
    // a text too, so this answer shows that the length is reported ahead of the elements.
    std::string long_array = "[\"a\"";
    for (int i = 0; i < 28; ++i) long_array += ",null";
    long_array += "]";
    EXPECT_EQ(error_of(long_array), "invalid length 29, expected fewer elements in array");

    EXPECT_EQ(call("{}").text, kPrefix + "command text3d_render missing required key spec");
    EXPECT_EQ(call(R"({"spec":null})").text, kPrefix + "invalid type: null, expected struct Text3dSpec");
    EXPECT_EQ(call(R"({"spec":"text"})").text,
              kPrefix + R"(invalid type: string "text", expected struct Text3dSpec)");
    EXPECT_EQ(
        call(R"({"spec":{},"savePath":5})").text,
        "invalid args `savePath` for command `text3d_render`: invalid type: integer `5`, expected a string");
}

TEST(Text3dCommand, AnswersMessagesOfTheRenderAndTheBound) {
    EXPECT_EQ(call(R"({"spec":{"text":"   "}})").text, "未生成3D数据");
    EXPECT_EQ(call(R"({"spec":{"fontPath":"/nonexistent.ttf"}})").text, "无法加载字体");
    // A side in pixels is the figure's side times dpi. The default figure of 14 × 11 at 3000 gives
    // 42000x33000; the next cases use 200, so 1000 becomes 200000 and 100 becomes 20000.
    EXPECT_EQ(call(R"({"spec":{"dpi":3000}})").text, "画布尺寸过大: 42000x33000");
    EXPECT_EQ(call(R"({"spec":{"figureWidth":1000,"figureHeight":1000}})").text,
              "画布尺寸过大: 200000x200000");
    EXPECT_EQ(call(R"({"spec":{"figureWidth":100,"figureHeight":100,"dpi":200}})").text,
              "画布尺寸过大: 20000x20000");
}

TEST(Text3dCommand, CanvasWithoutPixelsIsRefused) {
    const std::string saved = korvane::testing::scratch_dir("t3d") + "/zero.png";
    // Fractions of a pixel are dropped: 0.004 × 200 is 0.8 and counts as 0. A negative side counts
    // as 0 too, and 1e9 × 200 is held at the largest 32-bit number, 4294967295.
    const struct {
        const char* spec;
        const char* message;
    } cases[] = {
        {R"({"dpi":0})", "画布尺寸无效: 0x0"},
        {R"({"dpi":-200})", "画布尺寸无效: 0x0"},
        {R"({"figureWidth":0})", "画布尺寸无效: 0x2200"},
        {R"({"figureHeight":-1})", "画布尺寸无效: 2800x0"},
        {R"({"figureWidth":0.004})", "画布尺寸无效: 0x2200"},
        // An empty side is said even when the other is past the bound.
        {R"({"figureWidth":1e9,"dpi":0})", "画布尺寸无效: 0x0"},
        {R"({"figureWidth":1e9,"figureHeight":0})", "画布尺寸无效: 4294967295x0"},
    };
    for (const auto& c : cases) {
        const Answer a = call(std::string(R"({"spec":)") + c.spec + R"(,"savePath":")" + saved + "\"}");
        EXPECT_EQ(a.kind, AnswerKind::Error) << c.spec;
        EXPECT_EQ(a.text, c.message) << c.spec;
    }
    // A savePath went along with each refused case, so a missing file shows that the refusal came
    // before saving.
    EXPECT_FALSE(std::ifstream(saved).good());
    // One pixel a side is a canvas.
    EXPECT_EQ(
        call(R"({"spec":{"text":"A","previewFast":true,"figureWidth":0.005,"figureHeight":0.005}})").kind,
        AnswerKind::Bytes);
}

// The bytes are promoted to int before shifting, so the top one is cast first: 0x80 or more
// shifted by 24 would not fit a signed int. Bytes 64, 1, 0, 0 give 64 + 256 = 320.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(Text3dCommand, RendersAndSavesTheSamePixels) {
    const std::string dir = korvane::testing::scratch_dir("t3d");
    const std::string path = dir + "/3D文字.png";
    const std::string spec = R"({"text":"Hi","previewFast":true,"dpi":100})";
    const Answer a = call(R"({"spec":)" + spec + R"(,"savePath":")" + path + R"("})");
    ASSERT_EQ(a.kind, AnswerKind::Bytes) << a.text;
    const uint32_t w = le32(a.bytes, 0), h = le32(a.bytes, 4);
    EXPECT_EQ(le32(a.bytes, 8), w);
    EXPECT_EQ(le32(a.bytes, 12), h);
    // size_t{w} makes the product 64 bits wide; multiplying the two 32-bit sides first could wrap.
    ASSERT_EQ(a.bytes.size(), 16 + size_t{w} * h * 4);
    auto decoded = image::decode_image_file(path, true);
    ASSERT_TRUE(std::holds_alternative<image::ImageBuf>(decoded));
    const auto& im = std::get<image::ImageBuf>(decoded);
    EXPECT_EQ(im.width, w);
    EXPECT_EQ(im.height, h);
    // PNG is lossless, so the saved file must give back exactly the pixels that follow the 16-byte
    // header of the answer.
    EXPECT_TRUE(std::equal(im.data.begin(), im.data.end(), a.bytes.begin() + 16));
    // The preview of the same record is the same frame.
    EXPECT_EQ(call(R"({"spec":)" + spec + "}").bytes, a.bytes);
    // The picture is the same, but its folder does not exist. The failed save turns the whole
    // answer into an error, and the frame is not returned in its place.
    const Answer bad = call(R"({"spec":)" + spec + R"(,"savePath":")" + dir + R"(/missing/x.png"})");
    EXPECT_TRUE(bad.text.starts_with("写入失败: ")) << bad.text;
}

TEST(Text3dCommand, EmptyRecordRendersTheDefaults) {
    const Answer obj = call(R"({"spec":{}})");
    ASSERT_EQ(obj.kind, AnswerKind::Bytes) << obj.text;
    EXPECT_EQ(call(R"({"spec":[]})").bytes, obj.bytes);
    // The 1 × 1 buffer is only something to hand over: render_text3d puts its picture in there,
    // and its width is then compared with the one in the frame's header.
    image::ImageBuf direct = image::ImageBuf::make(1, 1, 4);
    ASSERT_TRUE(std::holds_alternative<text3d::Text3dStats>(text3d::render_text3d(Text3dConfig{}, direct)));
    EXPECT_EQ(le32(obj.bytes, 0), direct.width);
    EXPECT_TRUE(std::equal(direct.data.begin(), direct.data.end(), obj.bytes.begin() + 16));
}

}  // namespace
