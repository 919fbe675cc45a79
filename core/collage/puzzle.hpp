// The collage ("puzzle") renderer: picture layers scaled, turned, optionally warped onto a quadrilateral,
// faded, rounded and laid in stacking order onto a background picture or an empty canvas.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collage/caches.hpp"
#include "image/compose.hpp"
#include "image/resample.hpp"
#include "image/transform.hpp"

namespace korvane::collage {

using image::ImageBuf;
using image::PicturePart;
using image::PixelRect;

// One layer as the renderer receives it. `image`, `x`, `y` and the perspective points are already in
// preview pixels; the other values are the page's own.
struct PuzzleLayer {
    std::shared_ptr<const ImageBuf> image;  // RGBA
    std::optional<std::string> cache_key;   // built-layer cache key; none when saving or warping
    // Key of the scaled and turned picture of a warped layer: a warp that only moves its corners reuses it.
    std::optional<std::string> prewarp_key;
    int64_t x = 0;
    int64_t y = 0;
    double rotation = 0.0;  // degrees, counter-clockwise on screen
    double scale = 1.0;
    double opacity = 1.0;
    int64_t corner_radius = 0;
    int64_t edge_fade_radius = 0;
    std::string blend_mode;  // "正片叠底" multiplies; anything else composites normally
    double blend_strength = 1.0;
    int32_t z_index = 0;
    bool visible = true;
    bool perspective_enabled = false;
    std::vector<image::Point> perspective_points;

    // The four destination corners are used only when there are exactly four of them.
    bool warped() const { return perspective_enabled && perspective_points.size() == 4; }
    bool multiplies() const { return blend_mode == "正片叠底"; }
};

// How the background sits in the canvas: canvas units per background pixel, the background's offset in
// the canvas and the canvas's crop out of the scaled background.
struct BgGeometry {
    double sx = 1.0, sy = 1.0;
    double off_x = 0.0, off_y = 0.0;
    double crop_x = 0.0, crop_y = 0.0;
};

// "fill" covers the canvas and crops the overflow equally, "stretch" fills it exactly, anything else
// fits the background inside it, enlarging a small one at most twice.
BgGeometry bg_geometry(const std::string& fit, uint32_t canvas_width, uint32_t canvas_height,
                       uint32_t bg_width, uint32_t bg_height);

// The composed collage: the background's own size with a background (3 or 4 channels), else the canvas
// size, starting white and fully transparent. Never fails; a layer that cannot be placed draws nothing.
ImageBuf puzzle_render(const ImageBuf* background, uint32_t canvas_width, uint32_t canvas_height,
                       const std::string& fit, const std::vector<PuzzleLayer>& layers);

// The layer's finished picture at background resolution (transformed, masked, resized by 1/s).
ImageBuf build_layer_out(const PuzzleLayer& layer, double sx, double sy);

// Scale, turn, warp and opacity. Returns the picture and its draw offset.
struct Transformed {
    ImageBuf picture;
    int64_t dx = 0;
    int64_t dy = 0;
};
Transformed transform_layer(const ImageBuf& picture, bool perspective_enabled,
                            const std::vector<image::Point>& points, int64_t x, int64_t y, double rotation,
                            double scale, double opacity);

// Every alpha a becomes min(trunc(opacity · a), 255), 0 for a negative product; 1 leaves the picture.
void apply_opacity(ImageBuf& picture, double opacity);

// Bicubic turn of an RGBA picture by `degrees` counter-clockwise, the bounds grown to hold it all.
ImageBuf rotate_bicubic_expand(const ImageBuf& picture, double degrees);

// Size of the picture that rotate_bicubic_expand makes (as doubles, so that absurd sizes can be refused
// before anything is allocated).
std::pair<double, double> rotated_size(uint32_t width, uint32_t height, double degrees);

// Backward bilinear warp: output pixel centres mapped through the coefficients into the source.
ImageBuf warp_perspective_bilinear(const ImageBuf& picture, const image::Homography& h, uint32_t out_width,
                                   uint32_t out_height);

// The pixels `out` of rotate_bicubic_expand of a width × height picture read the source pixels inside
// this rectangle; rotate_part makes them from a part of the source that holds it, with the same values.
PixelRect rotate_source_rect(uint32_t width, uint32_t height, double degrees, PixelRect out);
ImageBuf rotate_part(const PicturePart& source, double degrees, PixelRect out);

// The same for the warp, whose output may have any size: warp_source_rect answers the whole source where
// the map's denominator changes sign inside `out`.
PixelRect warp_source_rect(uint32_t width, uint32_t height, const image::Homography& h, PixelRect out);
ImageBuf warp_part(const PicturePart& source, const image::Homography& h, PixelRect out);

// Rounded corners and a soft edge cut into the alpha of the picture's visible box.
ImageBuf apply_edge_and_round_mask(ImageBuf picture, int64_t corner_radius, int64_t edge_fade_radius);

// The box of the pixels whose alpha is not 0 (empty when there is none).
PixelRect alpha_box(const ImageBuf& picture);

// What apply_edge_and_round_mask does to the pixels of a part of a picture whose box of visible pixels is
// `box`; over the whole picture with its own alpha box, the same.
void cut_edge_and_round_mask(PicturePart& part, PixelRect box, int64_t corner_radius,
                             int64_t edge_fade_radius);

// Box radius of the three passes that stand for the fade's Gaussian.
float fade_box_radius(int64_t fade);

// The size of every picture build_layer_out would make for a layer, in order (scaled, turned, warped,
// at background resolution), so that a caller can refuse an oversized layer before it is built.
std::vector<std::pair<double, double>> layer_stage_sizes(const PuzzleLayer& layer, double sx, double sy);

// The pictures a layer's build makes, from a picture of width × height: scaled (when the scale is not 1),
// turned, warped (the transformed picture, which the mask keeps the size of) and at background resolution
// (resized when its size differs). A stage past any picture's size leaves the later ones at its size.
struct LayerStages {
    std::pair<double, double> picture, sized, rotated, transformed, built;
    bool scaled = false, turned = false, warped = false, resized = false;
};
LayerStages layer_stages(const PuzzleLayer& layer, uint32_t width, uint32_t height, double sx, double sy);

// The coefficients of the warp of a w × h picture onto the layer's quadrilateral (its position x, y).
image::Homography warp_coefficients(const std::vector<image::Point>& points, int64_t x, int64_t y, double w,
                                    double h);

// Where a box of a width × height picture lands once turned, and once warped onto an output of out_width ×
// out_height: the whole pixels its corners' images cover, cut to the output.
PixelRect turned_box(uint32_t width, uint32_t height, double degrees, PixelRect box);
PixelRect warped_box(const image::Homography& h, uint32_t out_width, uint32_t out_height, PixelRect box);

// The sizes of the layers' pictures (0 × 0 for a layer without one).
std::vector<std::pair<uint32_t, uint32_t>> picture_sizes(const std::vector<PuzzleLayer>& layers);

// The built-layer cache key of a layer: "{key}|g{sx:.6}|{sy:.6}|{fit}".
std::string built_layer_key(const std::string& cache_key, double sx, double sy, const std::string& fit);

// The key under which a warped layer with a kept turned picture keeps its built picture: the turned
// picture's key, the corners relative to the layer's position, opacity and radii. None for other layers.
std::optional<std::string> warped_layer_key(const PuzzleLayer& layer);

// The layer's finished picture, from the built-layer cache when the layer has a key there.
SharedImage built_layer(const PuzzleLayer& layer, const BgGeometry& g, const std::string& fit);

// Where the finished picture's top-left pixel lands in the output; none when it lies beyond any output.
std::optional<std::pair<int64_t, int64_t>> layer_origin(const PuzzleLayer& layer, const BgGeometry& g);

// The layer scaled and turned, before any warp, opacity or edge (kept under the turned picture's key).
SharedImage turned_layer(const PuzzleLayer& layer);

}  // namespace korvane::collage
