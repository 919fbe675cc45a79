// The advanced family of pattern generators, and the size-dependent seed the random families share.
#pragma once

#include "patterns/patterns.hpp"

namespace korvane::patterns {}  // namespace korvane::patterns
