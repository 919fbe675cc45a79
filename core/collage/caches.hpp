// The collage's three process-wide picture caches (decoded files, preview reductions, built layers) and
// its two resizers.
//
// Every cache maps a key text to a shared read-only picture behind its own mutex, held only for a lookup
// or an insertion: two callers that miss the same key both compute it and the later insertion wins.
// Eviction is all at once: an insertion into a cache that holds its entry limit, or that would pass its
// byte budget, first empties it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "image/compose.hpp"
#include "image/imageio.hpp"

namespace korvane::collage {

using image::ImageBuf;
using SharedImage = std::shared_ptr<const ImageBuf>;

// A decoded picture with the identity of the file it came from ("{size}:{mtime ns}:{inode}"). Every
// key that starts from a path carries the identity, so a rewritten file is read again.
struct CachedFile {
    SharedImage image;
    std::string identity;
};

// The file decoded as RGBA, from the decoded-file cache when its path and identity are known.
// Error: "读取图片失败: {}" (nothing is stored).
// A picture over `max_pixels` is refused from its header ("读取图片失败: 图片尺寸过大: {w}x{h}").
std::variant<CachedFile, std::string> load_rgba_path_cached(const std::string& path,
                                                            uint64_t max_pixels = image::kMaxDecodePixels);

// The picture resized by `scale` with the triangle filter, cached under "{key}@{scale:.4}". A scale
// within 1e-6 of 1 answers an unshared copy and leaves the cache alone.
SharedImage resize_triangle_cached(const std::string& key, const ImageBuf& picture, double scale);
// The same for a shared picture: at a scale of 1 the handle itself is answered (pictures behind shared
// handles are never written, so sharing serves as well as a copy and saves one per layer and preview).
SharedImage resize_triangle_cached(const std::string& key, const SharedImage& picture, double scale);

// max(round(scale · side), 1) on each axis (halves away from zero), triangle filter; a plain copy when
// the size does not change.
ImageBuf resize_triangle(const ImageBuf& picture, double scale);

// Exactly width × height with the Lanczos3 filter.
ImageBuf resize_lanczos(const ImageBuf& picture, uint32_t width, uint32_t height);

// The built-layer cache, for the renderer.
SharedImage layer_cache_find(const std::string& key);
void layer_cache_insert(const std::string& key, SharedImage picture);

// What the caches hold and how much work they have done, for tests and benchmarks.
struct CacheCounters {
    uint64_t decodes = 0;
    uint64_t resizes = 0;
    uint64_t layer_builds = 0;
    size_t image_entries = 0;
    size_t resized_entries = 0;
    size_t layer_entries = 0;
};
CacheCounters cache_counters();
void count_layer_build();
// Empties all three caches (a cold start).
void clear_caches();

// Entry limits and byte budgets.
inline constexpr size_t kImageCacheEntries = 32;
inline constexpr size_t kResizedCacheEntries = 48;
inline constexpr size_t kLayerCacheEntries = 32;
inline constexpr uint64_t kImageCacheBytes = uint64_t{1} << 30;
inline constexpr uint64_t kResizedCacheBytes = uint64_t{512} << 20;
inline constexpr uint64_t kLayerCacheBytes = uint64_t{512} << 20;

// "{value:.4}": the exact value rounded to four decimals, ties to even.
std::string fixed4(double value);

// ---- Keys ----
// A key names a picture by everything its pixels depend on, its file by path and identity, so a layer
// whose file was rewritten misses every cache.

// A decoded file's pictures in the reduction cache: "{path}|id{identity}".
std::string file_key(const std::string& path, const std::string& identity);

struct PuzzleLayer;

// A preview's built layer from the file at `path` (its identity) reduced by `factor`:
// "{path}|s{factor:.4}|r{rotation:.4}|sc{scale:.4}|o{opacity:.4}|c{corner}|f{fade}|id{identity}".
std::string layer_key(const PuzzleLayer& layer, const std::string& path, const std::string& identity,
                      double factor);

// The scaled and turned picture of a warped layer, before opacity and radii (a warp that only moves
// its corners reuses it): "{path}|s{factor:.4}|r{rotation:.4}|sc{scale:.4}|id{identity}".
std::string prewarp_key(const PuzzleLayer& layer, const std::string& path, const std::string& identity,
                        double factor);

}  // namespace korvane::collage
