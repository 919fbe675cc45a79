// The texture family of pattern generators.
#include "patterns/texture.hpp"

namespace korvane::patterns {

std::span<const NamedGenerator> texture_generators() {
    return {};
}

}  // namespace korvane::patterns
