// The light rig (key, fill and rim lights from the camera or a fixed direction), the lighting presets and
// materials, the brightness of a surface direction, and the ambient-occlusion map of the voxel grid.
#pragma once

#include <array>
#include <vector>

#include "text3d/config.hpp"
#include "text3d/voxels.hpp"

namespace korvane::text3d {

using Vec3f = std::array<float, 3>;

struct LightRig {
    Vec3f view{};   // V
    Vec3f right{};  // R
    Vec3f key{};    // K
    Vec3f fill{};   // F
    Vec3f rim{};    // B
    Vec3f eye{};    // D, the direction highlights are seen from
    Vec3f key_half{};
    Vec3f rim_half{};
};

struct LightingParams {
    double ambient, top, bottom, key, fill, rim, key_highlight, rim_highlight, shininess, gamma;
};

// The preset's values with the material's multipliers applied.
LightingParams lighting_params(const Text3dConfig& cfg);

LightRig compute_lights(const Text3dConfig& cfg);

// Brightness of a surface facing n, clamped to 0..1.35 before gamma.
double brightness(const LightRig& rig, const LightingParams& p, const Vec3f& n);

// Set face neighbours of every cell ÷ 6.
std::vector<float> ao_map_grid(const VoxelGrid& grid);

// Per surface voxel (grid order): the smoothed-occupancy gradient as a normal, snapped to an axis for
// the style "圆润光滑". Only the stage record keeps them.
std::vector<Vec3f> estimate_normals(const VoxelGrid& grid, const VoxelGrid& surface,
                                    const std::string& style);

// The brightness of every surface normal in single precision, darkened by occlusion when it is on.
std::vector<float> lighting_and_ao(const std::vector<Vec3f>& normals, const VoxelGrid& surface,
                                   const std::vector<float>& occlusion, const Text3dConfig& cfg);

}  // namespace korvane::text3d
