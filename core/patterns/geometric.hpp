// The geometric family of pattern generators: regular ornaments computed from the size alone, no seed.
#pragma once

#include "patterns/patterns.hpp"

namespace korvane::patterns {

MaskBuf crosshatch(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf herringbone(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf quasicrystal(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf brick(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf chevron(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf diamond(const GenParams& params, uint32_t width, uint32_t height);

}  // namespace korvane::patterns
