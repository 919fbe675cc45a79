// Text deformation and fragmentation: bending a coverage mask (arch, wave, rotation, fan swirl, fisheye,
// twist) and breaking it into filled fragments (random polygons, jittered grid, ovals, strips).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/rng.hpp"
#include "patterns/patterns.hpp"

namespace korvane::watermark {

struct DeformParams {
    std::string deform_type;
    std::string direction;
    double strength = 0;
    double wave_frequency = 0;
    double rotation_angle = 0;
};

struct FragmentParams {
    std::string fragmentation_type;
    double fragment_size = 0;
    double fragment_spacing = 0;
    double fragment_rotation = 0;
    double fragment_scatter = 0;
};

// A new width × height mask with the source bent by the deformation type; unknown types copy.
patterns::MaskBuf deform_mask(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                              const DeformParams& params);

// The twist: every pixel turned around the centre by an angle growing with its distance.
patterns::MaskBuf twist(std::span<const uint8_t> mask, uint32_t width, uint32_t height, double strength);

// One filled fragment: a polygon, or the ellipse inscribed in the box points[0]–points[1].
struct FragmentShape {
    bool ellipse = false;
    std::vector<std::pair<double, double>> points;
    uint8_t value = 0;
};

// The fragments of a mask in drawing order, drawing from the caller's generator. Empty when the mask is
// all zero or the type is unknown (and then nothing is drawn from the generator).
std::vector<FragmentShape> fragment_shapes(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                           const FragmentParams& params, base::Mt19937& rng);

// The mask broken into fragments; an all-zero mask or an unknown type comes back unchanged.
patterns::MaskBuf fragment_mask(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                const FragmentParams& params, base::Mt19937& rng);

}  // namespace korvane::watermark