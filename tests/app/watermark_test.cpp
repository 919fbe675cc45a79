// The watermark preview and export commands through the command table.
#include "commands/watermark.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "commands/mask_cache.hpp"
#include "commands/table.hpp"
#include "support/commands.hpp"
#include "support/file_limit.hpp"
#include "support/support.hpp"
#include "watermark/document.hpp"

using namespace korvane::base;
using namespace korvane::watermark;
using namespace korvane::image;

using namespace korvane;
using namespace korvane::commands;

namespace {

Answer call(const std::string& name, const std::string& json) {
    return korvane::testing::call_json(name, json);
}

std::array<uint32_t, 4> header(const Answer& a) {
    return korvane::testing::frame_header(a);
}

// A cheap document: horizontal stripes, no text.
std::string cfg(uint32_t w, uint32_t h, const std::string& extra = "") {
    // The extra text is spliced in just before the closing brace, so it has to bring its own
    // leading comma.
    return R"({"pattern_type":"横条纹","text":"","canvas_width":)" + std::to_string(w) +
           R"(,"canvas_height":)" + std::to_string(h) + extra + "}";
}

// The static keeps this to one scratch directory for the run. Tests share it, which is why their
// files have different names.
std::string temp_dir() {
    static const std::string dir = korvane::testing::scratch_dir("wm");
    return dir;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed when the statement ends, so a command called next sees the
// complete file.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(GeneratePreview, RenderSizesAndHeaders) {
    struct Case {
        uint32_t w, h;
        std::string extra;
        std::array<uint32_t, 4> expect;
    };
    // The first pair is the size of the pixels sent, the second the render size. High quality aims
    // at twice the target but goes no wider than the canvas or 2048: 600 gives 1200, 800 gives
    // 1600, 3000 gives 2048. Plain previews may exceed the canvas, as 1500 does. In the last row
    // the factor is 0.5, and 600.5 × 400.5 rounds up to 601 × 401.
    const Case cases[] = {
        {1200, 800, R"("targetWidth":600)", {600, 400, 600, 400}},
        {1200, 800, R"("targetWidth":600,"highQuality":true)", {600, 400, 1200, 800}},
        {4000, 3000, R"("targetWidth":800,"highQuality":true)", {800, 600, 1600, 1200}},
        {4000, 3000, R"("targetWidth":3000,"highQuality":true)", {2048, 1536, 2048, 1536}},
        {1200, 800, R"("targetWidth":1500)", {1500, 1000, 1500, 1000}},
        {800, 600, R"("targetWidth":1000)", {1000, 750, 1000, 750}},
        {800, 600, R"("targetWidth":1000,"highQuality":true)", {800, 600, 800, 600}},
        {1200, 800, R"("targetWidth":null)", {1200, 800, 1200, 800}},
        {1201, 801, R"("targetWidth":600.5)", {601, 401, 601, 401}},
    };
    for (const auto& c : cases) {
        // Here the extra keys stand beside cfg and not inside it, so the comma is added at this
        // place.
        const Answer a = call("generate_preview", R"({"cfg":)" + cfg(c.w, c.h) + "," + c.extra + "}");
        EXPECT_EQ(header(a), c.expect) << c.w << "x" << c.h << " " << c.extra;
    }
}

TEST(GeneratePreview, PreviewCopyScalesSizesAndGeometry) {
    DocumentConfig c = default_document_config();
    c.text_size = 260;
    c.pattern_rect = {300, 200, 600, 400};
    c.outline_width = 3;
    c.line1_size = 90;
    // Half of each value is exact in a float, so the checks below can compare for equality without
    // a tolerance.
    const DocumentConfig s = scale_for_preview(c, 0.5);
    EXPECT_EQ(s.canvas_width, 600u);
    EXPECT_EQ(s.canvas_height, 400u);
    EXPECT_EQ(s.text_size, 130.0f);
    EXPECT_EQ(s.pattern_rect, (std::array<float, 4>{150, 100, 300, 200}));
    EXPECT_EQ(s.outline_width, 2u);  // 1.5 rounds away from zero
    // line1_size keeps its full value; the factor itself travels along in preview_scale.
    EXPECT_EQ(s.line1_size, 90.0f);
    EXPECT_EQ(s.preview_scale, 0.5f);
}

TEST(GeneratePreview, PageDrawnMaskIsCachedAndUsedOnlyWhereItFits) {
    const std::string guilloche =
        R"({"pattern_type":"奢侈品防伪纹","text":"","canvas_width":1200,"canvas_height":800})";
    // The mask has the size of the scaled preview, not of the canvas: 1200 × 800 at a target width
    // of 600 is 600 × 400.
    std::vector<uint8_t> stripes(600 * 400);
    std::string bytes = "[";
    for (size_t i = 0; i < stripes.size(); ++i) {
        // Vertical stripes, three columns on and three off, so columns 0 to 2 are 255 and 3 to 5
        // are 0. This looks unlike the pattern the engine draws by itself, which lets the
        // comparisons below tell whether the mask was used.
        stripes[i] = (i % 600) % 6 < 3 ? 255 : 0;
        bytes += (i ? "," : "") + std::to_string(stripes[i]);
    }
    bytes += "]";
    const std::string mask = "[600,400," + bytes + "]";
    // A mask travels as width, height and a list of bytes. Sent with a key it is used for this
    // preview and also stored, which the call with the key alone relies on.
    const Answer with_mask =
        call("generate_preview",
             R"({"cfg":)" + guilloche + R"(,"targetWidth":600,"gpuMaskKey":"full","gpuMask":)" + mask + "}");
    ASSERT_EQ(header(with_mask)[0], 600u);
    // The same as the engine's render of the scaled copy with that mask.
    auto parsed = json::parse(guilloche);
    // The factor 0.5 is the target width 600 over the canvas width 1200. The copy is read from the
    // same JSON as the command's, so both start from equal settings.
    const DocumentConfig copy =
        scale_for_preview(std::get<DocumentConfig>(read_document_config(*parsed.value)), 0.5);
    const ImageBuf direct = render_document_with_mask(copy, CallerMask{stripes, 600, 400});
    // The frame has a 16-byte header, so the pixels are compared from there on.
    EXPECT_TRUE(std::equal(direct.data.begin(), direct.data.end(), with_mask.bytes.begin() + 16));
    // The key alone finds it again.
    const Answer by_key =
        call("generate_preview", R"({"cfg":)" + guilloche + R"(,"targetWidth":600,"gpuMaskKey":"full"})");
    EXPECT_EQ(by_key.bytes, with_mask.bytes);
    // High quality never uses it; another pattern does not either.
    const Answer hq =
        call("generate_preview",
             R"({"cfg":)" + guilloche + R"(,"targetWidth":600,"highQuality":true,"gpuMaskKey":"full"})");
    EXPECT_NE(hq.bytes, with_mask.bytes);
    const Answer other = call("generate_preview",
                              R"({"cfg":)" + cfg(1200, 800) + R"(,"targetWidth":600,"gpuMaskKey":"full"})");
    EXPECT_NE(other.bytes, with_mask.bytes);
    // A mask without a key is neither used nor stored.
    const auto before = mask_cache().keys();
    call("generate_preview", R"({"cfg":)" + guilloche + R"(,"targetWidth":600,"gpuMask":)" + mask + "}");
    EXPECT_EQ(mask_cache().keys(), before);
}

TEST(GeneratePreview, ArgumentAndAuditRefusals) {
    EXPECT_EQ(call("generate_preview", "{}").text,
              "invalid args `cfg` for command `generate_preview`: command generate_preview missing required "
              "key cfg");
    // An empty cfg is accepted because the record has defaults, so the refusal comes from the next
    // argument. A number written as a string is not converted.
    EXPECT_EQ(call("generate_preview", R"({"cfg":{},"targetWidth":"600"})").text,
              "invalid args `targetWidth` for command `generate_preview`: invalid type: string \"600\", "
              "expected f64");
    EXPECT_EQ(
        call("generate_preview", R"({"cfg":{},"gpuMaskKey":"k","gpuMask":[1,1,[256]]})").text,
        "invalid args `gpuMask` for command `generate_preview`: invalid value: integer `256`, expected u8");
    const auto before = mask_cache().keys();
    // The text is refused by the audit although the mask beside it is well formed. The unchanged
    // key list shows that a refused call leaves no mask behind.
    EXPECT_EQ(
        call("generate_preview", R"({"cfg":{"text":"稳赚计划"},"gpuMaskKey":"blocked","gpuMask":[1,1,[0]]})")
            .text,
        "内容审核未通过：包含诈骗欺诈相关内容");
    EXPECT_EQ(mask_cache().keys(), before);
}

TEST(GeneratePreview, OversizedCanvasIsRefusedNotAllocated) {
    // 10 × 4000000 is 40 million pixels, 160 MB at four bytes each. The narrow shape shows that a
    // small width alone does not let a canvas through.
    EXPECT_EQ(call("generate_preview", R"({"cfg":)" + cfg(10, 4000000) + "}").text,
              "画布尺寸过大: 10x4000000");
    EXPECT_EQ(call("generate_preview", R"({"cfg":)" + cfg(10, 4000000) + R"(,"highQuality":true})").text,
              "画布尺寸过大: 10x4000000");
    EXPECT_EQ(call("export_document",
                   R"({"cfg":)" + cfg(100000, 100000) + R"(,"format":"png","path":"/tmp/x.png"})")
                  .text,
              "画布尺寸过大: 100000x100000");
}

TEST(ExportDocument, FullSizeRendersAreBoundedBeforeAnythingIsDrawn) {
    // Past 2^25 pixels a full-size document is refused, whether the canvas or the photograph of a
    // photo embedding gives its size; the photograph is measured from its header (here a header alone).
    const std::string out = R"(,"format":"png","path":")" + temp_dir() + R"(/big.png"})";
    // 8000 × 4195 is 33560000 pixels, just above 2^25 = 33554432; one row less, 33552000, would be
    // within the bound.
    EXPECT_EQ(call("export_document", R"({"cfg":)" + cfg(8000, 4195) + out).text, "画布尺寸过大: 8000x4195");
    // The canvas is only 600 × 400, so the refusal can come only from the photograph, and its text
    // names the picture's size instead of the canvas's. The preview refuses it as well, although
    // it asks for a width of 600.
    const std::string photo = korvane::testing::header_only_picture("wm", "photo.png", 16384, 16384);
    const std::string embedded =
        cfg(600, 400, R"(,"embedded_mode":true,"background_image_path":")" + photo + "\"");
    EXPECT_EQ(call("export_document", R"({"cfg":)" + embedded + out).text, "图片尺寸过大: 16384x16384");
    EXPECT_EQ(call("generate_preview", R"({"cfg":)" + embedded + R"(,"targetWidth":600})").text,
              "图片尺寸过大: 16384x16384");
    // A photograph within the bound whose pixels cannot be decoded is refused with the decoder's reason by
    // the preview and the export alike, never rendered as the bare canvas; a missing one too.
    const std::string broken = korvane::testing::header_only_picture("wm", "broken.png", 8192, 4096);
    const std::string with_broken =
        cfg(600, 400, R"(,"embedded_mode":true,"background_image_path":")" + broken + "\"");
    const std::string kept = temp_dir() + "/kept.png";
    // The target exists beforehand, so the test can see whether an export that fails has touched
    // it.
    write_text(kept, "the user's earlier export");
    const std::string to_kept = R"(,"format":"png","path":")" + kept + "\"}";
    for (int round = 0; round < 2; ++round) {  // the second time from the remembered failure
        EXPECT_EQ(call("generate_preview", R"({"cfg":)" + with_broken + R"(,"targetWidth":600})").text,
                  "图片解码失败: PNG 数据损坏");
        EXPECT_EQ(call("export_document", R"({"cfg":)" + with_broken + to_kept).text,
                  "图片解码失败: PNG 数据损坏");
    }
    const std::string missing =
        cfg(600, 400, R"(,"embedded_mode":true,"background_image_path":")" + temp_dir() + "/none.png\"");
    EXPECT_EQ(call("export_document", R"({"cfg":)" + missing + to_kept).text,
              "图片解码失败: 文件或文件夹不存在 (错误码 2)");
    EXPECT_EQ(slurp(kept), "the user's earlier export");
    // Without a photograph the embedded document is the canvas, as it always was.
    const Answer bare = call("generate_preview", R"({"cfg":)" + cfg(600, 400, R"(,"embedded_mode":true)") +
                                                     R"(,"targetWidth":600})");
    EXPECT_EQ(bare.kind, AnswerKind::Bytes) << bare.text;
}

TEST(ExportDocument, FormatsQualitiesAndMessages) {
    const std::string doc = cfg(120, 80);
    auto path = [](const std::string& n) { return temp_dir() + "/" + n; };
    for (const char* fmt : {"png", "PNG", "Png"}) {
        ASSERT_EQ(call("export_document",
                       R"({"cfg":)" + doc + R"(,"format":")" + fmt + R"(","path":")" + path("a.png") + "\"}")
                      .kind,
                  AnswerKind::Null);
        // A PNG file starts with one byte above ASCII and then the letters PNG, hence the three
        // characters from position 1.
        EXPECT_EQ(slurp(path("a.png")).substr(1, 3), "PNG");
    }
    for (const char* fmt : {"jpg", "JPEG", "jpeg"}) {
        ASSERT_EQ(call("export_document",
                       R"({"cfg":)" + doc + R"(,"format":")" + fmt + R"(","path":")" + path("a.jpg") + "\"}")
                      .kind,
                  AnswerKind::Null);
        // The cast is needed where char is signed: the first byte of a JPEG, 0xFF, would otherwise
        // compare as -1.
        EXPECT_EQ(static_cast<uint8_t>(slurp(path("a.jpg"))[0]), 0xFF);
    }
    // Quality: absent is 92, 0 is 1, above 100 is 100.
    auto jpeg = [&](const std::string& q) {
        // Quality cannot be read off the file directly, so it is judged by comparison: the same
        // document at the same quality must give the same bytes. Each call rewrites q.jpg and
        // returns its content before the next one starts.
        call("export_document",
             R"({"cfg":)" + doc + R"(,"format":"jpg","path":")" + path("q.jpg") + "\"" + q + "}");
        return slurp(path("q.jpg"));
    };
    EXPECT_EQ(jpeg(""), jpeg(R"(,"quality":92)"));
    EXPECT_EQ(jpeg(R"(,"quality":0)"), jpeg(R"(,"quality":1)"));
    EXPECT_EQ(jpeg(R"(,"quality":200)"), jpeg(R"(,"quality":100)"));
    // 200 fits a byte and is lowered to 100, but 256 does not fit and is refused while the
    // argument is read. 1.0 is refused as well: a whole value written with a decimal point is
    // still not an integer.
    EXPECT_EQ(
        call("export_document", R"({"cfg":)" + doc + R"(,"format":"jpg","path":"x","quality":256})").text,
        "invalid args `quality` for command `export_document`: invalid value: integer `256`, expected u8");
    EXPECT_EQ(
        call("export_document", R"({"cfg":)" + doc + R"(,"format":"jpg","path":"x","quality":1.0})").text,
        "invalid args `quality` for command `export_document`: invalid type: floating point `1.0`, expected "
        "u8");
    // The message shows the format in lower case, as it was compared. Spaces are not trimmed, so "
    // png" is unknown and leaves two spaces in the text.
    EXPECT_EQ(call("export_document", R"({"cfg":)" + doc + R"(,"format":"WebP","path":"x"})").text,
              "不支持的导出格式: webp");
    EXPECT_EQ(call("export_document", R"({"cfg":)" + doc + R"(,"format":" png","path":"x"})").text,
              "不支持的导出格式:  png");
    EXPECT_EQ(call("export_document",
                   R"({"cfg":)" + doc + R"(,"format":"png","path":")" + path("no/dir/a.png") + "\"}")
                  .text.rfind("写入失败: ", 0),
              0u);
    EXPECT_EQ(call("export_document", R"({"cfg":{"text":"稳赚计划"},"format":"png","path":"x"})").text,
              "内容审核未通过：包含诈骗欺诈相关内容");
}

TEST(AuditText, AnswersTheVerdict) {
    const Answer a = call("audit_text", R"({"text":"稳赚计划"})");
    // The text that refuses a preview or an export is no error here: the verdict is the answer,
    // and the caller has to look at blocked.
    EXPECT_EQ(a.kind, AnswerKind::Json);
    EXPECT_EQ(a.text.rfind("{\"blocked\":true", 0), 0u);
}

TEST(GeneratePreview, MaskWithOneElementThatIsNotAByteIsRefusedCheaply) {
    // A mask of a million bytes with one float among them: the bytes stay packed while reading and the
    // mask is refused at that element.
    std::string bytes(2000000, '0');
    // Every second character becomes a comma, which turns the two million zeros into a million
    // elements; the comma left at the end is then removed.
    for (size_t k = 1; k < bytes.size(); k += 2) bytes[k] = ',';
    bytes.pop_back();
    // The float is tried in front and at the end, so it meets the reader before and after the
    // packed bytes. With it the list has one element too many, but the answer names the element
    // and not the length.
    for (const std::string& body : {"1.5," + bytes, bytes + ",1.5"}) {
        EXPECT_EQ(
            call("generate_preview",
                 R"({"cfg":{},"gpuMaskKey":"float","gpuMask":[1000,1000,[)" + body + "]]}")
                .text,
            "invalid args `gpuMask` for command `generate_preview`: invalid type: floating point `1.5`, "
            "expected u8");
    }
    // An element held apart that still reads as a byte takes its place in the mask.
    const auto r = json::parse(R"([2,1,[7,-0,9]])");
    ASSERT_TRUE(r.value);
    // The parser packs 7 and 9 and keeps -0 apart, so the packed bytes alone are one short of the
    // list. Code that takes them for the whole list would lose an element and shift the rest.
    EXPECT_EQ(r.value->item(2)->bytes, (std::vector<uint8_t>{7, 9}));
    EXPECT_EQ(call("generate_preview",
                   R"({"cfg":)" + cfg(3, 1) + R"(,"gpuMaskKey":"minus0","gpuMask":[3,1,[7,-0,9]]})")
                  .kind,
              AnswerKind::Bytes);
    // Reading the mask puts the -0 back as 0 in the middle. The stripes of this document do not
    // draw with a mask, yet it is stored under its key, so the lookup finds it.
    EXPECT_EQ(mask_cache().lookup_or_store("minus0", std::nullopt)->bytes, (std::vector<uint8_t>{7, 0, 9}));
}

TEST(ExportDocument, PathsWithNulAndPipesAreRefused) {
    const std::string doc = cfg(12, 8);
    EXPECT_EQ(call("export_document",
                   R"({"cfg":)" + doc + R"(,"format":"png","path":")" + temp_dir() + R"(/out\u0000.evil"})")
                  .text,
              "写入失败: 路径中含有 NUL 字节");
    // A path cut at the NUL would have written the picture to this name, so the file must not
    // exist.
    EXPECT_FALSE(std::ifstream(temp_dir() + "/out").good());
    const std::string fifo = temp_dir() + "/export-pipe";
    // The export must not wait for a reader of the pipe; an open that waits would hang the test
    // here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(call("export_document", R"({"cfg":)" + doc + R"(,"format":"png","path":")" + fifo + "\"}")
                  .text.rfind("写入失败: ", 0),
              0u);
}

TEST(ExportDocument, ChosenFontThatDoesNotLoadIsRefused) {
    // A chosen font that is missing, not a font, or cut short refuses the document instead of leaving its
    // text out; without text nothing needs it, and an empty choice keeps the fallback list.
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string cut = temp_dir() + "/cut.ttf", junk = temp_dir() + "/junk.otf";
    // The first 2000 bytes still begin like a real font, so this file passes for one at a glance
    // and fails only when the rest is needed. The junk file has a font's extension and nothing
    // else of it.
    write_text(cut, slurp(dejavu).substr(0, 2000));
    write_text(junk, "not a font at all");
    const std::string kept = temp_dir() + "/kept-font.png";
    write_text(kept, "earlier");
    auto doc = [](const std::string& text, const std::string& font) {
        return R"({"pattern_type":"横条纹","text":")" + text +
               R"(","canvas_width":120,"canvas_height":80,"font_path":")" + font + "\"}";
    };
    const std::string to_kept = R"(,"format":"png","path":")" + kept + "\"}";
    for (const std::string& font : {temp_dir() + "/none.ttf", cut, junk}) {
        // The three fonts fail for different reasons but give the same message, in the export and
        // in the preview.
        EXPECT_EQ(call("export_document", R"({"cfg":)" + doc("水印", font) + to_kept).text, "加载字体失败")
            << font;
        EXPECT_EQ(call("generate_preview", R"({"cfg":)" + doc("水印", font) + R"(,"targetWidth":120})").text,
                  "加载字体失败")
            << font;
    }
    // This check has to come before the exports below, which succeed and replace the file.
    EXPECT_EQ(slurp(kept), "earlier");
    EXPECT_EQ(call("export_document", R"({"cfg":)" + doc("", junk) + to_kept).kind, AnswerKind::Null);
    EXPECT_EQ(call("export_document", R"({"cfg":)" + doc("水印", "") + to_kept).kind, AnswerKind::Null);
    EXPECT_EQ(call("export_document", R"({"cfg":)" + doc("Aa", dejavu) + to_kept).kind, AnswerKind::Null);
}

TEST(ExportDocument, FailedWriteKeepsTheEarlierExport) {
    const std::string path = temp_dir() + "/earlier.png";
    const std::string earlier(150000, 'e');
    write_text(path, earlier);
    // A photograph of noise keeps the export far above the limit, as a photograph does on a nearly full disk.
    const std::string photo = temp_dir() + "/noise.png";
    // The photograph is written before the limit is set, because a noise picture of this size
    // would not fit under it either.
    const auto noise = korvane::testing::libpng_encode(korvane::testing::noise_image(800, 600, 3));
    write_text(photo, std::string(noise.begin(), noise.end()));
    const std::string doc =
        cfg(800, 600, R"(,"embedded_mode":true,"background_image_path":")" + photo + "\"");
    {
        // The limit is 204800 bytes. The earlier export of 150000 lies below it and the new one
        // above, so only the new write can fail; the limit ends with the block.
        const korvane::testing::FileSizeLimit limit(200 * 1024);
        EXPECT_EQ(
            call("export_document", R"({"cfg":)" + doc + R"(,"format":"png","path":")" + path + "\"}").text,
            "写入失败: 文件过大 (错误码 27)");
    }
    // The whole content is compared, so a shortened or partly overwritten file would fail as well
    // as a replaced one.
    EXPECT_EQ(slurp(path), earlier);
}
