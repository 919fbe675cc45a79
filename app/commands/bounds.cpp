// The shared canvas bound of every rendering command.
#include "commands/bounds.hpp"

namespace korvane::commands {

std::optional<std::string> canvas_too_large(uint64_t w, uint64_t h) {
    // Each side is bounded first, so the product below cannot wrap.
    if (w > kMaxCanvasSide || h > kMaxCanvasSide || w * h > kMaxCanvasPixels) {
        return "画布尺寸过大: " + std::to_string(w) + "x" + std::to_string(h);
    }
    return std::nullopt;
}

}  // namespace korvane::commands
