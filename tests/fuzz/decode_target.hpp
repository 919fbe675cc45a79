// The body of the decoder fuzz targets: one format's decoder on the input bytes, as RGB and as RGBA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/imageio.hpp"

#define KORVANE_DECODE_TARGET(extension)                                             \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {        \
        const std::vector<uint8_t> bytes(data, data + size);                         \
        (void)korvane::image::decode_image_bytes(bytes, extension, (size & 1) != 0); \
        return 0;                                                                    \
    }
