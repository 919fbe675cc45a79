// Fuzz target: the image header reader; the first byte picks the format that the extension would name.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/imageio.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kExtensions[] = {"png", "jpg", "gif", "webp", "bmp"};
    const char* ext = kExtensions[data[0] % 5];
    (void)korvane::image::image_size_of_bytes(std::span<const uint8_t>(data + 1, size - 1), ext);
    return 0;
}
