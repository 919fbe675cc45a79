// The geometric family of pattern generators.
#include "patterns/geometric.hpp"

namespace korvane::patterns {

std::span<const NamedGenerator> geometric_generators() {
    return {};
}

}  // namespace korvane::patterns
