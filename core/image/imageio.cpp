// Image headers and file reads: sizes from PNG, JPEG, GIF, WebP and BMP headers, regular files only.
#include "image/imageio.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fd.hpp"
#include "base/messages.hpp"
#include "base/textcodec.hpp"
#include "image/decode_reasons.hpp"
#include "image/orientation.hpp"

namespace korvane::image {

namespace {

struct SystemText {
    int code;
    const char* text;
};

// The system's refusals that a user meets when picking, reading and saving files, in the program's words.
constexpr SystemText kSystemTexts[] = {
    {EPERM, "操作不被允许"},
    {ENOENT, "文件或文件夹不存在"},
    {EINTR, "操作被中断"},
    {EBADF, "文件描述符无效"},
    {EIO, "读写设备出错"},
    {ENXIO, "设备不存在或没有读取方"},
    {EAGAIN, "资源暂时不可用"},
    {ENOMEM, "内存不足"},
    {EACCES, "没有访问权限"},
    {EBUSY, "设备或资源正忙"},
    {EEXIST, "文件已存在"},
    {EXDEV, "不能跨文件系统操作"},
    {ENODEV, "设备不存在"},
    {ENOTDIR, "路径中有一级不是文件夹"},
    {EISDIR, "这是一个文件夹，不是文件"},
    {EINVAL, "参数无效"},
    {ENFILE, "系统打开的文件过多"},
    {EMFILE, "打开的文件过多"},
    {ETXTBSY, "文件正在被使用"},
    {EFBIG, "文件过大"},
    {ENOSPC, "磁盘空间不足"},
    {EROFS, "文件系统是只读的"},
    {ENAMETOOLONG, "文件名过长"},
    {ENOTEMPTY, "文件夹不是空的"},
    {ELOOP, "符号链接层数过多"},
    {EOVERFLOW, "文件过大"},
    {ETIMEDOUT, "操作超时"},
    {ESTALE, "网络文件已失效"},
    {EDQUOT, "超出磁盘配额"},
};

}  // namespace

std::string system_error_text(int err) {
    const char* text = "系统错误";
    for (const SystemText& t : kSystemTexts) {
        if (t.code == err) text = t.text;
    }
    return std::string(text) + " (错误码 " + std::to_string(err) + ")";
}

namespace {

using File = base::Fd;

// File systems whose files are the kernel's interfaces rather than stored bytes: their sizes are not their
// content's (a file reporting 0 may read without end) and a write to one is a command to the kernel, so
// no file on them is read or written as a user's file.
constexpr uint32_t kKernelFileSystems[] = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,    DEBUGFS_MAGIC,      TRACEFS_MAGIC,       SECURITYFS_MAGIC,
    SELINUX_MAGIC,    SMACK_MAGIC,    CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC,
    PSTOREFS_MAGIC,   EFIVARFS_MAGIC, BINFMTFS_MAGIC,     NSFS_MAGIC,
};

}  // namespace

bool on_kernel_file_system(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    return std::find(std::begin(kKernelFileSystems), std::end(kKernelFileSystems),
                     static_cast<uint32_t>(fs.f_type)) != std::end(kKernelFileSystems);
}

namespace {

// Opens a regular file for reading; the error is the system's text.
base::Result<int64_t> open_regular(const std::string& path, File& f) {
    if (!path_usable(path)) return std::string(kNulInPathText);
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f.fd < 0) return system_error_text(errno);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return system_error_text(errno);
    if (S_ISDIR(st.st_mode)) return system_error_text(EISDIR);
    if (!S_ISREG(st.st_mode) || on_kernel_file_system(f.fd)) return std::string(kNotRegularText);
    // Regular files never block; clear the flag so reads behave normally.
    ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
    return static_cast<int64_t>(st.st_size);
}

// The bytes a header reader walks: an open file read through a buffer, or bytes in memory.
class Source {
  public:
    explicit Source(int fd) : fd_(fd) {}
    explicit Source(std::span<const uint8_t> bytes) : fd_(-1), data_(bytes.data()), end_(bytes.size()) {}

    bool read(uint8_t* out, size_t n) {
        while (n > 0) {
            if (pos_ == end_ && !refill()) return false;
            const size_t k = std::min(n, end_ - pos_);
            std::memcpy(out, data_ + pos_, k);
            pos_ += k, out += k, n -= k;
        }
        return true;
    }
    bool skip(uint64_t n) {
        const uint64_t here = end_ - pos_;
        if (n <= here) {
            pos_ += static_cast<size_t>(n);
            return true;
        }
        if (fd_ < 0) return false;
        // A walk over a PNG's chunks skips most of the file: the next read starts at the new place and
        // asks for a small block, since the walk wants only the next chunk's header from there.
        pos_ = end_ = 0;
        offset_ += n - here;
        want_ = kAfterSkip;
        return true;
    }

  private:
    static constexpr size_t kAfterSkip = 64;

    bool refill() {
        if (fd_ < 0) return false;
        for (;;) {
            const ssize_t r = ::pread(fd_, buffer_, want_, static_cast<off_t>(offset_));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            data_ = buffer_, pos_ = 0, end_ = static_cast<size_t>(r);
            offset_ += static_cast<uint64_t>(r);
            want_ = sizeof buffer_;
            return true;
        }
    }

    int fd_;
    const uint8_t* data_ = nullptr;
    size_t pos_ = 0;
    size_t end_ = 0;
    uint64_t offset_ = 0;
    size_t want_ = sizeof buffer_;
    uint8_t buffer_[4096];
};

bool read_exact(Source& src, uint8_t* out, size_t n) {
    return src.read(out, n);
}

uint32_t be16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t le16(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
}
uint32_t le24(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}
uint32_t le32(const uint8_t* p) {
    return le24(p) | (uint32_t{p[3]} << 24);
}

using Header = base::Result<ImageHeader>;

// Of an EXIF block only the start is read: writers put the first directory, which holds the orientation,
// right after the block's 8-byte header.
constexpr uint32_t kExifPrefixBytes = 1u << 16;

// The orientation an EXIF block of `length` bytes at the source's position names; the source is left
// after the block. False when the block is cut short.
bool read_exif(Source& src, uint64_t length, uint8_t& orientation) {
    std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(length, kExifPrefixBytes)));
    if (!src.read(block.data(), block.size()) || !src.skip(length - block.size())) return false;
    orientation = exif_orientation(block);
    return true;
}

struct PngDepths {
    uint8_t colour_type;
    uint8_t depths;  // bit n set: a sample depth of 2^n bits is allowed
};

// The sample depths each colour type allows.
constexpr PngDepths kPngDepths[] = {
    {0, 0b11111}, {2, 0b11000}, {3, 0b01111}, {4, 0b11000}, {6, 0b11000},
};

// What libpng checks of IHDR's fields before it reads a pixel: the readers refuse a header that fails.
bool png_ihdr_valid(const uint8_t* ihdr) {
    const uint8_t depth = ihdr[8], colour_type = ihdr[9];
    if (ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] > 1) return false;
    if (be32(ihdr) > 0x7FFFFFFFu || be32(ihdr + 4) > 0x7FFFFFFFu) return false;
    for (const PngDepths& d : kPngDepths) {
        if (d.colour_type != colour_type) continue;
        for (int n = 0; n < 5; ++n) {
            if (depth == (1 << n)) return (d.depths >> n & 1) != 0;
        }
    }
    return false;
}

// The size from IHDR; the orientation from an eXIf chunk, which may come before or after the pixel data
// (the last one counts). Chunks after IHDR are only walked, so damaged pixel data still has its size.
Header png_header(Source& src) {
    uint8_t h[33];
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!read_exact(src, h, 8) || std::memcmp(h, sig, 8) != 0) return std::string(reason::kNotPng);
    if (!read_exact(src, h + 8, 8)) return std::string(reason::kPngTruncated);
    if (std::memcmp(h + 12, "IHDR", 4) != 0) return std::string(reason::kNotPng);
    if (be32(h + 8) != 13) return std::string(reason::kPngDamaged);
    if (!read_exact(src, h + 16, 17)) return std::string(reason::kPngTruncated);
    if (!png_ihdr_valid(h + 16)) return std::string(reason::kPngDamaged);
    ImageHeader out{be32(h + 16), be32(h + 20), 1};
    for (;;) {
        uint8_t c[8];
        if (!read_exact(src, c, 8)) return out;
        const uint32_t length = be32(c);
        if (length > 0x7FFFFFFFu || std::memcmp(c + 4, "IEND", 4) == 0) return out;
        if (std::memcmp(c + 4, "eXIf", 4) == 0) {
            uint8_t o = 1;
            if (!read_exif(src, length, o)) return out;
            out.orientation = o;
            if (!src.skip(4)) return out;
        } else if (!src.skip(uint64_t{length} + 4)) {
            return out;
        }
    }
}

// Markers up to the first scan: the size from the frame header, the orientation from the first EXIF
// segment (which normally comes before the frame header but may follow it).
Header jpeg_header(Source& src) {
    uint8_t b[2];
    if (!read_exact(src, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return std::string(reason::kNotJpeg);
    std::optional<ImageHeader> found;
    bool exif_seen = false;
    uint8_t orientation = 1;
    auto fail = [&](const char* why) -> Header {
        if (found) return ImageHeader{found->width, found->height, orientation};
        return std::string(why);
    };
    for (;;) {
        uint8_t m;
        do {
            if (!read_exact(src, &m, 1)) return fail(reason::kJpegHeaderTruncated);
        } while (m != 0xFF);
        do {
            if (!read_exact(src, &m, 1)) return fail(reason::kJpegHeaderTruncated);
        } while (m == 0xFF);
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        if (m == 0xD9 || m == 0xDA) return fail(reason::kJpegNoFrame);
        uint8_t len[2];
        if (!read_exact(src, len, 2)) return fail(reason::kJpegHeaderTruncated);
        const uint32_t n = be16(len);
        if (n < 2) return fail(reason::kJpegSegmentLength);
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof && !found) {
            uint8_t f[5];
            if (n < 7 || !read_exact(src, f, 5)) return fail(reason::kJpegFrameTruncated);
            found = ImageHeader{be16(f + 3), be16(f + 1), 1};
            if (!src.skip(n - 7)) return fail(reason::kJpegHeaderTruncated);
            continue;
        }
        if (m == 0xE1 && !exif_seen && n >= 2 + 6) {
            uint8_t tag[5];
            if (!read_exact(src, tag, 5)) return fail(reason::kJpegHeaderTruncated);
            if (std::memcmp(tag, "Exif\0", 5) == 0) {
                exif_seen = true;
                // The block is read from its prefix on, which exif_orientation expects.
                std::vector<uint8_t> block(tag, tag + 5);
                block.resize(n - 2);
                if (!read_exact(src, block.data() + 5, block.size() - 5))
                    return fail(reason::kJpegHeaderTruncated);
                orientation = exif_orientation(block);
            } else if (!src.skip(n - 2 - 5)) {
                return fail(reason::kJpegHeaderTruncated);
            }
            continue;
        }
        if (!src.skip(n - 2)) return fail(reason::kJpegHeaderTruncated);
    }
}

Header gif_header(Source& src) {
    uint8_t h[13];
    if (!read_exact(src, h, 6) || (std::memcmp(h, "GIF87a", 6) != 0 && std::memcmp(h, "GIF89a", 6) != 0)) {
        return std::string(reason::kNotGif);
    }
    // The logical screen descriptor, whole: giflib refuses a file that ends inside it.
    if (!read_exact(src, h + 6, 7)) return std::string(reason::kGifTruncated);
    return ImageHeader{le16(h + 6), le16(h + 8), 1};
}

// The orientation of a WebP file is in its EXIF chunk, which an extended file announces in its flags and
// keeps after the pixel data; the first one counts.
uint8_t webp_orientation(Source& src, uint8_t flags) {
    if ((flags & 0x08) == 0) return 1;
    for (;;) {
        uint8_t c[8];
        if (!read_exact(src, c, 8)) return 1;
        const uint32_t length = le32(c + 4);
        if (std::memcmp(c, "EXIF", 4) == 0) {
            uint8_t o = 1;
            return read_exif(src, length, o) ? o : 1;
        }
        if (!src.skip(uint64_t{length} + (length & 1))) return 1;
    }
}

Header webp_header(Source& src) {
    uint8_t h[30];
    if (!read_exact(src, h, 12) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0) {
        return std::string(reason::kNotWebp);
    }
    if (!read_exact(src, h + 12, 18)) return std::string(reason::kWebpTruncated);
    if (std::memcmp(h + 12, "VP8 ", 4) == 0) {
        if (h[23] != 0x9D || h[24] != 0x01 || h[25] != 0x2A) return std::string(reason::kWebpFrameHeader);
        return ImageHeader{le16(h + 26) & 0x3FFF, le16(h + 28) & 0x3FFF, 1};
    }
    if (std::memcmp(h + 12, "VP8L", 4) == 0) {
        if (h[20] != 0x2F) return std::string(reason::kWebpFrameHeader);
        const uint32_t bits = le32(h + 21);
        return ImageHeader{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, 1};
    }
    if (std::memcmp(h + 12, "VP8X", 4) == 0) {
        ImageHeader out{le24(h + 24) + 1, le24(h + 27) + 1, 1};
        // The VP8X chunk's own length normally ends where the 30 bytes read end.
        const uint32_t vp8x = le32(h + 16);
        if (vp8x >= 10 && src.skip(uint64_t{vp8x} - 10 + (vp8x & 1)))
            out.orientation = webp_orientation(src, h[20]);
        return out;
    }
    return std::string(reason::kWebpFrameHeader);
}

Header bmp_header(Source& src) {
    uint8_t h[26];
    if (!read_exact(src, h, 2) || h[0] != 'B' || h[1] != 'M') return std::string(reason::kNotBmp);
    if (!read_exact(src, h + 2, 16)) return std::string(reason::kBmpTruncated);
    const uint32_t header = le32(h + 14);
    if (header == 12) {
        if (!read_exact(src, h + 18, 4)) return std::string(reason::kBmpTruncated);
        return ImageHeader{le16(h + 18), le16(h + 20), 1};
    }
    if (!read_exact(src, h + 18, 8)) return std::string(reason::kBmpTruncated);
    // The width is positive; a negative height means rows stored top-down.
    const int32_t w = static_cast<int32_t>(le32(h + 18));
    const int32_t hh = static_cast<int32_t>(le32(h + 22));
    if (w <= 0 || hh == 0 || hh == INT32_MIN)
        return reason::kSizeInvalid + std::to_string(w) + "x" + std::to_string(hh);
    return ImageHeader{static_cast<uint32_t>(w), static_cast<uint32_t>(hh < 0 ? -int64_t{hh} : hh), 1};
}

using HeaderReader = Header (*)(Source&);

struct HeaderFormat {
    std::string_view format;
    HeaderReader reader;
};

constexpr HeaderFormat kHeaderFormats[] = {
    {"png", png_header},   {"jpeg", jpeg_header}, {"gif", gif_header},
    {"webp", webp_header}, {"bmp", bmp_header},
};

HeaderReader header_reader(std::string_view name) {
    const std::string_view format = image_format_named(name);
    for (const HeaderFormat& f : kHeaderFormats) {
        if (f.format == format) return f.reader;
    }
    return nullptr;
}

// A header read by its format's reader; a picture without pixels is refused by every reader, so the size
// query refuses it too, in the same words.
Header read_header(HeaderReader reader, Source& src) {
    Header h = reader(src);
    if (const auto* header = std::get_if<ImageHeader>(&h);
        header && (header->width == 0 || header->height == 0))
        return reason::kSizeInvalid + std::to_string(header->width) + "x" + std::to_string(header->height);
    return h;
}

struct FormatName {
    std::string_view name;
    std::string_view format;
};

// The extensions that name each format, and the format names themselves.
constexpr FormatName kFormatNames[] = {
    {"png", "png"}, {"jpg", "jpeg"}, {"jpeg", "jpeg"}, {"gif", "gif"}, {"webp", "webp"}, {"bmp", "bmp"},
};

// The upright size from a header; the error is the header's fault.
base::Result<std::pair<uint32_t, uint32_t>> upright_of(const Header& h) {
    if (auto* e = std::get_if<std::string>(&h)) return *e;
    const ImageHeader& header = std::get<ImageHeader>(h);
    return upright_size(header.width, header.height, header.orientation);
}

// The size query's answer, a failure put inside its message.
base::Result<std::pair<uint32_t, uint32_t>> as_read_failure(
    base::Result<std::pair<uint32_t, uint32_t>> size) {
    if (auto* e = std::get_if<std::string>(&size)) return base::message::kReadPictureFailed + *e;
    return size;
}

}  // namespace

std::string_view image_format_named(std::string_view name) {
    for (const FormatName& f : kFormatNames) {
        if (f.name == name) return f.format;
    }
    return "";
}

std::string file_extension(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
    return base::lower_ascii(std::string(path.substr(dot + 1)));
}

bool path_usable(std::string_view path) {
    return path.find('\0') == std::string_view::npos;
}

base::Result<ImageHeader> image_header_of_bytes(std::span<const uint8_t> bytes, std::string_view format) {
    const HeaderReader reader = header_reader(format);
    if (reader == nullptr) return std::string(reason::kUnknownExtension);
    Source src(bytes);
    return read_header(reader, src);
}

base::Result<ImageHeader> stated_header_of_bytes(std::span<const uint8_t> bytes, std::string_view format) {
    const HeaderReader reader = header_reader(format);
    if (reader == nullptr) return std::string(reason::kUnknownExtension);
    Source src(bytes);
    return reader(src);
}

base::Result<std::pair<uint32_t, uint32_t>> image_size(const std::string& path) {
    const HeaderReader reader = header_reader(file_extension(path));
    File f;
    auto opened = open_regular(path, f);
    if (auto* e = std::get_if<std::string>(&opened)) return as_read_failure(*e);
    if (reader == nullptr) return as_read_failure(std::string(reason::kUnknownExtension));
    // A file no loader would read is refused as the loaders refuse it.
    if (static_cast<uint64_t>(std::get<int64_t>(opened)) > kMaxPictureFileBytes)
        return as_read_failure(file_too_large_text());
    Source src(f.fd);
    return as_read_failure(upright_of(read_header(reader, src)));
}

base::Result<std::pair<uint32_t, uint32_t>> image_size_of_bytes(std::span<const uint8_t> bytes,
                                                                std::string_view extension) {
    return as_read_failure(upright_of(image_header_of_bytes(bytes, extension)));
}

std::string file_too_large_text() {
    return system_error_text(EFBIG);
}

namespace {

// The rest of an open regular file of `reported` bytes, refused past `limit`.
base::Result<std::vector<uint8_t>> read_to_end(File& f, uint64_t reported, uint64_t limit) {
    if (reported > limit) return file_too_large_text();
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(reported));
    // The reported size is only a hint: files of /proc report 0 and may read without end, and any file can
    // grow while it is read, so the limit is checked against what actually arrives.
    uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t r = ::read(f.fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return system_error_text(errno);
        if (r == 0) break;
        if (static_cast<uint64_t>(r) > limit - out.size()) return file_too_large_text();
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

}  // namespace

base::Result<std::vector<uint8_t>> read_regular_file(const std::string& path, uint64_t limit) {
    File f;
    auto opened = open_regular(path, f);
    if (auto* e = std::get_if<std::string>(&opened)) return *e;
    return read_to_end(f, static_cast<uint64_t>(std::get<int64_t>(opened)), limit);
}

std::string size_too_large_text(uint64_t width, uint64_t height) {
    return reason::kSizeTooLarge + std::to_string(width) + "x" + std::to_string(height);
}

base::Fault refuse_header(const ImageHeader& header, uint64_t max_pixels) {
    const auto [w, h] = upright_size(header.width, header.height, header.orientation);
    if (uint64_t{w} * h > max_pixels) return size_too_large_text(w, h);
    return std::nullopt;
}

uint64_t picture_file_limit(uint64_t max_pixels) {
    return std::clamp(max_pixels * 5, kMinPictureFileBytes, kMaxPictureFileBytes);
}

base::Result<std::pair<uint32_t, uint32_t>> picture_size(const std::string& path) {
    // A path cut at a NUL would name another file, whatever its extension says.
    if (!path_usable(path)) return std::string(kNulInPathText);
    const HeaderReader reader = header_reader(file_extension(path));
    if (reader == nullptr) return std::string(reason::kUnknownExtension);
    File f;
    auto opened = open_regular(path, f);
    if (auto* e = std::get_if<std::string>(&opened)) return *e;
    if (static_cast<uint64_t>(std::get<int64_t>(opened)) > kMaxPictureFileBytes) return file_too_large_text();
    Source src(f.fd);
    return upright_of(read_header(reader, src));
}

base::Result<std::vector<uint8_t>> read_picture_file(const std::string& path, uint64_t max_pixels) {
    if (!path_usable(path)) return std::string(kNulInPathText);
    const HeaderReader reader = header_reader(file_extension(path));
    if (reader == nullptr) return std::string(reason::kUnknownExtension);
    File f;
    auto opened = open_regular(path, f);
    if (auto* e = std::get_if<std::string>(&opened)) return *e;
    const auto reported = static_cast<uint64_t>(std::get<int64_t>(opened));
    const uint64_t limit = picture_file_limit(max_pixels);
    if (reported > limit) return file_too_large_text();
    Source src(f.fd);
    const Header header = read_header(reader, src);
    if (auto* e = std::get_if<std::string>(&header)) return *e;
    if (auto e = refuse_header(std::get<ImageHeader>(header), max_pixels)) return *e;
    return read_to_end(f, reported, limit);
}

}  // namespace korvane::image