// Read-only queries of the watermark module: pattern defaults, installed fonts and the page-drawn
// pattern's drawing parameters.
#pragma once

#include "commands/table.hpp"
#include "watermark/config.hpp"

namespace korvane::commands {

Answer pattern_default_params(const Request& request, Host& host);
Answer preview_gpu_info(const Request& request, Host& host);
Answer system_fonts(const Request& request, Host& host);

// The answer of preview_gpu_info as JSON text ("null" outside its pattern or in embedded mode).
std::string gpu_info_json(const watermark::DocumentConfig& cfg, std::optional<double> target_width);

// The drawing numbers for effective density, intensity and size already divided by 100.
std::string gpu_info_text(uint32_t mask_w, uint32_t mask_h, double d, double i, double s);

// Rounds to the nearest integer with halves away from zero, at least 1, as a canvas side.
uint32_t scaled_side(double s, uint32_t value);

}  // namespace korvane::commands
