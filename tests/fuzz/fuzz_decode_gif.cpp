// Fuzz target: the GIF decoder.
#include "decode_target.hpp"

KORVANE_DECODE_TARGET("gif")
