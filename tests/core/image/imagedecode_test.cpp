// Decoding image files: formats by extension, the same pixels as Pillow, refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "image/export.hpp"
#include "image/imageio.hpp"
#include "save/file_write.hpp"
#include "support/support.hpp"

using namespace korvane::image;

using namespace korvane;

namespace {

std::string temp_path(const std::string& name) {
    static const std::string dir = korvane::testing::scratch_dir("decode");
    return dir + "/" + name;
}

using korvane::testing::base64;

void write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(DecodeImage, SamePixelsAsPillow) {
    const auto f = korvane::testing::load_fixture("images");
    for (const auto& [name, c] : f.items()) {
        const std::string path = temp_path(name);
        write(path, base64(c["file"].get<std::string>()));
        auto r = decode_image_file(path, true);
        ASSERT_TRUE(std::holds_alternative<ImageBuf>(r)) << name << ": " << std::get<std::string>(r);
        const ImageBuf& img = std::get<ImageBuf>(r);
        EXPECT_EQ(img.width, c["width"].get<uint32_t>());
        EXPECT_EQ(img.height, c["height"].get<uint32_t>());
        EXPECT_EQ(img.data, c["rgba"].get<std::vector<uint8_t>>()) << name;
        auto rgb = decode_image_file(path, false);
        ASSERT_TRUE(std::holds_alternative<ImageBuf>(rgb));
        EXPECT_EQ(std::get<ImageBuf>(rgb).channels, 3);
    }
}

TEST(DecodeImage, JpegRoundTripAndRefusals) {
    ImageBuf img = ImageBuf::make(16, 8, 3);
    std::fill(img.data.begin(), img.data.end(), 128);
    const auto encoded = encode_jpeg(img, 95);
    ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(encoded));
    const auto& jpeg = std::get<std::vector<uint8_t>>(encoded);
    write(temp_path("a.JPG"), jpeg);
    auto r = decode_image_file(temp_path("a.JPG"), false);
    ASSERT_TRUE(std::holds_alternative<ImageBuf>(r));
    EXPECT_EQ(std::get<ImageBuf>(r).width, 16u);
    EXPECT_NEAR(std::get<ImageBuf>(r).data[40], 128, 2);

    // A PNG named .jpg, a damaged JPEG, an unknown extension and a missing file are refused.
    write(temp_path("png.jpg"), base64(korvane::testing::load_fixture("images")["plain.png"]["file"]));
    EXPECT_TRUE(std::holds_alternative<std::string>(decode_image_file(temp_path("png.jpg"), false)));
    std::vector<uint8_t> broken(jpeg.begin(), jpeg.begin() + 40);
    write(temp_path("broken.jpg"), broken);
    EXPECT_TRUE(std::holds_alternative<std::string>(decode_image_file(temp_path("broken.jpg"), false)));
    write(temp_path("x.tiff"), {1, 2, 3});
    EXPECT_TRUE(std::holds_alternative<std::string>(decode_image_file(temp_path("x.tiff"), false)));
    EXPECT_TRUE(std::holds_alternative<std::string>(decode_image_file(temp_path("absent.png"), false)));
}

TEST(DecodeImage, LoadRgbaPathGivesFourChannelsOrTheReadMessage) {
    ImageBuf img = ImageBuf::make(4, 3, 3);
    std::fill(img.data.begin(), img.data.end(), 200);
    write(temp_path("rgb.png"), std::get<std::vector<uint8_t>>(encode_png(img)));
    auto r = load_rgba_path(temp_path("rgb.png"));
    ASSERT_TRUE(std::holds_alternative<ImageBuf>(r));
    EXPECT_EQ(std::get<ImageBuf>(r).channels, 4);
    EXPECT_EQ(std::get<ImageBuf>(r).data[3], 255);
    auto missing = load_rgba_path(temp_path("absent.png"));
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing).rfind("读取图片失败: ", 0), 0u);
}

TEST(DecodeImage, OversizedHeaderIsRefusedWithoutDecoding) {
    // A PNG header claiming 40000 × 40000 pixels (1.6 billion) is refused before any pixel buffer exists.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G',  '\r', '\n', 0x1A, '\n', 0,    0, 0, 13, 'I', 'H', 'D',
                                'R',  0,   0,   0x9C, 0x40, 0,    0,    0x9C, 0x40, 8, 2, 0,  0,   0};
    const uint32_t crc = static_cast<uint32_t>(::crc32(0, png.data() + 12, 17));
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(crc >> s));
    const uint8_t idat[] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    png.insert(png.end(), idat, idat + 8);
    const uint32_t idat_crc = static_cast<uint32_t>(::crc32(0, idat + 4, 4));
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<uint8_t>(idat_crc >> s));
    write(temp_path("huge.png"), png);
    auto r = decode_image_file(temp_path("huge.png"), false);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "图片尺寸过大: 40000x40000");
}

namespace {

using Size = std::pair<uint32_t, uint32_t>;

std::string decode_error(const std::vector<uint8_t>& bytes, std::string_view ext) {
    auto r = decode_image_bytes(bytes, ext, true);
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

}  // namespace

TEST(DecodeImage, HostileGifsAreRefusedWithAMessage) {
    using korvane::testing::corpus_file;
    struct Case {
        const char* file;
        const char* message;
    };
    // 35-byte files whose first frame is empty, or far larger than the screen with one pixel of data (the
    // row that shows is read and found cut short; an interlaced frame shows its second row to a 1 × 2
    // screen only after half of its rows, which costs too much), and an empty file: each gets its message
    // (giflib's text, or ours where giflib has none), never a crash or a frame-sized allocation.
    const Case cases[] = {{"frame_over_2g.gif", "GIF 数据不完整"},
                          {"frame_zero_wide.gif", "图片尺寸无效: 0x5"},
                          {"frame_larger_than_screen.gif", "GIF 数据不完整"},
                          {"frame_interlaced_costly.gif", "图片尺寸过大: 65535x65535"}};
    for (const Case& c : cases)
        EXPECT_EQ(decode_error(corpus_file("decode_gif", c.file), "gif"), c.message) << c.file;
    EXPECT_FALSE(decode_error(corpus_file("decode_gif", "empty.gif"), "gif").empty());
    write(temp_path("empty.gif"), {});
    EXPECT_TRUE(std::holds_alternative<std::string>(decode_image_file(temp_path("empty.gif"), false)));
}

TEST(DecodeImage, AGifFrameLargerThanItsScreenIsCutToIt) {
    using korvane::testing::corpus_file;
    // A 100 × 80 frame of black and white squares of 10 on a 64 × 48 screen, plainly and interlaced: the
    // picture is the screen showing the frame's top-left part, as the header reader sizes it, also under a
    // bound of exactly the screen's pixels.
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const uint8_t v = ((x / 10 + y / 10) % 2) != 0 ? 255 : 0;
            expected.insert(expected.end(), {v, v, v, 255});
        }
    for (const char* file : {"frame_wider_than_screen.gif", "frame_wider_than_screen_interlaced.gif"}) {
        const auto bytes = corpus_file("decode_gif", file);
        EXPECT_EQ(std::get<Size>(image_size_of_bytes(bytes, "gif")), (Size{64, 48}));
        for (const uint64_t bound : {uint64_t{64 * 48}, kMaxDecodePixels}) {
            auto r = decode_image_bytes(bytes, "gif", true, bound);
            ASSERT_TRUE(std::holds_alternative<ImageBuf>(r)) << file << ": " << std::get<std::string>(r);
            const ImageBuf& img = std::get<ImageBuf>(r);
            EXPECT_EQ(img.width, 64u);
            EXPECT_EQ(img.height, 48u);
            EXPECT_EQ((std::vector<uint8_t>(img.data.begin(), img.data.end())), expected) << file;
        }
    }
}

TEST(DecodeImage, OnlyTheFirstGifFrameIsDecoded) {
    // The second frame claims 65535 × 65535 pixels and holds no data: it is never read.
    auto r = decode_image_bytes(korvane::testing::corpus_file("decode_gif", "later_frame_broken.gif"), "gif",
                                true);
    ASSERT_TRUE(std::holds_alternative<ImageBuf>(r)) << std::get<std::string>(r);
    const ImageBuf& img = std::get<ImageBuf>(r);
    EXPECT_EQ(img.width, 1u);
    EXPECT_EQ((std::vector<uint8_t>(img.data.begin(), img.data.end())), (std::vector<uint8_t>{0, 0, 0, 255}));
}

namespace {

// How far the peak of the process's mapped memory grows while `work` runs, in a child process (which
// starts with its peak at its size); its answer is in `ok`.
uint64_t peak_growth_in_child(const std::function<bool()>& work, bool& ok) {
    auto vm_peak = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmPeak:", 0) == 0) return uint64_t{std::stoull(line.substr(7))} * 1024;
        return uint64_t{0};
    };
    int fds[2];
    if (::pipe(fds) != 0) return UINT64_MAX;
    const pid_t child = ::fork();
    if (child == 0) {
        const uint64_t before = vm_peak();
        const uint64_t answer[2] = {work() ? 1u : 0u, vm_peak() - before};
        (void)!::write(fds[1], answer, sizeof answer);
        ::_exit(0);
    }
    ::close(fds[1]);
    uint64_t answer[2] = {0, UINT64_MAX};
    (void)!::read(fds[0], answer, sizeof answer);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ok = answer[0] == 1;
    return answer[1];
}

}  // namespace

TEST(DecodeImage, PngChunksAreNeverAllocatedAsClaimed) {
    // 104 bytes whose eXIf chunk, ahead of the pixel data, claims nearly 2 GiB, and the same claim made by
    // each chunk that libpng would otherwise keep: the file is cut short and said to be, the header still
    // gives its size, and the process never maps memory near the claim.
    const auto exif = korvane::testing::corpus_file("decode_png", "exif_2g.png");
    ASSERT_EQ(exif.size(), 104u);
    EXPECT_EQ(std::get<Size>(image_size_of_bytes(exif, "png")), (Size{1, 1}));
    for (const char* kind : {"eXIf", "tEXt", "zTXt", "iTXt", "sPLT"}) {
        auto bytes = exif;
        std::memcpy(bytes.data() + 37, kind, 4);
        bool ok = false;
        const uint64_t growth =
            peak_growth_in_child([&bytes] { return decode_error(bytes, "png") == "PNG 数据不完整"; }, ok);
        EXPECT_TRUE(ok) << kind;
        EXPECT_LT(growth, uint64_t{256} << 20) << kind;
    }
}

TEST(DecodeImage, JpegWithEndlessScansIsUndecodable) {
    using korvane::testing::corpus_file;
    // 400 repeated scans of one 8 × 8 picture; the same picture with its ten scans decodes.
    EXPECT_EQ(decode_error(corpus_file("decode_jpeg", "scans_repeated.jpg"), "jpg"),
              "JPEG 扫描段过多 (超过 300 个)");
    // A file that fails inside the scan data is refused without leaving its row buffer behind.
    EXPECT_FALSE(decode_error(corpus_file("decode_jpeg", "error_inside_scanlines.jpg"), "jpg").empty());
    auto plain = decode_image_bytes(corpus_file("decode_jpeg", "plain_progressive.jpg"), "jpg", false);
    ASSERT_TRUE(std::holds_alternative<ImageBuf>(plain));
    EXPECT_EQ(std::get<ImageBuf>(plain).width, 8u);
}

TEST(DecodeImage, JpegScansBoundedByTheirWork) {
    using korvane::testing::corpus_file;
    // 4096 x 2048: its six usual scans decode; the last one repeated to 290 scans (under the scan cap,
    // 39 KB) would cost a hundred times the work and is refused.
    auto usual = decode_image_bytes(corpus_file("decode_jpeg", "scans_usual.jpg"), "jpg", false);
    ASSERT_TRUE(std::holds_alternative<ImageBuf>(usual)) << std::get<std::string>(usual);
    EXPECT_EQ(std::get<ImageBuf>(usual).width, 4096u);
    EXPECT_EQ(decode_error(corpus_file("decode_jpeg", "scans_costly.jpg"), "jpg"),
              "JPEG 扫描段过多, 解码工作量过大");
}

TEST(ImageFiles, PathsWithNulAreRefused) {
    // "a.png\0.jpg" would open a.png if the path were cut at the NUL.
    write(temp_path("a.png"), {1, 2, 3});
    const std::string cut = temp_path("a.png") + std::string(1, '\0') + ".jpg";
    auto read = read_regular_file(cut, kMaxPictureFileBytes);
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), "路径中含有 NUL 字节");
    // Every reader says so before it looks at the extension, whatever the part after the NUL names.
    for (const std::string& path : {cut, temp_path("a.png") + std::string(1, '\0') + ".txt"}) {
        EXPECT_EQ(std::get<std::string>(image_size(path)), "读取图片失败: 路径中含有 NUL 字节");
        EXPECT_EQ(std::get<std::string>(picture_size(path)), "路径中含有 NUL 字节");
        EXPECT_EQ(std::get<std::string>(read_picture_file(path, kMaxDecodePixels)), "路径中含有 NUL 字节");
        EXPECT_EQ(std::get<std::string>(decode_image_file(path, false)), "路径中含有 NUL 字节");
        EXPECT_EQ(std::get<std::string>(load_rgba_path(path)), "读取图片失败: 路径中含有 NUL 字节");
    }
    const std::string out = temp_path("out") + std::string(1, '\0') + ".evil";
    const uint8_t byte = 7;
    EXPECT_EQ(save::write_file_bytes(out, {&byte, 1}), "路径中含有 NUL 字节");
    EXPECT_FALSE(std::ifstream(temp_path("out")).good());
}

TEST(ImageFiles, WritesGoOnlyToRegularOrNewFiles) {
    const uint8_t bytes[] = {1, 2, 3};
    // A pipe without a reader fails at once instead of blocking; folders and devices are refused.
    const std::string fifo = temp_path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(save::write_file_bytes(fifo, bytes).has_value());
    EXPECT_TRUE(save::write_file_bytes(korvane::testing::scratch_dir("decode"), bytes).has_value());
    EXPECT_EQ(save::write_file_bytes("/dev/null", bytes), "不是普通文件");
    // New and existing regular files are written whole.
    EXPECT_EQ(save::write_file_bytes(temp_path("new.bin"), bytes), std::nullopt);
    EXPECT_EQ(save::write_file_bytes(temp_path("new.bin"), {bytes, 1}), std::nullopt);
    std::ifstream in(temp_path("new.bin"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "\x01");
}

TEST(DecodeImage, PicturesAsViewersShowThemMatchPillow) {
    // 16-bit PNG by the high byte whatever gAMA or sRGB say, CMYK and YCCK JPEG, the eight orientations,
    // bitmaps: the upright pixels Pillow shows, by extension and by content, and the upright size.
    const auto f = korvane::testing::load_fixture("decoding");
    for (const auto& [name, c] : f.items()) {
        const std::vector<uint8_t> file = base64(c["file"].get<std::string>());
        const std::string ext = c["ext"].get<std::string>();
        const auto want = c["rgba"].get<std::vector<uint8_t>>();
        auto r = decode_image_bytes(file, ext, true);
        ASSERT_TRUE(std::holds_alternative<ImageBuf>(r)) << name << ": " << std::get<std::string>(r);
        const ImageBuf& img = std::get<ImageBuf>(r);
        EXPECT_EQ(img.width, c["width"].get<uint32_t>()) << name;
        EXPECT_EQ(img.height, c["height"].get<uint32_t>()) << name;
        EXPECT_EQ(img.data, want) << name;
        auto sniffed = decode_image_bytes(file, true);
        ASSERT_TRUE(std::holds_alternative<ImageBuf>(sniffed)) << name;
        EXPECT_EQ(std::get<ImageBuf>(sniffed).data, want) << name;
        auto rgb = decode_image_bytes(file, ext, false);
        ASSERT_TRUE(std::holds_alternative<ImageBuf>(rgb)) << name;
        std::vector<uint8_t> want_rgb;
        for (size_t i = 0; i < want.size(); i += 4) want_rgb.insert(want_rgb.end(), &want[i], &want[i] + 3);
        EXPECT_EQ(std::get<ImageBuf>(rgb).data, want_rgb) << name;
        const auto size = image_size_of_bytes(file, ext);
        ASSERT_EQ(size.index(), 0u) << name;
        EXPECT_EQ(std::get<0>(size), std::pair(img.width, img.height)) << name;
    }
}

// A 2 × 2 bitmap (or `width` wide) with a 40-byte header, two palette entries and room for its uncompressed
// rows.
std::vector<uint8_t> small_bmp(uint16_t bpp, uint32_t compression, int32_t width = 2) {
    std::vector<uint8_t> b(14 + 40 + 8 + 2 * 8, 0);
    auto put16 = [&](size_t at, uint32_t v) { b[at] = v & 0xFF, b[at + 1] = (v >> 8) & 0xFF; };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    b[0] = 'B', b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 14 + 40 + 8);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width)), put32(22, 2);
    put16(26, 1), put16(28, bpp);
    put32(30, compression);
    put32(46, 2);
    b[14 + 40 + 4] = 0xFF, b[14 + 40 + 5] = 0xFF, b[14 + 40 + 6] = 0xFF;  // entry 1 white
    return b;
}

namespace {

// A PNG signature and IHDR chunk (with its checksum), and no pixel data.
std::vector<uint8_t> png_ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour_type) {
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    b.insert(b.end(), {depth, colour_type, 0, 0, 0});
    const auto crc = static_cast<uint32_t>(::crc32(0, b.data() + 12, 17));
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(crc >> s));
    return b;
}

}  // namespace

TEST(DecodeImage, OneFaultHasOneWordingInTheSizeQueryAndTheDecoder) {
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l',
                                       'd', '!', '!', '!', '!', '!', '!', '!', '!', '!',
                                       '!', '!', '!', '!', '!', '!', '!', '!', '!', '!'};
    const std::vector<uint8_t> ihdr = png_ihdr(4, 4, 8, 2);
    const Case cases[] = {
        {"text.png", text, "不是有效的 PNG 文件头"},
        {"text.jpg", text, "不是有效的 JPEG 文件头"},
        {"text.gif", text, "不是有效的 GIF 文件头"},
        {"text.webp", text, "不是有效的 WebP 文件头"},
        {"text.bmp", text, "不是有效的 BMP 文件头"},
        {"x.tiff", text, "无法从扩展名识别图片格式"},
        {"jpeg_cut.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J'}, "JPEG 文件头不完整"},
        // Headers every reader refuses before it reads a pixel: no pixels, sample depths PNG does not
        // have, a bitmap of negative width; and files cut inside the header, their magic whole.
        {"zero_wide.png", png_ihdr(0, 10, 8, 2), "图片尺寸无效: 0x10"},
        {"zero_high.png", png_ihdr(10, 0, 8, 6), "图片尺寸无效: 10x0"},
        {"zero_high.gif", {'G', 'I', 'F', '8', '9', 'a', 4, 0, 0, 0, 0, 0, 0}, "图片尺寸无效: 4x0"},
        {"rgb_4bit.png", png_ihdr(4, 4, 4, 2), "PNG 数据损坏"},
        {"palette_16bit.png", png_ihdr(4, 4, 16, 3), "PNG 数据损坏"},
        {"type_5.png", png_ihdr(4, 4, 8, 5), "PNG 数据损坏"},
        {"ihdr_cut.png", {ihdr.begin(), ihdr.begin() + 20}, "PNG 数据不完整"},
        {"screen_cut.gif", {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4}, "GIF 数据不完整"},
        {"riff_cut.webp", {'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P'}, "WebP 数据不完整"},
        {"header_cut.bmp", {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0}, "BMP 数据不完整"},
        {"negative_wide.bmp", small_bmp(24, 0, -2), "图片尺寸无效: -2x2"},
    };
    for (const Case& c : cases) {
        write(temp_path(c.file), c.bytes);
        const std::string want = std::string("读取图片失败: ") + c.reason;
        const auto size = image_size(temp_path(c.file));
        ASSERT_TRUE(std::holds_alternative<std::string>(size)) << c.file;
        EXPECT_EQ(std::get<std::string>(size), want) << c.file;
        const auto decoded = load_rgba_path(temp_path(c.file));
        ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << c.file;
        EXPECT_EQ(std::get<std::string>(decoded), want) << c.file;
    }
}

TEST(DecodeImage, DamagedPngAndBmpDataAreNamed) {
    const auto f = korvane::testing::load_fixture("decoding");
    const std::vector<uint8_t> png = base64(f["rgb16.png"]["file"].get<std::string>());
    // Cut inside the pixel data: the header still gives the size, the decoder says the data is incomplete.
    const std::vector<uint8_t> cut(png.begin(), png.end() - 30);
    EXPECT_EQ(decode_error(cut, "png"), "PNG 数据不完整");
    EXPECT_EQ(image_size_of_bytes(cut, "png").index(), 0u);
    std::vector<uint8_t> flipped = png;
    flipped[30] ^= 0x40;  // a byte of IHDR: its checksum no longer matches
    EXPECT_EQ(decode_error(flipped, "png"), "PNG 数据校验失败");
    // 40-byte header, bit fields, the pixels said to start past the end of the 66-byte file: the three masks
    // are read and nothing past the end.
    const auto bmp = korvane::testing::corpus_file("decode_bmp", "masks_past_end.bmp");
    ASSERT_EQ(bmp.size(), 66u);
    EXPECT_EQ(decode_error(bmp, "bmp"), "BMP 数据不完整");
}

TEST(DecodeImage, UnsupportedBmpNamesWhatIsRefused) {
    struct Case {
        uint16_t bpp;
        uint32_t compression;
        const char* reason;
    };
    const Case cases[] = {
        {8, 1, "不支持的 BMP 压缩方式: RLE8"},       {24, 1, "不支持的 BMP 压缩方式: RLE8"},
        {24, 3, "不支持的 BMP 压缩方式: BITFIELDS"}, {32, 4, "不支持的 BMP 压缩方式: JPEG"},
        {8, 9, "不支持的 BMP 压缩方式: 9"},          {4, 2, "不支持的 BMP 格式: 4 位"},
        {16, 0, "不支持的 BMP 格式: 16 位"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_error(small_bmp(c.bpp, c.compression), "bmp"), c.reason)
            << c.bpp << " bits, compression " << c.compression;
    }
    // The same file uncompressed is read: palette entry 0 is black, 1 white.
    std::vector<uint8_t> plain = small_bmp(8, 0);
    plain[14 + 40 + 8] = 1;
    auto r = decode_image_bytes(plain, "bmp", false);
    ASSERT_TRUE(std::holds_alternative<ImageBuf>(r)) << std::get<std::string>(r);
    EXPECT_EQ(std::get<ImageBuf>(r).data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0}));
}

TEST(ImageFiles, SystemRefusalsAreWordedInChinese) {
    EXPECT_EQ(system_error_text(ENOENT), "文件或文件夹不存在 (错误码 2)");
    EXPECT_EQ(system_error_text(EACCES), "没有访问权限 (错误码 13)");
    EXPECT_EQ(system_error_text(ENOSPC), "磁盘空间不足 (错误码 28)");
    EXPECT_EQ(system_error_text(ENAMETOOLONG), "文件名过长 (错误码 36)");
    EXPECT_EQ(system_error_text(12345), "系统错误 (错误码 12345)");
    // As the loaders and the size query report them.
    EXPECT_EQ(std::get<std::string>(load_rgba_path(temp_path("absent.png"))),
              "读取图片失败: 文件或文件夹不存在 (错误码 2)");
    const std::string folder = korvane::testing::scratch_dir("decode") + "/folder.png";
    ::mkdir(folder.c_str(), 0700);
    EXPECT_EQ(std::get<std::string>(image_size(folder)),
              "读取图片失败: 这是一个文件夹，不是文件 (错误码 21)");
    EXPECT_EQ(std::get<std::string>(load_rgba_path(std::string(300, 'a') + ".png")),
              "读取图片失败: 文件名过长 (错误码 36)");
}
