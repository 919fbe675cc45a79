// Background texture cut: the pattern's strokes cut out of the photograph, everything else the flat
// background colour, with the text shaded into it or painted over it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "image/compose.hpp"

namespace korvane::watermark {

struct BgCutOptions {
    double brightness = 1.0;
    double line_strength = 1.0;
    double text_opacity = 1.0;
    double corner_radius = 1.0;
    uint32_t outline_width = 3;
    std::array<uint8_t, 3> background{255, 255, 255};
    std::array<uint8_t, 3> outline_color{255, 255, 255};
    std::array<uint8_t, 3> text_color{0, 0, 0};
    bool line_embed = true;
    bool outline = false;
};

image::ImageBuf render_bg_texture_embed(const image::ImageBuf& layer, const image::ImageBuf& photo,
                                        std::span<const uint8_t> box_mask, std::span<const uint8_t> text_mask,
                                        const BgCutOptions& options);

// The band of pixels at city-block distance 1..steps (0 counts as 1, at most 12) outside the mask: 0 or 1.
std::vector<uint8_t> text_outline_mask(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                       uint32_t steps);

}  // namespace korvane::watermark