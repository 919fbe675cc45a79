/*
 * Encodes small generated pictures as PNG and JPEG and reads the results back through libpng,
 * libjpeg, zlib and Pillow, so that the encoders are judged by other readers. Helpers build a
 * picture, take the refusal text or the bytes out of an encoder's answer, and decode those bytes
 * into a picture to compare. PNG is lossless and compared byte for byte, down to the filtered
 * rows; JPEG pixels are compared with a tolerance, and the flattening that removes alpha is also
 * tested directly. Tests check for a refusal before taking the bytes where a readable failure
 * matters, since std::get throws on the wrong alternative.
 */
#include "image/export.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/support.hpp"

using namespace korvane::image;

namespace {

using korvane::image::ImageBuf;
using Bytes = std::vector<uint8_t>;

// What an encoder refused with, or "" when it answered the file.
std::string refusal(const korvane::base::Result<Bytes>& encoded) {
    // Comparing this text with "" makes a failed test print the encoder's message. An encoder that
    // refused with an empty text would look like success here.
    const auto* e = std::get_if<std::string>(&encoded);
    return e == nullptr ? "" : *e;
}

// The length of `pixel` sets the channel count, so five values make a five-channel picture for the
// refusal tests.
ImageBuf filled(uint32_t w, uint32_t h, std::vector<uint8_t> pixel) {
    ImageBuf img = ImageBuf::make(w, h, static_cast<uint8_t>(pixel.size()));
    for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = pixel[i % pixel.size()];
    return img;
}

// Values wrap at 256, and the i / 7 term makes the step between neighbours 37 or 38: byte 6 is
// 222, and byte 7 is 259 + 1 = 260, stored as 4.
ImageBuf gradient(uint32_t w, uint32_t h, uint8_t channels) {
    ImageBuf img = ImageBuf::make(w, h, channels);
    for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<uint8_t>(i * 37 + i / 7);
    return img;
}

// Decodes PNG bytes back to the same pixel format.
std::optional<ImageBuf> decode_png(const std::vector<uint8_t>& bytes, uint8_t channels) {
    png_image image{};
    // libpng checks the version on the first call, so it must be set in the zeroed struct
    // beforehand.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    static constexpr png_uint_32 kFormats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB,
                                               PNG_FORMAT_RGBA};
    // The format is chosen after the header is read and before the pixels are, and libpng converts
    // to it. `channels` must be 1 to 4, since it indexes the table.
    image.format = kFormats[channels - 1];
    ImageBuf out = ImageBuf::make(image.width, image.height, channels);
    // A row stride of 0 means rows packed without gaps, which is how ImageBuf is filled here.
    if (!png_image_finish_read(&image, nullptr, out.data.data(), 0, nullptr)) return std::nullopt;
    return out;
}

// libpng's own encoder with its default filters and compression: the reference for the filter choice.
std::vector<uint8_t> libpng_encode(const ImageBuf& img) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng hands over the file in pieces, and the callback appends each to `out` through the io
    // pointer, so `out` must stay in place until png_write_end. A vector has nothing to flush,
    // hence the empty second callback.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), d, d + n);
        },
        [](png_structp) {});
    static constexpr int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                     PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, img.width, img.height, 8, kTypes[img.channels - 1], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < img.height; ++y) png_write_row(png, const_cast<png_bytep>(img.row(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The filtered rows inside a PNG file: its IDAT chunks joined and inflated.
std::vector<uint8_t> filtered_rows(const std::vector<uint8_t>& file, size_t expected) {
    std::vector<uint8_t> stream;
    // The walk starts after the 8-byte signature. A chunk is a 4-byte big-endian length, a 4-byte
    // type, n bytes of data and a 4-byte checksum, so it takes 12 + n bytes: the 13-byte IHDR
    // moves `at` from 8 to 33.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t n = (uint32_t{file[at]} << 24) | (uint32_t{file[at + 1]} << 16) |
                           (uint32_t{file[at + 2]} << 8) | file[at + 3];
        if (std::string(file.begin() + at + 4, file.begin() + at + 8) == "IDAT")
            stream.insert(stream.end(), file.begin() + at + 8, file.begin() + at + 8 + n);
        at += 12 + n;
    }
    // The spare byte exposes a stream that is too long. One extra byte gives a size of expected +
    // 1, and more than that makes uncompress fail and the result empty, so a check of the size
    // catches both.
    std::vector<uint8_t> out(expected + 1);
    uLongf size = out.size();
    // `size` goes in as the capacity and comes out as the number of bytes written. Z_OK also
    // requires the stream to be complete and its checksum to match.
    if (uncompress(out.data(), &size, stream.data(), stream.size()) != Z_OK) return {};
    out.resize(size);
    return out;
}

// `mgr` must stay the first member: libjpeg keeps a pointer to it, and the error handler casts
// that pointer back to the whole struct to reach `jump`.
struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Decodes JPEG bytes to RGB; absent when the bytes are not a readable JPEG.
std::optional<ImageBuf> decode_jpeg(const std::vector<uint8_t>& bytes) {
    jpeg_decompress_struct cinfo{};
    JpegErr err;
    cinfo.err = jpeg_std_error(&err.mgr);
    // The standard handler ends the process. This one must not return either, so it jumps back to
    // the setjmp below.
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErr*>(c->err)->jump, 1); };
    // The picture lives on the heap because longjmp runs no destructors. The pointer is set before
    // setjmp and not changed after it, so it still holds its value when the error branch deletes
    // it.
    ImageBuf* out = new ImageBuf;
    // The jump target is set before the first libjpeg call that can fail. As `cinfo` starts
    // zeroed, destroying it is valid even if its creation failed.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        delete out;
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header picks a default output colour space, so the choice of RGB has to come
    // after it and before decompression starts.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    *out = ImageBuf::make(cinfo.output_width, cinfo.output_height, 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline, which both ends the loop and selects the
        // next row.
        JSAMPROW row = out->row(cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // A file with several scans is reported as absent, so the tests using this helper also require
    // the encoder to write a single scan. The answer is taken while `cinfo` still exists.
    const bool progressive = jpeg_has_multiple_scans(&cinfo);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    ImageBuf result = std::move(*out);
    delete out;
    if (progressive) return std::nullopt;
    return result;
}

TEST(EncodePng, RoundTripsEveryChannelCount) {
    for (uint8_t n = 1; n <= 4; ++n) {
        const ImageBuf img = gradient(33, 17, n);
        auto enc = korvane::image::encode_png(img);
        ASSERT_EQ(refusal(enc), "");
        auto dec = decode_png(std::get<Bytes>(enc), n);
        ASSERT_TRUE(dec.has_value()) << int(n);
        EXPECT_EQ(dec->width, 33u);
        EXPECT_EQ(dec->height, 17u);
        EXPECT_EQ(dec->data, img.data) << int(n);
    }
}

// The pixel is fully transparent, yet its grey value of 90 must survive along with the alpha of 0.
TEST(EncodePng, GreyAlphaKeepsItsAlpha) {
    const ImageBuf img = filled(4, 4, {90, 0});
    auto dec = decode_png(std::get<Bytes>(korvane::image::encode_png(img)), 2);
    ASSERT_TRUE(dec.has_value());
    EXPECT_EQ(dec->data, img.data);
}

// Large images are compressed in strips by several workers and joined into one zlib stream: the file
// must decode to the same pixels, carry one valid stream (checksum included), and filter every row as
// libpng's default encoder does. Sizes from one strip to several, one row and one column.
TEST(EncodePng, StripsJoinIntoOneStreamWithLibpngsFilters) {
    for (uint8_t n = 1; n <= 4; ++n) {
        for (auto [w, h] :
             {std::pair{777u, 1501u}, std::pair{333u, 1u}, std::pair{1u, 700u}, std::pair{40u, 30u}}) {
            ImageBuf img = ImageBuf::make(w, h, n);
            // Stretches of 5000 bytes alternate between values of 0 to 7 and the full byte range,
            // and a slow rise of one per 3000 bytes is added, so the filter choice meets both calm
            // and noisy rows.
            for (size_t i = 0; i < img.data.size(); ++i)
                img.data[i] = static_cast<uint8_t>(((i * 2654435761u) >> 13) & ((i / 5000) % 2 ? 255 : 7)) +
                              static_cast<uint8_t>(i / 3000);
            const auto enc =
                korvane::testing::with_threads(8, [&] { return korvane::image::encode_png(img); });
            ASSERT_EQ(refusal(enc), "");
            const auto dec = decode_png(std::get<Bytes>(enc), n);
            ASSERT_TRUE(dec.has_value()) << int(n) << " " << w << "x" << h;
            EXPECT_EQ(dec->data, img.data);
            // A filtered row is one filter byte followed by its pixels: 40 × 30 with three
            // channels gives (120 + 1) · 30 = 3630 bytes.
            const size_t size = (static_cast<size_t>(w) * n + 1) * h;
            const auto ours = filtered_rows(std::get<Bytes>(enc), size);
            // filtered_rows answers an empty vector on failure, so without this check two failures
            // would compare as equal.
            EXPECT_EQ(ours.size(), size);
            // The rows are compared after inflating, because the compressed bytes may differ
            // between encoders while the filters agree.
            EXPECT_EQ(ours, filtered_rows(libpng_encode(img), size)) << int(n) << " " << w << "x" << h;
        }
    }
}

TEST(Encoders, UnsupportedChannelCountNamesIt) {
    const ImageBuf five = filled(3, 3, {1, 2, 3, 4, 5});
    auto png = korvane::image::encode_png(five);
    EXPECT_EQ(refusal(png), "不支持的通道数: 5");
    auto jpg = korvane::image::encode_jpeg(five, 90);
    EXPECT_EQ(refusal(jpg), "不支持的通道数: 5（JPEG 仅支持 1/2/3/4 通道）");
    // Zero channels also means no pixel data, but the refusal must still name the channel count.
    ImageBuf none = ImageBuf::make(2, 2, 0);
    EXPECT_EQ(refusal(korvane::image::encode_png(none)), "不支持的通道数: 0");
}

TEST(EncodeJpeg, WrongDataLengthIsRefused) {
    ImageBuf img = filled(4, 4, {10, 20, 30, 255});
    // This leaves 63 of the 64 bytes that 4 × 4 × 4 needs. JPEG answers a wrong length with its
    // channel count text, even though 4 is in the supported list; for PNG any text will do.
    img.data.pop_back();
    auto jpg = korvane::image::encode_jpeg(img, 90);
    EXPECT_EQ(refusal(jpg), "不支持的通道数: 4（JPEG 仅支持 1/2/3/4 通道）");
    EXPECT_NE(refusal(korvane::image::encode_png(img)), "");
}

TEST(EncodeJpeg, EncoderErrorsComeBackAsText) {
    // An empty image is refused by the encoder itself; its message passes through, nothing exits.
    auto jpg = korvane::image::encode_jpeg(ImageBuf::make(0, 5, 3), 90);
    EXPECT_NE(refusal(jpg), "");
    auto png = korvane::image::encode_png(ImageBuf::make(0, 5, 4));
    EXPECT_NE(refusal(png), "");
}

TEST(EncodeJpeg, FlatteningOverWhiteEqualsPillowAlphaComposite) {
    const auto table = korvane::testing::load_fixture("export")["over_white"];
    ImageBuf img = ImageBuf::make(256, 256, 4);
    // The row is the alpha and the column the colour. The three channels run through the 256
    // colours in different orders, so each channel meets each pair of alpha and colour, and
    // swapped channels would show.
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t c = 0; c < 256; ++c) {
            uint8_t* p = img.row(a) + c * 4;
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(255 - c);
            p[2] = static_cast<uint8_t>(c ^ 0x5a);
            p[3] = static_cast<uint8_t>(a);
        }
    }
    const std::vector<uint8_t> rgb = korvane::image::flatten_to_rgb(img);
    ASSERT_EQ(rgb.size(), 256u * 256u * 3u);
    // A table row is one string for one alpha, with two hex digits per colour: colour 10 sits at
    // characters 20 and 21.
    auto want = [&](uint32_t a, uint32_t c) {
        return static_cast<uint8_t>(std::stoi(table[a].get<std::string>().substr(c * 2, 2), nullptr, 16));
    };
    // Counting gives one failure line instead of up to 196,608.
    int mismatches = 0;
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t c = 0; c < 256; ++c) {
            const uint8_t* q = rgb.data() + (a * 256 + c) * 3;
            mismatches += q[0] != want(a, c);
            mismatches += q[1] != want(a, 255 - c);
            mismatches += q[2] != want(a, c ^ 0x5a);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(EncodeJpeg, FlatteningRules) {
    struct Case {
        const char* what;
        std::vector<uint8_t> pixel;
        std::vector<uint8_t> rgb;
    };
    // Over white, a channel becomes c · a / 255 + 255 · (255 - a) / 255, so black at alpha 128
    // gives 127. Only four-channel pictures are composited; with two channels the alpha is
    // ignored, even at 0.
    const Case cases[] = {
        {"grey replicated", {77}, {77, 77, 77}},
        {"grey alpha dropped, not composited", {90, 0}, {90, 90, 90}},
        {"rgb copied", {1, 2, 3}, {1, 2, 3}},
        {"half-transparent black", {0, 0, 0, 128}, {127, 127, 127}},
        {"opaque kept", {12, 200, 99, 255}, {12, 200, 99}},
        {"transparent becomes white", {12, 200, 99, 0}, {255, 255, 255}},
    };
    for (const auto& c : cases) {
        const ImageBuf img = filled(16, 16, c.pixel);
        const std::vector<uint8_t> rgb = korvane::image::flatten_to_rgb(img);
        EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3), c.rgb) << c.what;
        // A flat block survives the encoder within a level or two at full quality.
        auto enc = korvane::image::encode_jpeg(img, 100);
        ASSERT_EQ(refusal(enc), "");
        auto dec = decode_jpeg(std::get<Bytes>(enc));
        ASSERT_TRUE(dec.has_value()) << c.what;
        ASSERT_EQ(dec->width, 16u);
        // This reads the pixel at column 5, row 5, which starts at byte 5 · 48 + 15 = 255.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(dec->data[5 * 16 * 3 + 5 * 3 + k], c.rgb[k], 2) << c.what;
    }
}

// Quality 0 is raised to 1 and 255 is lowered to 100, shown by identical files. The last two
// checks prove that quality has an effect, without which the first two would mean nothing.
TEST(EncodeJpeg, QualityIsKeptWithinOneToHundred) {
    const ImageBuf img = gradient(40, 30, 3);
    auto bytes = [&](uint8_t q) { return std::get<Bytes>(korvane::image::encode_jpeg(img, q)); };
    EXPECT_EQ(bytes(0), bytes(1));
    EXPECT_EQ(bytes(255), bytes(100));
    EXPECT_NE(bytes(1), bytes(100));
    EXPECT_GT(bytes(100).size(), bytes(10).size());
}

// Pillow, the reference reader of the exported files, opens what both encoders write.
TEST(Encoders, FilesDecodeWithPillow) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    const std::filesystem::path dir = korvane::testing::scratch_dir("export");
    const ImageBuf rgba = gradient(21, 13, 4);
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before Python opens it.
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    write("a.png", std::get<Bytes>(korvane::image::encode_png(rgba)));
    write("b.jpg", std::get<Bytes>(korvane::image::encode_jpeg(rgba, 92)));
    // Exit code 77 is kept for a missing PIL, to tell it from a picture that cannot be read. The
    // script prints one line per picture: the PNG's pixels in hex, and the JPEG's progressive
    // flag, which is 0 when the key is absent.
    const std::string script =
        "import sys\n"
        "try:\n"
        "    from PIL import Image\n"
        "except ImportError:\n"
        "    sys.exit(77)\n"
        "a = Image.open(sys.argv[1]); a.load()\n"
        "b = Image.open(sys.argv[2]); b.load()\n"
        "print(a.format, a.mode, a.size[0], a.size[1], a.tobytes().hex())\n"
        "print(b.format, b.mode, b.size[0], b.size[1], int(b.info.get('progressive', 0)))\n";
    write("check.py", std::vector<uint8_t>(script.begin(), script.end()));
    const std::string cmd = "/usr/bin/python3 " + (dir / "check.py").string() + " " +
                            (dir / "a.png").string() + " " + (dir / "b.jpg").string() + " > " +
                            (dir / "out.txt").string();
    const int rc = std::system(cmd.c_str());
    std::ifstream in(dir / "out.txt");
    std::string l1, l2;
    std::getline(in, l1);
    std::getline(in, l2);
    // The output has been read by now, and removing the folder here cleans up before the skip and
    // the assertion below, which may leave the test early.
    std::filesystem::remove_all(dir);
    // std::system returns a wait status and not the exit code, so it has to be unpacked before
    // comparing with 77.
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 77) GTEST_SKIP() << "PIL not installed";
    ASSERT_EQ(rc, 0);
    std::string hex;
    // Two lower-case digits per byte match Python's hex(): byte 37 becomes "25".
    for (uint8_t b : rgba.data) {
        static constexpr char d[] = "0123456789abcdef";
        hex += d[b >> 4];
        hex += d[b & 15];
    }
    EXPECT_EQ(l1, "PNG RGBA 21 13 " + hex);
    // The mode is RGB because the alpha was flattened away.
    EXPECT_EQ(l2, "JPEG RGB 21 13 0");
}

}  // namespace
