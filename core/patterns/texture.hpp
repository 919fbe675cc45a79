// The texture family of pattern generators: scattered or irregular marks drawn from one seeded stream.
#pragma once

#include "patterns/patterns.hpp"

namespace korvane::patterns {

MaskBuf random_dots(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf dither(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf fabric(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf glitch(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf barcode(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf scanline(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf pixelated(const GenParams& params, uint32_t width, uint32_t height);

}  // namespace korvane::patterns
