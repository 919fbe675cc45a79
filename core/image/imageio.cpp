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

namespace korvane::image {

std::string system_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

namespace {

constexpr const char* kNulInPath = "路径中含有 NUL 字节";
constexpr const char* kNotRegular = "不是普通文件";

struct File {
    int fd = -1;
    ~File() {
        if (fd >= 0) ::close(fd);
    }
};

// File systems whose files are the kernel's interfaces rather than stored bytes: their sizes are not their
// content's (a file reporting 0 may read without end) and a write to one is a command to the kernel, so
// no file on them is read or written as a user's file.
constexpr uint32_t kKernelFileSystems[] = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,    DEBUGFS_MAGIC,      TRACEFS_MAGIC,       SECURITYFS_MAGIC,
    SELINUX_MAGIC,    SMACK_MAGIC,    CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC,
    PSTOREFS_MAGIC,   EFIVARFS_MAGIC, BINFMTFS_MAGIC,     NSFS_MAGIC,
};

bool on_kernel_file_system(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    return std::find(std::begin(kKernelFileSystems), std::end(kKernelFileSystems),
                     static_cast<uint32_t>(fs.f_type)) != std::end(kKernelFileSystems);
}

// Opens a regular file for reading; the error is the system's text.
std::variant<int64_t, std::string> open_regular(const std::string& path, File& f) {
    if (!path_usable(path)) return std::string(kNulInPath);
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f.fd < 0) return system_error_text(errno);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return system_error_text(errno);
    if (S_ISDIR(st.st_mode)) return system_error_text(EISDIR);
    if (!S_ISREG(st.st_mode) || on_kernel_file_system(f.fd)) return std::string(kNotRegular);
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
        pos_ = end_ = 0;
        return ::lseek(fd_, static_cast<off_t>(n - here), SEEK_CUR) >= 0;
    }

  private:
    bool refill() {
        if (fd_ < 0) return false;
        for (;;) {
            const ssize_t r = ::read(fd_, buffer_, sizeof buffer_);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            data_ = buffer_, pos_ = 0, end_ = static_cast<size_t>(r);
            return true;
        }
    }

    int fd_;
    const uint8_t* data_ = nullptr;
    size_t pos_ = 0;
    size_t end_ = 0;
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

using Size = std::variant<std::pair<uint32_t, uint32_t>, std::string>;

Size png_size(Source& fd) {
    uint8_t h[24];
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!read_exact(fd, h, 24) || std::memcmp(h, sig, 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0) {
        return std::string("不是有效的 PNG 文件头");
    }
    return std::pair{be32(h + 16), be32(h + 20)};
}

Size jpeg_size(Source& fd) {
    uint8_t b[2];
    if (!read_exact(fd, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return std::string("不是有效的 JPEG 文件头");
    for (;;) {
        uint8_t m;
        do {
            if (!read_exact(fd, &m, 1)) return std::string("JPEG 文件头不完整");
        } while (m != 0xFF);
        do {
            if (!read_exact(fd, &m, 1)) return std::string("JPEG 文件头不完整");
        } while (m == 0xFF);
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        if (m == 0xD9 || m == 0xDA) return std::string("JPEG 文件缺少帧头");
        uint8_t len[2];
        if (!read_exact(fd, len, 2)) return std::string("JPEG 文件头不完整");
        const uint32_t n = be16(len);
        if (n < 2) return std::string("JPEG 段长度无效");
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            uint8_t f[5];
            if (n < 7 || !read_exact(fd, f, 5)) return std::string("JPEG 帧头不完整");
            return std::pair{be16(f + 3), be16(f + 1)};
        }
        if (!fd.skip(n - 2)) return std::string("JPEG 文件头不完整");
    }
}

Size gif_size(Source& fd) {
    uint8_t h[10];
    if (!read_exact(fd, h, 10) || (std::memcmp(h, "GIF87a", 6) != 0 && std::memcmp(h, "GIF89a", 6) != 0)) {
        return std::string("不是有效的 GIF 文件头");
    }
    return std::pair{le16(h + 6), le16(h + 8)};
}

Size webp_size(Source& fd) {
    uint8_t h[30];
    if (!read_exact(fd, h, 30) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0) {
        return std::string("不是有效的 WebP 文件头");
    }
    if (std::memcmp(h + 12, "VP8 ", 4) == 0) {
        if (h[23] != 0x9D || h[24] != 0x01 || h[25] != 0x2A) return std::string("WebP 帧头无效");
        return std::pair{le16(h + 26) & 0x3FFF, le16(h + 28) & 0x3FFF};
    }
    if (std::memcmp(h + 12, "VP8L", 4) == 0) {
        if (h[20] != 0x2F) return std::string("WebP 帧头无效");
        const uint32_t bits = le32(h + 21);
        return std::pair{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (std::memcmp(h + 12, "VP8X", 4) == 0) return std::pair{le24(h + 24) + 1, le24(h + 27) + 1};
    return std::string("WebP 帧头无效");
}

Size bmp_size(Source& fd) {
    uint8_t h[26];
    if (!read_exact(fd, h, 26) || h[0] != 'B' || h[1] != 'M') return std::string("不是有效的 BMP 文件头");
    const uint32_t header = le32(h + 14);
    if (header == 12) return std::pair{le16(h + 18), le16(h + 20)};
    const int32_t w = static_cast<int32_t>(le32(h + 18));
    const int32_t hh = static_cast<int32_t>(le32(h + 22));
    return std::pair{static_cast<uint32_t>(w < 0 ? -int64_t{w} : w),
                     static_cast<uint32_t>(hh < 0 ? -int64_t{hh} : hh)};
}

std::string lower_extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return ext;
}

using SizeReader = Size (*)(Source&);

SizeReader size_reader(std::string_view ext) {
    if (ext == "png") return png_size;
    if (ext == "jpg" || ext == "jpeg") return jpeg_size;
    if (ext == "gif") return gif_size;
    if (ext == "webp") return webp_size;
    if (ext == "bmp") return bmp_size;
    return nullptr;
}

}  // namespace

bool path_usable(std::string_view path) {
    return path.find('\0') == std::string_view::npos;
}

std::variant<std::pair<uint32_t, uint32_t>, std::string> image_size(const std::string& path) {
    const SizeReader reader = size_reader(lower_extension(path));
    File f;
    auto opened = open_regular(path, f);
    if (auto* e = std::get_if<std::string>(&opened)) return "读取图片失败: " + *e;
    if (reader == nullptr) return std::string("读取图片失败: 无法从扩展名识别图片格式");
    Source src(f.fd);
    Size s = reader(src);
    if (auto* e = std::get_if<std::string>(&s)) return "读取图片失败: " + *e;
    return s;
}

std::variant<std::pair<uint32_t, uint32_t>, std::string> image_size_of_bytes(std::span<const uint8_t> bytes,
                                                                             std::string_view extension) {
    const SizeReader reader = size_reader(extension);
    if (reader == nullptr) return std::string("读取图片失败: 无法从扩展名识别图片格式");
    Source src(bytes);
    Size s = reader(src);
    if (auto* e = std::get_if<std::string>(&s)) return "读取图片失败: " + *e;
    return s;
}

std::optional<std::string> write_file_bytes(const std::string& path, std::span<const uint8_t> bytes) {
    if (!path_usable(path)) return std::string(kNulInPath);
    // Opened without blocking and without truncating: a pipe without a reader fails at once instead of
    // hanging, and anything but a regular file is refused before it is changed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return system_error_text(errno);
    File f{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return system_error_text(errno);
    if (!S_ISREG(st.st_mode) || on_kernel_file_system(fd)) return std::string(kNotRegular);
    if (::ftruncate(fd, 0) != 0) return system_error_text(errno);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return system_error_text(errno);
        done += static_cast<size_t>(w);
    }
    // A file system that accepts every write yet keeps only part of it would leave a cut file behind a
    // success: the length the file now has must be the length written.
    if (::fstat(fd, &st) != 0) return system_error_text(errno);
    if (static_cast<uint64_t>(st.st_size) != bytes.size()) return std::string("写入后的文件长度不符");
    f.fd = -1;
    if (::close(fd) != 0) return system_error_text(errno);
    return std::nullopt;
}

std::string file_too_large_text() {
    return system_error_text(EFBIG);
}

std::variant<std::vector<uint8_t>, std::string> read_regular_file(const std::string& path, uint64_t limit) {
    File f;
    auto opened = open_regular(path, f);
    if (auto* e = std::get_if<std::string>(&opened)) return *e;
    const auto reported = static_cast<uint64_t>(std::get<int64_t>(opened));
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

}  // namespace korvane::image