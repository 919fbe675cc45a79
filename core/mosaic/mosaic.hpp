// The fragment mosaic: an RGBA picture broken into tiles, each cut to one of 28 fragment shapes, spread
// apart with random jitter and pasted onto a larger transparent canvas; optionally turned, moved along a
// flow field, thinned out on flat areas and given a drop shadow.
//
// One call runs on the calling thread from start to end with one random stream of its own; the same
// picture, key, size, spacing, options and seed give the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "image/compose.hpp"

namespace korvane::mosaic {

using image::ImageBuf;

// The defaults are also the mosaic command's for every option the page leaves out.
struct MosaicParams {
    double randomness = 0.0;        // position jitter, as a fraction of the spacing
    double flow_strength = 0.0;     // amplitude of the flow offset, pixels
    double flow_period = 160.0;     // period of the flow, pixels
    double rot_jitter = 0.0;        // largest tile rotation either way, degrees
    double shadow_intensity = 0.0;  // shadow opacity, percent
    double shadow_blur = 0.0;       // shadow blur radius, pixels
    double light_angle = 135.0;     // direction of the shadow offset, degrees
    double dropout_rate = 0.0;      // chance that a tile is examined for dropping
    double edge_keep = 0.65;        // chance that an examined tile on an edge survives
    bool enhance = false;           // rotation, flow, dropout and shadow only act when on
};

// What the tile frame needs of the options beyond the raw values.
struct EnhCtx {
    std::optional<std::vector<uint8_t>>
        edge_mask;  // alpha max − min over 3 × 3, only when dropout can happen
    double light_cos = 0.0;
    double light_sin = 0.0;
    double dropout = 0.0;
    double edge_keep = 0.0;
    uint8_t shadow_alpha = 0;
};

EnhCtx enh_ctx(const ImageBuf& image, const MosaicParams& params);

// 3 × 3 maximum (or minimum) of a byte mask, edge pixels repeated.
std::vector<uint8_t> rank3(std::span<const uint8_t> mask, uint32_t width, uint32_t height, bool take_max);

// The number of spacings the canvas of a shape adds to each side of the picture (6, 8 or 10); keys that
// name no shape take the random shape's.
uint32_t mosaic_canvas_factor(std::string_view key);

// The canvas of a mosaic: (W + k·s) × (H + k·s) with s = max(spacing, 0), in 64 bits.
struct CanvasSize {
    uint64_t width = 0;
    uint64_t height = 0;
};
CanvasSize mosaic_canvas_size(std::string_view key, uint32_t width, uint32_t height, int64_t spacing);

// How many tiles the mosaic of a width × height picture cuts for a tile `size` and `spacing`: the count of
// the tile loop's steps, the measure of its sequential work.
uint64_t mosaic_tile_count(std::string_view key, uint32_t width, uint32_t height, int64_t size,
                           int64_t spacing);

// The mosaic of an RGBA picture. Never fails: degenerate sizes give an empty or partly filled canvas, and
// a canvas whose side would not fit 32 bits gives an empty image (callers refuse such sizes first).
ImageBuf fragment_mosaic_enh(const ImageBuf& image, std::string_view key, int64_t size, int64_t spacing,
                             const MosaicParams& params, uint32_t seed);

// What one call did: tiles pasted (after the transparent and dropout tests) and random values drawn (a
// bounded draw counts once however often it retries). For tests and benchmarks.
struct MosaicStats {
    uint64_t tiles = 0;
    uint64_t draws = 0;
};
ImageBuf fragment_mosaic_enh(const ImageBuf& image, std::string_view key, int64_t size, int64_t spacing,
                             const MosaicParams& params, uint32_t seed, MosaicStats* stats);

}  // namespace korvane::mosaic
