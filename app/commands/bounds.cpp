// The shared canvas bound of every rendering command.
#include "commands/bounds.hpp"

#include <algorithm>

namespace korvane::commands {

std::optional<std::string> canvas_too_large(uint64_t w, uint64_t h) {
    return canvas_too_large(w, h, kMaxCanvasPixels);
}

std::optional<std::string> canvas_too_large(uint64_t w, uint64_t h, uint64_t max_pixels) {
    // Each side is bounded first, so the product below cannot wrap.
    if (w > kMaxCanvasSide || h > kMaxCanvasSide || w * h > std::min(max_pixels, kMaxCanvasPixels)) {
        return canvas_too_large_text(w, h);
    }
    return std::nullopt;
}

std::string canvas_too_large_text(uint64_t w, uint64_t h) {
    return "画布尺寸过大: " + std::to_string(w) + "x" + std::to_string(h);
}

std::optional<std::string> canvas_empty(uint64_t w, uint64_t h) {
    if (w == 0 || h == 0) return "画布尺寸无效: " + std::to_string(w) + "x" + std::to_string(h);
    return std::nullopt;
}

}  // namespace korvane::commands
