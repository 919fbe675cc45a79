// The page-drawn mask cache: a short most-recently-used list under one mutex, never held while rendering.
#include "commands/mask_cache.hpp"

namespace korvane::commands {

// On a hit `sent` is ignored, so a key keeps its first stored mask until it is evicted.
std::optional<CachedMask> MaskCache::lookup_or_store(const std::string& key, std::optional<CachedMask> sent) {
    std::lock_guard lock(mutex_);
    for (size_t p = 0; p < entries_.size(); ++p) {
        if (entries_[p].key != key) continue;
        if (p > 0) {
            // Moved out before the erase, which would destroy it; the return below ends the loop,
            // whose index no longer fits.
            CachedMask hit = std::move(entries_[p]);
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(p));
            entries_.push_front(std::move(hit));
        }
        return entries_.front();
    }
    if (!sent) return std::nullopt;
    // The argument overrides any key the mask carries, so later lookups find it.
    sent->key = key;
    // Copied, because `sent` is still returned below.
    entries_.push_front(*sent);
    while (entries_.size() > kCapacity) entries_.pop_back();
    return sent;
}

// Reading the keys leaves the recency order unchanged.
std::vector<std::string> MaskCache::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.key);
    return out;
}

MaskCache& mask_cache() {
    static MaskCache cache;
    return cache;
}

}  // namespace korvane::commands
