// Post-effects that make density, intensity and size visibly steer every pattern, the mask measures from
// which the pattern layer judges a mask usable, the emergency substitute mask, and 4-neighbour morphology.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvane::patterns::params {

// round(value × 100) ÷ 100 with halves away from zero: 12.345 becomes 12.35.
double round_hundredths(double value);

// The effective (density, intensity, size) of a key for the user's values, rounded to hundredths.
std::array<double, 3> read_effective(std::string_view key, const std::array<double, 3>& user);

// Keys whose generator renders density itself and so get no density zoom.
std::span<const std::string_view> native_density_keys();
bool has_native_density(std::string_view key);

// On/off split of a mask at the midpoint of its own range: 1 for on, 0 for off.
std::vector<uint8_t> binarize(std::span<const uint8_t> mask);

// Binarises the generator's mask, then zooms it for a density away from `defaults`, thickens or thins
// it for the size, thickens or randomly thins it for the intensity. Returns 0/255 (the zigzag stripes
// pass through untouched). The mask holds width × height bytes.
std::vector<uint8_t> apply_param_effects(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                         std::string_view key, const std::array<double, 3>& defaults,
                                         double density, double intensity, double size);

// Plus-shaped erosion (AND of a pixel and its four neighbours, outside counting as 0) and dilation (OR,
// lowest bit kept), `passes` times. Meant for 0/1 masks.
std::vector<uint8_t> erode(std::span<const uint8_t> mask, uint32_t width, uint32_t height, uint32_t passes);
std::vector<uint8_t> dilate(std::span<const uint8_t> mask, uint32_t width, uint32_t height, uint32_t passes);

struct MaskStats {
    double coverage = 0.0;
    double edge_rate = 0.0;
};

// Share of on pixels, and the mean of the horizontal and vertical rates of differing neighbour pairs.
MaskStats analyze(std::span<const uint8_t> mask, uint32_t width, uint32_t height);

// A simple 0/255 substitute mask: an ordered dither for "抖动", an inset checkerboard for "棋盘格",
// staggered dots for every other key.
std::vector<uint8_t> emergency_mask(std::string_view key, uint32_t width, uint32_t height, double density,
                                    double intensity, double size);

}  // namespace korvane::patterns::params
