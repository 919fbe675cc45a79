// Decoding image files into 8-bit RGB or RGBA: PNG (libpng), JPEG (libjpeg-turbo with an error handler
// that returns instead of exiting), WebP (libwebp) and the first frame of a GIF (giflib).
// jpeglib.h uses FILE without including its header.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>

#include <array>
#include <csetjmp>
#include <cstring>
#include <string_view>

#include "image/imageio.hpp"

namespace korvane::image {

namespace {

using Decoded = std::variant<ImageBuf, std::string>;

// The refusal of a size that size_ok turned down.
std::string too_large(uint64_t w, uint64_t h) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    return (w == 0 || h == 0 ? "图片尺寸无效: " : "图片尺寸过大: ") + size;
}

bool size_ok(uint64_t w, uint64_t h, uint64_t max_pixels) {
    return w > 0 && h > 0 && w * h <= max_pixels;
}

Decoded decode_png(const std::vector<uint8_t>& bytes, bool alpha, uint64_t max_pixels) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
        return std::string(img.message);
    }
    if (!size_ok(img.width, img.height, max_pixels)) {
        png_image_free(&img);
        return too_large(img.width, img.height);
    }
    img.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    ImageBuf out = ImageBuf::make(img.width, img.height, alpha ? 4 : 3);
    if (!png_image_finish_read(&img, nullptr, out.data.data(), 0, nullptr)) {
        std::string msg = img.message;
        png_image_free(&img);
        return msg;
    }
    return out;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

// A progressive file may repeat its scans without end, and each scan costs a pass over the whole picture;
// real files have a dozen or so, so beyond a few hundred the file is treated as undecodable.
constexpr int kMaxJpegScans = 300;
// What libjpeg may hold for a progressive picture's coefficients (about 6 bytes per pixel).
constexpr long kMaxJpegWorkMemory = 1L << 30;

void jpeg_scan_limit(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxJpegScans) return;
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "JPEG 扫描段过多 (超过 %d 个)", kMaxJpegScans);
    std::longjmp(err->jump, 1);
}

Decoded decode_jpeg(const std::vector<uint8_t>& bytes, bool alpha, uint64_t max_pixels) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    err.message[0] = 0;
    // Locals touched after setjmp live in this holder so that a longjmp leaves them well defined.
    struct Holder {
        ImageBuf out;
        std::vector<uint8_t> row;
        std::string error;
    };
    static_assert(sizeof(Holder) > 0);
    Holder* holder = new Holder();
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::string msg = err.message;
        if (!holder->error.empty()) msg = holder->error;
        delete holder;
        return msg;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_progress_mgr progress{};
    progress.progress_monitor = jpeg_scan_limit;
    cinfo.progress = &progress;
    cinfo.mem->max_memory_to_use = kMaxJpegWorkMemory;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (!size_ok(cinfo.image_width, cinfo.image_height, max_pixels)) {
        holder->error = too_large(cinfo.image_width, cinfo.image_height);
        std::longjmp(err.jump, 1);
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    holder->out = ImageBuf::make(cinfo.output_width, cinfo.output_height, alpha ? 4 : 3);
    std::vector<uint8_t>& row = holder->row;
    row.resize(static_cast<size_t>(cinfo.output_width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        const uint32_t y = cinfo.output_scanline;
        JSAMPROW rp = row.data();
        jpeg_read_scanlines(&cinfo, &rp, 1);
        uint8_t* dst = holder->out.row(y);
        if (!alpha) {
            std::memcpy(dst, row.data(), row.size());
        } else {
            for (uint32_t x = 0; x < cinfo.output_width; ++x) {
                dst[x * 4] = row[x * 3], dst[x * 4 + 1] = row[x * 3 + 1], dst[x * 4 + 2] = row[x * 3 + 2];
                dst[x * 4 + 3] = 255;
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    ImageBuf out = std::move(holder->out);
    delete holder;
    return out;
}

Decoded decode_webp(const std::vector<uint8_t>& bytes, bool alpha, uint64_t max_pixels) {
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return std::string("WebP 数据无效");
    if (!size_ok(static_cast<uint64_t>(w), static_cast<uint64_t>(h), max_pixels)) return too_large(w, h);
    ImageBuf out = ImageBuf::make(static_cast<uint32_t>(w), static_cast<uint32_t>(h), alpha ? 4 : 3);
    const int stride = w * (alpha ? 4 : 3);
    const uint8_t* ok =
        alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), stride)
              : WebPDecodeRGBInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), stride);
    if (ok == nullptr) return std::string("WebP 解码失败");
    return out;
}

struct GifReader {
    const std::vector<uint8_t>* bytes;
    size_t pos = 0;
};

int gif_read(GifFileType* gif, GifByteType* buf, int len) {
    auto* r = static_cast<GifReader*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(std::max(len, 0)), r->bytes->size() - r->pos);
    if (n > 0) std::memcpy(buf, r->bytes->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

// giflib's text for an error code; codes it does not know (and "no code") read as a plain failure.
std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    return text != nullptr ? std::string(text) : std::string("GIF 解码失败");
}

// Only the first frame is shown, so only it is decoded: the records before it are read for its
// transparency, and everything after it is never touched.
Decoded decode_gif(const std::vector<uint8_t>& bytes, bool alpha, uint64_t max_pixels) {
    GifReader reader{&bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, gif_read, &error);
    if (gif == nullptr) return gif_error(error);
    struct Closer {
        GifFileType* g;
        ~Closer() {
            int e;
            DGifCloseFile(g, &e);
        }
    } closer{gif};
    const uint64_t w = static_cast<uint64_t>(std::max(gif->SWidth, 0));
    const uint64_t h = static_cast<uint64_t>(std::max(gif->SHeight, 0));
    if (!size_ok(w, h, max_pixels)) return too_large(w, h);

    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return gif_error(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) return std::string("GIF 没有图像帧");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return gif_error(gif->Error);
            if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            while (ext != nullptr) {
                if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return gif_error(gif->Error);
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) break;
    }
    if (DGifGetImageDesc(gif) != GIF_OK) return gif_error(gif->Error);
    const GifImageDesc& desc = gif->Image;
    const uint64_t fw = static_cast<uint64_t>(std::max(desc.Width, 0));
    const uint64_t fh = static_cast<uint64_t>(std::max(desc.Height, 0));
    if (!size_ok(fw, fh, max_pixels)) return too_large(fw, fh);
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) return std::string("GIF 缺少调色板");

    const uint8_t ch = alpha ? 4 : 3;
    ImageBuf out = ImageBuf::make(static_cast<uint32_t>(w), static_cast<uint32_t>(h), ch);
    std::vector<GifPixelType> line(static_cast<size_t>(fw));
    // Interlaced frames arrive in four passes of rows.
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    const int64_t fl = desc.Left, ft = desc.Top;
    for (int pass = 0; pass < passes; ++pass) {
        const int64_t first = desc.Interlace ? kStart[pass] : 0;
        const int64_t step = desc.Interlace ? kStep[pass] : 1;
        for (int64_t y = first; y < static_cast<int64_t>(fh); y += step) {
            if (DGifGetLine(gif, line.data(), static_cast<int>(fw)) != GIF_OK) return gif_error(gif->Error);
            const int64_t Y = ft + y;
            if (Y < 0 || Y >= static_cast<int64_t>(h)) continue;
            uint8_t* row = out.data.data() + static_cast<size_t>(Y) * w * ch;
            for (uint64_t x = 0; x < fw; ++x) {
                const int64_t X = fl + static_cast<int64_t>(x);
                if (X < 0 || X >= static_cast<int64_t>(w)) continue;
                const int idx = line[x];
                if (idx == transparent || idx >= map->ColorCount) continue;
                uint8_t* p = row + static_cast<size_t>(X) * ch;
                p[0] = map->Colors[idx].Red, p[1] = map->Colors[idx].Green, p[2] = map->Colors[idx].Blue;
                if (alpha) p[3] = 255;
            }
        }
    }
    return out;
}

// Windows bitmaps: uncompressed 24-bit, 32-bit (no alpha unless bit fields name an alpha mask) and 8-bit
// palette images, rows bottom-up unless the height is negative.
Decoded decode_bmp(const std::vector<uint8_t>& bytes, bool alpha, uint64_t max_pixels) {
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8)); };
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return std::string("不是 BMP 文件");
    const uint32_t offset = u32(10);
    const uint32_t header = u32(14);
    if (header < 40 || 14 + static_cast<uint64_t>(header) > bytes.size())
        return std::string("不支持的 BMP 格式");
    const auto w = static_cast<int32_t>(u32(18));
    const auto h_signed = static_cast<int32_t>(u32(22));
    const uint32_t bpp = u16(28);
    const uint32_t compression = u32(30);
    const uint32_t colours_used = u32(46);
    if (w <= 0 || h_signed == 0 || h_signed == INT32_MIN) return std::string("BMP 尺寸无效");
    const bool top_down = h_signed < 0;
    const uint64_t width = static_cast<uint32_t>(w);
    const uint64_t height = static_cast<uint32_t>(top_down ? -static_cast<int64_t>(h_signed) : h_signed);
    if (!size_ok(width, height, max_pixels)) return too_large(width, height);

    // Channel masks: plain 32-bit pixels are B, G, R and an unused byte.
    bool has_alpha = false;
    if (compression == 3 && bpp == 32) {
        uint32_t masks[4] = {0, 0, 0, 0};
        const size_t at = 14 + 40;  // the masks follow the 40-byte header, or lie inside a longer one
        if (at + 12 > bytes.size()) return std::string("BMP 数据不完整");
        masks[0] = u32(at), masks[1] = u32(at + 4), masks[2] = u32(at + 8);
        if (header >= 56 || (header == 40 && at + 16 <= offset)) masks[3] = u32(at + 12);
        if (masks[0] != 0xFF0000u || masks[1] != 0xFF00u || masks[2] != 0xFFu) {
            return std::string("不支持的 BMP 位域");
        }
        has_alpha = masks[3] == 0xFF000000u;
    } else if (compression != 0 || (bpp != 24 && bpp != 32 && bpp != 8)) {
        return std::string("不支持的 BMP 格式: ") + std::to_string(bpp) + " 位";
    }

    std::vector<std::array<uint8_t, 3>> palette;
    if (bpp == 8) {
        const uint32_t n = colours_used == 0 || colours_used > 256 ? 256 : colours_used;
        const size_t at = 14 + header;
        for (uint32_t i = 0; i < n && at + i * 4 + 3 <= bytes.size() && at + i * 4 + 3 <= offset; ++i) {
            const size_t p = at + static_cast<size_t>(i) * 4;
            palette.push_back({bytes[p + 2], bytes[p + 1], bytes[p]});
        }
    }
    const uint64_t stride = ((width * bpp + 31) / 32) * 4;
    if (offset > bytes.size() || stride * height > bytes.size() - offset)
        return std::string("BMP 数据不完整");

    const uint8_t ch = alpha ? 4 : 3;
    ImageBuf out = ImageBuf::make(static_cast<uint32_t>(width), static_cast<uint32_t>(height), ch);
    for (uint64_t y = 0; y < height; ++y) {
        const uint8_t* row = bytes.data() + offset + (top_down ? y : height - 1 - y) * stride;
        uint8_t* d = out.data.data() + y * width * ch;
        for (uint64_t x = 0; x < width; ++x, d += ch) {
            uint8_t a = 255;
            if (bpp == 8) {
                const uint8_t i = row[x];
                if (i < palette.size()) d[0] = palette[i][0], d[1] = palette[i][1], d[2] = palette[i][2];
            } else {
                const uint8_t* p = row + x * (bpp / 8);
                d[0] = p[2], d[1] = p[1], d[2] = p[0];
                if (bpp == 32 && has_alpha) a = p[3];
            }
            if (alpha) d[3] = a;
        }
    }
    return out;
}

std::string extension_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

}  // namespace

std::string_view image_format_of(std::span<const uint8_t> b) {
    auto starts = [&](std::string_view magic, size_t at = 0) {
        return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return "png";
    if (starts("\xff\xd8\xff")) return "jpeg";
    if (starts("RIFF") && starts("WEBP", 8)) return "webp";
    if (starts("GIF87a") || starts("GIF89a")) return "gif";
    if (starts("BM")) return "bmp";
    return "";
}

std::variant<ImageBuf, std::string> decode_image_bytes(const std::vector<uint8_t>& bytes, bool want_alpha) {
    const std::string_view format = image_format_of(bytes);
    if (format == "png") return decode_png(bytes, want_alpha, kMaxDecodePixels);
    if (format == "jpeg") return decode_jpeg(bytes, want_alpha, kMaxDecodePixels);
    if (format == "webp") return decode_webp(bytes, want_alpha, kMaxDecodePixels);
    if (format == "gif") return decode_gif(bytes, want_alpha, kMaxDecodePixels);
    if (format == "bmp") return decode_bmp(bytes, want_alpha, kMaxDecodePixels);
    return std::string("无法从内容识别图片格式");
}

std::variant<ImageBuf, std::string> decode_image_bytes(const std::vector<uint8_t>& bytes,
                                                       std::string_view extension, bool want_alpha,
                                                       uint64_t max_pixels) {
    Decoded (*decoder)(const std::vector<uint8_t>&, bool, uint64_t) = nullptr;
    if (extension == "png")
        decoder = decode_png;
    else if (extension == "jpg" || extension == "jpeg")
        decoder = decode_jpeg;
    else if (extension == "webp")
        decoder = decode_webp;
    else if (extension == "gif")
        decoder = decode_gif;
    else if (extension == "bmp")
        decoder = decode_bmp;
    if (decoder == nullptr) return std::string("无法从扩展名识别图片格式");
    return decoder(bytes, want_alpha, max_pixels);
}

std::variant<ImageBuf, std::string> decode_image_file(const std::string& path, bool want_alpha) {
    const std::string ext = extension_of(path);
    if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "webp" && ext != "gif" && ext != "bmp")
        return std::string("无法从扩展名识别图片格式");
    auto bytes = read_regular_file(path, kMaxPictureFileBytes);
    if (auto* e = std::get_if<std::string>(&bytes)) return *e;
    return decode_image_bytes(std::get<std::vector<uint8_t>>(bytes), ext, want_alpha);
}

std::variant<ImageBuf, std::string> load_rgba_path(const std::string& path) {
    auto decoded = decode_image_file(path, true);
    if (auto* e = std::get_if<std::string>(&decoded)) return "读取图片失败: " + *e;
    return std::move(std::get<ImageBuf>(decoded));
}

}  // namespace korvane::image