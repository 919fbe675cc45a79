// The texture family of pattern generators.
#pragma once

#include "patterns/patterns.hpp"

namespace korvane::patterns {}  // namespace korvane::patterns
