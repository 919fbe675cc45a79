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

#include "image/imageio.hpp"

namespace korvane::image {

namespace {

using Decoded = std::variant<ImageBuf, std::string>;

std::string too_large(uint64_t w, uint64_t h) {
    return "图片尺寸过大: " + std::to_string(w) + "x" + std::to_string(h);
}

bool size_ok(uint64_t w, uint64_t h) {
    return w > 0 && h > 0 && w * h <= kMaxDecodePixels;
}

Decoded decode_png(const std::vector<uint8_t>& bytes, bool alpha) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
        return std::string(img.message);
    }
    if (!size_ok(img.width, img.height)) {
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

Decoded decode_jpeg(const std::vector<uint8_t>& bytes, bool alpha) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    err.message[0] = 0;
    // Locals touched after setjmp live in this holder so that a longjmp leaves them well defined.
    struct Holder {
        ImageBuf out;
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
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (!size_ok(cinfo.image_width, cinfo.image_height)) {
        holder->error = too_large(cinfo.image_width, cinfo.image_height);
        std::longjmp(err.jump, 1);
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    holder->out = ImageBuf::make(cinfo.output_width, cinfo.output_height, alpha ? 4 : 3);
    std::vector<uint8_t> row(static_cast<size_t>(cinfo.output_width) * 3);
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

Decoded decode_webp(const std::vector<uint8_t>& bytes, bool alpha) {
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return std::string("WebP 数据无效");
    if (!size_ok(static_cast<uint64_t>(w), static_cast<uint64_t>(h))) return too_large(w, h);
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
    const size_t n = std::min(static_cast<size_t>(len), r->bytes->size() - r->pos);
    std::memcpy(buf, r->bytes->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

Decoded decode_gif(const std::vector<uint8_t>& bytes, bool alpha) {
    GifReader reader{&bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, gif_read, &error);
    if (gif == nullptr) return std::string(GifErrorString(error));
    struct Closer {
        GifFileType* g;
        ~Closer() {
            int e;
            DGifCloseFile(g, &e);
        }
    } closer{gif};
    if (!size_ok(static_cast<uint64_t>(gif->SWidth), static_cast<uint64_t>(gif->SHeight))) {
        return too_large(static_cast<uint64_t>(gif->SWidth), static_cast<uint64_t>(gif->SHeight));
    }
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) return std::string(GifErrorString(gif->Error));
    const SavedImage& frame = gif->SavedImages[0];
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (map == nullptr) return std::string("GIF 缺少调色板");
    int transparent = -1;
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
    const uint32_t w = static_cast<uint32_t>(gif->SWidth), h = static_cast<uint32_t>(gif->SHeight);
    const uint8_t ch = alpha ? 4 : 3;
    ImageBuf out = ImageBuf::make(w, h, ch);
    const int fl = frame.ImageDesc.Left, ft = frame.ImageDesc.Top;
    const int fw = frame.ImageDesc.Width, fh = frame.ImageDesc.Height;
    for (int y = 0; y < fh; ++y) {
        for (int x = 0; x < fw; ++x) {
            const int X = fl + x, Y = ft + y;
            if (X < 0 || Y < 0 || X >= static_cast<int>(w) || Y >= static_cast<int>(h)) continue;
            const int idx = frame.RasterBits[static_cast<size_t>(y) * fw + x];
            if (idx == transparent || idx >= map->ColorCount) continue;
            uint8_t* p = out.data.data() + (static_cast<size_t>(Y) * w + X) * ch;
            p[0] = map->Colors[idx].Red, p[1] = map->Colors[idx].Green, p[2] = map->Colors[idx].Blue;
            if (alpha) p[3] = 255;
        }
    }
    return out;
}

// Windows bitmaps: uncompressed 24-bit, 32-bit (no alpha unless bit fields name an alpha mask) and 8-bit
// palette images, rows bottom-up unless the height is negative.
Decoded decode_bmp(const std::vector<uint8_t>& bytes, bool alpha) {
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
    if (!size_ok(width, height)) return too_large(width, height);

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
    if (format == "png") return decode_png(bytes, want_alpha);
    if (format == "jpeg") return decode_jpeg(bytes, want_alpha);
    if (format == "webp") return decode_webp(bytes, want_alpha);
    if (format == "gif") return decode_gif(bytes, want_alpha);
    return std::string("无法从内容识别图片格式");
}

std::variant<ImageBuf, std::string> decode_image_file(const std::string& path, bool want_alpha) {
    const std::string ext = extension_of(path);
    Decoded (*decoder)(const std::vector<uint8_t>&, bool) = nullptr;
    if (ext == "png")
        decoder = decode_png;
    else if (ext == "jpg" || ext == "jpeg")
        decoder = decode_jpeg;
    else if (ext == "webp")
        decoder = decode_webp;
    else if (ext == "gif")
        decoder = decode_gif;
    else if (ext == "bmp")
        decoder = decode_bmp;
    if (decoder == nullptr) return std::string("无法从扩展名识别图片格式");
    auto bytes = read_regular_file(path);
    if (auto* e = std::get_if<std::string>(&bytes)) return *e;
    return decoder(std::get<std::vector<uint8_t>>(bytes), want_alpha);
}

std::variant<ImageBuf, std::string> load_rgba_path(const std::string& path) {
    auto decoded = decode_image_file(path, true);
    if (auto* e = std::get_if<std::string>(&decoded)) return "读取图片失败: " + *e;
    return std::move(std::get<ImageBuf>(decoded));
}

}  // namespace korvane::image