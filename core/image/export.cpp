// Image encoding into memory: PNG filtered here and compressed by zlib in parallel strips, and baseline
// JPEG through libjpeg-turbo, which reports errors by a long jump into this file; its message text is
// handed back unchanged.
#include "image/export.hpp"

#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <span>

#include "base/parallel.hpp"

namespace korvane::image {

using namespace korvane::base;

namespace {

std::string channel_message(uint8_t channels) {
    return "不支持的通道数: " + std::to_string(channels);
}

// ---- PNG ----
//
// Rows are filtered as libpng does by default (each row tries the five filters and keeps the one whose
// bytes, read as signed, sum smallest in magnitude; ties keep the earlier filter), then compressed at
// zlib's default level with its filtered-data strategy. Strips of rows are compressed by the workers at
// once, each primed with the 32 KiB before it and ended by a full flush, and joined into one zlib stream
// (as parallel gzip tools do); the file decodes to the same pixels as a single stream would.

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uint64_t kWindow = 32768;
// Filtered bytes per strip: large enough that the priming and the flush cost little.
constexpr uint64_t kStripBytes = 256 * 1024;

uint8_t png_color_type(uint8_t channels) {
    static constexpr uint8_t kTypes[5] = {0, 0, 4, 2, 6};  // grey, grey + alpha, RGB, RGBA
    return kTypes[channels];
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 3; k >= 0; --k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// A chunk whose data is the pieces in turn.
void put_chunk(std::vector<uint8_t>& out, const char type[4],
               std::initializer_list<std::pair<const uint8_t*, size_t>> pieces) {
    size_t size = 0;
    for (const auto& [data, n] : pieces) size += n;
    put_u32(out, static_cast<uint32_t>(size));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    out.insert(out.end(), type, type + 4);
    for (const auto& [data, n] : pieces) {
        if (n == 0) continue;
        crc = crc32_z(crc, data, n);
        out.insert(out.end(), data, data + n);
    }
    put_u32(out, static_cast<uint32_t>(crc));
}

// A filtered byte's weight in the choice: its distance from zero read as a signed byte.
inline uint32_t weight(uint8_t v) {
    return v < 128 ? v : 256u - v;
}

inline uint8_t paeth(int a, int b, int c) {
    const int p = b - c, q = a - c;
    const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
    return static_cast<uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c);
}

// Filters one row of n bytes (bpp bytes per pixel; prev is the row above, zeros for the first) into out:
// the filter type byte, then n bytes. `allowed` has bit t set for each filter type t it may try.
void filter_row(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, unsigned allowed, uint8_t* out,
                uint8_t* trial) {
    uint8_t* best = out + 1;
    uint64_t best_sum = 0;
    for (size_t i = 0; i < n; ++i) best_sum += weight(row[i]);
    std::copy(row, row + n, best);
    uint8_t best_type = 0;
    auto consider = [&](uint8_t type, auto&& make) {
        if ((allowed & (1u << type)) == 0) return;
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i) {
            trial[i] = make(i);
            sum += weight(trial[i]);
        }
        if (sum < best_sum) {
            best_sum = sum;
            best_type = type;
            std::copy(trial, trial + n, best);
        }
    };
    consider(1, [&](size_t i) { return static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0)); });
    consider(2, [&](size_t i) { return static_cast<uint8_t>(row[i] - prev[i]); });
    consider(3, [&](size_t i) {
        const unsigned left = i >= bpp ? row[i - bpp] : 0;
        return static_cast<uint8_t>(row[i] - ((left + prev[i]) >> 1));
    });
    consider(4, [&](size_t i) {
        const int left = i >= bpp ? row[i - bpp] : 0, corner = i >= bpp ? prev[i - bpp] : 0;
        return static_cast<uint8_t>(row[i] - paeth(left, prev[i], corner));
    });
    out[0] = best_type;
}

struct Strip {
    std::vector<uint8_t> packed;
    uLong adler = 1;
    z_off_t filtered_size = 0;
    bool ok = false;
};

// Filters rows y0..y1 of the image into out (one type byte and the row's bytes per row).
void filter_rows(const ImageBuf& image, uint32_t y0, uint32_t y1, uint8_t* out) {
    const size_t stride = static_cast<size_t>(image.width) * image.channels;
    // As libpng does: a single row tries no filter that looks upward, a single column none that looks
    // left.
    unsigned allowed = 0x1f;
    if (image.height == 1) allowed &= ~((1u << 2) | (1u << 3) | (1u << 4));
    if (image.width == 1) allowed &= ~((1u << 1) | (1u << 3) | (1u << 4));
    std::vector<uint8_t> zeros(y0 == 0 ? stride : 0), trial(stride);
    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t* prev = y == 0 ? zeros.data() : image.row(y - 1);
        filter_row(image.row(y), prev, stride, image.channels, allowed, out + (y - y0) * (stride + 1),
                   trial.data());
    }
}

// Deflates filtered bytes as raw deflate data: primed with the window before them, ended by a full
// flush (or by the end of the stream for the last strip).
bool deflate_strip(std::span<const uint8_t> filtered, std::span<const uint8_t> window, bool last,
                   std::vector<uint8_t>& packed) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return false;
    bool ok =
        window.empty() || deflateSetDictionary(&z, window.data(), static_cast<uInt>(window.size())) == Z_OK;
    // Compressed into a buffer of the worst-case size, then kept at its real size: every strip holds its
    // bytes until the file is assembled.
    const uLong bound = deflateBound(&z, static_cast<uLong>(filtered.size())) + 64;
    std::vector<uint8_t> room(bound);
    z.next_in = const_cast<Bytef*>(filtered.data());
    z.avail_in = static_cast<uInt>(filtered.size());
    z.next_out = room.data();
    z.avail_out = static_cast<uInt>(bound);
    const int rc = ok ? deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH) : Z_STREAM_ERROR;
    ok = ok && (last ? rc == Z_STREAM_END : rc == Z_OK) && z.avail_in == 0;
    packed.assign(room.begin(), room.begin() + static_cast<ptrdiff_t>(bound - z.avail_out));
    deflateEnd(&z);
    return ok;
}

// ---- JPEG ----

}  // namespace

// Rows y0 .. y0 + rows of a 1- to 4-channel image as RGB into dst (alpha over white, grey spread).
void flatten_rows(const ImageBuf& image, uint32_t y0, uint32_t rows, uint8_t* dst);

namespace {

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

// Hands the encoder rows of RGB: a 3-channel image's own rows, other images a block of rows at a time
// flattened by the workers into a small buffer, so no RGB copy of the whole image is made.
struct RgbRows {
    const ImageBuf* image;
    std::vector<uint8_t> block;
    uint32_t block_rows;
    std::vector<JSAMPROW> rows;

    // Rows y .. y + count (count ≤ block_rows) as RGB row pointers.
    JSAMPARRAY get(uint32_t y, uint32_t count) {
        const size_t stride = static_cast<size_t>(image->width) * 3;
        for (uint32_t k = 0; k < count; ++k) {
            if (image->channels == 3) {
                rows[k] = const_cast<JSAMPROW>(image->row(y + k));
            } else {
                rows[k] = block.data() + k * stride;
            }
        }
        if (image->channels != 3) flatten_rows(*image, y, count, block.data());
        return rows.data();
    }
};

bool write_jpeg(JpegSink& sink, RgbRows& source, uint32_t width, uint32_t height, int quality) {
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
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint32_t y = cinfo.next_scanline;
        const uint32_t count = std::min(source.block_rows, cinfo.image_height - y);
        uint32_t done = 0;
        JSAMPARRAY rows = source.get(y, count);
        while (done < count) done += jpeg_write_scanlines(&cinfo, rows + done, count - done);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

base::Result<std::vector<uint8_t>> encode_png(const ImageBuf& image) {
    if (image.channels < 1 || image.channels > 4) return channel_message(image.channels);
    const uint64_t stride = static_cast<uint64_t>(image.width) * image.channels;
    if (image.data.size() != stride * image.height) {
        return "Image data length does not match its dimensions";
    }
    if (image.width == 0) return "Image width is zero in IHDR";
    if (image.height == 0) return "Image height is zero in IHDR";
    if (image.width > 0x7fffffffu) return "Invalid image width in IHDR";
    if (image.height > 0x7fffffffu) return "Invalid image height in IHDR";
    // One filtered row must fit a single call of zlib.
    if (stride + 1 > (uint64_t{1} << 30)) return "Image width is too large for this build";

    const uint32_t h = image.height;
    const uint64_t line = stride + 1;
    const uint32_t rows_per_strip = static_cast<uint32_t>(std::clamp<uint64_t>(kStripBytes / line, 1, h));
    const uint32_t strip_count = static_cast<uint32_t>((uint64_t{h} + rows_per_strip - 1) / rows_per_strip);
    // The rows before a strip that fill the window it is primed with.
    const uint32_t window_rows =
        static_cast<uint32_t>(std::min<uint64_t>((kWindow + line - 1) / line, rows_per_strip));
    std::vector<Strip> strips(strip_count);
    try {
        // A strip filters the rows before it again for its window rather than wait for its neighbour:
        // only the strips in flight hold filtered bytes.
        parallel_rows(strip_count, [&](uint32_t k) {
            Strip& st = strips[k];
            const uint32_t y0 = static_cast<uint32_t>(k * rows_per_strip);
            const uint32_t y1 = std::min(h, y0 + rows_per_strip);
            const uint32_t w0 = k == 0 ? y0 : y0 - window_rows;
            std::vector<uint8_t> filtered(static_cast<size_t>((y1 - w0) * line));
            filter_rows(image, w0, y1, filtered.data());
            const size_t before = static_cast<size_t>((y0 - w0) * line);
            const size_t window = std::min<size_t>(before, kWindow);
            const std::span<const uint8_t> own(filtered.data() + before, filtered.size() - before);
            st.adler = adler32_z(1, own.data(), own.size());
            st.filtered_size = static_cast<z_off_t>(own.size());
            st.ok = deflate_strip(own, {filtered.data() + before - window, window}, k + 1 == strip_count,
                                  st.packed);
        });
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    }

    uLong adler = 1;
    size_t packed = 0;
    for (const Strip& st : strips) {
        if (!st.ok) return "zlib failed to compress the image data";
        adler = adler32_combine(adler, st.adler, st.filtered_size);
        packed += st.packed.size();
    }

    std::vector<uint8_t> out;
    out.reserve(packed + strip_count * 12 + 64);
    out.insert(out.end(), kPngSignature, kPngSignature + 8);
    std::vector<uint8_t> ihdr;
    put_u32(ihdr, image.width);
    put_u32(ihdr, image.height);
    ihdr.insert(ihdr.end(), {8, png_color_type(image.channels), 0, 0, 0});
    put_chunk(out, "IHDR", {{ihdr.data(), ihdr.size()}});
    // One IDAT chunk per strip: the zlib header before the first, the checksum after the last.
    static constexpr uint8_t kZlibHeader[2] = {0x78, 0x9c};
    std::vector<uint8_t> check;
    put_u32(check, static_cast<uint32_t>(adler));
    for (uint32_t k = 0; k < strip_count; ++k) {
        const bool first = k == 0, last = k + 1 == strip_count;
        put_chunk(out, "IDAT",
                  {{kZlibHeader, first ? 2u : 0u},
                   {strips[k].packed.data(), strips[k].packed.size()},
                   {check.data(), last ? check.size() : 0u}});
        std::vector<uint8_t>().swap(strips[k].packed);
    }
    put_chunk(out, "IEND", {});
    return out;
}

void flatten_rows(const ImageBuf& image, uint32_t y0, uint32_t rows, uint8_t* dst) {
    const uint8_t n = image.channels;
    const uint8_t* src = image.row(y0);
    parallel_items(static_cast<uint64_t>(image.width) * rows, [&](uint64_t i) {
        const uint8_t* p = src + i * n;
        uint8_t* q = dst + i * 3;
        if (n == 4) {
            // Over white: the rounded blend c·a + 255·(255 − a), divided with a half added; an opaque
            // pixel comes out as it is ((255·c + 127) ÷ 255 = c).
            const uint32_t a = p[3];
            if (a == 255) {
                q[0] = p[0], q[1] = p[1], q[2] = p[2];
            } else {
                for (int k = 0; k < 3; ++k)
                    q[k] = static_cast<uint8_t>((p[k] * a + 255u * (255u - a) + 127u) / 255u);
            }
        } else if (n == 3) {
            q[0] = p[0], q[1] = p[1], q[2] = p[2];
        } else {
            // Grey, with any grey alpha dropped rather than composited.
            q[0] = q[1] = q[2] = p[0];
        }
    });
}

std::vector<uint8_t> flatten_to_rgb(const ImageBuf& image) {
    const uint8_t n = image.channels;
    if (n < 1 || n > 4) return {};
    if (n == 3) return image.data;
    if (image.data.size() != image.pixel_count() * n) return {};
    std::vector<uint8_t> rgb(static_cast<size_t>(image.pixel_count() * 3));
    flatten_rows(image, 0, image.height, rgb.data());
    return rgb;
}

base::Result<std::vector<uint8_t>> encode_jpeg(const ImageBuf& image, uint8_t quality) {
    const int q = quality == 0 ? 1 : (quality > 100 ? 100 : quality);
    const uint64_t want = static_cast<uint64_t>(image.width) * image.height * 3;
    const bool whole = image.channels >= 1 && image.channels <= 4 &&
                       image.data.size() == image.pixel_count() * image.channels;
    if (!whole || image.pixel_count() * 3 != want) {
        return channel_message(image.channels) + "（JPEG 仅支持 1/2/3/4 通道）";
    }
    // Blocks of about a megabyte of RGB, at least one row.
    const uint32_t block_rows = static_cast<uint32_t>(
        std::clamp<uint64_t>((uint64_t{1} << 20) / std::max<uint64_t>(uint64_t{image.width} * 3, 1), 1,
                             std::max(image.height, 1u)));
    RgbRows source{&image, {}, block_rows, std::vector<JSAMPROW>(block_rows)};
    if (image.channels != 3) source.block.resize(static_cast<size_t>(uint64_t{image.width} * 3 * block_rows));
    JpegSink sink;
    const bool ok = write_jpeg(sink, source, image.width, image.height, q);
    base::Result<std::vector<uint8_t>> result;
    if (ok) {
        result = std::vector<uint8_t>(sink.buffer, sink.buffer + sink.size);
    } else {
        result = std::string(sink.message);
    }
    std::free(sink.buffer);
    return result;
}

}  // namespace korvane::image