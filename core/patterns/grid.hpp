// The grid family of pattern generators: square, hexagonal, warped, fisheye, rotating and perspective grids.
//
// Each reads only density, intensity and size (and pattern_enabled) and is a pure function of those and the
// mask size. `grid` fills its rows on the worker pool; the others run on the calling thread.
#pragma once

#include "patterns/patterns.hpp"

namespace korvane::patterns {

// "网格": square grid; the only member of the family that runs its rows in parallel.
MaskBuf grid(const GenParams& params, uint32_t width, uint32_t height);
// "六边形": rings of sampled dots centred on a hexagonal lattice.
MaskBuf hexagon(const GenParams& params, uint32_t width, uint32_t height);
// "扭曲网格": a grid displaced by sine waves along both axes.
MaskBuf warped_grid(const GenParams& params, uint32_t width, uint32_t height);
// "鱼眼网格": a grid seen through a radial magnifier about the centre; on pixels carry one grey level.
MaskBuf fisheye_grid(const GenParams& params, uint32_t width, uint32_t height);
// "旋转网格": two line families whose direction follows the polar angle; on pixels carry one grey level.
MaskBuf rotating_grid(const GenParams& params, uint32_t width, uint32_t height);
// "透视网格": a grid whose scale grows from the top row to the bottom row.
MaskBuf perspective_grid(const GenParams& params, uint32_t width, uint32_t height);

}  // namespace korvane::patterns
