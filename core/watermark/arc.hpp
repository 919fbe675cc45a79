// Bowed-edge warps: the pattern region laid onto the photograph inside a quadrilateral whose sides bow
// outward or inward, through a 96 × 96 node grid, clipped by one quadratic Bézier curve per side.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "image/compose.hpp"
#include "image/transform.hpp"

namespace korvane::watermark {

// (centre x, centre y, radius, strength) of an optional bulge applied to the region first.
struct BulgeParams {
    double cx = 0, cy = 0, radius = 0, strength = 0;
};

// Side order everywhere: top (p0→p1), right (p1→p2), bottom (p2→p3), left (p3→p0).
std::array<image::Point, 4> recalculate_arc_points_from_strength(const image::Quad& quad,
                                                                 const std::array<double, 4>& strengths);

std::vector<image::Point> curved_boundary_points(const image::Quad& quad,
                                                 const std::array<image::Point, 4>& controls, uint32_t n);

image::ImageBuf apply_arc_grid_transform(const image::ImageBuf& image, uint32_t width, uint32_t height,
                                         const image::Quad& quad, const std::array<double, 4>& strengths,
                                         uint32_t n, uint32_t out_width, uint32_t out_height);

void perspective_to_grid(const std::vector<double>& src_x, const std::vector<double>& src_y, uint32_t n,
                         const image::Quad& quad, double width, double height, std::vector<double>& dst_x,
                         std::vector<double>& dst_y);

void arc_distortion_to_grid(std::vector<double>& dst_x, std::vector<double>& dst_y, uint32_t n,
                            const std::array<double, 4>& strengths, const image::Quad& quad);

image::ImageBuf bilinear_transform(const image::ImageBuf& image, const std::vector<double>& src_x,
                                   const std::vector<double>& src_y, const std::vector<double>& dst_x,
                                   const std::vector<double>& dst_y, uint32_t n, uint32_t out_width,
                                   uint32_t out_height);

image::ImageBuf arc_perspective_overlay(const image::ImageBuf& photo, const image::ImageBuf& region,
                                        const image::Quad& quad, const std::array<image::Point, 4>& controls,
                                        const std::array<double, 4>& strengths, bool multiply,
                                        const std::optional<BulgeParams>& bulge, double opacity);

}  // namespace korvane::watermark