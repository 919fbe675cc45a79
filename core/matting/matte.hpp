// From a model's saliency map to a cut-out: the model profiles, the picture as the model is shown it, the
// input tensor, normalisation, the clean-up of islands and holes, corner-aligned bilinear resampling and
// the RGBA pass. All arithmetic is in single precision, in the order written, so the alpha is the same on
// every machine; the picture's own alpha enters in whole numbers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "image/compose.hpp"

namespace korvane::matting {

// What a model expects: a square input of `side` pixels, normalised per channel.
struct ModelProfile {
    uint32_t side;
    float mean[3];
    float std[3];
};

// IS-Net models (any name holding "isnet") take 1024 pixels and unit deviation; every other name 320.
ModelProfile model_profile(std::string_view model_name);

// What the model is shown of an RGBA picture: the picture over white, as a viewer shows it, in 8-bit RGB.
// Each channel is round((c · a + 255 · (255 − a)) / 255), so an opaque pixel keeps its colour exactly.
image::ImageBuf over_white(const image::ImageBuf& rgba);

// The planar [1, 3, side, side] input of an 8-bit RGB photograph: resized with Catmull-Rom (on the
// calling thread), then (v / 255 − mean) / std per channel.
std::vector<float> input_tensor(const image::ImageBuf& rgb, const ModelProfile& profile);

// Scales a map to 0..1 by its smallest and largest values (NaN ignored); a flat map becomes all 0.
void normalise(std::span<float> map);

// The clean-up on a working grid whose longer side is at most 1024: `keep` marks surviving components
// and filled holes, `holes` the filled holes; one byte (0 or 1) per working pixel.
struct Cleanup {
    std::vector<uint8_t> keep;
    std::vector<uint8_t> holes;
    uint32_t width = 0;
    uint32_t height = 0;
};
Cleanup connected_cleanup(std::span<const float> map, uint32_t width, uint32_t height);

// Corner-aligned bilinear resampling of a one-channel map; the same size gives the input unchanged.
std::vector<float> upsample(std::span<const float> values, uint32_t src_w, uint32_t src_h, uint32_t dst_w,
                            uint32_t dst_h);

// The cut-out of an RGBA picture from the normalised side × side map: clean-up, the refined map on the
// working grid, and its resampling to the picture's size fed row by row into the RGBA pass. The cut-out
// keeps the picture's colours; its alpha is the matte m times the picture's alpha a, round(m · a / 255):
// the matte itself where the picture is opaque, 0 where it is transparent.
image::ImageBuf cutout_from_map(std::span<const float> normalised, uint32_t side,
                                const image::ImageBuf& picture);

}  // namespace korvane::matting
