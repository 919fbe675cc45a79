// View box, orthographic projection, depth sort and rasterisation: the box around the surface voxels,
// the camera for an elevation and azimuth, every face projected to canvas pixels and ordered back to
// front, and the faces scan-converted with s×s supersampling into an RGBA image.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "image/compose.hpp"
#include "text3d/arith.hpp"
#include "text3d/config.hpp"
#include "text3d/faces.hpp"
#include "text3d/voxels.hpp"

namespace korvane::text3d {

struct ViewBox {
    double cx = 0, cy = 0, cz = 0;
    double half = 0;   // half width
    double zhalf = 0;  // half depth
    int64_t span = 0;
};

struct Projection {
    Mat4 m{};
    Vec3 aspect{};
    Vec3 u{}, v{}, w{};
    Vec3 eye{};
};

struct RasterFace {
    std::array<std::array<double, 2>, 4> corners{};  // canvas pixels, y upwards
    double depth = 0;                                // larger is farther
    Vec3f colour{};
};

// The box around the set surface cells (one cell at the origin when there is none).
ViewBox view_bounds(const VoxelGrid& surface, const Text3dConfig& cfg);
Projection projection_chain(const ViewBox& box, const Text3dConfig& cfg);

// Side faces then top faces, each group sorted far to near, the groups in the order that draws the
// nearer group last.
std::vector<RasterFace> build_raster_faces(const Faces& faces, const Projection& proj, const Mat3& t);

// How much the view box must grow about its centre so that every face lies on a width × height canvas,
// `margin` pixels inside its edges. 1 when no face corner reaches past an edge: such a picture keeps
// its box. Growing half and zhalf by the same factor keeps the box's proportions, so every projected
// point moves towards the projected centre by that factor.
double view_growth(const std::vector<RasterFace>& faces, const ViewBox& box, const Projection& proj,
                   const Mat3& t, double width, double height, double margin);

// Output rows rendered together, with their s×s subsamples: the buffer of one band instead of the
// whole canvas keeps the render within memory; bands run on the worker pool.
inline constexpr uint32_t kDefaultBandRows = 32;

// The faces drawn in list order (later faces win) on W × H pixels of s × s subsamples each, resolved
// to RGBA. The same pixels at every band height and thread count.
image::ImageBuf rasterize_faces(const std::vector<RasterFace>& faces, uint32_t width, uint32_t height,
                                uint32_t s, uint32_t band_rows = kDefaultBandRows);

}  // namespace korvane::text3d
