// Photo embedding: the pattern region with its text rendered at the size of a rectangle and laid onto a
// background photograph, flat or warped, or cut into the photograph's own texture.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "image/compose.hpp"
#include "watermark/config.hpp"

namespace korvane::watermark {

// The document in photo-embedding mode; a preview target scales the whole job to that width.
image::ImageBuf render_embedded(const DocumentConfig& cfg, std::optional<double> target);

// The largest document rendered at full size, whether its size comes from the canvas or from the photograph:
// a full-size render holds about nine bytes a pixel, and an export as PNG of a photograph costs about
// 0.7 µs of work a pixel (its filters and compression, spread over the workers), so this keeps an export
// within about 350 MB and four seconds on eight cores.
inline constexpr uint64_t kMaxDocumentPixels = uint64_t{1} << 25;

// The refusal of a photograph that cannot be used, before the decoder's or the file system's reason.
inline constexpr std::string_view kPhotoDecodeFailed = "图片解码失败: ";

// Decodes a photograph to 8-bit RGB. Error: "图片解码失败: {}" with the reason (missing, unreadable,
// unknown, damaged, larger than kMaxDocumentPixels).
base::Result<image::ImageBuf> load_background(const std::string& path);

// The background-texture road: the pattern cut out of the photograph.
image::ImageBuf render_bg_texture_embed_document(const DocumentConfig& cfg, const image::ImageBuf& photo);

namespace embedded {
// 4 channels copied; any other image read as RGB triples with alpha 255.
image::ImageBuf to_rgba(const image::ImageBuf& image);
}  // namespace embedded

namespace bg_cache {
// The photograph at its own size (width 0) or scaled to a preview width. Entries are keyed by the path,
// the file's size and modification time, and the width; at most kCapacity entries and kCapacityBytes of
// pixels are kept (the newest entry always), least recently used dropped first. A photograph that cannot
// be decoded is remembered too, so the same unchanged file is not tried again at every render.
inline constexpr size_t kCapacity = 8;
inline constexpr uint64_t kCapacityBytes = uint64_t{1} << 30;
// The decoded photograph (width 0) from the cache or the file, or `load_background`'s message. A command
// asks this before it renders, so that a photograph the user chose is never silently left out; the render
// then finds it in the cache.
base::Result<std::shared_ptr<const image::ImageBuf>> load(const std::string& path);
// The same, null when it cannot be loaded: the render itself goes on without the photograph.
std::shared_ptr<const image::ImageBuf> original(const std::string& path);
// The photograph scaled to `width` columns and `height` rows (triangle filter), from the cache or made now.
std::shared_ptr<const image::ImageBuf> scaled(const std::string& path,
                                              const std::shared_ptr<const image::ImageBuf>& original,
                                              uint32_t width, uint32_t height);
size_t entry_count();
uint64_t byte_count();
void clear();
}  // namespace bg_cache

}  // namespace korvane::watermark