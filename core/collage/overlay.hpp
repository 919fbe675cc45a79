// What the layers stacked over one layer do to whatever lies under them, as two pictures: every colour
// under them is scaled by the first (out · scale / 255) and then has the second added. Normal and
// multiply layers alike act on each colour as such a scale and sum, so a viewer that draws something
// new under them (a layer being moved) can lay the whole stack over it in two passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collage/puzzle.hpp"

namespace korvane::collage {

struct Overlay {
    ImageBuf scale;  // RGB, alpha 255
    ImageBuf add;    // RGB, alpha 255
};

// The overlay of the visible `layers` (stacked in their order) on an output of width × height placed
// by `g`, every pixel taken as opaque under them.
Overlay layers_overlay(uint32_t width, uint32_t height, const BgGeometry& g, const std::string& fit,
                       const std::vector<PuzzleLayer>& layers);

}  // namespace korvane::collage
