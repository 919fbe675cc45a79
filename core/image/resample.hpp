// The engine's one separable resampler: nearest, triangle, Catmull-Rom and Lanczos3.
#pragma once

#include <cstdint>

#include "image/compose.hpp"

namespace korvane::image {

enum class ResizeFilter : uint8_t { Nearest, Triangle, CatmullRom, Lanczos3 };

// Resizes any 1- to 4-channel image to width × height (each at least 1). Channels are filtered
// independently (straight alpha), vertically first into a float buffer, then horizontally, and rounded
// to the nearest byte with halves away from zero.
ImageBuf resize(const ImageBuf& image, uint32_t width, uint32_t height, ResizeFilter filter);

}  // namespace korvane::image