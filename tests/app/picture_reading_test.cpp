// Every command that takes a user's picture reads it the same way: a GIF is its logical screen, showing its
// first frame cut to it, whatever bound the command decodes with; a picture with transparency shows its
// colours where a command takes none; a JPEG cut short is refused, never shown grey below the cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/export.hpp"
#include "image/imageio.hpp"
#include "save/file_write.hpp"
#include "support/commands.hpp"
#include "support/support.hpp"

using namespace korvane;
using korvane::testing::call_json;

TEST(PictureReading, AGifFrameLargerThanItsScreenIsCutToItByEveryCommand) {
    // A 100 × 80 frame of black and white squares of 10 on a 64 × 48 screen, and a PNG of what the screen
    // shows: every command answers the two alike.
    const std::string dir = korvane::testing::scratch_dir("picture-reading");
    const std::string gif = dir + "/wide_frame.gif", png = dir + "/screen.png";
    ASSERT_FALSE(save::write_file_bytes(
                     gif, korvane::testing::corpus_file("decode_gif", "frame_wider_than_screen.gif"))
                     .has_value());
    image::ImageBuf shown = image::ImageBuf::make(64, 48, 3);
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            std::fill_n(shown.row(y) + x * 3, 3, ((x / 10 + y / 10) % 2) != 0 ? 255 : 0);
    ASSERT_FALSE(
        save::write_file_bytes(png, std::get<std::vector<uint8_t>>(image::encode_png(shown))).has_value());

    auto mosaic = [](const std::string& path) {
        return R"({"imagePath":")" + path +
               R"(","fragmentType":"蜂窝碎片","size":8,"spacing":2,"randomness":0.7,"seed":42})";
    };
    auto dual = [](const std::string& path) {
        return R"({"lightPath":")" + path + R"(","darkPath":")" + path +
               R"(","mode":"image","qrContent":""})";
    };
    auto collage = [](const std::string& path) {
        return R"({"layers":[],"bgPath":")" + path + R"(","bgFit":"fit","canvasW":64,"canvasH":48})";
    };
    struct Case {
        const char* command;
        std::string (*json)(const std::string&);
    } cases[] = {{"mosaic_generate", +mosaic}, {"dual_generate", +dual}, {"puzzle_render_command", +collage}};
    for (const Case& c : cases) {
        const commands::Answer from_gif = call_json(c.command, c.json(gif));
        const commands::Answer from_png = call_json(c.command, c.json(png));
        ASSERT_EQ(from_png.kind, commands::AnswerKind::Bytes) << c.command << ": " << from_png.text;
        EXPECT_EQ(from_gif.kind, commands::AnswerKind::Bytes) << c.command << ": " << from_gif.text;
        EXPECT_TRUE(from_gif.bytes == from_png.bytes) << c.command;
    }
    const auto h = korvane::testing::frame_header(call_json("puzzle_render_command", collage(gif)));
    EXPECT_EQ(h[0], 64u);
    EXPECT_EQ(h[1], 48u);
}

namespace {

// A file of the readers' table, whole or cut at one of its cut points, written under `name`.
std::string table_file(const std::string& entry, const std::string& name, const char* cut_where = nullptr) {
    const auto c = korvane::testing::load_fixture("readers")[entry];
    std::vector<uint8_t> bytes = korvane::testing::base64(c["file"].get<std::string>());
    for (const auto& cut : c["cuts"])
        if (cut_where != nullptr && cut["where"] == cut_where) bytes.resize(cut["at"].get<size_t>());
    const std::string path = korvane::testing::scratch_dir("picture-reading") + "/" + name;
    EXPECT_FALSE(save::write_file_bytes(path, bytes).has_value());
    return path;
}

// The same picture without its transparency: an opaque PNG of the colours it shows.
std::string opaque_copy(const std::string& entry, const std::string& name) {
    const auto c = korvane::testing::load_fixture("readers")[entry];
    const std::vector<uint8_t> rgba = korvane::testing::base64(c["rgba"].get<std::string>());
    image::ImageBuf rgb = image::ImageBuf::make(c["width"].get<uint32_t>(), c["height"].get<uint32_t>(), 3);
    for (size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) std::copy_n(&rgba[i], 3, &rgb.data[o]);
    const std::string path = korvane::testing::scratch_dir("picture-reading") + "/" + name;
    EXPECT_FALSE(
        save::write_file_bytes(path, std::get<std::vector<uint8_t>>(image::encode_png(rgb))).has_value());
    return path;
}

// A photo document over `photo` whose pattern region is laid on at opacity 0, so it shows the photo alone.
std::string photo_document(const std::string& photo) {
    return R"({"pattern_type":"横条纹","text":"","canvas_width":40,"canvas_height":30,"embedded_mode":true,)"
           R"("blend_strength":0,"pattern_rect":[0,0,2,2],"background_image_path":")" +
           photo + R"("})";
}

std::string preview(const std::string& photo, int width) {
    return R"({"cfg":)" + photo_document(photo) + R"(,"targetWidth":)" + std::to_string(width) + "}";
}

std::string png_export(const std::string& photo, const std::string& path) {
    return R"({"cfg":)" + photo_document(photo) + R"(,"format":"png","path":")" + path + R"("})";
}

std::string dual(const std::string& light, const std::string& dark) {
    return R"({"lightPath":")" + light + R"(","darkPath":")" + dark + R"(","mode":"image","qrContent":""})";
}

}  // namespace

TEST(PictureReading, TransparentPngsShowTheirColoursWhereNoAlphaIsTaken) {
    // A palette PNG with a transparent entry, grey and RGB PNGs with a tRNS colour, two interlaced: the
    // document photo (preview and export) and both dual-layer pictures take each as the opaque PNG of the
    // same colours.
    const std::string dir = korvane::testing::scratch_dir("picture-reading");
    for (const char* entry : {"png_type3_4bit_trns", "png_type3_8bit_trns_adam7", "png_type0_8bit_trns",
                              "png_type2_8bit_trns_adam7"}) {
        SCOPED_TRACE(entry);
        const std::string transparent = table_file(entry, std::string(entry) + ".png");
        const std::string opaque = opaque_copy(entry, std::string(entry) + "_opaque.png");
        const commands::Answer shown = call_json("generate_preview", preview(transparent, 7));
        ASSERT_EQ(shown.kind, commands::AnswerKind::Bytes) << shown.text;
        EXPECT_TRUE(shown.bytes == call_json("generate_preview", preview(opaque, 7)).bytes);

        const std::string exported = dir + "/" + entry + "_export.png";
        const commands::Answer saved = call_json("export_document", png_export(transparent, exported));
        ASSERT_EQ(saved.kind, commands::AnswerKind::Null) << saved.text;
        const auto written = image::decode_image_file(exported, false);
        ASSERT_TRUE(std::holds_alternative<image::ImageBuf>(written));
        EXPECT_TRUE(std::get<image::ImageBuf>(written).data ==
                    std::get<image::ImageBuf>(image::decode_image_file(opaque, false)).data);

        const commands::Answer both = call_json("dual_generate", dual(transparent, transparent));
        ASSERT_EQ(both.kind, commands::AnswerKind::Bytes) << both.text;
        EXPECT_TRUE(both.bytes == call_json("dual_generate", dual(opaque, opaque)).bytes);
    }
}

TEST(PictureReading, AJpegCutShortIsRefusedByEveryCommand) {
    // Baseline and progressive, cut in the middle of their picture data: refused with the decoder's reason,
    // and an export leaves the file it would have replaced as it was.
    const std::string dir = korvane::testing::scratch_dir("picture-reading");
    const std::string whole = table_file("jpeg_baseline", "whole.jpg");
    const std::string kept = dir + "/kept.png";
    const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    ASSERT_FALSE(save::write_file_bytes(kept, earlier).has_value());
    for (const char* entry : {"jpeg_baseline", "jpeg_progressive"}) {
        SCOPED_TRACE(entry);
        const std::string cut = table_file(entry, std::string(entry) + "_cut.jpg", "middle");
        EXPECT_EQ(call_json("generate_preview", preview(cut, 8)).text, "图片解码失败: JPEG 数据不完整");
        EXPECT_EQ(call_json("export_document", png_export(cut, kept)).text, "图片解码失败: JPEG 数据不完整");
        EXPECT_EQ(call_json("dual_generate", dual(cut, whole)).text, "读取图片失败: JPEG 数据不完整");
        EXPECT_EQ(call_json("dual_generate", dual(whole, cut)).text, "读取图片失败: JPEG 数据不完整");
        // The mosaic and the collage's background read it alike.
        EXPECT_EQ(
            call_json("mosaic_generate",
                      R"({"imagePath":")" + cut +
                          R"(","fragmentType":"蜂窝碎片","size":8,"spacing":2,"randomness":0.7,"seed":42})")
                .text,
            "读取图片失败: JPEG 数据不完整");
        EXPECT_EQ(call_json("puzzle_render_command", R"({"layers":[],"bgPath":")" + cut +
                                                         R"(","bgFit":"fit","canvasW":64,"canvasH":48})")
                      .text,
                  "读取图片失败: JPEG 数据不完整");
    }
    EXPECT_EQ(std::get<std::vector<uint8_t>>(image::read_regular_file(kept, 100)), earlier);
    EXPECT_EQ(call_json("export_document", png_export(whole, kept)).kind, commands::AnswerKind::Null);
    EXPECT_EQ(call_json("dual_generate", dual(whole, whole)).kind, commands::AnswerKind::Bytes);
}
