// Fuzz target: the BMP decoder.
#include "decode_target.hpp"

KORVANE_DECODE_TARGET("bmp")
