// Text layout, glyph masks and the plain text image: every line measured with a parsed font, the block
// centred on the canvas, glyph coverage drawn into a text mask and a background-box mask.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "image/compose.hpp"
#include "image/mask.hpp"
#include "text/fonts.hpp"

namespace korvane::text {

struct LineLayout {
    float width = 0;           // sum of the scaled advances
    float bearing_offset = 0;  // minus the scaled left side bearing of the first glyph
    float size = 0;            // the line's size, negative sizes taken as 0
    float ascent = 0;          // scaled ascent of the face
};

struct TextBox {
    float x0, y0, x1, y1;
};

struct TextLayout {
    std::vector<LineLayout> lines;
    std::optional<TextBox> box;
    float total_width = 0;
    float total_height = 0;
    float origin_x = 0;
    float origin_y = 0;
};

// Lines split at line feeds, each measured at its own size; the block is centred on width × height.
TextLayout layout_text_ex(std::string_view text, const FontFace& font, uint32_t width, uint32_t height,
                          bool with_box, std::optional<std::span<const float>> line_sizes, float size);

struct TextMasks {
    image::MaskBuf box;   // 255 inside the padded block plus the glyph coverage
    image::MaskBuf text;  // glyph coverage alone
    // The masks hold the canvas rows from this one on; every other canvas row is zero.
    uint32_t first_row = 0;
};

// The box mask and the text mask of the laid-out text, both width × height; without `box_mask` the box
// mask is left empty (the text mask is the same either way).
TextMasks render_text_mask_ex(std::string_view text, const FontFace& font, uint32_t width, uint32_t height,
                              bool with_box, std::optional<std::span<const float>> line_sizes, float size,
                              bool box_mask = true);

// The text mask alone (the box mask empty), kept only for the canvas rows from the first to the last one
// the glyphs touch (`first_row` on): the same rows as render_text_mask_ex's text mask.
TextMasks render_text_rows(std::string_view text, const FontFace& font, uint32_t width, uint32_t height,
                           std::optional<std::span<const float>> line_sizes, float size);

// Text in one colour on a transparent width × height RGBA image; "加载字体失败" without a font.
std::variant<image::ImageBuf, std::string> render_text_rgba(std::string_view text, std::string_view font_path,
                                                            image::Rgb colour, uint32_t width,
                                                            uint32_t height, float size);

}  // namespace korvane::text