// Per-pattern default density, intensity and size: the values at which each pattern looks as designed.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace korvane::patterns::params {

// Parameter index shared by the defaults, the response curve and the post-effects.
enum ParamIndex : uint8_t { kDensity = 0, kIntensity = 1, kSize = 2 };

// (density, intensity, size).
using ParamTriple = std::array<float, 3>;

// The fallback triple of any key without an entry of its own.
inline constexpr ParamTriple kFallbackDefaults{55.0f, 100.0f, 50.0f};

// The key's default triple, matched by exact bytes; (55, 100, 50) for any other text.
ParamTriple default_params(std::string_view key);

// Sizes of the two parts of the table (complete entries, then entries with optional values).
size_t complete_default_count();
size_t partial_default_count();

}  // namespace korvane::patterns::params
