// Geometric warps of the photo-embedding mode and the composite that lays a region onto a photograph:
// homography solving, the backward perspective warp with bicubic sampling, the cylinder wrap, the bulge,
// the overlay blend and the perspective overlay; plus the promotion of images to RGBA.
#pragma once

#include <array>
#include <utility>

#include "image/compose.hpp"

namespace korvane::image {

using Point = std::pair<double, double>;
using Quad = std::array<Point, 4>;
// (a, b, c, d, e, f, g, h); the ninth coefficient is 1.
using Homography = std::array<double, 8>;

// 4 channels copied as they are; 3 channels get alpha 255 (1 and 2 channels: grey spread, alpha kept).
ImageBuf to_rgba(const ImageBuf& image);
// The same, spreading a 3-channel image's own bytes (no second image when its buffer has room).
ImageBuf to_rgba(ImageBuf&& image);

// Coefficients mapping each point of `second` onto the corresponding point of `first`; the identity when
// the points are degenerate.
Homography solve_homography_inv(const Quad& first, const Quad& second);

// Maps a point through the coefficients.
Point apply_homography(const Homography& h, double x, double y);

// Backward warp: every output pixel centre mapped into the source and sampled bicubically.
ImageBuf apply_perspective(const ImageBuf& source, const Homography& h, uint32_t width, uint32_t height);

// Columns shifted vertically by a sine of their position; RGBA result.
ImageBuf apply_cylindrical(const ImageBuf& image, double strength);

// Concave (negative) or convex (positive) bulge around a centre; same channel count.
ImageBuf apply_concave_convex(const ImageBuf& image, double cx, double cy, double strength, double radius);

// The overlay (same size as the background) laid onto the background, normal or multiply, at an opacity.
ImageBuf overlay_composite(const ImageBuf& background, const ImageBuf& overlay, bool multiply,
                           double opacity);
ImageBuf overlay_composite(ImageBuf&& background, const ImageBuf& overlay, bool multiply, double opacity);

// overlay_composite of an overlay that is transparent except for an RGBA region placed at (ox, oy) and
// clipped to the canvas, done on the region's pixels of the RGBA background alone. False (nothing done)
// where that does not give the same bytes: a background that is not RGBA or an opacity that is not finite.
bool overlay_region_into(ImageBuf& background, const ImageBuf& region, uint32_t ox, uint32_t oy,
                         bool multiply, double opacity);

// The overlay warped from its quadrilateral onto the destination quadrilateral, clipped to it and laid on.
ImageBuf perspective_overlay(const ImageBuf& background, const ImageBuf& overlay, const Quad& overlay_quad,
                             const Quad& dest_quad, bool multiply, double opacity);

}  // namespace korvane::image