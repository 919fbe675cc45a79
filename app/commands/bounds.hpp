// The largest canvas any command renders: past it the command answers "画布尺寸过大: {w}x{h}" before
// allocating, so no argument can exhaust memory; a canvas computed from settings may also come out empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::commands {

// A render peaks at under ten bytes a canvas pixel (the document with an outline; about seven and a
// half for the starting document), so the largest canvas accepted stays within 2 GB.
inline constexpr uint64_t kMaxCanvasPixels = 200'000'000;
inline constexpr uint32_t kMaxCanvasSide = 32768;

// The message for a canvas the render may not allocate, or nothing when it fits.
std::optional<std::string> canvas_too_large(uint64_t w, uint64_t h);
// The same for a feature whose work bounds its canvas below kMaxCanvasPixels.
std::optional<std::string> canvas_too_large(uint64_t w, uint64_t h, uint64_t max_pixels);
// "画布尺寸过大: {w}x{h}", for a canvas refused by a bound of its own.
std::string canvas_too_large_text(uint64_t w, uint64_t h);
// "画布尺寸无效: {w}x{h}" for a canvas without pixels (a side of zero), or nothing.
std::optional<std::string> canvas_empty(uint64_t w, uint64_t h);

}  // namespace korvane::commands
