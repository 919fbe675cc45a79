// The installed capture facility and clock.
#include "commands/capture.hpp"

#include <mutex>
#include <thread>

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

class SteadyClock final : public RecClock {
  public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

std::mutex g_clock_mu;
std::shared_ptr<RecClock> g_clock;

}  // namespace

void install_capture(std::shared_ptr<const CaptureFacility> facility) {
    {
        std::lock_guard lock(g_capture_mu);
        g_capture = std::move(facility);
    }
    gif_screen::reset_monitor_cache();
}

std::shared_ptr<const CaptureFacility> capture_facility() {
    std::lock_guard lock(g_capture_mu);
    if (!g_capture) g_capture = unavailable();
    return g_capture;
}

void install_clock(std::shared_ptr<RecClock> clock) {
    std::lock_guard lock(g_clock_mu);
    g_clock = std::move(clock);
}

std::shared_ptr<RecClock> rec_clock() {
    std::lock_guard lock(g_clock_mu);
    if (!g_clock) g_clock = std::make_shared<SteadyClock>();
    return g_clock;
}

}  // namespace korvane::commands
