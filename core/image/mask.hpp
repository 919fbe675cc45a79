// A one-channel byte mask with its size: what pattern generators, text and fades produce.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane::image {

struct MaskBuf {
    std::vector<uint8_t> data;
    uint32_t width = 0;
    uint32_t height = 0;

    static MaskBuf zeros(uint32_t width, uint32_t height) {
        return MaskBuf{std::vector<uint8_t>(static_cast<size_t>(width) * height, 0), width, height};
    }
    uint8_t* row(uint32_t y) { return data.data() + static_cast<size_t>(y) * width; }
    const uint8_t* row(uint32_t y) const { return data.data() + static_cast<size_t>(y) * width; }
};

}  // namespace korvane::image
