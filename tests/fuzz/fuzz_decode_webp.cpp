// Fuzz target: the WEBP decoder.
#include "decode_target.hpp"

KORVANE_DECODE_TARGET("webp")
