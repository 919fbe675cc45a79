// The engine's one separable resampler: nearest, triangle, Catmull-Rom and Lanczos3.
#pragma once

#include <cstdint>

#include "image/compose.hpp"

namespace korvane::image {

enum class ResizeFilter : uint8_t { Nearest, Triangle, CatmullRom, Lanczos3 };

// Resizes any 1- to 4-channel image to width × height (each at least 1). Channels are filtered
// independently (straight alpha), vertically first into a float buffer, then horizontally, and rounded
// to the nearest byte with halves away from zero.
ImageBuf resize(const ImageBuf& image, uint32_t width, uint32_t height, ResizeFilter filter);

// The pixels [x0, x1) × [y0, y1) of a picture.
struct PixelRect {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    int64_t width() const { return x1 - x0; }
    int64_t height() const { return y1 - y0; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    uint64_t area() const {
        return empty() ? 0 : static_cast<uint64_t>(width()) * static_cast<uint64_t>(height());
    }
};

// A part of a larger picture: `picture` holds the pixels from (x, y) on of a picture of full_width ×
// full_height.
struct PicturePart {
    ImageBuf picture;
    int64_t x = 0, y = 0;
    uint32_t full_width = 0, full_height = 0;
};

// The source pixels that the pixels `out` of a resize from src_width × src_height to width × height read
// (`out` lies inside the result; the answer inside the source).
PixelRect resize_source_rect(uint32_t src_width, uint32_t src_height, uint32_t width, uint32_t height,
                             PixelRect out, ResizeFilter filter);

// The pixels `out` of the resize of the whole source to width × height, from a part of the source that
// holds at least resize_source_rect: the same bytes as those of `resize`, without the rest of the result.
ImageBuf resize_part(const PicturePart& source, uint32_t width, uint32_t height, PixelRect out,
                     ResizeFilter filter);

}  // namespace korvane::image