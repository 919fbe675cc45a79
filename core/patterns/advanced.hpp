// The advanced family of pattern generators (distance fields, cell grids, trigonometric fields), and the
// size-dependent seed the random families share.
#pragma once

#include "patterns/patterns.hpp"

namespace korvane::patterns {

MaskBuf concentric(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf craquelure(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf checkerboard(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf maze(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf swirl(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf cafe_wall(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf dot_array(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf flow_wave(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf lissajous(const GenParams& params, uint32_t width, uint32_t height);

}  // namespace korvane::patterns
