// Line embedding and text fill: how the text is worked into the pattern layer, and the Gaussian blur that
// turns the text mask into the soft field the line embedding follows.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "image/compose.hpp"
#include "watermark/pattern_layer.hpp"

namespace korvane::watermark {

// Separable Gaussian blur of a byte mask into values 0..1 in single precision; size ≤ 0 only rescales.
// Pixels beyond an edge repeat the edge pixel.
std::vector<float> gaussian_blur(std::span<const uint8_t> mask, uint32_t width, uint32_t height, float size);

// Re-tones the pattern's strokes and the two-pixel band around them where the blurred text is positive.
// `light_pattern`: the pattern colour is light on a dark background. Returns a new image of the layer's
// shape.
image::ImageBuf apply_line_embed(const image::ImageBuf& layer, std::span<const float> blurred_text,
                                 bool light_pattern, image::Rgb pattern, image::Rgb background,
                                 double strength, double darken);

// Every byte as hide·toned + (1 − hide)·layer, truncated: how strongly the toning shows.
image::ImageBuf mix_hide_strength(const image::ImageBuf& layer, const image::ImageBuf& toned,
                                  float hide_strength);

// apply_line_embed followed by mix_hide_strength, done pixel by pixel in the layer itself: the same
// bytes without the two image-sized copies.
void line_embed_in_place(image::ImageBuf& layer, std::span<const float> blurred_text, bool light_pattern,
                         image::Rgb pattern, image::Rgb background, double strength, double darken,
                         float hide_strength);

// gaussian_blur of the text mask followed by line_embed_in_place, band by band: the same bytes without
// the two canvas-sized float planes of the blur.
void line_embed_text_in_place(image::ImageBuf& layer, std::span<const uint8_t> text_mask, uint32_t text_width,
                              uint32_t text_height, float blur_size, bool light_pattern, image::Rgb pattern,
                              image::Rgb background, double strength, double darken, float hide_strength);

// The text-fill blend mode of a `blend_mode` option: 1 brightness, 2 saturation, 3 inversion,
// 4 coloured overlay, 0 contrast (and any unknown text).
int blend_mode_number(std::string_view blend_mode);

// Paints the background pixels inside the glyphs (text colour) and, with `text_bg_enabled`, inside the
// text box (box colour), blended with the layer by `blend_mode` and `hide_strength`.
image::ImageBuf apply_text_fill(const image::ImageBuf& layer, std::span<const uint8_t> text_mask,
                                std::span<const uint8_t> box_mask, bool text_bg_enabled, image::Rgb box_color,
                                image::Rgb text_color, image::Rgb background, bool bg_enabled, int blend_mode,
                                float hide_strength);

// The same, painted into the layer itself.
void apply_text_fill_into(image::ImageBuf& layer, std::span<const uint8_t> text_mask,
                          std::span<const uint8_t> box_mask, bool text_bg_enabled, image::Rgb box_color,
                          image::Rgb text_color, image::Rgb background, bool bg_enabled, int blend_mode,
                          float hide_strength);

// ---- The same rules on a layer that is never stored ----
//
// A document's layer is made only to be toned or filled, turned into RGBA and finished; these write the
// finished RGBA pixels (`out`, the canvas's size) in one pass from the layer's classes and colours, calling
// `finish` on each row once its pixels are written.

// Corners, edge fade or any other last touch of one RGBA row.
using RowFinish = std::function<void(uint32_t y, uint8_t* rgba_row)>;

// line_embed_text_in_place of the classes' layer, then RGBA. The text mask holds the canvas rows from
// `text_first_row` on (every other row is zero). False, with nothing written, where
// line_embed_text_in_place would blur the whole text at once instead of band by band (a caller then
// stores the layer and takes that road).
bool line_embed_classes_into(image::ImageBuf& out, const LayerClasses& classes, const LayerColours& colours,
                             const image::MaskBuf& text_mask, uint32_t text_first_row, float blur_size,
                             bool light_pattern, image::Rgb pattern, image::Rgb background, double strength,
                             double darken, float hide_strength, const RowFinish& finish);

// apply_text_fill_into of the classes' layer, then RGBA.
void text_fill_classes_into(image::ImageBuf& out, const LayerClasses& classes, const LayerColours& colours,
                            std::span<const uint8_t> text_mask, std::span<const uint8_t> box_mask,
                            bool text_bg_enabled, image::Rgb box_color, image::Rgb text_color,
                            image::Rgb background, bool bg_enabled, int blend_mode, float hide_strength,
                            const RowFinish& finish);

}  // namespace korvane::watermark