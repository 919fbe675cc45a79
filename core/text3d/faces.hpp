// Face extraction: the exposed sides of every surface voxel as quads (right, front, back, left, bottom),
// the faces towards increasing depth merged from a per-column height map into large rectangles, and each
// face's colour from the base colour, its direction's brightness and ambient occlusion.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text3d/config.hpp"
#include "text3d/lighting.hpp"
#include "text3d/voxels.hpp"

namespace korvane::text3d {

using SideQuad = std::array<int32_t, 12>;              // four corners × (x, y, z)
using TopQuad = std::array<std::array<double, 3>, 4>;  // four corners

struct Faces {
    std::vector<SideQuad> side_quads;
    std::vector<Vec3f> side_colours;
    std::vector<TopQuad> top_quads;
    std::vector<Vec3f> top_colours;
    std::vector<uint8_t> column_flags;     // nx·ny, index x·ny + y
    std::vector<uint32_t> column_heights;  // depth index + 1 of the column's top face
    std::vector<float> column_occlusion;
    std::vector<double> top_occlusion;   // mean per top quad; 0 when occlusion is off
    std::array<double, 6> brightness{};  // +z, −z, +x, −x, +y, −y
    Vec3f base{};
};

// "#RGB", "RRGGBB" and so on as three channels 0..1; the default red where a part does not parse.
Vec3f hex_to_rgb01(std::string_view text);

Faces extract_faces(const VoxelGrid& surface, const std::vector<float>& occlusion, const Text3dConfig& cfg);

}  // namespace korvane::text3d
