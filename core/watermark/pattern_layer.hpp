// The pattern layer: the chosen pattern's mask, steered by density, intensity and size, checked for usable
// coverage (retried or replaced when it is not), thinned or thickened, and coloured with an optional outline.
// The finished mask of the last render is kept in a single-entry cache.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "image/compose.hpp"
#include "patterns/params/stabilize.hpp"
#include "patterns/patterns.hpp"
#include "watermark/config.hpp"

namespace korvane::watermark {

// A borrowed mask from the caller (the page-drawn pattern), with its own size.
struct CallerMask {
    std::span<const uint8_t> data;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The outline around strokes: band width in pixels and colour.
struct OutlineOption {
    uint32_t width = 0;
    image::Rgb color;
};

// A finished mask with its on level (patterns::on_threshold), shared between the cache and the renders
// that read it.
struct FinishedMask {
    std::vector<uint8_t> bytes;
    uint8_t level = 0;
};
using SharedMask = std::shared_ptr<const FinishedMask>;
SharedMask share_mask(std::vector<uint8_t> bytes);

// The finished mask of the last render and the hash of the settings that produced it (0: no entry).
struct PatternLayerCache {
    uint64_t key = 0;
    SharedMask mask;
};

namespace pattern_layer_cache {
struct Guarded {
    std::mutex mutex;
    PatternLayerCache entry;
};
// The process-wide entry, created on first use.
Guarded& C();
}  // namespace pattern_layer_cache

// The finished mask of a W × H canvas (from the cache when the settings match its entry, which it then
// becomes). `background` is `bg_color` as the caller parsed it (white when it does not parse). A caller
// mask of exactly W × H replaces the generated pattern and bypasses the cache.
SharedMask finished_pattern_mask(const DocumentConfig& cfg, uint32_t width, uint32_t height,
                                 image::Rgb background, std::optional<CallerMask> caller_mask);

// The pattern layer before it is stored: each pixel is of one of three classes, and each class has one
// colour. A pixel is pattern when its mask byte is above the mask's on level, else outline when it lies in
// the outline band, else background.
struct LayerClasses {
    enum : uint8_t { kBackground = 0, kPattern = 1, kOutline = 2 };
    const uint8_t* mask = nullptr;  // null: the mask is not of the layer's size, no pixel is pattern
    uint8_t level = 0;
    const uint8_t* band = nullptr;  // null: no outline
    uint8_t at(size_t k) const {
        if (mask != nullptr && mask[k] > level) return kPattern;
        return band != nullptr && band[k] ? kOutline : kBackground;
    }
};

// The colour of each class: 3 channels, or 4 with a transparent background.
struct LayerColours {
    uint8_t channels = 3;
    std::array<std::array<uint8_t, 4>, 3> of{};
};
LayerColours layer_colours(image::Rgb pattern, image::Rgb background, bool transparent,
                           std::optional<OutlineOption> outline);

// The outline of the document's settings, when it is on and its colour parses.
std::optional<OutlineOption> outline_option(const DocumentConfig& cfg);

// The outline band of a finished mask for render_mask_with_colors: its strokes' boundary grown to the
// outline's width.
std::vector<uint8_t> outline_band(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                  uint32_t band_width);

// The pattern layer of a W × H canvas: 3 channels, or 4 with a transparent background when `bg_enabled`.
// `background` is `bg_color` as the caller parsed it (white when it does not parse). A caller mask of
// exactly W × H replaces the generated pattern.
image::ImageBuf render_pattern_layer_with_mask(const DocumentConfig& cfg, uint32_t width, uint32_t height,
                                               image::Rgb background, std::optional<CallerMask> caller_mask);

// Colours a finished mask with the document's colours, transparency and outline.
image::ImageBuf pattern_mask_to_image(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                      const DocumentConfig& cfg);

// On pixels take the pattern colour; off pixels the background (or stay transparent); off pixels within
// the outline band take the outline colour.
image::ImageBuf render_mask_with_colors(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                        image::Rgb pattern, image::Rgb background, bool transparent,
                                        std::optional<OutlineOption> outline);

// The stroke-boundary pixels of an on/off mask (non-zero is on) grown by 4-neighbour steps `band_width` − 1
// times: every pixel within city-block distance `band_width` − 1 of the boundary. Returns 0/1. The time
// does not depend on the band width.
std::vector<uint8_t> edge_mask_from_binary(std::span<const uint8_t> on, uint32_t width, uint32_t height,
                                           uint32_t band_width);

// ---- building blocks of the layer, exposed for their own tests ----

// 64-bit SipHash-1-3 with both keys zero.
uint64_t siphash13(std::span<const uint8_t> bytes);

// Cache key of a render without a caller mask: a hash of everything that reaches the mask.
uint64_t pattern_cache_key(const DocumentConfig& cfg, uint32_t width, uint32_t height, image::Rgb background);

// The generator record of one attempt at the given density, intensity and size.
patterns::GenParams pattern_gen_params(const DocumentConfig& cfg, double density, double intensity,
                                       double size);

// A mask is usable when 0.03 < coverage < 0.97 and (edge rate > 0.008 or 0.1 < coverage < 0.9).
bool mask_acceptable(const patterns::params::MaskStats& stats);
// Lower is better: distance from usable coverage and edge rate, and from a coverage of 0.42.
double mask_penalty(const patterns::params::MaskStats& stats);

// The seven retry triples for a rejected first mask of coverage `coverage`: four steps back towards the
// raw defaults, then three scaled-down copies of the effective values.
std::vector<std::array<double, 3>> retry_candidates(const std::array<double, 3>& raw_defaults,
                                                    const std::array<double, 3>& effective, double coverage);

}  // namespace korvane::watermark