// The collage command: reads the page's layer records, loads and reduces the pictures through the
// collage caches, composes them and answers the picture, saving it as PNG or JPEG when asked.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/json_value.hpp"
#include "collage/caches.hpp"
#include "collage/puzzle.hpp"
#include "commands/table.hpp"
#include "image/transform.hpp"

namespace korvane::commands {

namespace json = base::json;

// One layer as the page sends it: an object with these 14 keys or an array of the 14 values in this order.
struct PuzzleLayerSpec {
    std::string path;
    int64_t x = 0;
    int64_t y = 0;
    double rotation = 0.0;
    double scale = 1.0;
    double opacity = 1.0;
    bool visible = true;
    int32_t z_index = 0;
    int64_t corner_radius = 0;
    int64_t edge_fade_radius = 0;
    std::string blend_mode;
    double blend_strength = 1.0;
    bool perspective_enabled = false;
    std::vector<image::Point> perspective_points;
};

// One record, or the reader's cause. An object's keys are checked in byte order (a repeated key counts
// with its last value), then the first missing key in field order is reported.
std::variant<PuzzleLayerSpec, std::string> read_puzzle_layer(const json::Value& value);

// A canvas side reduced by the preview factor: round(v · f), halves away from zero, at least 1.
uint32_t preview_side(uint32_t v, double factor);

// The renderer's layer for a record and its (already reduced) picture: position and perspective
// points multiplied by the factor and rounded, halves away from zero; the rest as sent. No cache key.
collage::PuzzleLayer make_puzzle_layer(const PuzzleLayerSpec& spec, collage::SharedImage picture,
                                       double factor);

Answer puzzle_render_command(const Request& request, Host& host);

// One piece of a preview, for the page to draw a layer in motion between renders: "below" (the
// background and the layers under layer `index`), "above" (what the layers over it do to the colours
// under them: a scale, then a sum, one picture over the other), "layer" (its finished picture) or
// "turned" (its picture scaled and turned, with its opacity, before any warp or edge).
Answer puzzle_piece(const Request& request, Host& host);

}  // namespace korvane::commands
