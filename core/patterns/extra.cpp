// The extra family of pattern generators.
#include "patterns/extra.hpp"

namespace korvane::patterns {

std::span<const NamedGenerator> extra_generators() {
    return {};
}

}  // namespace korvane::patterns
