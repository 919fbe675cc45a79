// The page-drawn mask cache of the watermark preview: the last 8 masks by key, most recent first.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane::commands {

struct CachedMask {
    std::string key;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bytes;
};

class MaskCache {
  public:
    static constexpr size_t kCapacity = 8;

    // A hit moves the entry to the front and returns a copy; a miss with a mask stores it at the front
    // (dropping the oldest beyond the capacity) and returns it; a miss without a mask returns nothing.
    std::optional<CachedMask> lookup_or_store(const std::string& key, std::optional<CachedMask> sent);
    std::vector<std::string> keys() const;

  private:
    mutable std::mutex mutex_;
    std::deque<CachedMask> entries_;
};

// The one cache of the process.
MaskCache& mask_cache();

}  // namespace korvane::commands
