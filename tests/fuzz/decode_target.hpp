// The body of the decoder fuzz targets: one format's decoder on the input bytes, as RGB and as RGBA. The
// size bound is 4 Mpx instead of the program's: inputs whose headers claim huge pictures then cost a cheap
// refusal or a small buffer, so the fuzzer spends its time in the decoders' logic rather than in zeroing
// memory (the program's own bound is checked by the unit tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/imageio.hpp"

#define KORVANE_DECODE_TARGET(extension)                                                                \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                           \
        const std::vector<uint8_t> bytes(data, data + size);                                            \
        (void)korvane::image::decode_image_bytes(bytes, extension, (size & 1) != 0, uint64_t{1} << 22); \
        return 0;                                                                                       \
    }
