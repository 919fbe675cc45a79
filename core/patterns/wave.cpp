// The wave family of pattern generators.
#include "patterns/wave.hpp"

namespace korvane::patterns {

std::span<const NamedGenerator> wave_generators() {
    return {};
}

}  // namespace korvane::patterns
