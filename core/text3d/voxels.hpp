// Glyph sampling and the voxel grid: the text's glyphs drawn into a two-valued mask whose set pixels
// become centred points, a voxel size and depth-layer count that keep the grid within a cell budget, the
// optional rotation of the points, the occupancy grid (every occupied column runs through the full depth)
// and its surface.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "text/fonts.hpp"
#include "text3d/config.hpp"

namespace korvane::text3d {

// x to the right, y upwards, origin at the centre of the sampling canvas, in glyph pixels ÷ quality scale.
using GlyphPoint = std::pair<double, double>;

// Largest glyph sampling canvas, in pixels.
inline constexpr uint64_t kMaxSamplingPixels = uint64_t{1} << 26;

// The text's set glyph pixels as points; "无法加载字体" without a usable font, "文字过长：采样画布 {W}x{H}
// 超出上限" when the sampling canvas would pass kMaxSamplingPixels.
std::variant<std::vector<GlyphPoint>, std::string> glyph_points(const Text3dConfig& cfg);

// Draws one glyph into the sampling mask (mw × mh bytes): the glyph box at the pen is rasterised by
// signed-area accumulation and every box pixel whose coverage magnitude exceeds one half is set to 1.
void sample_glyph(const text::GlyphOutline& g, float k, int64_t pen_x, int64_t baseline,
                  std::vector<uint8_t>& mask, int64_t mw, int64_t mh);

struct VoxelParams {
    int64_t step = 1;     // glyph units per voxel
    int64_t layers = 20;  // depth layers
    int64_t w = 1, h = 1;
    int64_t d = 1;  // extrusion depth, at least 1
    int64_t budget = 1600000;
    int64_t layer_cap = 140;
};

VoxelParams select_voxel_params(const std::vector<double>& xs, const std::vector<double>& ys,
                                const Text3dConfig& cfg);

// Rotation by Rz·Ry·Rx (degrees); every point (x, y, z) is replaced by its rotated position.
void apply_rotation(std::vector<double>& xs, std::vector<double>& ys, std::vector<double>& zs, double rx,
                    double ry, double rz);

// nx × ny × nz bytes of 0 or 1, index (ix·ny + iy)·nz + iz.
struct VoxelGrid {
    std::vector<uint8_t> cells;
    int64_t nx = 0, ny = 0, nz = 0;

    size_t index(int64_t x, int64_t y, int64_t z) const { return static_cast<size_t>((x * ny + y) * nz + z); }
    bool at(int64_t x, int64_t y, int64_t z) const { return cells[index(x, y, z)] != 0; }
};

VoxelGrid fill_voxels(const std::vector<double>& xs, const std::vector<double>& ys, int64_t step,
                      int64_t layers);

// The grid without its voxels whose six face neighbours are all set (the grid's border stays).
VoxelGrid compute_surface(const VoxelGrid& grid);

}  // namespace korvane::text3d
