// The command table through dispatch: name matching, argument errors, frames and the file commands.
#include "commands/table.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "commands/files.hpp"
#include "commands/frame.hpp"
#include "support/file_limit.hpp"
#include "support/support.hpp"

using namespace korvane::commands;

namespace {

// Sends a JSON body through dispatch. A new Host is built for each call, so nothing kept in it can
// pass from one call to the next.
Answer call(std::string name, std::string json, std::map<std::string, std::string> headers = {}) {
    Request r;
    r.name = std::move(name);
    r.json_text = std::move(json);
    r.headers = std::move(headers);
    Host host;
    return dispatch(r, host);
}

// The counterpart for raw bodies: setting raw tells dispatch that the body is in bytes, while
// json_text stays at its default. A command that wants JSON arguments refuses such a request with
// a text of its own, as the get_image_size checks show.
Answer call_raw(std::string name, std::vector<uint8_t> body,
                std::map<std::string, std::string> headers = {}) {
    Request r;
    r.name = std::move(name);
    r.raw = true;
    r.bytes = std::move(body);
    r.headers = std::move(headers);
    Host host;
    return dispatch(r, host);
}

// The static asks for the directory once per run. The tests that write files share it, so each has
// to pick names that do not disturb what another one expects to find or to be absent.
std::string temp_dir() {
    static const std::string dir = korvane::testing::scratch_dir("table");
    return dir;
}

// The loop variable is unsigned because the bytes of UTF-8 text from 0x80 up would be negative in
// a signed char and index before the digits. 0xE5, the first byte of 写, splits into 14 and 5 and
// gives "e5".
std::string hex(std::string_view s, bool upper = false) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A file that cannot be opened reads as an empty string, so a comparison with a text that is not
// empty also proves that the file exists.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Dispatch, NamesMatchByteForByte) {
    // Near misses of a real name: one letter in the other case, a trailing space, the last letter
    // missing. None may be folded, trimmed or completed, and the refusal quotes the name just as
    // it was sent.
    for (const char* name : {"Load_image_bytes", "load_image_bytes ", "load_image_byte", "", "x"}) {
        const Answer a = call(name, "{}");
        EXPECT_EQ(a.kind, AnswerKind::Error);
        EXPECT_EQ(a.text, "Command " + std::string(name) + " not found");
    }
}

TEST(Dispatch, EveryRowIsFoundByItsNameWhateverItsLength) {
    // Comparing addresses rather than names demands the very row of the table. Two rows with the
    // same name would fail here, since a lookup can return only one of them.
    for (const CommandEntry& row : command_table()) EXPECT_EQ(find_command(row.name), &row) << row.name;
    // Names shorter or longer than today's commands are looked up like any other.
    const CommandEntry rows[] = {{"a", false, nullptr},
                                 {"gif_region_selection_with_a_much_longer_name", false, nullptr}};
    // The rows can have null handlers because the lookup compares names and calls nothing. The
    // last lookup drops the final letter: the beginning of a row's name is not a match.
    EXPECT_EQ(find_entry(rows, "a"), &rows[0]);
    EXPECT_EQ(find_entry(rows, "gif_region_selection_with_a_much_longer_name"), &rows[1]);
    EXPECT_EQ(find_entry(rows, "gif_region_selection_with_a_much_longer_nam"), nullptr);
}

// The calls that save a file run off the main thread, in the line of saves; every other synchronous call
// runs at once on it.
TEST(Dispatch, CallsThatSaveAFileAreKnownBeforeTheyRun) {
    struct Case {
        const char* name;
        const char* body;
        bool raw;
        bool saves;
    };
    // For the commands with an optional savePath, a value other than null is enough to count as
    // saving, even the unusable 5. Without the key, with null, with a raw body or with text that
    // is not JSON they stay on the main thread. The savePath of generate_preview changes nothing.
    const Case cases[] = {
        {"write_bytes", "", true, true},
        {"write_bytes", "{}", false, true},  // refused where the saves run, like any call of it
        {"export_document", "{}", false, true},
        {"save_gif", "{}", false, true},
        {"mosaic_generate", R"({"savePath":"/tmp/m.png","size":8})", false, true},
        {"text3d_render", R"({"spec":{},"savePath":"/tmp/t.png"})", false, true},
        {"puzzle_render_command", R"({"savePath":"out.png"})", false, true},
        {"dual_generate", R"({"savePath":5})", false, true},  // refused where the saves run
        {"mosaic_generate", R"({"size":8})", false, false},
        {"text3d_render", R"({"spec":{},"savePath":null})", false, false},
        {"dual_generate", "", true, false},
        {"puzzle_render_command", "not json", false, false},
        {"generate_preview", R"({"savePath":"/tmp/p.png"})", false, false},
        {"remove_bg", R"({"path":"a.png","savePath":"b.png"})", false, false},  // a task already
        {"gif_rec_save", R"({"id":1,"path":"a.gif"})", false, false},
    };
    for (const auto& c : cases) {
        Request r;
        r.name = c.name;
        r.raw = c.raw;
        r.json_text = c.body;
        // The decision is taken from the table row and the request alone, with no Host and no
        // dispatch, so the paths in the cases are not written to. The row has to be found first
        // because it is dereferenced below.
        const CommandEntry* entry = find_command(c.name);
        ASSERT_NE(entry, nullptr) << c.name;
        EXPECT_EQ(saves_file(*entry, r), c.saves) << c.name << " " << c.body;
    }
}

TEST(Dispatch, ArgumentErrorsUseTheShellsTexts) {
    struct Case {
        const char* body;
        const char* message;
    };
    // Absent, null and wrongly typed are three different answers. An array body is valid JSON but
    // has no keys, so it ends as a missing key and not as a type error.
    const Case cases[] = {
        {"{}",
         "invalid args `path` for command `get_image_size`: command get_image_size missing required key "
         "path"},
        {R"({"path":null})",
         "invalid args `path` for command `get_image_size`: invalid type: null, expected a string"},
        {R"({"path":5})",
         "invalid args `path` for command `get_image_size`: invalid type: integer `5`, expected a string"},
        {"[1,2]",
         "invalid args `path` for command `get_image_size`: command get_image_size missing required key "
         "path"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("get_image_size", c.body).text, c.message) << c.body;
    EXPECT_EQ(
        call_raw("get_image_size", {1, 2}).text,
        "invalid args `path` for command `get_image_size`: command get_image_size expected a value for key "
        "path but the IPC call used a bytes payload");
}

TEST(Frame, HeaderAndPixels) {
    // One red pixel pins the layout: four 32-bit numbers, lowest byte first, then the pixels as R,
    // G, B, A. The numbers are width and height, then a second pair that rgba_response fills with
    // the same size.
    korvane::image::ImageBuf red = korvane::image::ImageBuf::make(1, 1, 4);
    red.data = {255, 0, 0, 255};
    EXPECT_EQ(rgba_response(red),
              (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 255, 0, 0, 255}));
    // 300 × 200 pixels of 4 bytes are 240000, and the 16 bytes of the header make 240016. Both
    // sides still fit a plain comparison of the first 8 header bytes with the next 8.
    const auto big = rgba_response(korvane::image::ImageBuf::make(300, 200, 4));
    ASSERT_EQ(big.size(), 240016u);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 8, big.begin() + 8));
    // A picture without pixels is still a full frame: its header keeps the height 5 beside the
    // width 0, and nothing follows.
    EXPECT_EQ(rgba_response(korvane::image::ImageBuf::make(0, 5, 4)),
              (std::vector<uint8_t>{0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0}));
    // rgba_frame takes the second pair from its arguments, so it can differ from the picture:
    // height 0 in the first pair, 1 in the second. 70000 is 0x011170, stored as 70 11 01 00, which
    // shows that more than two bytes of a side survive.
    const auto wide = rgba_frame(korvane::image::ImageBuf::make(70000, 0, 4), 70000, 1);
    EXPECT_EQ(wide, (std::vector<uint8_t>{0x70, 0x11, 0x01, 0, 0, 0, 0, 0, 0x70, 0x11, 0x01, 0, 1, 0, 0, 0}));
}

TEST(WriteBytes, FailedWriteKeepsTheFileItWouldReplace) {
    const std::string path = temp_dir() + "/kept.bin";
    const std::vector<uint8_t> old(42000, 7);
    ASSERT_EQ(call_raw("write_bytes", old, {{"x-path-hex", hex(path)}}).kind, AnswerKind::Null);
    {
        // The new body of 150000 bytes passes the limit of 102400, so the write fails partway with
        // code 27, file too large. The block ends the limit's life before the old file is read
        // back and before other tests write.
        const korvane::testing::FileSizeLimit limit(100 * 1024);
        EXPECT_EQ(call_raw("write_bytes", std::vector<uint8_t>(150000, 9), {{"x-path-hex", hex(path)}}).text,
                  "写入失败: 文件过大 (错误码 27)");
    }
    EXPECT_EQ(slurp(path), std::string(old.begin(), old.end()));
}

TEST(WriteBytes, PathHeaderRules) {
    const std::string path = temp_dir() + "/写入.bin";
    // The header carries the path's UTF-8 bytes as hex digits. Upper case here and lower case in
    // the next call have to name the same file: the second call empties what the first one wrote.
    EXPECT_EQ(call_raw("write_bytes", {1, 2, 3}, {{"x-path-hex", hex(path, true)}}).kind, AnswerKind::Null);
    EXPECT_EQ(slurp(path), std::string("\x01\x02\x03"));
    EXPECT_EQ(call_raw("write_bytes", {}, {{"x-path-hex", hex(path)}}).kind, AnswerKind::Null);
    EXPECT_EQ(slurp(path), "");

    const std::string missing = "缺少文件路径（x-path-hex 头）";
    // Odd length, letters outside hex, a space, a sign that a number parser would accept, a byte
    // that is not UTF-8 and a control character. The last literal is split because \x would
    // otherwise take the following 1 as another digit; its four characters make the length even,
    // so the refusal is due to the character.
    for (const std::string& bad :
         {hex(path) + "a", std::string("zz"), std::string("2f 1"), std::string("-9"), std::string("ff"),
          std::string("2f\x01"
                      "1")}) {
        EXPECT_EQ(call_raw("write_bytes", {1}, {{"x-path-hex", bad}}).text, missing) << bad;
    }
    EXPECT_EQ(call_raw("write_bytes", {1}).text, missing);
    // The header comes first, then the body kind.
    EXPECT_EQ(call("write_bytes", R"({"a":1})").text, missing);
    EXPECT_EQ(call("write_bytes", R"({"a":1})", {{"x-path-hex", hex(path)}}).text, "请求体不是原始字节");
    // rfind from position 0 can match only at the very start, so the result 0 means that the text
    // begins with this prefix. The system's reason after it is left open.
    EXPECT_EQ(call_raw("write_bytes", {1}, {{"x-path-hex", ""}}).text.rfind("写入失败: ", 0), 0u);
    const std::string nodir = temp_dir() + "/no/such/dir/f.bin";
    EXPECT_EQ(call_raw("write_bytes", {1}, {{"x-path-hex", hex(nodir)}}).text.rfind("写入失败: ", 0), 0u);
    // A failed write must not leave folders behind: not even the first missing one may have been
    // created on the way.
    struct stat st {};
    EXPECT_NE(stat((temp_dir() + "/no").c_str(), &st), 0);
}

TEST(LoadImageBytes, AnyRegularFileAndNothingElse) {
    const std::string path = temp_dir() + "/note.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // command reads it.
    std::ofstream(path) << "plain text";
    const Answer a = call("load_image_bytes", R"({"path":")" + path + "\"}");
    ASSERT_EQ(a.kind, AnswerKind::Bytes);
    EXPECT_EQ(std::string(a.bytes.begin(), a.bytes.end()), "plain text");
    // A missing file, a folder and a device. Reading /dev/zero would not come to an end, so it has
    // to be refused by its kind and not after reading.
    for (const std::string& p : {temp_dir() + "/absent", temp_dir(), std::string("/dev/zero")}) {
        EXPECT_EQ(call("load_image_bytes", R"({"path":")" + p + "\"}").text.rfind("读取图片失败: ", 0), 0u)
            << p;
    }
}

TEST(GetImageSize, FromHeadersByExtension) {
    // A 3 × 2 PNG header followed by damaged data still answers its size.
    std::string png =
        std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x03\0\0\0\x02\x08\x02\0\0\0\0\0\0\0", 33) +
        "garbage";
    const std::string p = temp_dir() + "/a.png";
    std::ofstream(p, std::ios::binary) << png;
    EXPECT_EQ(call("get_image_size", R"({"path":")" + p + "\"}").text, "[3,2]");
    // The same PNG bytes under .jpg are refused: the extension picks the reader, and the content
    // does not overrule it.
    const std::string j = temp_dir() + "/a.jpg";
    std::ofstream(j, std::ios::binary) << png;
    EXPECT_EQ(call("get_image_size", R"({"path":")" + j + "\"}").text.rfind("读取图片失败: ", 0), 0u);
    // Baseline JPEG: SOI, an APP0 segment, then SOF0 with height 480 and width 640.
    const std::string jpeg(
        "\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x0B\x08\x01\xE0\x02\x80\x01\x01\x11\x00", 21);
    std::ofstream(j, std::ios::binary) << jpeg;
    // The JPEG header stores the height first, 01 E0 for 480, then 02 80 for 640, while the answer
    // puts the width first.
    EXPECT_EQ(call("get_image_size", R"({"path":")" + j + "\"}").text, "[640,480]");
    const std::string gif = temp_dir() + "/a.GIF";
    // GIF sizes have the low byte first: 10 01 is 0x0110, so 272, and 20 00 is 32. The upper-case
    // extension must pick the GIF reader too.
    std::ofstream(gif, std::ios::binary) << std::string("GIF89a\x10\x01\x20\x00\x00\x00\x00", 13);
    EXPECT_EQ(call("get_image_size", R"({"path":")" + gif + "\"}").text, "[272,32]");
    // A PNG of width 0, which every reader refuses, is refused by the size query in the readers' words.
    std::ofstream(p, std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\0\0\0\0\x0a\x08\x02\0\0\0\0\0\0\0", 33);
    // The end of this text is a size, width 0 by height 10, and not a hexadecimal number.
    EXPECT_EQ(call("get_image_size", R"({"path":")" + p + "\"}").text, "读取图片失败: 图片尺寸无效: 0x10");
    // A phone portrait stored on its side answers its upright size, as the page shows it.
    const std::string portrait = korvane::testing::phone_portrait_file("size-portrait");
    EXPECT_EQ(call("get_image_size", R"({"path":")" + portrait + "\"}").text, "[32,64]");
}

#include "commands/mask_cache.hpp"

using namespace korvane::base;
using namespace korvane::image;

TEST(MaskCache, KeepsEightMostRecentAndMovesHitsToFront) {
    MaskCache cache;
    for (int i = 0; i < 9; ++i) {
        // Each mask holds its own index as its single byte, so a later hit shows which mask it
        // came from.
        auto got =
            cache.lookup_or_store("k" + std::to_string(i), CachedMask{"", 1, 1, {static_cast<uint8_t>(i)}});
        ASSERT_TRUE(got);
    }
    // The newest key stands first. Nine masks went in and eight fit, so the oldest, k0, is gone;
    // asking for it without a mask then finds nothing and, as the order checked below shows, moves
    // nothing.
    EXPECT_EQ(cache.keys(), (std::vector<std::string>{"k8", "k7", "k6", "k5", "k4", "k3", "k2", "k1"}));
    EXPECT_FALSE(cache.lookup_or_store("k0", std::nullopt));
    // A hit on the third entry moves it to the front; a mask sent along a known key is ignored.
    auto hit = cache.lookup_or_store("k6", CachedMask{"", 2, 2, {9, 9, 9, 9}});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->bytes, (std::vector<uint8_t>{6}));
    EXPECT_EQ(cache.keys()[0], "k6");
    EXPECT_EQ(cache.keys()[1], "k8");
    EXPECT_EQ(cache.keys()[2], "k7");
}

TEST(Dispatch, BodiesThatAreNotJsonFailWithTheReadersReason) {
    // The first key read carries the reader's reason; nothing reads as a missing key.
    const std::string prefix = "invalid args `path` for command `get_image_size`: ";
    struct Case {
        std::string body;
        const char* reason;
    };
    // Columns count from 1 and point at the offending place. The cut-off object has 15 characters,
    // so its end is column 16; 1e309 fills columns 9 to 13 and is reported at 14, once the whole
    // number is read. The 600 open brackets are refused at 514, before the first closing one.
    const Case cases[] = {
        {R"({"path":"a.png")", "unexpected end of input at line 1 column 16"},
        {R"({"path":NaN})", "invalid value at line 1 column 9"},
        {R"({"path":1e309})", "number out of range at line 1 column 14"},
        {"\xEF\xBB\xBF{}", "invalid value at line 1 column 1"},
        {R"({"path":"a.png"} x)", "trailing characters after the JSON value at line 1 column 18"},
        {std::string(600, '[') + std::string(600, ']'), "nesting too deep at line 1 column 514"},
        {"{\n\"path\":\n}", "invalid value at line 3 column 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(call("get_image_size", c.body).text, prefix + c.reason) << c.body;
    // A command without arguments never reads its body.
    EXPECT_EQ(call("system_fonts", "{").kind, AnswerKind::Json);
}

TEST(Dispatch, RepeatedArgumentKeyCountsWithItsLastValue) {
    const std::string gif = temp_dir() + "/last.gif";
    std::ofstream(gif, std::ios::binary) << std::string("GIF89a\x03\x00\x02\x00\x00\x00\x00", 13);
    // The first path names a file that does not exist, so the size can only come from the second.
    // The next check turns it round: a good path followed by 7 fails on the type of the 7.
    EXPECT_EQ(
        call("get_image_size", R"({"path":")" + temp_dir() + R"(/absent.gif","path":")" + gif + "\"}").text,
        "[3,2]");
    EXPECT_EQ(
        call("get_image_size", R"({"path":")" + gif + R"(","path":7})").text,
        "invalid args `path` for command `get_image_size`: invalid type: integer `7`, expected a string");
}

TEST(Dispatch, TextsThatAreNotUtf8AreQuotedWithReplacements) {
    // The argument error quotes the value; bytes that are not UTF-8 become U+FFFD instead of aborting.
    EXPECT_EQ(call("generate_preview", "{\"cfg\":{\"canvas_width\":\"\xff\"}}").text,
              "invalid args `cfg` for command `generate_preview`: invalid type: string \"\xEF\xBF\xBD\", "
              "expected u32");
    // 0xC3 opens a two-byte sequence, but the closing quote follows. Only the 0xC3 is replaced;
    // the quote still ends the string and the a before it is kept.
    EXPECT_EQ(call("preview_gpu_info", "{\"cfg\":{},\"targetWidth\":\"a\xc3\"}").text,
              "invalid args `targetWidth` for command `preview_gpu_info`: invalid type: string "
              "\"a\xEF\xBF\xBD\", expected f64");
}

TEST(FileCommands, PathsWithNulAndPipesAreRefused) {
    // System calls end a path at the first NUL. Passed on as it is, the path below would open this
    // existing file, so the test would see its content or a reader's error instead of the refusal.
    std::ofstream(temp_dir() + "/cut.png") << "not read";
    EXPECT_EQ(call("load_image_bytes", R"({"path":")" + temp_dir() + R"(/cut.png\u0000.jpg"})").text,
              "读取图片失败: 路径中含有 NUL 字节");
    EXPECT_EQ(call("get_image_size", R"({"path":")" + temp_dir() + R"(/cut.png\u0000.gif"})").text,
              "读取图片失败: 路径中含有 NUL 字节");
    // The NUL is added as a counted string because a literal "\0" would convert to an empty one.
    // In the header it becomes the digits 00, which are valid hex, so the refusal comes from the
    // path check.
    EXPECT_EQ(
        call_raw("write_bytes", {1}, {{"x-path-hex", hex(temp_dir() + "/w" + std::string(1, '\0') + ".x")}})
            .text,
        "写入失败: 路径中含有 NUL 字节");
    // A pipe without a reader answers at once.
    const std::string fifo = temp_dir() + "/pipe";
    // Opening a pipe normally waits until the other end is opened, and nothing here opens it. A
    // command that opened it in the plain way would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(call_raw("write_bytes", {1}, {{"x-path-hex", hex(fifo)}}).text.rfind("写入失败: ", 0), 0u);
    EXPECT_EQ(call("load_image_bytes", R"({"path":")" + fifo + "\"}").text, "读取图片失败: 不是普通文件");
}
