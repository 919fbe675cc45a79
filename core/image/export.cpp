// Image encoding: PNG through libpng and baseline JPEG through libjpeg-turbo, both into memory. The
// libraries report errors by long jumps into this file; their message text is handed back unchanged.
#include "image/export.hpp"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/parallel.hpp"

namespace korvane::image {

using namespace korvane::base;

namespace {

std::string channel_message(uint8_t channels) {
    return "不支持的通道数: " + std::to_string(channels);
}

// ---- PNG ----

struct PngSink {
    std::vector<uint8_t> bytes;
    std::string error;
};

void png_on_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    sink->error = message != nullptr ? message : "";
    png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

void png_on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        sink->bytes.insert(sink->bytes.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    // Jump out only after the handler has finished, never from inside it.
    if (!stored) png_error(png, "Out of memory");
}

void png_on_flush(png_structp) {}

int png_color_type(uint8_t channels) {
    switch (channels) {
        case 1:
            return PNG_COLOR_TYPE_GRAY;
        case 2:
            return PNG_COLOR_TYPE_GRAY_ALPHA;
        case 3:
            return PNG_COLOR_TYPE_RGB;
        default:
            return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

// The libpng part on its own, so that the long jump crosses no frame holding C++ objects.
bool write_png(PngSink& sink, const ImageBuf& image, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_on_error, png_on_warning);
    if (png == nullptr) {
        sink.error = "Out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        sink.error = "Out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, png_on_write, png_on_flush);
    png_set_IHDR(png, info, image.width, image.height, 8, png_color_type(image.channels), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- JPEG ----

struct JpegSink {
    jpeg_error_mgr mgr;  // first member: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    unsigned char* buffer;
    unsigned long size;
};

[[noreturn]] void jpeg_on_error(j_common_ptr cinfo) {
    auto* sink = reinterpret_cast<JpegSink*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, sink->message);
    std::longjmp(sink->jump, 1);
}

void jpeg_on_message(j_common_ptr) {}

bool write_jpeg(JpegSink& sink, const uint8_t* rgb, uint32_t width, uint32_t height, int quality) {
    jpeg_compress_struct cinfo{};
    cinfo.err = jpeg_std_error(&sink.mgr);
    sink.mgr.error_exit = jpeg_on_error;
    sink.mgr.output_message = jpeg_on_message;
    sink.message[0] = '\0';
    sink.buffer = nullptr;
    sink.size = 0;
    if (setjmp(sink.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &sink.buffer, &sink.size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t stride = static_cast<size_t>(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

EncodeResult encode_png(const ImageBuf& image) {
    if (image.channels < 1 || image.channels > 4) return {std::nullopt, channel_message(image.channels)};
    const uint64_t stride = static_cast<uint64_t>(image.width) * image.channels;
    if (image.data.size() != stride * image.height) {
        return {std::nullopt, "Image data length does not match its dimensions"};
    }
    std::vector<png_bytep> rows(image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        rows[y] = const_cast<png_bytep>(image.data.data() + y * stride);
    }
    PngSink sink;
    if (!write_png(sink, image, rows.data())) return {std::nullopt, std::move(sink.error)};
    return {std::move(sink.bytes), {}};
}

std::vector<uint8_t> flatten_to_rgb(const ImageBuf& image) {
    const uint8_t n = image.channels;
    if (n < 1 || n > 4) return {};
    if (n == 3) return image.data;
    const uint64_t pixels = image.data.size() / n;
    std::vector<uint8_t> rgb(static_cast<size_t>(pixels * 3));
    const uint8_t* src = image.data.data();
    uint8_t* dst = rgb.data();
    parallel_items(pixels, [&](uint64_t i) {
        const uint8_t* p = src + i * n;
        uint8_t* q = dst + i * 3;
        if (n == 4) {
            // Over white: the rounded blend c·a + 255·(255 − a), divided with a half added.
            const uint32_t a = p[3];
            for (int k = 0; k < 3; ++k)
                q[k] = static_cast<uint8_t>((p[k] * a + 255u * (255u - a) + 127u) / 255u);
        } else {
            // Grey, with any grey alpha dropped rather than composited.
            q[0] = q[1] = q[2] = p[0];
        }
    });
    return rgb;
}

EncodeResult encode_jpeg(const ImageBuf& image, uint8_t quality) {
    const int q = quality == 0 ? 1 : (quality > 100 ? 100 : quality);
    const uint64_t want = static_cast<uint64_t>(image.width) * image.height * 3;
    const bool whole = image.channels >= 1 && image.channels <= 4 &&
                       image.data.size() == image.pixel_count() * image.channels;
    std::vector<uint8_t> rgb = whole ? flatten_to_rgb(image) : std::vector<uint8_t>{};
    if (!whole || rgb.size() != want) {
        return {std::nullopt, channel_message(image.channels) + "（JPEG 仅支持 1/2/3/4 通道）"};
    }
    JpegSink sink;
    const bool ok = write_jpeg(sink, rgb.data(), image.width, image.height, q);
    EncodeResult result;
    if (ok) {
        result.bytes.emplace(sink.buffer, sink.buffer + sink.size);
    } else {
        result.error = sink.message;
    }
    std::free(sink.buffer);
    return result;
}

}  // namespace korvane::image