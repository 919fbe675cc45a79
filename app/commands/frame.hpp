// The pixel reply frame: a 16-byte little-endian header (width, height, source width, source height)
// followed by the RGBA pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "image/compose.hpp"

namespace korvane::commands {

// The frame of a 4-channel image with its own size as the source size.
std::vector<uint8_t> rgba_response(const image::ImageBuf& image);
// The frame with an explicit source size (the preview's render size before reduction).
std::vector<uint8_t> rgba_frame(const image::ImageBuf& image, uint32_t source_width, uint32_t source_height);
// A frame of width × height with its own size as the source size, the header written and the pixels
// left zero for the caller to render into (from byte 16 on).
std::vector<uint8_t> empty_rgba_frame(uint32_t width, uint32_t height);

}  // namespace korvane::commands
