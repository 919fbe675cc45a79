// The installed recorder clock.
#include "commands/rec_clock.hpp"

#include <mutex>
#include <thread>

namespace korvane::commands {

namespace {

// Holds one process-wide clock behind a mutex, filled with a steady clock when a request finds
// none.
class SteadyClock final : public RecClock {
  public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

std::mutex g_clock_mu;
std::shared_ptr<RecClock> g_clock;

}  // namespace

void install_clock(std::shared_ptr<RecClock> clock) {
    std::lock_guard lock(g_clock_mu);
    g_clock = std::move(clock);
}

// The caller gets shared ownership, so a clock it holds outlives a later install.
std::shared_ptr<RecClock> rec_clock() {
    std::lock_guard lock(g_clock_mu);
    // Created under the lock, so threads asking at once share one clock.
    if (!g_clock) g_clock = std::make_shared<SteadyClock>();
    return g_clock;
}

}  // namespace korvane::commands
