// puzzle_render_command through the command table: layer records, the preview reduction, the caches,
// saving and the size messages.
#include "commands/puzzle.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "collage/caches.hpp"
#include "commands/table.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"
#include "save/file_write.hpp"
#include "support/commands.hpp"
#include "support/support.hpp"

using namespace korvane;
using namespace korvane::commands;
using image::ImageBuf;

namespace {

// Goes through the command table by name and JSON text, so argument parsing and its error messages
// are tested together with the rendering.
Answer call(const std::string& json) {
    return korvane::testing::call_json("puzzle_render_command", json);
}

// A decoded answer: rows from the top, 4 bytes a pixel, no padding. `px` widens y before
// multiplying and does not check its range, so a test has to know the size before it reads a
// pixel.
struct Frame {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* px(uint32_t x, uint32_t y) const { return rgba.data() + (size_t{y} * w + x) * 4; }
};

// Splits a picture answer into its size and its pixels. The 16 byte header is four little-endian
// 32-bit words, width, height and the same two again, and RGBA rows follow. An answer that is not
// a picture fails the test with its error text; one shorter than the header comes back as an empty
// 0 × 0 frame.
Frame frame(const Answer& a) {
    Frame f;
    EXPECT_EQ(a.kind, AnswerKind::Bytes) << a.text;
    if (a.bytes.size() < 16) return f;
    // The lower bytes may be shifted as int, but the top byte is made unsigned first: 255 << 24
    // does not fit a signed int.
    auto u32 = [&](int k) {
        return a.bytes[k] | (a.bytes[k + 1] << 8) | (a.bytes[k + 2] << 16) | (uint32_t{a.bytes[k + 3]} << 24);
    };
    f.w = u32(0), f.h = u32(4);
    // The second pair of words has to repeat the first, for previews and for full-size saves
    // alike.
    EXPECT_EQ(u32(8), f.w);
    EXPECT_EQ(u32(12), f.h);
    f.rgba.assign(a.bytes.begin() + 16, a.bytes.end());
    EXPECT_EQ(f.rgba.size(), size_t{f.w} * f.h * 4);
    return f;
}

// Asked for once and then kept, so all the tests here write into one folder. A picture name used
// twice is therefore the same file, which the cache test relies on when it rewrites its layer.
std::string temp_dir() {
    static const std::string dir = korvane::testing::scratch_dir("puzzle");
    return dir;
}

ImageBuf solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    ImageBuf img = ImageBuf::make(w, h, 4);
    for (size_t i = 0; i < img.data.size(); i += 4) {
        img.data[i] = r, img.data[i + 1] = g, img.data[i + 2] = b, img.data[i + 3] = a;
    }
    return img;
}

// Writes the picture under `name`, replacing an earlier one, and gives back the path for the JSON.
// The write answers with an optional error, so an empty result is success.
std::string png(const std::string& name, const ImageBuf& img) {
    const std::string path = temp_dir() + "/" + name;
    EXPECT_FALSE(save::write_file_bytes(path, std::get<std::vector<uint8_t>>(image::encode_png(img))));
    return path;
}

// A layer object; `extra` replaces or adds keys (later keys win).
std::string layer(const std::string& path, int64_t x, int64_t y, const std::string& extra = "") {
    // `extra` goes in just before the closing brace, so it has to start with its own comma. The
    // defaults describe a visible, opaque, unturned layer at its own size with the normal blend
    // mode.
    return R"({"path":")" + path + R"(","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
           R"(,"rotation":0,"scale":1,"opacity":1,"visible":true,"zIndex":0,"cornerRadius":1,)"
           R"("edgeFadeRadius":0,"blendMode":"正常","blendStrength":1,"perspectiveEnabled":false,)"
           R"("perspectivePoints":[])" +
           extra + "}";
}

// `layers` may be empty, which gives an empty list, but `rest` may not: a comma always stands
// before it.
std::string args(const std::string& layers, const std::string& rest) {
    return R"({"layers":[)" + layers + "]," + rest + "}";
}

// Green and alpha are checked as well because an empty canvas is transparent white, (255, 255,
// 255, 0), whose red is 255 too.
bool red(const Frame& f, uint32_t x, uint32_t y) {
    const uint8_t* p = f.px(x, y);
    return p[0] == 255 && p[1] == 0 && p[3] == 255;
}

// Written on first use and shared by the tests that need just some small picture.
const std::string& red4() {
    static const std::string p = png("red4.png", solid(4, 4, 255, 0, 0));
    return p;
}

// For calls that must fail. The kind is checked here, so a call that unexpectedly succeeds is
// reported as such and not only as a text that differs.
std::string error_of(const std::string& json) {
    const Answer a = call(json);
    EXPECT_EQ(a.kind, AnswerKind::Error);
    return a.text;
}

}  // namespace

// A preview is at most 1600 wide: the factor is 1600 / width for a wider reference and 1
// otherwise, and positions and pictures are reduced by the same factor.
TEST(PuzzleCommand, PreviewFactorFollowsTheBackground) {
    const std::string big = png("bg3200.png", solid(3200, 2000, 0, 0, 0));
    const std::string red8 = png("red8.png", solid(8, 8, 255, 0, 0));
    // f = 0.5: x = 6 → 3 (a 4 × 4 picture reduced to 2 × 2), x = −5 → −3 (8 × 8 to 4 × 4).
    const Frame f =
        frame(call(args(layer(red4(), 6, 0) + "," + layer(red8, -5, 10),
                        R"("bgPath":")" + big + R"(","bgFit":"stretch","canvasW":3200,"canvasH":2000)")));
    // These stop the test on a wrong size, since the pixel reads below would otherwise run past
    // the data.
    ASSERT_EQ(f.w, 1600u);
    ASSERT_EQ(f.h, 1000u);
    // The reduced 2 × 2 layer covers columns 3 and 4, so its neighbours 2 and 5 must stay black.
    EXPECT_FALSE(red(f, 2, 0));
    EXPECT_TRUE(red(f, 3, 0));
    EXPECT_TRUE(red(f, 4, 1));
    EXPECT_FALSE(red(f, 5, 0));
    // −5 × 0.5 = −2.5 goes to −3, so the 4 pixels cover columns −3 to 0 and just one column shows.
    // Rounding to −2 would turn column 1 red as well.
    EXPECT_TRUE(red(f, 0, 5));
    EXPECT_FALSE(red(f, 1, 5));

    struct Case {
        uint32_t bg_w, bg_h, canvas_w, canvas_h, want_w, want_h;
    };
    // At the limit, one past it, and a canvas larger than its background. 1601 × 10 is reduced by
    // 1600 / 1601, and its height, 9.99, rounds back to 10. In the last case the frame has the
    // size of the background, 1000 × 800, not that of the canvas.
    for (const Case& c : {Case{1600, 10, 1600, 10, 1600, 10}, Case{1601, 10, 1601, 10, 1600, 10},
                          Case{1000, 800, 4000, 3000, 1000, 800}}) {
        const std::string bg = png("bg" + std::to_string(c.bg_w) + ".png", solid(c.bg_w, c.bg_h, 9, 9, 9));
        const Frame g = frame(
            call(args("", R"("bgPath":")" + bg + R"(","bgFit":"fit","canvasW":)" +
                              std::to_string(c.canvas_w) + R"(,"canvasH":)" + std::to_string(c.canvas_h))));
        EXPECT_EQ(g.w, c.want_w) << c.bg_w;
        EXPECT_EQ(g.h, c.want_h) << c.bg_w;
    }
    // Without a background the canvas is the reference; 0 reaches the renderer as 1.
    const Frame bare = frame(call(args("", R"("bgPath":null,"bgFit":"fit","canvasW":2400,"canvasH":1200)")));
    // 2400 is reduced by 2/3, so 1200 becomes 800.
    EXPECT_EQ(bare.w, 1600u);
    EXPECT_EQ(bare.h, 800u);
    const Frame one = frame(call(args("", R"("bgFit":"fit","canvasW":0,"canvasH":3)")));
    EXPECT_EQ(one.w, 1u);
    EXPECT_EQ(one.h, 3u);
    // A canvas with nothing on it is white with alpha 0, not black.
    EXPECT_EQ(std::vector<uint8_t>(one.rgba.begin(), one.rgba.begin() + 4),
              (std::vector<uint8_t>{255, 255, 255, 0}));
}

TEST(PuzzleCommand, APhonePortraitIsPlacedUpright) {
    // Stored 64 × 32 on its side, upright 32 × 64 with red above blue: so as the background and as a layer.
    const std::string portrait = korvane::testing::phone_portrait_file("puzzle-portrait");
    // The canvas has the upright size, so a picture left on its side would not fill it. The pixels
    // read lie near the top and the bottom, far from where red meets blue at row 32.
    const Frame bg =
        frame(call(args("", R"("bgPath":")" + portrait + R"(","bgFit":"fit","canvasW":32,"canvasH":64)")));
    ASSERT_EQ(std::pair(bg.w, bg.h), std::pair(32u, 64u));
    EXPECT_GT(bg.px(4, 4)[0], 200);
    EXPECT_GT(bg.px(4, 59)[2], 200);
    const Frame layered =
        frame(call(args(layer(portrait, 0, 0), R"("bgFit":"fit","canvasW":32,"canvasH":64)")));
    ASSERT_EQ(std::pair(layered.w, layered.h), std::pair(32u, 64u));
    EXPECT_GT(layered.px(4, 4)[0], 200);
    EXPECT_GT(layered.px(4, 59)[2], 200);
    // The alpha is what proves the layer is there: the bare canvas is transparent white, and its
    // red and blue would pass the two checks above.
    EXPECT_EQ(layered.px(4, 59)[3], 255);
}

// Calls the rounding helpers directly, without a picture. Halves go away from zero: 3201 × 0.5 =
// 1600.5 gives 1601, 2.5 gives 3 and −2.5 gives −3. Rounding halves to even would give 1600, 2 and
// −2. A side never falls below 1.
TEST(PuzzleCommand, PreviewGeometryRounding) {
    PuzzleLayerSpec spec;
    spec.path = "p.png";
    spec.perspective_points = {{7, 9}, {-7, 3}};
    spec.x = 5;
    spec.y = -5;
    EXPECT_EQ(preview_side(3201, 0.5), 1601u);
    EXPECT_EQ(preview_side(2001, 0.5), 1001u);
    EXPECT_EQ(preview_side(0, 1.0), 1u);
    const auto l = make_puzzle_layer(spec, nullptr, 0.5);
    EXPECT_EQ(l.x, 3);
    EXPECT_EQ(l.y, -3);
    // The corners follow the same rule in each coordinate: (3.5, 4.5) becomes (4, 5) and (−3.5,
    // 1.5) becomes (−4, 2).
    EXPECT_EQ(l.perspective_points[0], (image::Point{4.0, 5.0}));
    EXPECT_EQ(l.perspective_points[1], (image::Point{-4.0, 2.0}));
}

// Pins the exact text of the three cache keys. What a key leaves out matters as much as what it
// holds: two layers with the same key share one cached picture.
TEST(PuzzleCommand, CacheKeyText) {
    PuzzleLayerSpec spec;
    spec.path = "/a/b.png";
    spec.rotation = 90;
    spec.scale = 0.5;
    spec.opacity = 0.33335;
    spec.corner_radius = -3;
    spec.edge_fade_radius = 12;
    // The key names the page's values, not the reduced ones: a layer reduced by 0.25 keeps them.
    const collage::PuzzleLayer layer = make_puzzle_layer(spec, nullptr, 0.25);
    // The full key holds what shapes the built picture, with a negative corner radius written as
    // given. The position is not in it, which is why a moved layer can reuse its build.
    EXPECT_EQ(collage::layer_key(layer, spec.path, "7:9:3", 0.25),
              "/a/b.png|s0.2500|r90.0000|sc0.5000|o0.3333|c-3|f12|id7:9:3");
    // Opacity, corner radius and edge fade are left out, so layers that differ in these alone
    // share this entry.
    EXPECT_EQ(collage::prewarp_key(layer, spec.path, "7:9:3", 0.25),
              "/a/b.png|s0.2500|r90.0000|sc0.5000|id7:9:3");
    // The decoded file depends on neither the preview factor nor the layer's settings, so its key
    // has the path and the file's identity and nothing else.
    EXPECT_EQ(collage::file_key(spec.path, "7:9:3"), "/a/b.png|id7:9:3");
}

// A layer may come as an object or as an array of its 14 values in record order. Both must give
// the same picture, and each malformed record must give its exact message.
TEST(PuzzleCommand, LayerRecords) {
    const std::string base = R"("bgFit":"fit","canvasW":8,"canvasH":8)";
    const std::string obj = layer(red4(), 2, 2);
    const std::string arr = R"([")" + red4() + R"(",2,2,0,1,1,true,0,1,0,"正常",1,false,[]])";
    const Frame a = frame(call(args(obj, base)));
    EXPECT_EQ(frame(call(args(arr, base))).rgba, a.rgba);
    EXPECT_TRUE(red(a, 2, 2));
    // Extra keys are ignored, a repeated key counts with its last value, integers are read as doubles.
    EXPECT_EQ(frame(call(args(layer(red4(), 7, 2, R"(,"x":2,"note":{"any":1},"rotation":0)"), base))).rgba,
              a.rgba);

    // A layer text and the end of the message it must cause; the start, `pfx`, is the same for all
    // because the whole `layers` argument is blamed.
    struct Bad {
        std::string layer;
        std::string cause;
    };
    const std::string pfx = "invalid args `layers` for command `puzzle_render_command`: ";
    // Two orders are at work. Among wrong values the key first in byte order is reported, so
    // blendMode comes before visible and x. Among missing fields it is record order: with path, x
    // and y present the answer is `rotation`, though `blendMode` sorts earlier. 2147483648 is
    // 2^31, one more than an i32 holds.
    for (const Bad& b : {
             Bad{layer(red4(), 0, 0, R"(,"x":10.5)"), "invalid type: floating point `10.5`, expected i64"},
             Bad{layer(red4(), 0, 0, R"(,"visible":1)"), "invalid type: integer `1`, expected a boolean"},
             Bad{layer(red4(), 0, 0, R"(,"zIndex":2147483648)"),
                 "invalid value: integer `2147483648`, expected i32"},
             Bad{layer(red4(), 0, 0, R"(,"perspectivePoints":[[1,2,3]])"),
                 "invalid length 3, expected fewer elements in array"},
             Bad{layer(red4(), 0, 0, R"(,"perspectivePoints":[[1]])"),
                 "invalid length 1, expected a tuple of size 2"},
             // Several wrong values: the first in the byte order of the keys.
             Bad{layer(red4(), 0, 0, R"(,"x":1.5,"blendMode":3,"visible":0)"),
                 "invalid type: integer `3`, expected a string"},
             // A wrong value before a missing key.
             Bad{R"({"path":"p","x":0.5})", "invalid type: floating point `0.5`, expected i64"},
             Bad{R"({"path":"p","x":0,"y":0})", "missing field `rotation`"},
             Bad{"[\"p\",0,0,0,1,1,true,0,1,0,\"正常\",1,false]",
                 "invalid length 13, expected struct PuzzleLayerSpec with 14 elements"},
             Bad{"[\"p\",0,0,0,1,1,true,0,1,0,\"正常\",1,false,[],1]",
                 "invalid length 15, expected fewer elements in array"},
             Bad{"7", "invalid type: integer `7`, expected struct PuzzleLayerSpec"},
         }) {
        EXPECT_EQ(error_of(args(b.layer, base)), pfx + b.cause) << b.layer;
    }
    // A layer without perspectivePoints.
    std::string missing = layer(red4(), 0, 0);
    // 23 is the length of the text searched for, including its leading comma. The text has to
    // match the end of what `layer` writes: if it were not found, `erase` would throw.
    missing.erase(missing.find(R"(,"perspectivePoints":[])"), 23);
    EXPECT_EQ(error_of(args(missing, base)), pfx + "missing field `perspectivePoints`");
    // The same prefix is used when the list itself has the wrong type; a wrong value elsewhere
    // names its own argument, and a missing `layers` key has a wording of its own.
    EXPECT_EQ(error_of(R"({"layers":{},"bgFit":"fit","canvasW":8,"canvasH":8})"),
              pfx + "invalid type: map, expected a sequence");
    EXPECT_EQ(error_of(args("", R"("bgFit":"fit","canvasW":8,"canvasH":8,"quality":300)")),
              "invalid args `quality` for command `puzzle_render_command`: invalid value: integer `300`, "
              "expected u8");
    EXPECT_EQ(
        error_of(R"({"bgFit":"fit","canvasW":8,"canvasH":8})"),
        "invalid args `layers` for command `puzzle_render_command`: command puzzle_render_command missing "
        "required key layers");
}

// Hiding a layer does not excuse its file: every layer's picture is read before rendering, and the
// failed call must leave no saved file behind.
TEST(PuzzleCommand, MissingPictureFailsEvenWhenHidden) {
    const std::string missing = temp_dir() + "/nope.png";
    const std::string text = error_of(
        args(layer(red4(), 0, 0) + "," + layer(missing, 0, 0, R"(,"visible":false)"),
             R"("bgFit":"fit","canvasW":8,"canvasH":8,"savePath":")" + temp_dir() + R"(/never.png")"));
    // Just the start is compared, because what follows is the reason for the failed read. `rfind`
    // at position 0 is a test for a prefix.
    EXPECT_EQ(text.rfind("读取图片失败: ", 0), 0u) << text;
    EXPECT_NE(access((temp_dir() + "/never.png").c_str(), F_OK), 0);
}

// Counts decodes, resizes and layer builds across calls to show which changes reuse cached work
// and which do not. The caches outlive a call, so they are emptied first and the counters are
// compared by difference, not by value.
TEST(PuzzleCommand, RepeatedPreviewsComeFromTheCaches) {
    collage::clear_caches();
    const std::string bg = png("cache-bg.png", solid(2000, 1000, 20, 30, 40));
    const std::string pic = png("cache-layer.png", solid(300, 200, 200, 100, 50, 180));
    const std::string json = args(layer(pic, 100, 100, R"(,"rotation":12,"edgeFadeRadius":4)"),
                                  R"("bgPath":")" + bg + R"(","bgFit":"fill","canvasW":2000,"canvasH":1000)");
    const Frame first = frame(call(json));
    const auto before = collage::cache_counters();
    const Frame second = frame(call(json));
    const auto after = collage::cache_counters();
    EXPECT_EQ(first.rgba, second.rgba);
    EXPECT_EQ(after.decodes, before.decodes);
    EXPECT_EQ(after.resizes, before.resizes);
    EXPECT_EQ(after.layer_builds, before.layer_builds);
    // Moving the layer reuses the built picture; turning it builds it again.
    frame(call(args(layer(pic, 300, 100, R"(,"rotation":12,"edgeFadeRadius":4)"),
                    R"("bgPath":")" + bg + R"(","bgFit":"fill","canvasW":2000,"canvasH":1000)")));
    // The layer moved by 200 and no build was added.
    EXPECT_EQ(collage::cache_counters().layer_builds, before.layer_builds);
    frame(call(args(layer(pic, 300, 100, R"(,"rotation":13,"edgeFadeRadius":4)"),
                    R"("bgPath":")" + bg + R"(","bgFit":"fill","canvasW":2000,"canvasH":1000)")));
    EXPECT_EQ(collage::cache_counters().layer_builds, before.layer_builds + 1);
    // A file rewritten under the same name is read again.
    png("cache-layer.png", solid(300, 201, 0, 255, 0, 255));
    // The rewritten layer is opaque green where the old one had green 100 and the background has
    // 30, so a stale picture would show in the check.
    const Frame third = frame(call(json));
    // Unturned, the layer is 240 pixels wide here, so x = 80 + 120 is its middle; a turn of 12
    // degrees still covers this point.
    const uint8_t* p = third.px(200, 160);  // inside the layer, placed at (80, 80) by f = 0.8
    EXPECT_EQ(p[1], 255);
    // One decode more in total: the rewritten layer is read again while the background still comes
    // from the cache.
    EXPECT_EQ(collage::cache_counters().decodes, before.decodes + 1);
}

// Without a save path the answer is a reduced preview, here 1600 wide; with one, the picture is
// made at its full 1700 and both written and returned. That returned frame is what the saved files
// are checked against.
TEST(PuzzleCommand, SavesPngAndJpeg) {
    const std::string bg = png("save-bg.png", solid(1700, 1000, 250, 240, 230));
    const std::string pic = png("save-layer.png", solid(100, 80, 10, 120, 200, 128));
    const std::string layers = layer(pic, 40, 30, R"(,"rotation":30,"cornerRadius":12)");
    const std::string common = R"("bgPath":")" + bg + R"(","bgFit":"fit","canvasW":1700,"canvasH":1000)";
    const Frame preview = frame(call(args(layers, common)));
    EXPECT_EQ(preview.w, 1600u);

    // PNG: full size, the file decodes to the frame.
    const std::string out_png = temp_dir() + "/out.webp";  // any format but jpg/jpeg writes PNG
    const Frame saved =
        frame(call(args(layers, common + R"(,"format":"webp","savePath":")" + out_png + "\"")));
    ASSERT_EQ(saved.w, 1700u);
    ASSERT_EQ(saved.h, 1000u);
    // The file's name ends in .webp, so its content is checked by signature: the second byte of a
    // PNG is 'P', that of a WebP is 'I'. A copy named .png is then decoded.
    auto bytes =
        std::get<std::vector<uint8_t>>(image::read_regular_file(out_png, image::kMaxPictureFileBytes));
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes[1], 'P');
    const std::string as_png = temp_dir() + "/out-copy.png";
    ASSERT_FALSE(save::write_file_bytes(as_png, bytes));
    EXPECT_EQ(std::get<ImageBuf>(image::decode_image_file(as_png, true)).data, saved.rgba);

    // JPEG: "JPG" in any case; quality 0 → 1, 255 → 100, absent → 92.
    ImageBuf picture = ImageBuf::make(saved.w, saved.h, 4);
    // The expected JPEG is encoded here from the returned frame, so the saved file must match it
    // byte for byte, which also fixes the quality used.
    picture.data = saved.rgba;
    struct Case {
        std::string quality;
        uint8_t expect;
    };
    // The three cases write the same out.jpg in turn, so saving over an existing file is covered
    // too.
    for (const Case& c : {Case{"", 92}, Case{R"(,"quality":0)", 1}, Case{R"(,"quality":255)", 100}}) {
        const std::string out = temp_dir() + "/out.jpg";
        frame(call(args(layers, common + R"(,"format":"JPG","savePath":")" + out + "\"" + c.quality)));
        EXPECT_EQ(std::get<std::vector<uint8_t>>(image::read_regular_file(out, image::kMaxPictureFileBytes)),
                  std::get<std::vector<uint8_t>>(image::encode_jpeg(picture, c.expect)))
            << int(c.expect);
    }
    // A folder that does not exist is not created.
    const Answer a = call(args(layers, common + R"(,"savePath":")" + temp_dir() + "/no/such/dir/x.png\""));
    ASSERT_EQ(a.kind, AnswerKind::Error);
    EXPECT_EQ(a.text.rfind("写入失败: ", 0), 0u) << a.text;
}

// Each refusal names the size that was too large. 40000 × 10 is just 400,000 pixels, so it is
// refused for its side and not its area. The save path keeps the preview reduction from shrinking
// the canvas first.
TEST(PuzzleCommand, OversizedCanvasAndLayersAreRefused) {
    EXPECT_EQ(error_of(args("", R"("bgFit":"fit","canvasW":40000,"canvasH":10,"savePath":"/tmp/x.png")")),
              "画布尺寸过大: 40000x10");
    EXPECT_EQ(error_of(args("", R"("bgFit":"fit","canvasW":20000,"canvasH":20000,"savePath":"/tmp/x.png")")),
              "画布尺寸过大: 20000x20000");
    const std::string out = temp_dir() + "/big.png";
    // The layer's own scaled size counts, 4 × 10,000,000 = 40,000,000 a side, however small the
    // canvas is.
    EXPECT_EQ(error_of(args(layer(red4(), 0, 0, R"(,"scale":10000000)"),
                            R"("bgFit":"fit","canvasW":100,"canvasH":100,"savePath":")" + out + "\"")),
              "图片尺寸过大: 40000000x40000000");
    // The size comes from the span of the corners, 1e9 by 5, and each side comes out 100 larger
    // than that.
    EXPECT_EQ(error_of(args(
                  layer(red4(), 0, 0,
                        R"(,"perspectiveEnabled":true,"perspectivePoints":[[0,0],[1e9,0],[1e9,5],[0,5]])"),
                  R"("bgFit":"fit","canvasW":100,"canvasH":100)")),
              "图片尺寸过大: 1000000100x105");
    // Points far past any fixed buffer: the width (just under 1e200) with all its 200 digits, then the
    // height.
    const std::string far = error_of(
        args(layer(red4(), 0, 0,
                   R"(,"perspectiveEnabled":true,"perspectivePoints":[[0,0],[1e200,0],[1e200,5],[0,5]])"),
             R"("bgFit":"fit","canvasW":100,"canvasH":100)"));
    const std::string prefix = "图片尺寸过大: ";
    // Has to stop the test when it fails: the `substr` calls below throw on a text shorter than
    // the prefix.
    ASSERT_EQ(far.rfind(prefix + "9999", 0), 0u) << far;
    EXPECT_EQ(far.substr(prefix.size()).find_first_not_of("0123456789"), 200u) << far;
    EXPECT_EQ(far.substr(prefix.size() + 200), "x105") << far;
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    // A hidden oversized layer is never built, so it is no obstacle.
    frame(call(args(layer(red4(), 0, 0, R"(,"scale":10000,"visible":false)"),
                    R"("bgFit":"fit","canvasW":10,"canvasH":10)")));
}

// The files hold a valid header and no picture, so any attempt to decode one gives a reading error
// instead of a size. The message therefore tells which step came first.
TEST(PuzzleCommand, SizesAreCheckedFromTheHeadersBeforeAnythingIsDecoded) {
    // Headers alone: a refusal that names a size was made before any picture was decoded.
    using korvane::testing::header_only_picture;
    const std::string huge = header_only_picture("puzzle", "huge.png", 16384, 16384);
    const std::string gif = header_only_picture("puzzle", "big.gif", 8192, 8192);
    const std::string webp = header_only_picture("puzzle", "big.webp", 8192, 8193);
    const std::string canvas = R"("bgFit":"fit","canvasW":400,"canvasH":300)";
    // The files one call decodes hold at most 2^27 pixels; the same file twice counts once, and a hidden
    // layer's file is read all the same.
    EXPECT_EQ(error_of(args(layer(huge, 0, 0), canvas)), "图片尺寸过大: 16384x16384");
    // 8192 × 8192 is 2^26 pixels and 8192 × 8193 is 8192 more, so together they pass 2^27 by 8192.
    // The file that takes the sum over the limit is the one named.
    EXPECT_EQ(error_of(args(
                  layer(gif, 0, 0) + "," + layer(gif, 9, 9, R"(,"visible":false)") + "," + layer(webp, 0, 0),
                  canvas)),
              "图片尺寸过大: 8192x8193");
    // Without the third file the sum is within the limit, so the call goes on to decode and fails
    // there, on a GIF that has no frame.
    EXPECT_EQ(error_of(args(layer(gif, 0, 0) + "," + layer(gif, 9, 9, R"(,"visible":false)"), canvas)),
              "读取图片失败: GIF 没有图像帧");
    // A background, and a canvas without one, of at most 2^25 pixels.
    const std::string bg = header_only_picture("puzzle", "bg.jpg", 8192, 4097);
    // 8192 × 4097 is 2^25 + 8192 pixels, one row over. The small canvas does not help: the
    // background's own size is checked.
    EXPECT_EQ(error_of(args("", R"("bgPath":")" + bg + R"(","bgFit":"fit","canvasW":400,"canvasH":300)")),
              "图片尺寸过大: 8192x4097");
    EXPECT_EQ(error_of(args("", R"("bgFit":"fit","canvasW":8192,"canvasH":4097,"savePath":"/tmp/x.png")")),
              "画布尺寸过大: 8192x4097");
}

// The whole layer would be 122,880,000 pixels, more than the 2^25 allowed for a canvas, so this
// passes only while the visible part alone is made.
TEST(PuzzleCommand, ALayerScaledFarPastTheCanvasIsMadeWhereItShows) {
    // 128 x 96 at 100 times (12800 x 9600) on a 400 x 300 preview, plain and turned: only the part the
    // canvas shows is made. Its opaque middle covers the canvas with its colour.
    const std::string pic = png("far.png", solid(128, 96, 200, 60, 30, 255));
    for (const char* extra : {R"(,"scale":100)", R"(,"scale":100,"rotation":30,"cornerRadius":40)"}) {
        // Unturned, the layer spans −5000 to 7800 across and −4000 to 5600 down, so its edges lie
        // thousands of pixels from the canvas and its rounded corners stay out of view.
        const Answer a =
            call(args(layer(pic, -5000, -4000, extra), R"("bgFit":"fit","canvasW":400,"canvasH":300)"));
        const Frame f = frame(a);
        ASSERT_EQ(f.w, 400u);
        // Opposite corners of the canvas, where a part cut too small would show first.
        for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{399u, 299u}}) {
            const uint8_t* p = f.px(x, y);
            EXPECT_EQ((std::vector<uint8_t>(p, p + 4)), (std::vector<uint8_t>{200, 60, 30, 255})) << extra;
        }
    }
}

// Shifting a layer and its four corners by the same amount leaves the warp's shape alone, so the
// built picture may be reused and placed elsewhere.
TEST(PuzzleCommand, MovedWarpedLayerReusesItsBuild) {
    const std::string bg = png("warp-bg.png", solid(300, 200, 20, 30, 40));
    const std::string pic = png("warp-layer.png", solid(80, 60, 200, 100, 50, 255));
    // `dx` and `dy` go into the position and all four corners; shifting just one of the two would
    // change the shape. The canvas is 300 wide, so nothing is reduced and a shift stays in whole
    // pixels.
    auto json = [&](int dx, int dy) {
        auto p = [&](int x, int y) {
            return "[" + std::to_string(x + dx) + "," + std::to_string(y + dy) + "]";
        };
        return args(layer(pic, 40 + dx, 30 + dy,
                          R"(,"rotation":10,"opacity":0.8,"perspectiveEnabled":true,"perspectivePoints":[)" +
                              p(45, 30) + "," + p(130, 40) + "," + p(120, 100) + "," + p(40, 90) + "]"),
                    R"("bgPath":")" + bg + R"(","bgFit":"fit","canvasW":300,"canvasH":200)");
    };
    collage::clear_caches();
    frame(call(json(0, 0)));
    const auto before = collage::cache_counters();
    const Frame moved = frame(call(json(7, 3)));
    EXPECT_EQ(collage::cache_counters().layer_builds, before.layer_builds);
    // The same request built afresh must match the one served from the cache, so reuse saves work
    // without changing a pixel.
    collage::clear_caches();
    EXPECT_EQ(frame(call(json(7, 3))).rgba, moved.rgba);
    // Moving one corner builds the warp again.
    frame(call(json(0, 0)));
    // Counted after the unmoved layer has been asked for again, so that the one extra build can
    // come from the changed corner alone, 130 to 140.
    const auto again = collage::cache_counters();
    frame(call(args(layer(pic, 40, 30,
                          R"(,"rotation":10,"opacity":0.8,"perspectiveEnabled":true,)"
                          R"("perspectivePoints":[[45,30],[140,40],[120,100],[40,90]])"),
                    R"("bgPath":")" + bg + R"(","bgFit":"fit","canvasW":300,"canvasH":200)")));
    EXPECT_EQ(collage::cache_counters().layer_builds, again.layer_builds + 1);
}

// The pieces the page draws a moving layer with: layers stacked 0, 1, 2, 3 (a multiply and a half clear
// one over the asked one), the middle one (1) asked.
TEST(PuzzlePiece, BelowLayerAndAboveMakeTheRender) {
    const std::string bg = png("piece-bg.png", solid(120, 80, 20, 90, 200));
    const std::string a = png("piece-a.png", solid(50, 40, 255, 0, 0));
    const std::string b = png("piece-b.png", solid(50, 40, 0, 255, 0));
    const std::string c = png("piece-c.png", solid(50, 40, 90, 160, 250, 200));
    const std::string d = png("piece-d.png", solid(30, 30, 250, 250, 0, 128));
    const std::string rest = R"("bgPath":")" + bg + R"(","bgFit":"fit","canvasW":120,"canvasH":80)";
    const std::string layers = layer(a, 0, 0, R"(,"zIndex":0)") + "," + layer(b, 30, 20, R"(,"zIndex":1)") +
                               "," +
                               layer(c, 50, 30, R"(,"zIndex":2,"blendMode":"正片叠底","blendStrength":0.7)") +
                               "," + layer(d, 60, 10, R"(,"zIndex":3)");
    // Asks for one piece with the same layers and canvas as the full render, so that the pieces
    // and the render can be compared.
    auto piece = [&](const std::string& name, int index) {
        return frame(korvane::testing::call_json(
            "puzzle_piece",
            args(layers, rest + R"(,"index":)" + std::to_string(index) + R"(,"piece":")" + name + "\"")));
    };
    const Frame full = frame(call(args(layers, rest)));
    const Frame below = piece("below", 1), above = piece("above", 1);
    // `above` is two pictures of the canvas size stacked in one: the upper half holds factors, the
    // lower half amounts to add. One ordinary picture could not stand for a multiply layer, whose
    // effect depends on what lies under it.
    ASSERT_EQ(above.h, 2 * full.h);
    Frame scale = above, add = above;
    scale.h = add.h = full.h;
    scale.rgba.resize(scale.rgba.size() / 2);
    add.rgba.erase(add.rgba.begin(), add.rgba.begin() + add.rgba.size() / 2);
    const Frame built = piece("layer", 1);
    ASSERT_EQ(below.w, full.w);
    ASSERT_EQ(above.w, full.w);
    // The asked layer comes at its own size, not that of the canvas, so its position, (30, 20),
    // has to be added when it is placed.
    ASSERT_EQ(built.w, 50u);
    ASSERT_EQ(built.h, 40u);
    EXPECT_EQ(below.px(40, 30)[0], 255);  // the red layer is under the asked one, the green is not there
    int worst = 0;
    for (uint32_t y = 0; y < full.h; ++y) {
        for (uint32_t x = 0; x < full.w; ++x) {
            // The layer covers x from 30 to 79 and y from 20 to 59. It is opaque, so inside that
            // area it replaces what is below and needs no blending.
            const bool in_b = x >= 30 && x < 80 && y >= 20 && y < 60;
            const uint8_t* under = in_b ? built.px(x - 30, y - 20) : below.px(x, y);
            for (int ch = 0; ch < 3; ++ch) {
                // The formula that puts the pieces together: what is under, times factor / 255,
                // plus the added amount. A factor of 255 with 0 added leaves a pixel as it was.
                const double v = under[ch] * scale.px(x, y)[ch] / 255.0 + add.px(x, y)[ch];
                worst = std::max(worst, static_cast<int>(std::fabs(v - full.px(x, y)[ch])));
            }
        }
    }
    // The overlay keeps fractions the integer compositing rounds: a unit or two apart at most.
    EXPECT_LE(worst, 2);
    // Where nothing lies over the layer, the overlay changes nothing.
    EXPECT_EQ(std::vector<uint8_t>(scale.px(5, 70), scale.px(5, 70) + 4),
              (std::vector<uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(add.px(5, 70), add.px(5, 70) + 3), (std::vector<uint8_t>{0, 0, 0}));
    // The turned picture: scaled and turned, with the layer's opacity, before any edge.
    const Frame turned = frame(korvane::testing::call_json(
        "puzzle_piece", args(layer(a, 0, 0, R"(,"rotation":90,"opacity":0.5,"cornerRadius":9)"),
                             rest + R"(,"index":0,"piece":"turned")")));
    // A quarter turn swaps 50 × 40 to 40 × 50. The corner pixel has alpha 255 × 0.5 = 127.5, cut
    // to 127: opacity is already applied, but the corner radius of 9 is not, or this pixel would
    // be clearer.
    EXPECT_EQ(turned.w, 40u);
    EXPECT_EQ(turned.h, 50u);
    EXPECT_EQ(turned.px(0, 0)[3], 127);
}

// A hidden layer is not an error here: the answer is still a picture, with width and height 0.
TEST(PuzzlePiece, AHiddenLayerIsAnEmptyPicture) {
    // The text ends inside the open quotes of `piece`; the loop adds the name and the closing
    // quote.
    const std::string rest = R"("bgFit":"fit","canvasW":120,"canvasH":80,"index":0,"piece":")";
    for (const char* name : {"layer", "turned"}) {
        const Frame f = frame(korvane::testing::call_json(
            "puzzle_piece", args(layer(red4(), 0, 0, R"(,"visible":false)"), rest + name + "\"")));
        EXPECT_EQ(f.w, 0u) << name;
        EXPECT_EQ(f.h, 0u) << name;
    }
}

// These pieces are the whole layer, not just the part the canvas shows, so a size that a render
// could cut to the canvas is refused here. The file itself, 2^25 pixels, is within the limit for
// reading; scaled by 1.5 it is 12288 × 6144.
TEST(PuzzlePiece, AWholeLayerTooLargeIsRefusedFromItsHeader) {
    // The file holds a header alone: a refusal that names the scaled size came before any decoding.
    const std::string big = korvane::testing::header_only_picture("puzzle", "whole.png", 8192, 4096);
    const std::string rest = R"("bgFit":"fit","canvasW":400,"canvasH":300)";
    for (const char* name : {"layer", "turned"}) {
        const Answer a = korvane::testing::call_json(
            "puzzle_piece",
            args(layer(big, 0, 0, R"(,"scale":1.5)"), rest + R"(,"index":0,"piece":")" + name + "\""));
        EXPECT_EQ(a.text, "图片尺寸过大: 12288x6144") << name;
    }
}

TEST(PuzzlePiece, RefusesAnUnknownLayerOrPiece) {
    const std::string rest = R"("bgFit":"fit","canvasW":10,"canvasH":10)";
    // With a single layer, index 1 is one past the end; the second case has a valid index and a
    // piece name that does not exist. The exact wording is left open, but the message must name
    // the command.
    for (const std::string tail : {R"(,"index":1,"piece":"layer")", R"(,"index":0,"piece":"side")"}) {
        const Answer a = korvane::testing::call_json("puzzle_piece", args(layer(red4(), 0, 0), rest + tail));
        EXPECT_NE(a.kind, AnswerKind::Bytes) << tail;
        EXPECT_NE(a.text.find("puzzle_piece"), std::string::npos) << a.text;
    }
}
