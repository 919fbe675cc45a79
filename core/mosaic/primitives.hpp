// Drawing primitives of the fragment mosaic: pasting a tile through its own alpha, cropping, the
// nearest-neighbour rotation with an enlarged box, the blurred drop shadow of a tile and polylines drawn
// into a byte mask. Each follows fixed integer and floating-point rules, so a picture is reproducible to
// the byte.
//
// The forms taking an output buffer reuse its memory: the tile loop calls them with buffers that live for
// the whole call, so that a warm loop does not allocate.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "image/compose.hpp"
#include "image/raster.hpp"

namespace korvane::mosaic {

using image::ImageBuf;

// Blends an RGBA tile into an RGBA canvas at (x, y): every channel, alpha included, becomes
// src·α + dst·(255 − α) rounded by (v + 128 + ((v + 128) >> 8)) >> 8. Pixels outside the canvas are dropped.
void paste_alpha(ImageBuf& canvas, const ImageBuf& tile, int64_t x, int64_t y);

// The sub-image [x0, min(x1, W)) × [y0, min(y1, H)); an inverted box gives an empty image.
ImageBuf crop(const ImageBuf& image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);

// Nearest-neighbour rotation of an RGBA tile about its centre by `degrees` (counter-clockwise on screen),
// the box enlarged to hold the turned corners; pixels that map outside the tile stay transparent.
// A non-finite angle counts as 0.
void rotate_expand(const ImageBuf& tile, double degrees, ImageBuf& out);
ImageBuf rotate_expand(const ImageBuf& tile, double degrees);

// A black tile whose alpha is the tile's alpha scaled by `alpha` / 255 and, when `blur` > 0, blurred by
// three box passes approximating a Gaussian of radius `blur`.
struct ShadowScratch {
    std::vector<uint8_t> plane;
    std::vector<uint8_t> turned;
    std::vector<uint8_t> row;
};
void shadow_image(const ImageBuf& tile, uint8_t alpha, double blur, ImageBuf& out, ShadowScratch& scratch);
ImageBuf shadow_image(const ImageBuf& tile, uint8_t alpha, double blur);

// A polyline drawn into a byte mask with 255: width ≤ 1 by Bresenham's rule with the last point set once,
// wider lines as one filled quadrilateral per segment. Fewer than two points draw nothing.
void draw_lines(std::span<uint8_t> mask, uint32_t width, uint32_t height,
                std::span<const std::pair<int64_t, int64_t>> points, int64_t line_width);
void draw_lines(std::span<uint8_t> mask, uint32_t width, uint32_t height,
                std::span<const std::pair<int64_t, int64_t>> points, int64_t line_width,
                image::PolygonScratch& scratch);

}  // namespace korvane::mosaic
