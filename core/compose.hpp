// Images and colours: the value types every renderer exchanges, the preview scale, the halving downscale
// of a finished preview and the neighbour shift of a mask.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvane {

// An 8-bit image of 1 to 4 interleaved channels (L, LA, RGB, RGBA), straight alpha, rows from the top.
struct ImageBuf {
    std::vector<uint8_t> data;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 4;

    // All bytes zero: a new RGBA image is transparent black.
    static ImageBuf make(uint32_t width, uint32_t height, uint8_t channels);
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

}  // namespace korvane

// ---- Line embedding and text fill (compose_embed.cpp) ----

namespace korvane {

// Separable Gaussian blur of a byte mask into values 0..1 in single precision; size ≤ 0 only rescales.
// Pixels beyond an edge repeat the edge pixel.
std::vector<float> gaussian_blur(std::span<const uint8_t> mask, uint32_t width, uint32_t height, float size);

// Re-tones the pattern's strokes and the two-pixel band around them where the blurred text is positive.
// `light_pattern`: the pattern colour is light on a dark background. Returns a new image of the layer's
// shape.
ImageBuf apply_line_embed(const ImageBuf& layer, std::span<const float> blurred_text, bool light_pattern,
                          Rgb pattern, Rgb background, double strength, double darken);

// Every byte as hide·toned + (1 − hide)·layer, truncated: how strongly the toning shows.
ImageBuf mix_hide_strength(const ImageBuf& layer, const ImageBuf& toned, float hide_strength);

// The text-fill blend mode of a `blend_mode` option: 1 brightness, 2 saturation, 3 inversion,
// 4 coloured overlay, 0 contrast (and any unknown text).
int blend_mode_number(std::string_view blend_mode);

// Paints the background pixels inside the glyphs (text colour) and, with `text_bg_enabled`, inside the
// text box (box colour), blended with the layer by `blend_mode` and `hide_strength`.
ImageBuf apply_text_fill(const ImageBuf& layer, std::span<const uint8_t> text_mask,
                         std::span<const uint8_t> box_mask, bool text_bg_enabled, Rgb box_color,
                         Rgb text_color, Rgb background, bool bg_enabled, int blend_mode,
                         float hide_strength);

}  // namespace korvane
