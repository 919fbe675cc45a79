// mosaic_generate through the command table: argument reading, the two sources, bounds, saving.
#include "commands/mosaic.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <webp/encode.h>

#include <array>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"
#include "mosaic/mosaic.hpp"
#include "save/file_write.hpp"
#include "support/commands.hpp"
#include "support/support.hpp"

using namespace korvane;
using namespace korvane::commands;
using korvane::image::ImageBuf;

namespace {

// The JSON is passed on as raw text, so tests can send escapes, out-of-range numbers and wrong
// types that a JSON builder would not produce.
Answer call(const std::string& json) {
    return korvane::testing::call_json("mosaic_generate", json);
}

// The four 32-bit values fill the first 16 bytes of the answer, and the pixels follow them. The
// tests read index 0 as the width and index 1 as the height.
std::array<uint32_t, 4> header(const Answer& a) {
    return korvane::testing::frame_header(a);
}

// Made once per process and shared by the tests, so file names in it must not clash unless
// overwriting is intended. mkdtemp replaces the X's in place, which is why the template is a
// writable array.
std::string temp_dir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/korvane-mosaic-XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return dir;
}

// Returns void because ASSERT_ macros need it. A failed write leaves only this helper; the calling
// test runs on and fails again where it reads the file.
void write(const std::string& path, const std::vector<uint8_t>& bytes) {
    ASSERT_FALSE(save::write_file_bytes(path, bytes).has_value());
}

// A small picture with transparent corners, saved as PNG.
std::string picture_png() {
    // The picture is drawn and written on the first call; later calls return the stored path.
    static std::string path = [] {
        ImageBuf im = ImageBuf::make(40, 30, 4);
        for (uint32_t y = 0; y < 30; ++y) {
            for (uint32_t x = 0; x < 40; ++x) {
                uint8_t* p = im.row(y) + x * 4;
                // The largest values are 39 * 6 = 234 and 29 * 8 = 232, so the gradients fit a
                // byte without wrapping.
                p[0] = static_cast<uint8_t>(x * 6), p[1] = static_cast<uint8_t>(y * 8), p[2] = 90;
                // Columns 0 to 5 and 34 to 39 are fully transparent over the whole height, the
                // rest opaque.
                p[3] = (x > 5 && x < 34) ? 255 : 0;
            }
        }
        const std::string p = temp_dir() + "/pic.png";
        write(p, std::get<std::vector<uint8_t>>(image::encode_png(im)));
        return p;
    }();
    return path;
}

// Arguments with the required keys; `extra` is spliced in first so that it can also replace them.
std::string args(const std::string& extra, const std::string& image_path = "") {
    std::string s = "{" + extra + (extra.empty() ? "" : ",");
    // A default is added only when its quoted key is not found anywhere in `extra`, nested objects
    // included. The opening quote keeps "fontSize" from being taken for "size". The path is
    // spliced in unescaped, so a JSON escape in it reaches the parser as one.
    if (extra.find("\"imagePath\"") == std::string::npos) s += R"("imagePath":")" + image_path + R"(",)";
    if (extra.find("\"fragmentType\"") == std::string::npos) s += R"("fragmentType":"蜂窝碎片",)";
    if (extra.find("\"size\"") == std::string::npos) s += R"("size":8,)";
    if (extra.find("\"spacing\"") == std::string::npos) s += R"("spacing":2,)";
    if (extra.find("\"randomness\"") == std::string::npos) s += R"("randomness":0.7,)";
    if (extra.find("\"seed\"") == std::string::npos) s += R"("seed":42,)";
    // Each piece added above ends in a comma, so the last character is a comma whichever keys were
    // supplied, and it becomes the closing brace.
    s.back() = '}';
    return s;
}

// `fields` must not be empty, since a comma stands before it. With the default spacing of 2 this
// canvas gives a frame of 136 x 96.
std::string text_spec(const std::string& fields) {
    return R"("textSpec":{"canvasW":120,"canvasH":80,"fontSize":40,)" + fields + "}";
}

// Checks the start of the message alone, so the wording after the key is free to differ between
// kinds of error.
bool is_arg_error(const Answer& a, const std::string& key) {
    return a.kind == AnswerKind::Error && a.text.rfind("invalid args `" + key + "`", 0) == 0;
}

}  // namespace

TEST(MosaicCommand, PictureSourceAndItsFailures) {
    const Answer none = call(args(""));
    ASSERT_EQ(none.kind, AnswerKind::Error);
    EXPECT_EQ(none.text.rfind("读取图片失败: ", 0), 0u) << none.text;
    const Answer ok = call(args("", picture_png()));
    const auto h = header(ok);
    // The margin adds eight spacings to each side length: 8 * 2 = 16, so 40 x 30 becomes 56 x 46.
    EXPECT_EQ(h[0], 40u + 16);  // hexagons: 8 spacings
    EXPECT_EQ(h[1], 30u + 16);
    EXPECT_EQ(h[2], h[0]);
    // A folder and a pipe are refused with the read message, never read from.
    const std::string fifo = temp_dir() + "/pipe.png";
    // Opening a pipe for reading normally waits for a writer. None exists here, so a command that
    // opened it that way would hang the test instead of failing it.
    mkfifo(fifo.c_str(), 0600);
    for (const std::string& p : {temp_dir(), fifo, temp_dir() + "/absent.png"}) {
        const Answer a = call(args("", p));
        ASSERT_EQ(a.kind, AnswerKind::Error) << p;
        EXPECT_EQ(a.text.rfind("读取图片失败: ", 0), 0u) << a.text;
    }
    // A path holding a NUL is refused for it, whatever the part after the NUL says; an existing file
    // before the NUL is never read.
    for (const std::string& cut :
         {picture_png() + "\\u0000.txt", picture_png() + "\\u0000.png", picture_png() + "\\u0000"}) {
        // The doubled backslash in the C++ literal leaves a JSON escape, which becomes a real NUL
        // only when the arguments are parsed.
        EXPECT_EQ(call(args("", cut)).text, "读取图片失败: 路径中含有 NUL 字节") << cut;
    }
    // Same arguments twice: identical bytes.
    EXPECT_EQ(call(args("", picture_png())).bytes, ok.bytes);
    // A phone portrait stored on its side is cut into tiles upright.
    const auto portrait = header(call(args("", korvane::testing::phone_portrait_file("mosaic-portrait"))));
    // The expected size is the upright one, 32 wide and 64 high before the margin; an ignored
    // orientation would swap the two.
    EXPECT_EQ(portrait[0], 32u + 16);
    EXPECT_EQ(portrait[1], 64u + 16);
}

TEST(MosaicCommand, TextSource) {
    const std::string pic = picture_png();
    // White space only: the picture.
    EXPECT_EQ(header(call(args(text_spec(R"("text":"   ")"), pic)))[0], 56u);
    // An empty array and null count as no text, so the width is the picture's 40 + 16 and not the
    // text canvas's.
    EXPECT_EQ(header(call(args(R"("textSpec":[])", pic)))[0], 56u);
    EXPECT_EQ(header(call(args(R"("textSpec":null)", pic)))[0], 56u);
    // Text drawn as sent, spaces included (trailing spaces move the centred "A" to the left).
    EXPECT_EQ(header(call(args(text_spec(R"("text":" A ")"), pic)))[0], 136u);
    const Answer spaced = call(args(text_spec(R"("text":"A   ")"), pic));
    const Answer plain = call(args(text_spec(R"("text":"A")"), pic));
    EXPECT_EQ(header(spaced)[0], 136u);
    EXPECT_EQ(header(plain)[1], 96u);
    EXPECT_NE(spaced.bytes, plain.bytes);
    // Defaults: white "A" at size 200 on 1200 × 800.
    const auto d = header(call(args(R"("textSpec":{"text":"A"})")));
    // No picture path is given here, which shows that the picture is not needed once there is text
    // to draw.
    EXPECT_EQ(d[0], 1200u + 16);
    EXPECT_EQ(d[1], 800u + 16);
    // The array form fills the fields by position: the first element is the text, and the ones
    // left out take their defaults, hence 1200 + 16.
    EXPECT_EQ(header(call(args(R"("textSpec":["Hi"])")))[0], 1216u);
    // Colours: unparsable ones are white; the "#" is optional.
    const Answer white = call(args(text_spec(R"("text":"A","color":"#FFFFFF")")));
    EXPECT_EQ(call(args(text_spec(R"("text":"A","color":"red")"))).bytes, white.bytes);
    EXPECT_EQ(call(args(text_spec(R"("text":"A","color":"")"))).bytes, white.bytes);
    EXPECT_EQ(call(args(text_spec(R"("text":"A","color":"FF0000")"))).bytes,
              call(args(text_spec(R"("text":"A","color":"#FF0000")"))).bytes);
    // Canvas at least 64; an unknown key is ignored.
    const auto small =
        header(call(args(R"("textSpec":{"text":"A","canvasW":10,"canvasH":0,"fontSize":20,"x":1})")));
    // Both sides are raised to 64 before the margin is added, the zero height included.
    EXPECT_EQ(small[0], 64u + 16);
    EXPECT_EQ(small[1], 64u + 16);
    // Fonts.
    const Answer nofont = call(args(text_spec(R"("text":"A","fontPath":"/nonexistent/font.ttf")")));
    ASSERT_EQ(nofont.kind, AnswerKind::Error);
    EXPECT_EQ(nofont.text, "加载字体失败");
    // A zero, negative or enormous font size is no error: a frame must still come back.
    for (const char* size : {"0", "-5", "1e30"}) {
        const Answer a = call(args(R"("textSpec":{"text":"A","canvasW":100,"canvasH":80,"fontSize":)" +
                                   std::string(size) + "}"));
        EXPECT_EQ(a.kind, AnswerKind::Bytes) << size << " " << a.text;
    }
}

TEST(MosaicCommand, ArgumentErrors) {
    struct Case {
        std::string extra;
        std::string key;
    };
    // Each row breaks one argument, and the error must name that key. The seed's upper bound is
    // tested one past the 32-bit range: 4294967296 is 2 to the power 32.
    const std::vector<Case> cases = {
        {R"("textSpec":{"text":"A","canvasW":-1})", "textSpec"},
        {R"("textSpec":{"text":"A","canvasW":10.5})", "textSpec"},
        {R"("textSpec":{"text":null})", "textSpec"},
        {R"("textSpec":["a","",1,"#fff",1,1,1])", "textSpec"},
        {R"("textSpec":"x")", "textSpec"},
        {R"("textSpec":5)", "textSpec"},
        {R"("size":8.5)", "size"},
        {R"("spacing":"2")", "spacing"},
        {R"("seed":-1)", "seed"},
        {R"("seed":4294967296)", "seed"},
        {R"("randomness":null)", "randomness"},
        {R"("enhanceEnabled":1)", "enhanceEnabled"},
        // A string holding half a surrogate pair is told against its own key, wherever it stands.
        {R"("savePath":"a\ud800.png")", "savePath"},
        {R"("fragmentType":"\udc00")", "fragmentType"},
        {R"("textSpec":{"text":"A\ud800B"})", "textSpec"},
        {R"("textSpec":["A",""],"imagePath":"\ud800")", "imagePath"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(is_arg_error(call(args(c.extra, picture_png())), c.key)) << c.extra;
    // The column depends on `extra` standing first in the object. The escape fills columns 14 to
    // 19, so column 20 is the dot right after it.
    EXPECT_EQ(call(args(R"("savePath":"\ud800.png")", picture_png())).text,
              "invalid args `savePath` for command `mosaic_generate`: lone surrogate at line 1 column 20");
    // One in a key that is not read stops nothing.
    EXPECT_EQ(call(args(R"("note":"\ud800")", picture_png())).kind, AnswerKind::Bytes);
    const Answer named = call(args(R"("textSpec":"x")"));
    EXPECT_NE(named.text.find("struct MosaicTextSpec"), std::string::npos) << named.text;
    // Optional numbers: null is absent.
    const std::string pic = picture_png();
    // The bytes are compared with those of a call that omits the key, so null must give the
    // default strength and not zero or an error.
    EXPECT_EQ(call(args(R"("enhanceEnabled":true,"flowStrength":null)", pic)).bytes,
              call(args(R"("enhanceEnabled":true)", pic)).bytes);
    // A signed 64-bit spacing and size.
    EXPECT_EQ(header(call(args(R"("size":-9223372036854775808,"spacing":-5)", pic)))[0], 40u);
    EXPECT_TRUE(is_arg_error(call(args(R"("size":9223372036854775808)", pic)), "size"));
    // The largest size is one tile whatever the shape (its tile count must not wrap on the way).
    for (const char* shape : {"蜂窝碎片", "条状碎片", "随机碎片"}) {
        const Answer a =
            call(args(R"("size":9223372036854775807,"fragmentType":")" + std::string(shape) + "\"", pic));
        EXPECT_EQ(a.kind, AnswerKind::Bytes) << shape << " " << a.text;
    }
}

TEST(MosaicCommand, UnknownShapeIsRandomFragments) {
    const std::string pic = picture_png();
    // An unrecognised shape name is not an argument error; it must give the very bytes of the
    // random fragments.
    EXPECT_EQ(call(args(R"("fragmentType":"不存在")", pic)).bytes,
              call(args(R"("fragmentType":"随机碎片")", pic)).bytes);
}

TEST(MosaicCommand, OversizedCanvasesAreRefusedAtOnce) {
    // The spacings are refused as well as the canvases because the margin is part of the canvas.
    // Eight times the last spacing does not fit in 64 bits, so a wrapped product must not pass for
    // a small canvas.
    for (const std::string& extra :
         {std::string(R"("textSpec":{"text":"A","canvasW":4294967295})"),
          std::string(R"("textSpec":{"text":"A","canvasW":40000,"canvasH":40000})"),
          std::string(R"("spacing":1099511627776)"), std::string(R"("spacing":9223372036854775807)")}) {
        const Answer a = call(args(extra, picture_png()));
        ASSERT_EQ(a.kind, AnswerKind::Error) << extra;
        EXPECT_EQ(a.text.rfind("画布尺寸过大: ", 0), 0u) << a.text;
    }
}

TEST(MosaicCommand, CostlySourcesAreRefusedFromTheirSize) {
    // The work is the canvas pixels and eight per tile; what the page offers passes (4000 x 4000 at tile 4
    // and spacing 16). The pictures are headers alone, so a bound that passes leads to the decoder's
    // complaint about the missing data.
    using korvane::testing::header_only_picture;
    // The message is compared whole, since it tells whether the size bound or the decoder stopped
    // the call.
    struct Case {
        std::string extra;
        std::string message;
    };
    const std::string big = header_only_picture("mosaic", "big.png", 14000, 14000);
    const std::string photo = header_only_picture("mosaic", "photo.jpg", 4000, 4000);
    const std::string mid = header_only_picture("mosaic", "mid.webp", 2000, 2000);
    // The rows come in pairs around the bound: the 2000 x 2000 picture is refused at tile size 1
    // but reaches the decoder at 2. A refusal speaks of the picture or of the canvas according to
    // the source.
    const Case cases[] = {
        {R"("imagePath":")" + big + R"(","spacing":0)", "图片尺寸过大: 14000x14000"},
        {R"("imagePath":")" + photo + R"(","size":4,"spacing":16)", "读取图片失败: JPEG 数据不完整"},
        {R"("imagePath":")" + photo + R"(","size":3,"spacing":0)", "图片尺寸过大: 4000x4000"},
        {R"("imagePath":")" + mid + R"(","size":1,"spacing":0)", "图片尺寸过大: 2000x2000"},
        {R"("imagePath":")" + mid + R"(","size":2,"spacing":0)", "读取图片失败: WebP 数据损坏"},
        {R"("textSpec":{"text":"A","canvasW":14000,"canvasH":14000},"spacing":0)",
         "画布尺寸过大: 14000x14000"},
        {R"("textSpec":{"text":"A","canvasW":4000,"canvasH":4000},"size":1,"spacing":0)",
         "画布尺寸过大: 4000x4000"},
    };
    for (const Case& c : cases) {
        const Answer a = call(args(c.extra));
        ASSERT_EQ(a.kind, AnswerKind::Error) << c.extra;
        EXPECT_EQ(a.text, c.message) << c.extra;
    }
}

TEST(MosaicCommand, SavesThePngOfTheFrame) {
    const std::string out = temp_dir() + "/out.png";
    const Answer a = call(args(R"("savePath":")" + out + R"(")", picture_png()));
    const auto h = header(a);
    auto saved = image::load_rgba_path(out);
    // The streamed std::get runs only when the assertion fails, which is when the variant holds
    // the error text.
    ASSERT_TRUE(std::holds_alternative<ImageBuf>(saved)) << std::get<std::string>(saved);
    const ImageBuf& im = std::get<ImageBuf>(saved);
    EXPECT_EQ(im.width, h[0]);
    // The answer's first 16 bytes are the header, so the comparison with the decoded PNG starts
    // after them. The check below it shows that saving does not alter the answer.
    EXPECT_TRUE(std::equal(im.data.begin(), im.data.end(), a.bytes.begin() + 16));
    EXPECT_EQ(a.bytes, call(args("", picture_png())).bytes);
    const Answer missing =
        call(args(R"("savePath":")" + temp_dir() + R"(/no/such/dir/x.png")", picture_png()));
    ASSERT_EQ(missing.kind, AnswerKind::Error);
    EXPECT_EQ(missing.text.rfind("写入失败: ", 0), 0u) << missing.text;
}

TEST(MosaicCommand, PictureFormats) {
    ImageBuf rgb = ImageBuf::make(20, 12, 3);
    // The 720 bytes wrap modulo 256: index 52 gives 260, stored as 4.
    for (size_t i = 0; i < rgb.data.size(); ++i) rgb.data[i] = static_cast<uint8_t>(i * 5);
    write(temp_dir() + "/p.jpg", std::get<std::vector<uint8_t>>(image::encode_jpeg(rgb, 90)));
    write(temp_dir() + "/p.png", std::get<std::vector<uint8_t>>(image::encode_png(rgb)));
    uint8_t* webp = nullptr;
    // The stride is 60 bytes, 20 pixels of three channels. The encoder allocates the output, so it
    // is copied into a vector before WebPFree releases it.
    const size_t webp_size = WebPEncodeLosslessRGB(rgb.data.data(), 20, 12, 60, &webp);
    ASSERT_GT(webp_size, 0u);
    write(temp_dir() + "/p.webp", std::vector<uint8_t>(webp, webp + webp_size));
    WebPFree(webp);
    for (const char* name : {"p.jpg", "p.png", "p.webp"}) {
        EXPECT_EQ(header(call(args("", temp_dir() + "/" + name)))[0], 36u) << name;
    }
    // BMP files as Pillow writes and reads them.
    const nlohmann::json fixture = korvane::testing::load_fixture("mosaic");
    for (const auto& c : fixture["bmp"]) {
        // The fixture stores each file as hex text, two digits to a byte.
        const std::string hex = c["file"];
        std::vector<uint8_t> bytes(hex.size() / 2);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        const std::string path = temp_dir() + "/f.bmp";
        write(path, bytes);
        auto decoded = image::load_rgba_path(path);
        ASSERT_TRUE(std::holds_alternative<ImageBuf>(decoded)) << c["name"] << std::get<std::string>(decoded);
        const ImageBuf& im = std::get<ImageBuf>(decoded);
        EXPECT_EQ(im.width, c["w"].get<uint32_t>());
        EXPECT_EQ(im.height, c["h"].get<uint32_t>());
        const std::string want = c["rgba"];
        std::string got;
        static const char* d = "0123456789abcdef";
        // High digit first and in lower case, to match the fixture's text exactly.
        for (uint8_t b : im.data) got += d[b >> 4], got += d[b & 15];
        EXPECT_EQ(got, want) << c["name"];
        EXPECT_EQ(header(call(args("", path))).at(0), im.width + 16) << c["name"];
        // A truncated file is an error, not a crash.
        bytes.resize(bytes.size() - 3);
        // Overwrites the same file, so this must come after the checks that read the whole one.
        write(path, bytes);
        EXPECT_TRUE(std::holds_alternative<std::string>(image::load_rgba_path(path))) << c["name"];
    }
}
