// A scripted screen-capture facility and a hand-driven clock for the recorder's tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/capture.hpp"
#include "commands/rec_clock.hpp"

namespace korvane::test {

struct FakeDisplay {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t w = 1920;
    uint32_t h = 1080;
    bool primary = false;
    float scale = 1.0f;
    // Fields that answer an error: "x", "y", "w", "h", "primary", "scale".
    std::set<std::string> unreadable;
};

// Any layout; captures paint a flat colour that may change per call, may take time on a fake clock,
// and may fail from a given call on.
class FakeCapture {
  public:
    std::vector<FakeDisplay> displays;
    bool list_fails = false;
    // Colour of the n-th capture (0-based), RGBA.
    std::function<std::array<uint8_t, 4>(uint64_t n)> colour = [](uint64_t) {
        return std::array<uint8_t, 4>{40, 120, 200, 255};
    };
    // From this capture on (0-based), captures fail with "fake capture failed".
    std::optional<uint64_t> fail_from;
    // Time each capture takes, spent through `spend` (a sleep on the test clock).
    std::chrono::nanoseconds capture_time{0};
    std::function<void(std::chrono::nanoseconds)> spend;
    // Runs inside every rectangle's capture before its request goes out: the time the facility takes to
    // get to asking.
    std::function<void(uint64_t n)> requesting;
    // Runs inside every capture, on the capturing thread, after a rectangle's request went out: the time
    // the screen takes to answer. A test holds a capture in flight with it.
    std::function<void(uint64_t n)> during;
    // Runs inside every rectangle's capture once its answer is in (at `during`'s end): the time the
    // facility then spends turning it into RGBA.
    std::function<void(uint64_t n)> converting;
    // The instant each rectangle's request went out, on the recorder's clock, in capture order.
    std::vector<commands::RecClock::time_point> request_times();
    std::atomic<uint64_t> captures{0};

    std::shared_ptr<const commands::CaptureFacility> facility();

  private:
    std::mutex request_mu_;
    std::vector<commands::RecClock::time_point> request_times_;
};

// Time moves only when told. A thread sleeping on it wakes once the clock reaches its deadline;
// settle() waits until every sleeping thread is asleep again (or ended) after a move.
class ManualClock final : public commands::RecClock {
  public:
    time_point now() override;
    void sleep_for(std::chrono::nanoseconds d) override;
    void thread_exit() override;

    // Moves time and waits for the sleepers to settle.
    void advance(std::chrono::nanoseconds d);
    // Moves time from inside a sleeper (a slow capture), without waiting.
    void pass(std::chrono::nanoseconds d);
    // Waits until `n` threads have ever slept or ended here, and all current ones sleep with future
    // deadlines.
    void settle(size_t seen_at_least = 0);
    // Waits until `n` threads sleep here with deadlines still ahead. Unlike settle(), it counts no thread
    // that slept here once and went on to other work (a pool's thread that waited for an encode).
    void await_sleepers(size_t n);
    // Advances in steps until no thread sleeps here any more (at most `limit` of time).
    void run_out(std::chrono::nanoseconds step, std::chrono::nanoseconds limit);
    time_point start() const { return epoch_; }
    size_t live() const;

  private:
    void note_thread_locked();
    mutable std::mutex mu_;
    std::condition_variable cv_;
    const time_point epoch_ = time_point(std::chrono::hours(1000));
    time_point t_ = epoch_;
    std::set<std::thread::id> live_;
    size_t seen_ = 0;
    std::multiset<time_point> deadlines_;
};

}  // namespace korvane::test
