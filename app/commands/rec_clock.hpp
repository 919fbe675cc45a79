// The clock the recorder's threads pace themselves by: the steady clock in the program, a clock that
// moves only when told in tests.
#pragma once

#include <chrono>
#include <memory>

namespace korvane::commands {

// Time as the capture threads, the finishing jobs and the session sweep see it.
class RecClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~RecClock() = default;
    virtual time_point now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds d) = 0;
    // Called by a capture thread just before it ends.
    virtual void thread_exit() {}
};

// Installs the clock; none puts the steady clock back.
void install_clock(std::shared_ptr<RecClock> clock);
// The installed clock (the steady clock until one is installed).
std::shared_ptr<RecClock> rec_clock();

}  // namespace korvane::commands
