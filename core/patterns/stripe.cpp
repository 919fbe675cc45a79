// The stripe family of pattern generators.
#include "patterns/stripe.hpp"

namespace korvane::patterns {

std::span<const NamedGenerator> stripe_generators() {
    return {};
}

}  // namespace korvane::patterns
