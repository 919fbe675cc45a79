// Reading image files: the header alone (size and orientation), and whole-file reads of regular files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace korvane::image {

// What a picture's header tells: the stored size and the orientation tag (1 to 8; 1 when there is none).
struct ImageHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t orientation = 1;
};

// The header of an encoded picture in memory, read as the format that `format` names (an extension in
// lower case without the dot, or a name `image_format_of` gives); the pixels are not looked at. The
// decoders read it first, so a fault of the header has one wording. Error: the reason, without prefix.
base::Result<ImageHeader> image_header_of_bytes(std::span<const uint8_t> bytes, std::string_view format);

// The same, also where the header states no pixels (a width or height of 0, which every reader refuses): for
// a caller that refuses such a picture in words of its own.
base::Result<ImageHeader> stated_header_of_bytes(std::span<const uint8_t> bytes, std::string_view format);

// The upright (width, height), as the picture shows, from the header of the format that the file name's
// extension names (png, jpg, jpeg, gif, webp, bmp); the pixels are not decoded. Error: "读取图片失败: {}"
// with the reason (a file longer than any picture file read is refused as too large; a header the decoders
// refuse, such as a size of 0 or a file cut inside its header, is refused in their words).
base::Result<std::pair<uint32_t, uint32_t>> image_size(const std::string& path);

// The same from the bytes of a file whose extension (lower case, without the dot) names the format.
base::Result<std::pair<uint32_t, uint32_t>> image_size_of_bytes(std::span<const uint8_t> bytes,
                                                                std::string_view extension);

// The format that a file extension (lower case, without the dot) or a format name names: "png", "jpeg",
// "gif", "webp", "bmp", or "" for none of them.
std::string_view image_format_named(std::string_view name);

// The extension of a path's file name in lower case, without the dot ("JPG" gives "jpg"); empty when the
// name has none. It names the format that the loaders and the size query read a file as.
std::string file_extension(std::string_view path);

// False for a path the system cannot name: one holding a NUL byte would be cut short at it, so every
// reader and writer here refuses it.
bool path_usable(std::string_view path);

// The whole content of a regular file of at most `limit` bytes. Error: the system's description (devices,
// pipes and folders are refused, so a read can never block on a stream); a longer file is refused with the
// system's text for a file too large (`file_too_large_text`), whatever size the file system reports.
base::Result<std::vector<uint8_t>> read_regular_file(const std::string& path, uint64_t limit);

// The reason `read_regular_file` gives for a file over its limit.
std::string file_too_large_text();

// The refusals of every reader and writer of files: a path holding a NUL byte, and anything but a regular
// file (a device, a pipe, a file of the kernel's file systems).
inline constexpr std::string_view kNulInPathText = "路径中含有 NUL 字节";
inline constexpr std::string_view kNotRegularText = "不是普通文件";

// True for a file on one of the kernel's file systems (/proc, /sys, ...): its files are the kernel's
// interfaces, never a user's file, so none is read or written as one.
bool on_kernel_file_system(int fd);

// The system's refusal for an errno value in the program's words, with its number: "文件或文件夹不存在
// (错误码 2)". Every message that carries a system error takes its text from here.
std::string system_error_text(int err);

}  // namespace korvane::image
#include "image/compose.hpp"

namespace korvane::image {

// The largest picture the engine decodes: beyond it a file is refused like an unreadable one rather
// than decoded into all of memory.
inline constexpr uint64_t kMaxDecodePixels = uint64_t{1} << 28;

// The largest picture file read: the largest decoded picture stored without any compression takes four
// bytes a pixel (a 32-bit BMP, a PNG kept uncompressed); a quarter more leaves room for a PNG's filter byte
// on every row of the narrowest picture, the container's framing and its metadata.
inline constexpr uint64_t kMaxPictureFileBytes = kMaxDecodePixels * 5;

// Picture files read for a bound of pixels are read up to five bytes a pixel (kMaxPictureFileBytes's
// reasoning), and never less than this, for small bounds with large metadata.
inline constexpr uint64_t kMinPictureFileBytes = uint64_t{64} << 20;

// The read limit of a picture file for a bound of `max_pixels` pixels.
uint64_t picture_file_limit(uint64_t max_pixels);

// "图片尺寸过大: {width}x{height}": the refusal of a picture over a bound, with its upright size.
std::string size_too_large_text(uint64_t width, uint64_t height);

// The refusal of a header whose upright picture has more than `max_pixels` pixels, or nothing.
base::Fault refuse_header(const ImageHeader& header, uint64_t max_pixels);

// The upright size of a picture file from its header, found as the loaders find it: the extension is
// looked at before the file is opened, and a file longer than any picture file read is refused. Error: the
// reason, without prefix, as the loaders word it. The features check their bounds with it before loading.
base::Result<std::pair<uint32_t, uint32_t>> picture_size(const std::string& path);

// The bytes of a picture file (its format named by the extension) of at most `max_pixels` upright pixels.
// The header is read first, so a picture over the bound is refused before the rest of the file is read, and
// the file is read with the limit of that bound. Error: the header's fault as the decoders word it, the
// size refusal, or the system's text.
base::Result<std::vector<uint8_t>> read_picture_file(const std::string& path, uint64_t max_pixels);

// Decodes a PNG, JPEG, WebP, BMP or GIF file, the format chosen by the extension, into 8-bit RGB (channels
// 3) or RGBA (channels 4, when `want_alpha`), as every viewer shows it: a GIF as its logical screen showing
// its first frame cut to it (the size the header reader gives), turned upright by its orientation tag, 16-bit
// samples by their high byte, CMYK ink as RGB, no colour management; RGB of a picture with alpha or a
// transparent colour (a PNG's tRNS chunk, a GIF's transparent index) keeps the colours and drops the alpha. A
// file cut short is refused ("PNG 数据不完整", "JPEG 数据不完整", ...) as Pillow refuses it; one that still
// holds every pixel reads (a PNG or GIF without its end, a bitmap without its last row's padding). The error
// is the reason, without prefix. Pictures of more than `max_pixels`
// upright pixels are refused from their header, before the file is read whole: "图片尺寸过大: {w}x{h}".
base::Result<ImageBuf> decode_image_file(const std::string& path, bool want_alpha,
                                         uint64_t max_pixels = kMaxDecodePixels);
// The same from a file's bytes, the format named by `extension` (lower case, without the dot); pictures of
// more than `max_pixels` pixels (or a GIF whose first frame costs far more to read than its screen shows)
// are refused.
base::Result<ImageBuf> decode_image_bytes(const std::vector<uint8_t>& bytes, std::string_view extension,
                                          bool want_alpha, uint64_t max_pixels = kMaxDecodePixels);

// The format an encoded picture's first bytes announce: "png", "jpeg", "webp", "gif", "bmp", or "" for
// none of them.
std::string_view image_format_of(std::span<const uint8_t> bytes);

// Decodes a PNG, JPEG, WebP, GIF (first frame) or BMP held in memory, the format told by its content, like
// `decode_image_file`. The error is the reason, without prefix.
base::Result<ImageBuf> decode_image_bytes(const std::vector<uint8_t>& bytes, bool want_alpha);

// The picture at `path` as 4-channel RGBA, the loader of every feature that works on a user's picture.
// Error: "读取图片失败: {}" with the decoder's or the file system's reason.
// Pictures over `max_pixels` are refused as `decode_image_file` refuses them.
base::Result<ImageBuf> load_rgba_path(const std::string& path, uint64_t max_pixels = kMaxDecodePixels);

}  // namespace korvane::image