// The installed capture facility.
#include "commands/capture.hpp"

#include <mutex>

#include "commands/gif_screen.hpp"

namespace korvane::commands {

namespace {

const char* const kUnavailable = "屏幕捕获不可用";

std::shared_ptr<const CaptureFacility> unavailable() {
    auto f = std::make_shared<CaptureFacility>();
    f->displays = [] { return Got<std::vector<DisplayId>>(std::string(kUnavailable)); };
    f->display_at = [](int32_t, int32_t) { return Got<DisplayId>(std::string(kUnavailable)); };
    return f;
}

std::mutex g_capture_mu;
std::shared_ptr<const CaptureFacility> g_capture;

}  // namespace

void install_capture(std::shared_ptr<const CaptureFacility> facility) {
    {
        std::lock_guard lock(g_capture_mu);
        g_capture = std::move(facility);
    }
    // Reset after the swap, so a list rebuilt from here on comes from the new facility, and
    // outside the lock, since g_capture_mu is not recursive.
    gif_screen::reset_monitor_cache();
}

std::shared_ptr<const CaptureFacility> capture_facility() {
    std::lock_guard lock(g_capture_mu);
    if (!g_capture) g_capture = unavailable();
    // The caller's copy shares ownership, so a later install cannot free a facility still in use.
    return g_capture;
}

}  // namespace korvane::commands
