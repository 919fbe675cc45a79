// Fuzz target: the PNG decoder.
#include "decode_target.hpp"

KORVANE_DECODE_TARGET("png")
