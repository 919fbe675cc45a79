// Bowed-edge warps: the pattern region laid onto the photograph inside a quadrilateral whose sides bow
// outward or inward, through a 96 × 96 node grid, clipped by one quadratic Bézier curve per side.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "compose.hpp"
#include "transform.hpp"

namespace korvane {

// (centre x, centre y, radius, strength) of an optional bulge applied to the region first.
struct BulgeParams {
    double cx = 0, cy = 0, radius = 0, strength = 0;
};

// Side order everywhere: top (p0→p1), right (p1→p2), bottom (p2→p3), left (p3→p0).
std::array<Point, 4> recalculate_arc_points_from_strength(const Quad& quad,
                                                          const std::array<double, 4>& strengths);

std::vector<Point> curved_boundary_points(const Quad& quad, const std::array<Point, 4>& controls, uint32_t n);

ImageBuf apply_arc_grid_transform(const ImageBuf& image, uint32_t width, uint32_t height, const Quad& quad,
                                  const std::array<double, 4>& strengths, uint32_t n, uint32_t out_width,
                                  uint32_t out_height);

void perspective_to_grid(const std::vector<double>& src_x, const std::vector<double>& src_y, uint32_t n,
                         const Quad& quad, double width, double height, std::vector<double>& dst_x,
                         std::vector<double>& dst_y);

void arc_distortion_to_grid(std::vector<double>& dst_x, std::vector<double>& dst_y, uint32_t n,
                            const std::array<double, 4>& strengths, const Quad& quad);

ImageBuf bilinear_transform(const ImageBuf& image, const std::vector<double>& src_x,
                            const std::vector<double>& src_y, const std::vector<double>& dst_x,
                            const std::vector<double>& dst_y, uint32_t n, uint32_t out_width,
                            uint32_t out_height);

ImageBuf arc_perspective_overlay(const ImageBuf& photo, const ImageBuf& region, const Quad& quad,
                                 const std::array<Point, 4>& controls, const std::array<double, 4>& strengths,
                                 bool multiply, const std::optional<BulgeParams>& bulge, double opacity);

}  // namespace korvane
