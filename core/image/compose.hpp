// Images and colours: the value types every renderer exchanges, the preview scale, the halving downscale
// of a finished preview and the neighbour shift of a mask.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/buffer.hpp"

namespace korvane::image {

// An 8-bit image of 1 to 4 interleaved channels (L, LA, RGB, RGBA), straight alpha, rows from the top.
struct ImageBuf {
    base::Bytes data;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 4;

    // All bytes zero: a new RGBA image is transparent black.
    static ImageBuf make(uint32_t width, uint32_t height, uint8_t channels);
    // Bytes left unset, for a pass that writes every one of them (its workers touch the pages first).
    static ImageBuf for_overwrite(uint32_t width, uint32_t height, uint8_t channels);
    uint64_t pixel_count() const { return static_cast<uint64_t>(width) * height; }
    uint8_t* row(uint32_t y) { return data.data() + static_cast<size_t>(y) * width * channels; }
    const uint8_t* row(uint32_t y) const { return data.data() + static_cast<size_t>(y) * width * channels; }
};

// An opaque colour. Parsed from "#RRGGBB"; every use states its own fallback.
struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    static std::optional<Rgb> hex(std::string_view text);
    // (19595 r + 38470 g + 7471 b + 32768) >> 16: the grey level handed to pattern generators.
    uint8_t integer_luma() const;
    // r·0.299 + g·0.587 + b·0.114 in double precision: light/dark decisions.
    double weighted_luma() const;
    bool operator==(const Rgb&) const = default;
};

// Factor by which a preview copy of a document is scaled: target ÷ width, the target capped at 2048
// pixels, clamped to [0.05, 8]; 1 for a zero width.
double preview_scale(uint32_t width, double target);

// Anti-aliased downscale of an RGBA render by repeated halving with the triangle filter.
ImageBuf aa_downscale_rgba(const ImageBuf& image, uint32_t target_width, uint32_t target_height);

// A copy of a mask moved by one neighbour step: out[y][x] = mask[y + dy][x + dx], 0 outside.
std::vector<uint8_t> shift(std::span<const uint8_t> mask, uint32_t width, uint32_t height, int32_t dy,
                           int32_t dx);

}  // namespace korvane::image