// The moire family of pattern generators.
#include "patterns/moire.hpp"

namespace korvane::patterns {

std::span<const NamedGenerator> moire_generators() {
    return {};
}

}  // namespace korvane::patterns
