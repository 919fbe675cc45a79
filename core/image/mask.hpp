// A one-channel byte mask with its size: what pattern generators, text and fades produce.
#pragma once

#include <cstdint>
#include <vector>

#include "base/buffer.hpp"

namespace korvane::image {

struct MaskBuf {
    base::Bytes data;
    uint32_t width = 0;
    uint32_t height = 0;

    static MaskBuf zeros(uint32_t width, uint32_t height) {
        MaskBuf m = for_overwrite(width, height);
        base::fill_bytes(m.data.data(), m.data.size(), 0);
        return m;
    }
    // Bytes left unset, for a pass that writes every one of them.
    static MaskBuf for_overwrite(uint32_t width, uint32_t height) {
        return MaskBuf{base::Bytes(static_cast<size_t>(width) * height), width, height};
    }
    uint8_t* row(uint32_t y) { return data.data() + static_cast<size_t>(y) * width; }
    const uint8_t* row(uint32_t y) const { return data.data() + static_cast<size_t>(y) * width; }
};

}  // namespace korvane::image
