// mosaic_generate: text or a picture broken into fragments, answered as a pixel frame and optionally saved
// as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/json_value.hpp"
#include "commands/table.hpp"

namespace korvane::commands {

// The text source of the mosaic command, read from an object (keys matched exactly, others ignored) or
// from an array in field order (shorter arrays keep the later defaults, longer ones are refused).
struct MosaicTextSpec {
    std::string text;
    std::string font_path;
    float font_size = 200.0f;
    std::string color = "#FFFFFF";
    uint32_t canvas_w = 1200;
    uint32_t canvas_h = 800;
};

// The text source from its JSON value, or the reader's cause. An object's fields are read in declared
// order, each with the last value its key got.
std::variant<MosaicTextSpec, std::string> read_mosaic_text_spec(const base::json::Value& value);

Answer mosaic_generate(const Request& request, Host& host);

}  // namespace korvane::commands
