// The stripe family of pattern generators: vertical, horizontal, diagonal and zigzag stripes.
#pragma once

#include <cstdint>

#include "patterns/patterns.hpp"

namespace korvane::patterns {

// "条纹": vertical stripes; below intensity 30 a seeded random scatter over the stripes.
MaskBuf stripe(const GenParams& params, uint32_t width, uint32_t height);
// "横条纹": horizontal stripes; intensities of 40 and less draw nothing.
MaskBuf horizontal_stripe(const GenParams& params, uint32_t width, uint32_t height);
// "斜条纹": stripes along constant x + y; intensities of 40 and less draw nothing.
MaskBuf diagonal_stripe(const GenParams& params, uint32_t width, uint32_t height);
// "锯齿条纹": anti-aliased vertical lines that zigzag sideways, driven by the four zigzag settings.
MaskBuf zigzag_stripe(const GenParams& params, uint32_t width, uint32_t height);

}  // namespace korvane::patterns
