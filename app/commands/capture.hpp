// The screen-capture facility the recorder works through, installed once at start-up (the X11 one in
// the program and in korvane-cmd, scripted fakes in tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "image/compose.hpp"

namespace korvane::commands {

using DisplayId = uint64_t;
template <class T>
using Got = std::variant<T, std::string>;

// A rectangle's pixels, and the instant on the recorder's clock they were asked of the screen (the request
// went out): what the recording shows from then on, however long the answer and turning it into RGBA took.
struct Grab {
    image::ImageBuf image;
    std::chrono::steady_clock::time_point asked_at;
};

// Every operation may fail with a message the recorder passes on unchanged. Positions and sizes are in
// the global physical-pixel space; a rectangle is relative to its display's top-left corner and comes
// back as RGBA of exactly the requested size.
struct CaptureFacility {
    std::function<Got<std::vector<DisplayId>>()> displays;
    std::function<Got<int32_t>(DisplayId)> x;
    std::function<Got<int32_t>(DisplayId)> y;
    std::function<Got<uint32_t>(DisplayId)> width;
    std::function<Got<uint32_t>(DisplayId)> height;
    std::function<Got<bool>(DisplayId)> primary;
    std::function<Got<float>(DisplayId)> scale;
    std::function<Got<DisplayId>(int32_t x, int32_t y)> display_at;
    std::function<Got<Grab>(DisplayId, uint32_t rx, uint32_t ry, uint32_t w, uint32_t h)> capture_rect;
    std::function<Got<image::ImageBuf>(DisplayId)> capture_display;
};

// Installs the facility; the display list built from an earlier one is forgotten.
void install_capture(std::shared_ptr<const CaptureFacility> facility);
// The installed facility; without one every operation answers "屏幕捕获不可用".
std::shared_ptr<const CaptureFacility> capture_facility();

}  // namespace korvane::commands
