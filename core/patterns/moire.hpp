// The moiré family of pattern generators: two or three periodic waves of slightly different period whose sum
// beats into a moiré. All seven write grey levels 0..255.
//
// Each reads only density, intensity and size (and pattern_enabled). `moire_square` fills its rows on the
// worker pool; the others run on the calling thread.
#pragma once

#include "patterns/patterns.hpp"

namespace korvane::patterns {

// "摩尔纹交叉": crossed horizontal and vertical waves.
MaskBuf moire_cross(const GenParams& params, uint32_t width, uint32_t height);
// "摩尔纹圆形": concentric waves about the exact centre of the mask.
MaskBuf moire_circle(const GenParams& params, uint32_t width, uint32_t height);
// "摩尔纹方格": product waves forming a checker of squares; rows in parallel.
MaskBuf moire_square(const GenParams& params, uint32_t width, uint32_t height);
// "莫尔条纹": two straight waves at a small angle.
MaskBuf moire_stripe(const GenParams& params, uint32_t width, uint32_t height);
// "摩尔纹六边形": three waves 60° apart at two periods.
MaskBuf moire_hexagon(const GenParams& params, uint32_t width, uint32_t height);
// "摩尔纹斜线": two waves along the diagonal.
MaskBuf moire_diagonal(const GenParams& params, uint32_t width, uint32_t height);
// "干涉环": concentric two-wave rings about the integer centre, with a linear contrast.
MaskBuf interference_ring(const GenParams& params, uint32_t width, uint32_t height);

}  // namespace korvane::patterns
