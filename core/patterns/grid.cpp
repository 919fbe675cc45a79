// The grid family of pattern generators.
#include "patterns/grid.hpp"

namespace korvane::patterns {

std::span<const NamedGenerator> grid_generators() {
    return {};
}

}  // namespace korvane::patterns
