// Fuzz target: the JPEG decoder.
#include "decode_target.hpp"

KORVANE_DECODE_TARGET("jpg")
