// The collage's picture caches and resizers: decoded files, preview reductions and built layers, each a
// shared-picture map behind its own mutex, emptied all at once when full.
#include "collage/caches.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "collage/puzzle.hpp"
#include "image/imageio.hpp"
#include "image/resample.hpp"

namespace korvane::collage {

namespace {

// Keeps bytes_ equal to the summed data sizes of the pictures in map_; both change only under
// mutex_. Pictures are shared, so emptying the map does not end one that a caller still holds.
class PictureCache {
  public:
    PictureCache(size_t max_entries, uint64_t max_bytes) : max_entries_(max_entries), max_bytes_(max_bytes) {}

    SharedImage find(const std::string& key) {
        std::lock_guard lock(mutex_);
        if (map_.empty()) return nullptr;
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second;
    }

    // The picture must not be null: its size is read before the lock is taken.
    void insert(const std::string& key, SharedImage picture) {
        const uint64_t bytes = picture->data.size();
        std::lock_guard lock(mutex_);
        // The check comes before the key is looked up, so replacing an entry in a full cache
        // empties it too. With a limit of 48 entries, the 49th insertion leaves one. A picture
        // larger than the whole budget is still stored, alone.
        if (map_.size() >= max_entries_ || bytes_ + bytes > max_bytes_) clear_locked();
        // Passed as a copy of the handle, so that picture is still there to be moved in below when
        // the key exists.
        auto [it, inserted] = map_.try_emplace(key, picture);
        if (!inserted) {
            // The old picture's size comes off while its handle is still in the map; the new size
            // is added below for both cases.
            bytes_ -= it->second->data.size();
            it->second = std::move(picture);
        }
        bytes_ += bytes;
    }

    size_t size() {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

    void clear() {
        std::lock_guard lock(mutex_);
        clear_locked();
    }

  private:
    // Call with mutex_ held, as insert() and clear() do; locking here again would deadlock, since
    // the mutex is not recursive.
    void clear_locked() {
        map_.clear();
        bytes_ = 0;
    }

    std::mutex mutex_;
    std::map<std::string, SharedImage> map_;
    uint64_t bytes_ = 0;
    const size_t max_entries_;
    const uint64_t max_bytes_;
};

PictureCache& image_cache() {
    // Built at the first call; the language makes that initialisation happen once even when
    // threads race for it.
    static PictureCache cache(kImageCacheEntries, kImageCacheBytes);
    return cache;
}

PictureCache& resized_cache() {
    static PictureCache cache(kResizedCacheEntries, kResizedCacheBytes);
    return cache;
}

PictureCache& layer_cache() {
    static PictureCache cache(kLayerCacheEntries, kLayerCacheBytes);
    return cache;
}

// Work counters, atomic because they are raised outside the cache mutexes. clear_caches() leaves
// them running.
std::atomic<uint64_t> g_decodes{0};
std::atomic<uint64_t> g_resizes{0};
std::atomic<uint64_t> g_layer_builds{0};

// Size, modification time in nanoseconds and inode: what changes when a file is rewritten in place or
// replaced under the same name. Empty when the file cannot be examined (the decoder then says why).
std::string file_identity(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so the identity is that of the file linked to.
    if (::stat(path.c_str(), &st) != 0) return {};
    // Widened before the multiplication, so that the nanoseconds are computed in 64 bits.
    const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return std::to_string(static_cast<uint64_t>(st.st_size)) + ":" + std::to_string(mtime_ns) + ":" +
           std::to_string(static_cast<uint64_t>(st.st_ino));
}

void require_rgba(const ImageBuf& picture) {
    // Callers always hand over decoded RGBA pictures; anything else is a broken invariant.
    if (picture.channels != 4 || picture.data.size() < picture.pixel_count() * 4) {
        std::fputs("RGBA 数据尺寸一致\n", stderr);
        std::abort();
    }
}

}  // namespace

std::string fixed4(double value) {
    // Room for the longest finite double: a sign, 309 digits, the point, four decimals and the
    // terminator make 316.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.4f", value);
    return buf;
}

std::string file_key(const std::string& path, const std::string& identity) {
    return path + "|id" + identity;
}

namespace {

// "{path}|s{factor}|r{rotation}|sc{scale}": what both layer keys begin with.
std::string scaled_turned(const PuzzleLayer& layer, const std::string& path, double factor) {
    // Values that agree to four decimals share a key: scales of 0.5 and 0.50001 both read 0.5000.
    return path + "|s" + fixed4(factor) + "|r" + fixed4(layer.rotation) + "|sc" + fixed4(layer.scale);
}

}  // namespace

std::string layer_key(const PuzzleLayer& layer, const std::string& path, const std::string& identity,
                      double factor) {
    // Whatever changes a built layer's pixels has to appear here, or a stale picture is answered
    // after an edit.
    return scaled_turned(layer, path, factor) + "|o" + fixed4(layer.opacity) + "|c" +
           std::to_string(layer.corner_radius) + "|f" + std::to_string(layer.edge_fade_radius) + "|id" +
           identity;
}

std::string prewarp_key(const PuzzleLayer& layer, const std::string& path, const std::string& identity,
                        double factor) {
    // Opacity, corner radius and fade are left out, so changing one of them still finds the turned
    // picture.
    return scaled_turned(layer, path, factor) + "|id" + identity;
}

std::variant<CachedFile, std::string> load_rgba_path_cached(const std::string& path, uint64_t max_pixels) {
    // Taken before decoding: if the file is replaced in between, its new pixels are filed under
    // the old identity, and the next call, seeing the new identity, misses and reads again.
    const std::string identity = file_identity(path);
    // A path cannot contain a zero byte, so path and identity cannot run into each other.
    const std::string key = path + '\0' + identity;
    if (!identity.empty()) {
        if (SharedImage hit = image_cache().find(key)) return CachedFile{std::move(hit), identity};
    }
    auto decoded = image::load_rgba_path(path, max_pixels);
    // A failed read is neither counted nor cached, so the next call tries again.
    if (auto* e = std::get_if<std::string>(&decoded)) return std::move(*e);
    ++g_decodes;
    auto picture = std::make_shared<const ImageBuf>(std::move(std::get<ImageBuf>(decoded)));
    // Without an identity a later change could not be noticed, so the picture is handed out but
    // not kept.
    if (!identity.empty()) image_cache().insert(key, picture);
    return CachedFile{std::move(picture), identity};
}

ImageBuf resize_triangle(const ImageBuf& picture, double scale) {
    require_rgba(picture);
    const double w = std::round(scale * picture.width);
    const double h = std::round(scale * picture.height);
    // Tested before the cast, so that a side rounding to 0 becomes 1: a width of 3 at scale 0.1
    // gives 0.3, then 0, then 1.
    const uint32_t nw = w >= 1.0 ? static_cast<uint32_t>(w) : 1;
    const uint32_t nh = h >= 1.0 ? static_cast<uint32_t>(h) : 1;
    if (nw == picture.width && nh == picture.height) return picture;
    // Counts only real triangle reductions; cache hits, plain copies and resize_lanczos() do not
    // raise it.
    ++g_resizes;
    return image::resize(picture, nw, nh, image::ResizeFilter::Triangle);
}

ImageBuf resize_lanczos(const ImageBuf& picture, uint32_t width, uint32_t height) {
    require_rgba(picture);
    return image::resize(picture, width, height, image::ResizeFilter::Lanczos3);
}

// The key must stand for exactly this picture's pixels, because a hit is answered without looking
// at the picture.
SharedImage resize_triangle_cached(const std::string& key, const ImageBuf& picture, double scale) {
    // The caller owns the picture behind this reference, so the answer needs a copy of its own to
    // outlive it.
    if (std::fabs(scale - 1.0) < 1e-6) return std::make_shared<const ImageBuf>(picture);
    const std::string key2 = key + "@" + fixed4(scale);
    if (SharedImage hit = resized_cache().find(key2)) return hit;
    auto resized = std::make_shared<const ImageBuf>(resize_triangle(picture, scale));
    resized_cache().insert(key2, resized);
    return resized;
}

SharedImage resize_triangle_cached(const std::string& key, const SharedImage& picture, double scale) {
    // Has to be tested here as well: the overload below sees only a reference and would copy the
    // pixels.
    if (std::fabs(scale - 1.0) < 1e-6) return picture;
    return resize_triangle_cached(key, *picture, scale);
}

SharedImage layer_cache_find(const std::string& key) {
    return layer_cache().find(key);
}

void layer_cache_insert(const std::string& key, SharedImage picture) {
    layer_cache().insert(key, std::move(picture));
}

void count_layer_build() {
    ++g_layer_builds;
}

// Each size is read under its own cache's lock, one after another, so with other threads at work
// the figures need not belong to one moment.
CacheCounters cache_counters() {
    return {g_decodes.load(),     g_resizes.load(),       g_layer_builds.load(),
            image_cache().size(), resized_cache().size(), layer_cache().size()};
}

// The caches are emptied one by one, each under its own lock, so another thread may refill one
// before the last is cleared.
void clear_caches() {
    image_cache().clear();
    resized_cache().clear();
    layer_cache().clear();
}

}  // namespace korvane::collage
