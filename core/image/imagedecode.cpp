// Decoding image files into 8-bit RGB or RGBA as every viewer shows them: PNG (libpng; 16-bit samples by
// their high byte, no colour management), JPEG (libjpeg-turbo with an error handler that returns instead
// of exiting; CMYK and YCCK ink turned into RGB), WebP (libwebp) and the first frame of a GIF cut to its
// logical screen (giflib), each turned upright by its orientation tag.
// jpeglib.h uses FILE without including its header.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <iterator>
#include <string_view>

#include "base/messages.hpp"
#include "image/decode_reasons.hpp"
#include "image/imageio.hpp"
#include "image/orientation.hpp"

namespace korvane::image {

namespace {

using Decoded = base::Result<ImageBuf>;

// The refusal of a size that size_ok turned down.
std::string too_large(uint64_t w, uint64_t h) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    return (w == 0 || h == 0 ? reason::kSizeInvalid : reason::kSizeTooLarge) + size;
}

bool size_ok(uint64_t w, uint64_t h, uint64_t max_pixels) {
    return w > 0 && h > 0 && w * h <= max_pixels;
}

// ---- PNG ----

// The most libpng may allocate for one chunk's data.
constexpr png_alloc_size_t kMaxPngChunkBytes = 64 * 1024;

// What libpng reads from and where its failure lands. libpng's own texts are English and say little to a
// user; they are sorted into the few faults a user can tell apart.
struct PngJob {
    const std::vector<uint8_t>* bytes = nullptr;
    bool alpha = false;
    uint64_t max_pixels = 0;
    size_t pos = 0;
    bool ran_out = false;
    bool checksum = false;
    std::string refusal;
    std::jmp_buf jump;
    ImageBuf out;
    std::vector<png_bytep> rows;
};

void png_read_bytes(png_structp png, png_bytep out, size_t n) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (n > job->bytes->size() - job->pos) {
        job->ran_out = true;
        png_error(png, "truncated");
    }
    std::memcpy(out, job->bytes->data() + job->pos, n);
    job->pos += n;
}

[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    if (message != nullptr && std::strstr(message, "CRC") != nullptr) job->checksum = true;
    std::longjmp(job->jump, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// The libpng calls. They touch only the job, which outlives them, so a longjmp out of libpng leaves
// nothing of this frame to clean up.
bool png_run(png_structp png, png_infop info, PngJob& job) {
    if (setjmp(job.jump)) return false;
    png_set_read_fn(png, &job, png_read_bytes);
    // The size bound below is the program's; libpng's own limit of a million pixels a side is lifted.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    // libpng allocates an ancillary chunk's claimed length before reading it (texts, eXIf, sPLT: up to
    // 2 GiB for a file of a hundred bytes), and its chunk limit only warns. Only PLTE and tRNS, which
    // libpng always reads, shape the pixels here; the orientation comes from the header reader. So every
    // other chunk is skipped unread, and the chunks still read (PLTE at most 768 bytes, tRNS at most 256)
    // are held well within the limit.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
    png_read_info(png, info);
    const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (!size_ok(w, h, job.max_pixels)) {
        job.refusal = too_large(w, h);
        return false;
    }
    const int type = png_get_color_type(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // No gamma or colour-profile handling: samples are taken as they stand, whatever gAMA, sRGB or iCCP
    // say, and 16-bit samples by their high byte.
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // A palette expands its transparency into an alpha channel whatever is asked, so every tRNS chunk is
    // turned into alpha and then kept or dropped like a stored alpha channel: read without alpha, the
    // picture shows its colours.
    if (transparency) png_set_tRNS_to_alpha(png);
    const bool has_alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    if (job.alpha && !has_alpha) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    if (!job.alpha && has_alpha) png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const uint8_t ch = job.alpha ? 4 : 3;
    if (png_get_rowbytes(png, info) != size_t{w} * ch) png_error(png, "unexpected row layout");
    // Every pixel is written: by its row, or for an interlaced picture by the one pass it belongs to.
    job.out = ImageBuf::for_overwrite(w, h, ch);
    job.rows.resize(h);
    for (uint32_t y = 0; y < h; ++y) job.rows[y] = job.out.row(y);
    png_read_image(png, job.rows.data());
    return true;
}

Decoded decode_png(const std::vector<uint8_t>& bytes, bool alpha, uint64_t max_pixels) {
    PngJob job;
    job.bytes = &bytes, job.alpha = alpha, job.max_pixels = max_pixels;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, png_fail, png_quiet);
    if (png == nullptr) return std::string(reason::kOutOfMemory);
    png_infop info = png_create_info_struct(png);
    const bool ok = info != nullptr && png_run(png, info, job);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (ok) return std::move(job.out);
    if (!job.refusal.empty()) return job.refusal;
    if (job.ran_out) return std::string(reason::kPngTruncated);
    return std::string(job.checksum ? reason::kPngChecksum : reason::kPngDamaged);
}

// ---- JPEG ----

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    std::string refusal;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// libjpeg only warns when the data ends early and goes on as if the picture ended there, grey below; such
// a picture lost its rest, so it is refused (as Pillow refuses it, even when only the end marker is gone).
// Other warnings (stray bytes before a marker, a damaged segment) leave a picture every viewer shows.
void jpeg_warning(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    if (level >= 0 || err->mgr.msg_code != JWRN_JPEG_EOF) return;
    err->refusal = reason::kJpegTruncated;
    std::longjmp(err->jump, 1);
}

// A progressive file may repeat its scans without end, and each scan costs a pass over the whole picture;
// real files have a dozen or so, so beyond a few hundred the file is treated as undecodable.
constexpr int kMaxJpegScans = 300;
// A scan's cost is one visit per coefficient of its band in every block of its components (a refinement
// scan walks every coefficient of its band, even inside a run of empty blocks). A usual progressive file
// costs 4 to 7 visits a pixel; beyond 16 a pixel (at least enough for any small picture, at most about two
// seconds of scans) the file is refused.
constexpr uint64_t kJpegVisitsPerPixel = 16;
constexpr uint64_t kMinJpegVisits = uint64_t{1} << 24;
constexpr uint64_t kMaxJpegVisits = uint64_t{1} << 31;

uint64_t jpeg_visit_limit(const jpeg_decompress_struct& cinfo) {
    const uint64_t pixels = uint64_t{cinfo.image_width} * cinfo.image_height;
    return std::clamp(pixels * kJpegVisitsPerPixel, kMinJpegVisits, kMaxJpegVisits);
}
// What libjpeg may hold for a progressive picture's coefficients (about 6 bytes per pixel).
constexpr long kMaxJpegWorkMemory = 1L << 30;

struct JpegProgress {
    jpeg_progress_mgr mgr{};
    int counted_scan = 0;
    uint64_t visits = 0;
};

uint64_t scan_visits(const jpeg_decompress_struct& cinfo) {
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo.comps_in_scan; ++i) {
        const jpeg_component_info* c = cinfo.cur_comp_info[i];
        blocks += uint64_t{c->width_in_blocks} * c->height_in_blocks;
    }
    const int band = cinfo.progressive_mode ? cinfo.Se - cinfo.Ss + 1 : DCTSIZE2;
    return blocks * static_cast<uint64_t>(std::max(band, 1));
}

// Called by libjpeg while it reads; a scan is counted once its header has been read.
void jpeg_work_limit(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto& d = *reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    if (d.input_scan_number > kMaxJpegScans) {
        err->refusal = reason::kJpegTooManyScans + std::to_string(kMaxJpegScans) + " 个)";
        std::longjmp(err->jump, 1);
    }
    auto* progress = reinterpret_cast<JpegProgress*>(d.progress);
    if (d.input_scan_number == progress->counted_scan || d.comps_in_scan == 0) return;
    progress->counted_scan = d.input_scan_number;
    progress->visits += scan_visits(d);
    if (progress->visits > jpeg_visit_limit(d)) {
        err->refusal = reason::kJpegTooMuchWork;
        std::longjmp(err->jump, 1);
    }
}

struct JpegReason {
    int code;
    const char* text;
};

// libjpeg's faults a user can act on; every other one means damaged data.
constexpr JpegReason kJpegReasons[] = {
    {JERR_NO_SOI, reason::kNotJpeg},
    {JERR_CONVERSION_NOTIMPL, reason::kJpegColourSpace},
    {JERR_BAD_PRECISION, reason::kJpegUnsupported},
    {JERR_ARITH_NOTIMPL, reason::kJpegUnsupported},
    {JERR_NOTIMPL, reason::kJpegUnsupported},
    {JERR_NOT_COMPILED, reason::kJpegUnsupported},
    {JERR_OUT_OF_MEMORY, reason::kOutOfMemory},
};

std::string jpeg_reason(const JpegError& err) {
    if (!err.refusal.empty()) return err.refusal;
    for (const JpegReason& r : kJpegReasons) {
        if (r.code == err.mgr.msg_code) return r.text;
    }
    return reason::kJpegDamaged;
}

// Pillow's CMYK to RGB: each ink darkens what the black leaves, (255 − K) − C·(255 − K)/255 rounded the
// way its integer arithmetic rounds. JPEG files keep ink inverted (Adobe's convention, which every
// four-channel JPEG is read with), so the stored values are 255 − C and 255 − K.
inline uint8_t ink_to_light(uint8_t stored_ink, uint8_t stored_black) {
    const uint32_t ink = 255u - stored_ink;
    const uint32_t t = ink * stored_black + 128u;
    return static_cast<uint8_t>(stored_black - (((t >> 8) + t) >> 8));
}

struct JpegJob {
    const std::vector<uint8_t>* bytes = nullptr;
    bool alpha = false;
    uint64_t max_pixels = 0;
    JpegError err;
    JpegProgress progress;
    ImageBuf out;
    std::vector<uint8_t> ink;
};

// The libjpeg calls; like png_run they touch only the job and the caller's struct.
bool jpeg_run(jpeg_decompress_struct& cinfo, JpegJob& job) {
    if (setjmp(job.err.jump)) return false;
    jpeg_create_decompress(&cinfo);
    job.progress.mgr.progress_monitor = jpeg_work_limit;
    cinfo.progress = &job.progress.mgr;
    cinfo.mem->max_memory_to_use = kMaxJpegWorkMemory;
    jpeg_mem_src(&cinfo, job.bytes->data(), static_cast<unsigned long>(job.bytes->size()));
    jpeg_read_header(&cinfo, TRUE);
    if (!size_ok(cinfo.image_width, cinfo.image_height, job.max_pixels)) {
        job.err.refusal = too_large(cinfo.image_width, cinfo.image_height);
        return false;
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : job.alpha ? JCS_EXT_RGBA : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const uint32_t w = cinfo.output_width;
    const uint8_t ch = job.alpha ? 4 : 3;
    job.out = ImageBuf::for_overwrite(w, cinfo.output_height, ch);
    if (cmyk) job.ink.resize(size_t{w} * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t* dst = job.out.row(cinfo.output_scanline);
        JSAMPROW rp = cmyk ? job.ink.data() : dst;
        jpeg_read_scanlines(&cinfo, &rp, 1);
        if (!cmyk) continue;
        const uint8_t* p = job.ink.data();
        for (uint32_t x = 0; x < w; ++x, p += 4, dst += ch) {
            dst[0] = ink_to_light(p[0], p[3]), dst[1] = ink_to_light(p[1], p[3]),
            dst[2] = ink_to_light(p[2], p[3]);
            if (job.alpha) dst[3] = 255;
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

Decoded decode_jpeg(const std::vector<uint8_t>& bytes, bool alpha, uint64_t max_pixels) {
    JpegJob job;
    job.bytes = &bytes, job.alpha = alpha, job.max_pixels = max_pixels;
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&job.err.mgr);
    job.err.mgr.error_exit = jpeg_fail;
    job.err.mgr.emit_message = jpeg_warning;
    const bool ok = jpeg_run(cinfo, job);
    jpeg_destroy_decompress(&cinfo);
    if (!ok) return jpeg_reason(job.err);
    return std::move(job.out);
}

// ---- WebP, GIF, BMP ----

// A file cut short is told apart from damaged data: libwebp wants the whole file and names what is missing.
std::string webp_fault(VP8StatusCode status) {
    if (status == VP8_STATUS_NOT_ENOUGH_DATA) return reason::kWebpTruncated;
    if (status == VP8_STATUS_OUT_OF_MEMORY) return reason::kOutOfMemory;
    return reason::kWebpDamaged;
}

Decoded decode_webp(const std::vector<uint8_t>& bytes, bool alpha, uint64_t max_pixels) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::string(reason::kWebpDamaged);
    const VP8StatusCode info = WebPGetFeatures(bytes.data(), bytes.size(), &config.input);
    if (info != VP8_STATUS_OK) return webp_fault(info);
    const int w = config.input.width, h = config.input.height;
    if (!size_ok(static_cast<uint64_t>(w), static_cast<uint64_t>(h), max_pixels)) return too_large(w, h);
    ImageBuf out = ImageBuf::for_overwrite(static_cast<uint32_t>(w), static_cast<uint32_t>(h), alpha ? 4 : 3);
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.data.data();
    config.output.u.RGBA.stride = w * (alpha ? 4 : 3);
    config.output.u.RGBA.size = out.data.size();
    const VP8StatusCode decoded = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (decoded != VP8_STATUS_OK) return webp_fault(decoded);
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

struct GifReason {
    int code;
    const char* text;
};

// giflib's faults in the user's words; codes it does not name (and "no code") read as damaged data.
constexpr GifReason kGifReasons[] = {
    {D_GIF_ERR_NOT_GIF_FILE, reason::kNotGif},        {D_GIF_ERR_READ_FAILED, reason::kGifTruncated},
    {D_GIF_ERR_EOF_TOO_SOON, reason::kGifTruncated},  {D_GIF_ERR_NO_COLOR_MAP, reason::kGifNoPalette},
    {D_GIF_ERR_NOT_ENOUGH_MEM, reason::kOutOfMemory},
};

std::string gif_error(int code) {
    for (const GifReason& r : kGifReasons) {
        if (r.code == code) return r.text;
    }
    return reason::kGifDamaged;
}

// Interlaced frames arrive in four passes of rows.
constexpr int kGifPassStart[4] = {0, 4, 2, 1};
constexpr int kGifPassStep[4] = {8, 8, 4, 2};

// How many rows of a frame of `height` rows are read, in the order the file holds them, until every one
// of its first `shown` rows has been read.
uint64_t gif_rows_to_read(uint64_t height, uint64_t shown, bool interlaced) {
    if (!interlaced || shown == 0) return shown;
    uint64_t read = 0, needed = 0;
    for (int pass = 0; pass < 4; ++pass) {
        for (uint64_t y = kGifPassStart[pass]; y < height; y += kGifPassStep[pass]) {
            ++read;
            if (y < shown) needed = read;
        }
    }
    return needed;
}

// A frame may reach far past the screen, and every pixel of a row read costs decoding whether it is shown
// or not. Reading a frame may cost what the caller's bound allows, or up to 16 pixels read a pixel of the
// screen (up to the largest picture decoded) where that is more; beyond, it is refused as too large.
constexpr uint64_t kGifReadPerScreenPixel = 16;

uint64_t gif_frame_work_limit(uint64_t screen_pixels, uint64_t max_pixels) {
    return std::max(max_pixels, std::min(screen_pixels * kGifReadPerScreenPixel, kMaxDecodePixels));
}

// Only the first frame is shown, so only it is decoded: the records before it are read for its
// transparency, and everything after it is never touched.
Decoded decode_gif(const std::vector<uint8_t>& bytes, bool alpha, uint64_t max_pixels) {
    // giflib calls a file that ends inside its global palette a damaged screen descriptor.
    const bool global_palette = bytes.size() > 10 && (bytes[10] & 0x80) != 0;
    if (global_palette && bytes.size() < 13 + (size_t{3} << ((bytes[10] & 7) + 1)))
        return std::string(reason::kGifTruncated);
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
        if (type == TERMINATE_RECORD_TYPE) return std::string(reason::kGifNoFrame);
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
    if (fw == 0 || fh == 0) return too_large(fw, fh);
    // The frame is shown cut to the screen, which is the picture: its rows are read only up to the last
    // one that reaches the screen, and what that costs is bounded by the screen's size.
    const int64_t fl = desc.Left, ft = desc.Top;
    const bool reaches = fl < static_cast<int64_t>(w) && ft < static_cast<int64_t>(h);
    const uint64_t rows_shown = reaches ? std::min<uint64_t>(h - static_cast<uint64_t>(ft), fh) : 0;
    const uint64_t rows_read = gif_rows_to_read(fh, rows_shown, desc.Interlace);
    if (fw * rows_read > gif_frame_work_limit(w * h, max_pixels)) return too_large(fw, fh);
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) return std::string(reason::kGifNoPalette);

    const uint8_t ch = alpha ? 4 : 3;
    // Zeros where the frame does not reach: the picture is transparent there.
    ImageBuf out = ImageBuf::make(static_cast<uint32_t>(w), static_cast<uint32_t>(h), ch);
    std::vector<GifPixelType> line(static_cast<size_t>(fw));
    const int passes = desc.Interlace ? 4 : 1;
    uint64_t read = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const int64_t first = desc.Interlace ? kGifPassStart[pass] : 0;
        const int64_t step = desc.Interlace ? kGifPassStep[pass] : 1;
        for (int64_t y = first; y < static_cast<int64_t>(fh) && read < rows_read; y += step, ++read) {
            if (DGifGetLine(gif, line.data(), static_cast<int>(fw)) != GIF_OK) return gif_error(gif->Error);
            const int64_t Y = ft + y;
            if (Y < 0 || Y >= static_cast<int64_t>(h)) continue;
            uint8_t* row = out.data.data() + static_cast<size_t>(Y) * w * ch;
            for (uint64_t x = 0; x < fw; ++x) {
                const int64_t X = fl + static_cast<int64_t>(x);
                if (X < 0 || X >= static_cast<int64_t>(w)) continue;
                const int idx = line[x];
                if (idx >= map->ColorCount) continue;
                // A transparent pixel keeps its palette colour, which a read without alpha shows.
                uint8_t* p = row + static_cast<size_t>(X) * ch;
                p[0] = map->Colors[idx].Red, p[1] = map->Colors[idx].Green, p[2] = map->Colors[idx].Blue;
                if (alpha) p[3] = idx == transparent ? 0 : 255;
            }
        }
    }
    return out;
}

// The name a bitmap's compression field is known by, or its number.
std::string bmp_compression_name(uint32_t compression) {
    static constexpr const char* kNames[] = {"RGB",  "RLE8", "RLE4",          "BITFIELDS",
                                             "JPEG", "PNG",  "ALPHABITFIELDS"};
    return compression < std::size(kNames) ? kNames[compression] : std::to_string(compression);
}

// Windows bitmaps: uncompressed 24-bit, 32-bit (no alpha unless bit fields name an alpha mask) and 8-bit
// palette images, rows bottom-up unless the height is negative.
Decoded decode_bmp(const std::vector<uint8_t>& bytes, bool alpha, uint64_t max_pixels) {
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8)); };
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    // The header reader has checked the magic and the size (a positive width, a height other than 0).
    if (bytes.size() < 18) return std::string(reason::kBmpTruncated);
    const uint32_t header = u32(14);
    if (header < 40) return std::string(reason::kBmpUnsupported);
    if (14 + static_cast<uint64_t>(header) > bytes.size()) return std::string(reason::kBmpTruncated);
    const uint32_t offset = u32(10);
    const auto w = static_cast<int32_t>(u32(18));
    const auto h_signed = static_cast<int32_t>(u32(22));
    const uint32_t bpp = u16(28);
    const uint32_t compression = u32(30);
    const uint32_t colours_used = u32(46);
    const bool top_down = h_signed < 0;
    const uint64_t width = static_cast<uint32_t>(w);
    const uint64_t height = static_cast<uint32_t>(top_down ? -static_cast<int64_t>(h_signed) : h_signed);
    if (!size_ok(width, height, max_pixels)) return too_large(width, height);

    // Channel masks: plain 32-bit pixels are B, G, R and an unused byte.
    bool has_alpha = false;
    if (compression == 3 && bpp == 32) {
        uint32_t masks[4] = {0, 0, 0, 0};
        const size_t at = 14 + 40;  // the masks follow the 40-byte header, or lie inside a longer one
        if (at + 12 > bytes.size()) return std::string(reason::kBmpTruncated);
        masks[0] = u32(at), masks[1] = u32(at + 4), masks[2] = u32(at + 8);
        // Only headers of 56 bytes and more hold an alpha mask; after a 40-byte header come three masks,
        // and the byte the fourth would name is unused, as viewers read it.
        if (header >= 56) masks[3] = u32(at + 12);
        if (masks[0] != 0xFF0000u || masks[1] != 0xFF00u || masks[2] != 0xFFu) {
            return std::string(reason::kBmpBitFields);
        }
        has_alpha = masks[3] == 0xFF000000u;
    } else if (bpp != 24 && bpp != 32 && bpp != 8) {
        return reason::kBmpUnsupported + (": " + std::to_string(bpp)) + " 位";
    } else if (compression != 0) {
        return reason::kBmpCompression + (": " + bmp_compression_name(compression));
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
    // The last row stored needs its pixels, not the padding that would round it to four bytes.
    const uint64_t stored = stride * (height - 1) + width * (bpp / 8);
    if (offset > bytes.size() || stored > bytes.size() - offset) return std::string(reason::kBmpTruncated);

    const uint8_t ch = alpha ? 4 : 3;
    ImageBuf out = ImageBuf::for_overwrite(static_cast<uint32_t>(width), static_cast<uint32_t>(height), ch);
    for (uint64_t y = 0; y < height; ++y) {
        const uint8_t* row = bytes.data() + offset + (top_down ? y : height - 1 - y) * stride;
        uint8_t* d = out.data.data() + y * width * ch;
        for (uint64_t x = 0; x < width; ++x, d += ch) {
            uint8_t a = 255;
            if (bpp == 8) {
                const uint8_t i = row[x];
                // An index past the palette reads as black.
                const std::array<uint8_t, 3> c = i < palette.size() ? palette[i] : std::array<uint8_t, 3>{};
                d[0] = c[0], d[1] = c[1], d[2] = c[2];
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

using Decoder = Decoded (*)(const std::vector<uint8_t>&, bool, uint64_t);

struct Format {
    std::string_view name;
    Decoder decoder;
};

// One decoder for each format.
constexpr Format kFormats[] = {
    {"png", decode_png}, {"jpeg", decode_jpeg}, {"webp", decode_webp},
    {"gif", decode_gif}, {"bmp", decode_bmp},
};

Decoder decoder_for(std::string_view name) {
    const std::string_view format = image_format_named(name);
    for (const Format& f : kFormats) {
        if (f.name == format) return f.decoder;
    }
    return nullptr;
}

// The header first (its faults and its size bound worded as the size query words them), then the
// pixels, turned upright.
Decoded decode_as(Decoder decoder, const std::vector<uint8_t>& bytes, std::string_view format, bool alpha,
                  uint64_t max_pixels) {
    auto header = image_header_of_bytes(bytes, format);
    if (auto* e = std::get_if<std::string>(&header)) return std::move(*e);
    const ImageHeader& h = std::get<ImageHeader>(header);
    if (auto e = refuse_header(h, max_pixels)) return std::move(*e);
    Decoded decoded = decoder(bytes, alpha, max_pixels);
    if (auto* img = std::get_if<ImageBuf>(&decoded); img != nullptr && h.orientation != 1)
        return turn_upright(std::move(*img), h.orientation);
    return decoded;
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

base::Result<ImageBuf> decode_image_bytes(const std::vector<uint8_t>& bytes, bool want_alpha) {
    const std::string_view format = image_format_of(bytes);
    const Decoder decoder = decoder_for(format);
    if (decoder == nullptr) return std::string(reason::kUnknownContent);
    return decode_as(decoder, bytes, format, want_alpha, kMaxDecodePixels);
}

base::Result<ImageBuf> decode_image_bytes(const std::vector<uint8_t>& bytes, std::string_view extension,
                                          bool want_alpha, uint64_t max_pixels) {
    const Decoder decoder = decoder_for(extension);
    if (decoder == nullptr) return std::string(reason::kUnknownExtension);
    return decode_as(decoder, bytes, extension, want_alpha, max_pixels);
}

base::Result<ImageBuf> decode_image_file(const std::string& path, bool want_alpha, uint64_t max_pixels) {
    if (!path_usable(path)) return std::string(kNulInPathText);
    const std::string ext = file_extension(path);
    if (decoder_for(ext) == nullptr) return std::string(reason::kUnknownExtension);
    auto bytes = read_picture_file(path, max_pixels);
    if (auto* e = std::get_if<std::string>(&bytes)) return *e;
    return decode_image_bytes(std::get<std::vector<uint8_t>>(bytes), ext, want_alpha, max_pixels);
}

base::Result<ImageBuf> load_rgba_path(const std::string& path, uint64_t max_pixels) {
    auto decoded = decode_image_file(path, true, max_pixels);
    if (auto* e = std::get_if<std::string>(&decoded)) return base::message::kReadPictureFailed + *e;
    return std::move(std::get<ImageBuf>(decoded));
}

}  // namespace korvane::image
