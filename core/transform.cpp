// Pixel-format promotion: RGB and grey images become RGBA.
#include "transform.hpp"

#include "parallel.hpp"

namespace korvane {

// Brings an image to four channels, returning a four-channel input as a plain copy and otherwise
// filling a new buffer in parallel, where each item writes just the four bytes of its own pixel,
// so the workers need no locking.
ImageBuf to_rgba(const ImageBuf& image) {
    if (image.channels == 4) return image;
    ImageBuf out = ImageBuf::make(image.width, image.height, 4);
    const uint32_t ch = image.channels;
    parallel_items(image.pixel_count(), [&](uint64_t i) {
        const uint8_t* s = image.data.data() + i * ch;
        uint8_t* d = out.data.data() + i * 4;
        switch (ch) {
            case 3:
                d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
                break;
            case 2:
                d[0] = d[1] = d[2] = s[0], d[3] = s[1];
                break;
            default:
                d[0] = d[1] = d[2] = s[0], d[3] = 255;
                break;
        }
    });
    return out;
}

}  // namespace korvane
