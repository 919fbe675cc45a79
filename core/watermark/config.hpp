// The document settings record: the 64 keys of one watermark document, read from the page's settings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/json_value.hpp"

namespace korvane::watermark {

using Pair = std::array<float, 2>;

struct DocumentConfig {
    std::string pattern_type;
    float pattern_density;
    float pattern_intensity;
    float pattern_size;
    float pattern_thickness;
    bool pattern_enabled;
    uint32_t random_seed;
    float zigzag_density;
    float zigzag_height;
    float zigzag_width;
    float zigzag_gap;
    std::string text;
    float text_size;
    std::string font_path;
    bool text_bg_enabled;
    std::string text_bg_color;
    bool multi_line_sizes;
    float line1_size;
    float line2_size;
    float line3_size;
    std::string pattern_color;
    std::string bg_color;
    std::string text_color;
    bool bg_enabled;
    uint32_t canvas_width;
    uint32_t canvas_height;
    bool line_embed_enabled;
    float line_embed_strength;
    float line_embed_darken;
    std::string blend_mode;
    float hide_strength;
    float corner_radius;
    float edge_fade_radius;
    bool outline_enabled;
    uint32_t outline_width;
    std::string outline_color;
    bool embedded_mode;
    std::array<float, 4> pattern_rect;
    std::vector<Pair> perspective_points;
    std::string overlay_blend_mode;
    float blend_strength;
    bool concave_convex_enabled;
    float concave_convex_strength;
    bool cylindrical_enabled;
    float cylindrical_strength;
    bool arc_enabled;
    std::vector<float> arc_strength;
    std::vector<Pair> arc_control_points;
    bool bg_texture_embed_enabled;
    float bg_cut_brightness;
    std::string background_image_path;
    float preview_scale;
    bool text_deformation_enabled;
    std::string deformation_type;
    float deformation_strength;
    std::string deformation_direction;
    float wave_frequency;
    float rotation_angle;
    bool text_fragmentation_enabled;
    std::string fragmentation_type;
    float fragment_size;
    float fragment_spacing;
    float fragment_rotation;
    float fragment_scatter;
};

namespace config {
std::string default_pattern_type();
std::string default_text();
std::string frag_default();
std::string blend_default();
std::string overlay_default();
std::string deform_type_default();
std::string dir_default();
std::string bg_hex();
std::string black_hex();
std::string white_hex();
}  // namespace config

// The record with every key at its default (what an empty object reads as).
DocumentConfig default_document_config();

// Reads the record from an object (by key) or an array (by position). The error is the reader's text.
std::variant<DocumentConfig, std::string> read_document_config(const base::json::Value& value);

}  // namespace korvane::watermark