// Pixel-format promotion of finished images.
#pragma once

#include "compose.hpp"

namespace korvane {

// 4 channels copied as they are; 3 channels get alpha 255 (1 and 2 channels: grey spread, alpha kept).
ImageBuf to_rgba(const ImageBuf& image);

}  // namespace korvane
