// Why a picture cannot be read, worded once: the size query and the decoders of each format give the same
// text for the same fault, and every command puts it inside its own message ("读取图片失败: {}",
// "图片解码失败: {}", "帧解码失败: {}").
#pragma once

namespace korvane::image::reason {

inline constexpr const char* kUnknownExtension = "无法从扩展名识别图片格式";
inline constexpr const char* kUnknownContent = "无法从内容识别图片格式";
// Followed by the size, as in "图片尺寸过大: 40000x40000".
inline constexpr const char* kSizeInvalid = "图片尺寸无效: ";
inline constexpr const char* kSizeTooLarge = "图片尺寸过大: ";
inline constexpr const char* kOutOfMemory = "解码所需内存过多";

inline constexpr const char* kNotPng = "不是有效的 PNG 文件头";
inline constexpr const char* kPngTruncated = "PNG 数据不完整";
inline constexpr const char* kPngChecksum = "PNG 数据校验失败";
inline constexpr const char* kPngDamaged = "PNG 数据损坏";

inline constexpr const char* kNotJpeg = "不是有效的 JPEG 文件头";
inline constexpr const char* kJpegHeaderTruncated = "JPEG 文件头不完整";
inline constexpr const char* kJpegNoFrame = "JPEG 文件缺少帧头";
inline constexpr const char* kJpegSegmentLength = "JPEG 段长度无效";
inline constexpr const char* kJpegFrameTruncated = "JPEG 帧头不完整";
inline constexpr const char* kJpegTruncated = "JPEG 数据不完整";
inline constexpr const char* kJpegDamaged = "JPEG 数据损坏";
inline constexpr const char* kJpegUnsupported = "不支持的 JPEG 编码方式";
inline constexpr const char* kJpegColourSpace = "不支持的 JPEG 颜色空间";
// Followed by the limit and "个)".
inline constexpr const char* kJpegTooManyScans = "JPEG 扫描段过多 (超过 ";
inline constexpr const char* kJpegTooMuchWork = "JPEG 扫描段过多, 解码工作量过大";

inline constexpr const char* kNotGif = "不是有效的 GIF 文件头";
inline constexpr const char* kGifTruncated = "GIF 数据不完整";
inline constexpr const char* kGifDamaged = "GIF 数据损坏";
inline constexpr const char* kGifNoFrame = "GIF 没有图像帧";
inline constexpr const char* kGifNoPalette = "GIF 缺少调色板";

inline constexpr const char* kNotWebp = "不是有效的 WebP 文件头";
inline constexpr const char* kWebpFrameHeader = "WebP 帧头无效";
inline constexpr const char* kWebpTruncated = "WebP 数据不完整";
inline constexpr const char* kWebpDamaged = "WebP 数据损坏";

inline constexpr const char* kNotBmp = "不是有效的 BMP 文件头";
inline constexpr const char* kBmpTruncated = "BMP 数据不完整";
inline constexpr const char* kBmpBitFields = "不支持的 BMP 位域";
// Followed by the bits per pixel and " 位".
inline constexpr const char* kBmpUnsupported = "不支持的 BMP 格式";
// Followed by ": " and the compression's name ("RLE8", "RLE4", ...) or its number.
inline constexpr const char* kBmpCompression = "不支持的 BMP 压缩方式";

}  // namespace korvane::image::reason
