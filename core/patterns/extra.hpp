// The extra family of pattern generators: rings, scales, waves, weaves, rays and optical-illusion grids.
//
// Every generator is a pure function of the clamped density, intensity and size and of the mask size;
// all arithmetic is double precision and every byte is 0 or 255. They run on the calling thread.
#pragma once

#include "patterns/patterns.hpp"

namespace korvane::patterns {

MaskBuf chain_link(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf fish_scale(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf sound_wave(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf fingerprint(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf houndstooth(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf radial_wave(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf basket_weave(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf spiral_guilloche(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf diamond_interference(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf mackay(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf hermann(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf zollner(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf honeycomb(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf starburst(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf vibration(const GenParams& params, uint32_t width, uint32_t height);

}  // namespace korvane::patterns
