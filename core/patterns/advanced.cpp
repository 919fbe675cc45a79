// The advanced family of pattern generators, and the size-dependent seed the random families share.
#include "patterns/advanced.hpp"

#include <string>

namespace korvane::patterns {

uint32_t GenParams::render_seed_for(const GenParams& params, std::string_view key, uint32_t width,
                                    uint32_t height) {
    std::string text;
    if (!params.seed_key.empty()) {
        text = params.seed_key;
    } else {
        text.append(key);
        text += '|';
        text += std::to_string(params.seed);
        text += "|pattern_density=" + py_f32_str(params.density);
        text += "|pattern_intensity=" + py_f32_str(params.intensity);
        text += "|pattern_size=" + py_f32_str(params.size);
        text += "|pattern_randomness=";
        if (params.randomness) text += py_f32_str(*params.randomness);
        text += "|pattern_complexity=";
        if (params.complexity) text += py_f32_str(*params.complexity);
    }
    const uint32_t base = params.seed * 1000003u + crc32_text(text);
    const std::string size_text = std::to_string(width) + "x" + std::to_string(height);
    return base ^ crc32_text(size_text);
}

std::span<const NamedGenerator> advanced_generators() {
    return {};
}

}  // namespace korvane::patterns
