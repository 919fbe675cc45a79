// The 3D text render: glyph points → voxel grid → surface → lighting and occlusion → faces → projection →
// banded supersampled raster → optional reduction → crop to the visible pixels with a small margin.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "image/compose.hpp"
#include "text3d/arith.hpp"
#include "text3d/config.hpp"
#include "text3d/faces.hpp"
#include "text3d/lighting.hpp"
#include "text3d/raster.hpp"
#include "text3d/voxels.hpp"

namespace korvane::text3d {

// Counts of one render, in this order.
struct Text3dStats {
    uint64_t glyph_points = 0;
    uint64_t voxel_step = 0;
    uint64_t depth_layers = 0;
    uint64_t grid_x = 0, grid_y = 0, grid_z = 0;
    uint64_t filled_voxels = 0;
    uint64_t surface_voxels = 0;
    uint64_t side_faces = 0;
    uint64_t top_faces = 0;
    bool operator==(const Text3dStats&) const = default;
};

// Every intermediate result of the stages, so each can be looked at on its own.
struct Text3dDumps {
    VoxelGrid grid;
    VoxelGrid surface;
    std::vector<Vec3f> normals;           // per surface voxel; empty when the render skipped them
    std::vector<float> voxel_brightness;  // per surface voxel; likewise
    std::vector<float> occlusion;
    LightRig lights;
    Faces faces;
    VoxelParams params;
    ViewBox view;
    Projection projection;
    Mat3 pixel_transform{};
    std::vector<RasterFace> raster_faces;
};

struct CanvasSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// figureWidth × dpi by figureHeight × dpi, each truncated (negative or NaN 0, too large saturated).
CanvasSize canvas_size(const Text3dConfig& cfg);

// The stages up to the sorted raster faces; points must not be empty. The per-voxel normals and
// brightness reach neither the picture nor the statistics, so a render leaves them out.
Text3dDumps compute_stages(const Text3dConfig& cfg, const std::vector<GlyphPoint>& points,
                           bool voxel_shading = true);

using RenderResult = std::variant<Text3dStats, std::string>;

// Renders the text; on success `out` becomes the cropped RGBA picture. Font and empty-text failures
// come back as messages and leave `out` untouched.
RenderResult render_text3d(const Text3dConfig& cfg, image::ImageBuf& out);

// The render from given points. band_rows 0 picks a band height from the canvas width (a few MiB of
// subsamples per band); any band height gives the same pixels.
RenderResult render_text3d_with_points(const Text3dConfig& cfg, const std::vector<GlyphPoint>& points,
                                       image::ImageBuf& out, uint32_t band_rows = 0);

// The output reduction factor: ssaa clamped to 1..4, NaN 1.
double output_factor(double ssaa);

// Box reduction by the output factor; 1 returns the image unchanged.
image::ImageBuf reduce_output(image::ImageBuf image, double ssaa);

// The crop's margin for a picture of this size: 2% of the larger side (1.5% when fast), at least 2 and
// at most 24 pixels.
uint32_t crop_margin(uint32_t width, uint32_t height, bool fast);

// The visible pixels with the crop's margin; an image without visible pixels comes back unchanged.
image::ImageBuf crop_transparent(const image::ImageBuf& image, bool fast);

}  // namespace korvane::text3d
