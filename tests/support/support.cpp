// Fixture loading for the test suites.
#include "support/support.hpp"

#include <gif_lib.h>
#include <png.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace korvane::testing {

// Gathers six bits per character and emits a byte whenever eight are ready. For "TWFu", T is 19
// and W is 22, which makes 12 bits: the top eight give 0x4D, 'M', and four stay for the next
// round. The input may hold only the alphabet and '=' padding, without line breaks.
std::vector<uint8_t> base64(const std::string& s) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        if (c == '=') break;
        acc = (acc << 6) | static_cast<uint32_t>(chars.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The cast drops the bits above the wanted byte, which were emitted earlier, so `acc`
            // is never cleared.
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

nlohmann::json load_fixture(const std::string& name) {
    const std::string path = std::string(KORVANE_FIXTURES) + "/" + name + ".json";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing fixture " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return nlohmann::json::parse(ss.str());
}

// The counter is shared and the token is per thread, set at that thread's first call. Numbers
// start at 1 and are not handed out again when a thread ends, unlike system thread ids.
uint64_t thread_token() {
    static std::atomic<uint64_t> next{1};
    thread_local const uint64_t token = next++;
    return token;
}

// Reads Linux's /proc, where each thread of the process has a folder whose `comm` holds at most 15
// characters of its name. A multiset keeps threads that share a name countable.
std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        names.insert(line);
    }
    return names;
}

std::vector<uint8_t> corpus_file(const std::string& target, const std::string& name) {
    const std::string path = std::string(KORVANE_FUZZ_CORPUS) + "/" + target + "/" + name;
    std::ifstream in(path, std::ios::binary);
    // Throws instead of returning no bytes, so a mistyped name cannot pass as an empty input.
    if (!in) throw std::runtime_error("missing corpus file " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

struct ScratchDirs {
    std::mutex mutex;
    std::map<std::string, std::string> dirs;
    ~ScratchDirs() {
        for (const auto& [tag, dir] : dirs) {
            // The error_code form keeps a failed removal from throwing out of a destructor at
            // exit.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
};

ScratchDirs& scratch_dirs() {
    // Built on first use, because scratch_dir() is already called while the globals are being
    // initialised, before main().
    static ScratchDirs d;
    return d;
}

}  // namespace

std::string scratch_dir(const std::string& tag) {
    ScratchDirs& d = scratch_dirs();
    // Held until the folder is recorded, so two threads asking for a new tag get the same folder.
    std::lock_guard lock(d.mutex);
    auto it = d.dirs.find(tag);
    if (it != d.dirs.end()) return it->second;
    std::string tmpl = (std::filesystem::temp_directory_path() / ("korvane-" + tag + "-XXXXXX")).string();
    // mkdtemp writes the chosen letters over the X's in place, so `tmpl` is the real path from
    // here on. The tag becomes part of one folder name and must not contain a slash.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder " + tmpl);
    d.dirs.emplace(tag, tmpl);
    return tmpl;
}

namespace {

// The tests never touch the data folder of the user who runs them (saves keep copies and records there).
[[maybe_unused]] const bool g_private_data_folder = [] {
    ::setenv("XDG_DATA_HOME", scratch_dir("data").c_str(), 1);
    // The value only gives the constant something to hold; the work is the setenv in its
    // initialiser. install_matting_models() later points the same variable at its own folder.
    return true;
}();

}  // namespace

namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    // Highest byte first, as PNG wants it: 258 becomes 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Writes the signature, IHDR and IEND with no image data between them, so the size can be read but
// no pixels can be decoded.
std::vector<uint8_t> png_header(uint32_t w, uint32_t h) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        put_be32(out, static_cast<uint32_t>(data.size()));
        // The length counts the data alone, while the checksum also covers the type. For IHDR the
        // length is 13 and the checksum runs over 17 bytes from here.
        const size_t from = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        put_be32(out,
                 static_cast<uint32_t>(crc32(0, out.data() + from, static_cast<uInt>(out.size() - from))));
    };
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, not interlaced
    chunk("IHDR", ihdr);
    chunk("IEND", {});
    return out;
}

std::vector<uint8_t> jpeg_header(uint32_t w, uint32_t h) {
    // SOI, then a baseline frame header of three components.
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8};
    // Height comes before width, 16 bits each, so neither may exceed 65535. The frame length of 17
    // is eight fixed bytes plus three for each of the three components.
    out.insert(out.end(),
               {static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h), static_cast<uint8_t>(w >> 8),
                static_cast<uint8_t>(w), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    return out;
}

std::vector<uint8_t> gif_header(uint32_t w, uint32_t h) {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    // Sizes are 16 bits with the low byte first. The zero flags byte announces no global colour
    // table, so the trailer ';' can follow the screen descriptor directly.
    out.insert(out.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
                           static_cast<uint8_t>(h >> 8), 0, 0, 0, ';'});
    return out;
}

std::vector<uint8_t> webp_header(uint32_t w, uint32_t h) {
    // A lossless frame: signature byte, then 14 bits each of width − 1 and height − 1, and a few bytes of
    // its (missing) data.
    const uint32_t bits = (w - 1) | ((h - 1) << 14);
    // The RIFF size of 22 is 4 for "WEBP", 8 for the chunk header and 10 for the chunk: signature,
    // four size bytes and five zeros. A 3 × 2 picture gives bits 2 | 1 << 14 = 0x4002, written as
    // 02 40 00 00. Each side must lie between 1 and 16384.
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 22,  0,  0, 0, 'W', 'E', 'B',
                                'P', 'V', 'P', '8', 'L', 10, 0, 0, 0,   0x2F};
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    out.insert(out.end(), 5, 0);
    return out;
}

}  // namespace

image::ImageBuf noise_image(uint32_t width, uint32_t height, uint8_t channels) {
    image::ImageBuf img = image::ImageBuf::make(width, height, channels);
    // The fixed seed gives the same bytes for the same size on every run.
    uint32_t s = 12345;
    for (auto& b : img.data) {
        s = s * 1103515245u + 12345u;
        // Takes the top byte, as the low bits of such a generator repeat after short periods.
        b = static_cast<uint8_t>(s >> 24);
    }
    return img;
}

namespace {

// libpng's encoder into memory, its default filters and compression: `chunks(png, info)` adds what the
// colour type needs (a palette, a tRNS chunk) before the header is written.
template <class Chunks>
std::vector<uint8_t> libpng_write(const image::ImageBuf& img, int color_type, bool interlaced,
                                  Chunks&& chunks) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng passes its output to the first function, which appends to `out`; the second is the
    // flush, with nothing to do in memory.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), d, d + n);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, img.width, img.height, 8, color_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Must come before png_write_info, which writes the palette and transparency chunks set here.
    chunks(png, info);
    png_write_info(png, info);
    std::vector<png_bytep> rows(img.height);
    // libpng wants non-const row pointers, although it only reads the rows when writing.
    for (uint32_t y = 0; y < img.height; ++y) rows[y] = const_cast<png_bytep>(img.row(y));
    png_write_image(png, rows.data());  // every pass of an interlaced picture
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// One byte a pixel, as the index pictures are drawn.
image::ImageBuf index_picture(const std::vector<uint8_t>& indices, uint32_t width, uint32_t height) {
    image::ImageBuf img = image::ImageBuf::make(width, height, 1);
    // `indices` must not hold more than width × height values, because the copy is bounded by the
    // source.
    std::copy(indices.begin(), indices.end(), img.data.begin());
    return img;
}

}  // namespace

std::vector<uint8_t> libpng_encode(const image::ImageBuf& img, bool interlaced) {
    // Indexed by channels − 1, so three channels pick RGB; the count must be 1 to 4.
    static constexpr int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                     PNG_COLOR_TYPE_RGB_ALPHA};
    return libpng_write(img, kTypes[img.channels - 1], interlaced, [](png_structp, png_infop) {});
}

std::vector<uint8_t> libpng_palette(const std::vector<uint8_t>& indices, uint32_t width, uint32_t height,
                                    const std::vector<PaletteEntry>& palette) {
    return libpng_write(
        index_picture(indices, width, height), PNG_COLOR_TYPE_PALETTE, false,
        [&](png_structp png, png_infop info) {
            std::vector<png_color> colours;
            std::vector<png_byte> alphas;
            for (const PaletteEntry& e : palette) {
                colours.push_back({e.r, e.g, e.b});
                alphas.push_back(e.a);
            }
            png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
            // A fully opaque palette gets no tRNS chunk, so both kinds of file can be made by the
            // choice of alphas alone.
            if (std::any_of(alphas.begin(), alphas.end(), [](png_byte a) { return a < 255; })) {
                png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
            }
        });
}

std::vector<uint8_t> libpng_keyed(const image::ImageBuf& img, image::Rgb key) {
    const bool grey = img.channels == 1;
    return libpng_write(img, grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, false,
                        [&](png_structp png, png_infop info) {
                            png_color_16 colour{};
                            // libpng uses `gray` for a grey picture and the other three for RGB,
                            // so filling all of them serves both. A grey key is taken from
                            // `key.r`.
                            colour.gray = key.r;
                            colour.red = key.r, colour.green = key.g, colour.blue = key.b;
                            png_set_tRNS(png, info, nullptr, 0, &colour);
                        });
}

// Writes one picture in the order GIF needs: screen and colour table, the control block that
// applies to the next image, the image descriptor, then the rows. `indices` must hold width ×
// height values, and `transparent` is a palette index or giflib's −1 for none.
std::vector<uint8_t> giflib_encode(const std::vector<uint8_t>& indices, uint32_t width, uint32_t height,
                                   const std::vector<PaletteEntry>& palette, int transparent) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(
        &out,
        [](GifFileType* g, const GifByteType* d, int n) {
            auto* o = static_cast<std::vector<uint8_t>*>(g->UserData);
            o->insert(o->end(), d, d + n);
            return n;
        },
        &error);
    // A colour table holds a power of two entries.
    int size = 2;
    while (size < static_cast<int>(palette.size())) size *= 2;
    std::vector<GifColorType> colours(static_cast<size_t>(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < palette.size(); ++i) colours[i] = {palette[i].r, palette[i].g, palette[i].b};
    ColorMapObject* map = GifMakeMapObject(size, colours.data());
    // Selects GIF89a, the version that has the graphics control extension written below.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), 8, 0, map);
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparent};
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&gcb, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    // The null map makes the image use the screen's colour table.
    EGifPutImageDesc(gif, 0, 0, static_cast<int>(width), static_cast<int>(height), false, nullptr);
    std::vector<GifPixelType> line(width);
    for (uint32_t y = 0; y < height; ++y) {
        // EGifPutLine takes a non-const line, so each row is copied out of the const indices
        // first.
        std::copy_n(indices.begin() + static_cast<ptrdiff_t>(y) * width, width, line.begin());
        EGifPutLine(gif, line.data(), static_cast<int>(width));
    }
    // Closing writes the trailer, so `out` is complete only after this call.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

std::string header_only_picture(const std::string& tag, const std::string& name, uint32_t width,
                                uint32_t height) {
    const std::string ext = name.substr(name.rfind('.') + 1);
    // The letters after the last dot choose the format, and an ending other than these three gives
    // a JPEG header.
    const std::vector<uint8_t> bytes = ext == "png"    ? png_header(width, height)
                                       : ext == "gif"  ? gif_header(width, height)
                                       : ext == "webp" ? webp_header(width, height)
                                                       : jpeg_header(width, height);
    const std::string path = scratch_dir(tag) + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is fully written
    // before its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The picture is stored as base64 text inside the "decoding" fixture. A second call with the same
// tag overwrites the same file.
std::string phone_portrait_file(const std::string& tag) {
    const std::vector<uint8_t> bytes =
        base64(load_fixture("decoding")["portrait_6.jpg"]["file"].get<std::string>());
    const std::string path = scratch_dir(tag) + "/portrait.jpg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace korvane::testing
