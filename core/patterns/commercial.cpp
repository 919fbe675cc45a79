// The commercial family of pattern generators.
#include "patterns/commercial.hpp"

namespace korvane::patterns {

std::span<const NamedGenerator> commercial_generators() {
    return {};
}

}  // namespace korvane::patterns
