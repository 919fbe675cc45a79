// Image encoding: an ImageBuf to the bytes of a PNG or a baseline JPEG file, in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "image/compose.hpp"

namespace korvane::image {

// Each encoder answers the encoded file, or the message that says why there is none.

// 8-bit grey, grey + alpha, RGB or RGBA by the channel count; straight alpha, default deflate and filters.
base::Result<std::vector<uint8_t>> encode_png(const ImageBuf& image);

// Baseline JPEG at quality 1..100 (0 counts as 1). Alpha is composited over white, grey alpha dropped.
base::Result<std::vector<uint8_t>> encode_jpeg(const ImageBuf& image, uint8_t quality);

// The RGB pixels a JPEG is made from: 3 bytes per pixel, or empty for a channel count outside 1..4.
std::vector<uint8_t> flatten_to_rgb(const ImageBuf& image);

}  // namespace korvane::image