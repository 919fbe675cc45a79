// Pictures turned upright: the orientation tag of an EXIF block, and the flip or turn it asks for.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "image/compose.hpp"

namespace korvane::image {

// The orientation (1 to 8) that an EXIF block names in its first directory, the block given as the TIFF
// structure, with or without the "Exif\0\0" prefix that JPEG files put before it. A block without the tag,
// or one that cannot be read, or a value outside 1 to 8, gives 1 (as stored).
uint8_t exif_orientation(std::span<const uint8_t> exif);

// The size a picture of `width` × `height` stored pixels shows at: orientations 5 to 8 swap the sides.
std::pair<uint32_t, uint32_t> upright_size(uint32_t width, uint32_t height, uint8_t orientation);

// The picture as it is meant to be seen: 2 mirrors it, 3 turns it half round, 4 flips it upside down,
// 5 mirrors it along the main diagonal, 6 turns it a quarter clockwise, 7 mirrors it along the other
// diagonal, 8 turns it a quarter anticlockwise. 1 (and anything else) returns it unchanged.
ImageBuf turn_upright(ImageBuf picture, uint8_t orientation);

}  // namespace korvane::image
