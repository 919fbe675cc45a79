// What a collage's layers cost and where they land: every layer's build is planned from its picture's size
// and settings before anything is decoded or built, within one bound for the whole call. A layer whose
// pictures stay small enough is built whole, as the renderer always built it (and kept in the caches); a
// layer scaled far past the output is made only over the part the output shows, stage by stage from the
// pixels that part reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collage/caches.hpp"
#include "collage/puzzle.hpp"

namespace korvane::collage {

// The largest picture of a layer built whole; a larger one is made only where the output shows it.
inline constexpr uint64_t kWholeStagePixels = uint64_t{1} << 26;
// The pixels the layers of one call may make in all: about 20 ns each on eight cores for the scale, turn,
// warp, edges and resize of a layer together, so the layers of any call are built within about three
// seconds, and never hold more than three pictures of kWholeStagePixels (800 MB) at once.
inline constexpr uint64_t kCollageWorkPixels = uint64_t{1} << 27;
// The longest side of any picture of a layer, whole or not (positions along it stay exact in the
// resampler's single-precision arithmetic).
inline constexpr double kMaxStageSide = 1 << 24;

struct LayerPlan {
    bool fits = true;      // within the bounds; else `largest` names the picture refused
    bool drawn = false;    // some of it lands on the output
    bool whole = true;     // built whole, else only over `shown`
    int64_t x = 0, y = 0;  // where the whole built picture's top-left pixel lands in the output
    PixelRect shown;       // the part of the built picture inside the output
    uint64_t cost = 0;     // pixels its build makes
    std::pair<double, double> largest;
};

// The plans of the layers in list order, their pictures of the given sizes (a hidden layer, or one
// without a picture, is neither drawn nor counted), on an output of out_width × out_height placed by
// `g`. The bound is shared in list order: a layer whose whole build would pass what is left is planned
// over its visible part, and one that passes even so does not fit.
std::vector<LayerPlan> plan_layers(const std::vector<PuzzleLayer>& layers,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& picture_sizes,
                                   const BgGeometry& g, uint32_t out_width, uint32_t out_height);

// The refusal of a stage picture too large to make: "图片尺寸过大: {w}x{h}", its sizes rounded.
std::string stage_too_large_text(double width, double height);

// The refusal of the first layer that does not fit, with its largest picture.
std::optional<std::string> plan_refusal(const std::vector<LayerPlan>& plans);

// The refusal of a layer made whole from a width × height picture (no part left out, as the page's
// pieces are), when one of its stages would pass kWholeStagePixels.
std::optional<std::string> whole_refusal(const PuzzleLayer& layer, uint32_t width, uint32_t height,
                                         const BgGeometry& g);

// A layer's finished picture where it lands in the output: the whole built picture (from the built-layer
// cache when the layer has a key there), or the part the output shows.
struct PlacedPicture {
    SharedImage picture;
    int64_t x = 0, y = 0;
};
PlacedPicture place_layer(const PuzzleLayer& layer, const LayerPlan& plan, const BgGeometry& g,
                          const std::string& fit);

// The pixels `shown` of the layer's finished picture, made only from what they read. The corners and the
// soft edge follow the box that the layer's visible pixels cover once scaled, turned and warped.
ImageBuf build_layer_part(const PuzzleLayer& layer, const BgGeometry& g, PixelRect shown);

}  // namespace korvane::collage
