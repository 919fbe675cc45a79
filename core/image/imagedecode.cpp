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

#include <csetjmp>
#include <cstring>
#include <string_view>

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
    if (decoder == nullptr) return std::string("无法从扩展名识别图片格式");
    auto bytes = read_regular_file(path);
    if (auto* e = std::get_if<std::string>(&bytes)) return *e;
    return decoder(std::get<std::vector<uint8_t>>(bytes), want_alpha);
}

std::variant<ImageBuf, std::string> decode_image_bytes(const std::vector<uint8_t>& bytes, bool want_alpha) {
    auto starts = [&](std::string_view magic, size_t at = 0) {
        return bytes.size() >= at + magic.size() &&
               std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return decode_png(bytes, want_alpha);
    if (starts("\xff\xd8\xff")) return decode_jpeg(bytes, want_alpha);
    if (starts("RIFF") && starts("WEBP", 8)) return decode_webp(bytes, want_alpha);
    if (starts("GIF87a") || starts("GIF89a")) return decode_gif(bytes, want_alpha);
    return std::string("无法识别的图片格式");
}

std::variant<ImageBuf, std::string> load_rgba_path(const std::string& path) {
    auto decoded = decode_image_file(path, true);
    if (auto* e = std::get_if<std::string>(&decoded)) return "读取图片失败: " + *e;
    return std::move(std::get<ImageBuf>(decoded));
}

}  // namespace korvane::image