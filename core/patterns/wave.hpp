// The wave family of pattern generators, built from periodic functions of the pixel position.
//
// Each reads only density, intensity and size; the disabled-pattern test is left to the dispatcher. All six
// run on the calling thread.
#pragma once

#include "patterns/patterns.hpp"

namespace korvane::patterns {

// "剪切波": thin parallel lines slanted about the middle row according to the size.
MaskBuf shear_wave(const GenParams& params, uint32_t width, uint32_t height);
// "双螺旋": two families of spiral arms winding in opposite senses; on pixels carry one grey level.
MaskBuf double_spiral(const GenParams& params, uint32_t width, uint32_t height);
// "锯齿波": vertical bars whose rows are shifted by a sawtooth profile.
MaskBuf sawtooth_wave(const GenParams& params, uint32_t width, uint32_t height);
// "三角波": vertical bars whose rows are shifted by a rounded triangle profile.
MaskBuf triangle_wave(const GenParams& params, uint32_t width, uint32_t height);
// "斜网点屏": round dots on two screens turned against each other.
MaskBuf halftone_angle(const GenParams& params, uint32_t width, uint32_t height);
// "五向干涉": the thresholded sum of five plane waves 72° apart, evaluated on a reduced grid for large masks.
MaskBuf pentad_interference(const GenParams& params, uint32_t width, uint32_t height);

}  // namespace korvane::patterns
