// The screen-capture facility the recorder works through, installed once at start-up (the X11 one in
// the program and in korvane-cmd, scripted fakes in tests), and the clock its threads pace themselves by.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "image/compose.hpp"

namespace korvane::commands {

using DisplayId = uint64_t;
template <class T>
using Got = std::variant<T, std::string>;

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
    std::function<Got<image::ImageBuf>(DisplayId, uint32_t rx, uint32_t ry, uint32_t w, uint32_t h)>
        capture_rect;
    std::function<Got<image::ImageBuf>(DisplayId)> capture_display;
};

// Installs the facility; the display list built from an earlier one is forgotten.
void install_capture(std::shared_ptr<const CaptureFacility> facility);
// The installed facility; without one every operation answers "屏幕捕获不可用".
std::shared_ptr<const CaptureFacility> capture_facility();

// Time as the capture threads and the session sweep see it.
class RecClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~RecClock() = default;
    virtual time_point now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds d) = 0;
    // Called by a capture thread just before it ends.
    virtual void thread_exit() {}
};

void install_clock(std::shared_ptr<RecClock> clock);
std::shared_ptr<RecClock> rec_clock();

// Runs a job on a thread of the blocking pool and waits for it: its result, or the text of the exception
// that ended it. Jobs that block (encoding, snapshots) never wait on the task pool they were called from.
template <class F>
auto run_blocking(F&& job) -> std::variant<decltype(job()), std::string> {
    using R = decltype(job());
    try {
        auto future = std::async(std::launch::async, std::forward<F>(job));
        return std::variant<R, std::string>(std::in_place_index<0>, future.get());
    } catch (const std::exception& e) {
        return std::variant<R, std::string>(std::in_place_index<1>, std::string(e.what()));
    } catch (...) {
        return std::variant<R, std::string>(std::in_place_index<1>, std::string("unknown failure"));
    }
}

}  // namespace korvane::commands
