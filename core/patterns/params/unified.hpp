// The per-pattern response curve: maps a user's 0..100 value onto the pattern's usable range so that the
// default stays put and the values on either side bend with a curvature chosen per effect category.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace korvane::patterns::params {

enum class EffectCategory : uint8_t {
    Structured,
    Texture,
    Interference,
    Wave,
    Geometric,
    Commercial,
    Default
};

// The category's name: "structured", "texture", "interference", "wave", "geometric", "commercial", "default".
std::string_view category_name(EffectCategory category);

// The key's effect category by exact bytes; "default" for any other text.
EffectCategory effect_category_of(std::string_view key);
std::string_view effect_category(std::string_view key);

// The keys listed under a category (empty for the default category).
std::span<const std::string_view> category_keys(EffectCategory category);

// The usable range [min, max] of one parameter of a key.
struct ParamRange {
    double min;
    double max;
};
ParamRange param_range(std::string_view key, uint8_t index);

// The effective value of parameter `index` for the user's value and the key's default (both clamped to
// 0..100 first). The result lies in the key's range and passes through (0, min), (default, clamped
// default) and (100, max).
double effective_param(std::string_view key, uint8_t index, double value, double default_value);

}  // namespace korvane::patterns::params
