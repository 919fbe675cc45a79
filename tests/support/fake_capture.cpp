/*
 * Scripts screen captures through lambdas that read a FakeCapture's fields at call time, and
 * drives time by hand for the threads that sleep on it. The facility's two capture calls share one
 * counter and one paint step, which spends time, runs hooks, then fails or fills a picture.
 * ManualClock keeps its time, pending deadlines and known threads under one mutex and announces
 * changes on one condition variable. A sleeper files its deadline and waits; a driver moves the
 * time and can wait until the sleepers have filed new deadlines.
 */
#include "support/fake_capture.hpp"

#include <chrono>
#include <iterator>

namespace korvane::test {

using commands::DisplayId;
using commands::Got;

// The lambdas hold a plain `this`, so the FakeCapture must outlive the facility it hands out.
std::shared_ptr<const commands::CaptureFacility> FakeCapture::facility() {
    auto f = std::make_shared<commands::CaptureFacility>();
    auto field_ok = [this](DisplayId d, const char* field) {
        return d < displays.size() && displays[d].unreadable.count(field) == 0;
    };
    f->displays = [this]() -> Got<std::vector<DisplayId>> {
        if (list_fails) return std::string("fake: cannot list displays");
        std::vector<DisplayId> ids;
        for (DisplayId i = 0; i < displays.size(); ++i) ids.push_back(i);
        return ids;
    };
    // `=` copies field_ok into the lambda, as the local one is gone once facility() returns.
    f->x = [=, this](DisplayId d) -> Got<int32_t> {
        if (!field_ok(d, "x")) return std::string("fake: x unreadable");
        return displays[d].x;
    };
    f->y = [=, this](DisplayId d) -> Got<int32_t> {
        if (!field_ok(d, "y")) return std::string("fake: y unreadable");
        return displays[d].y;
    };
    f->width = [=, this](DisplayId d) -> Got<uint32_t> {
        if (!field_ok(d, "w")) return std::string("fake: width unreadable");
        return displays[d].w;
    };
    f->height = [=, this](DisplayId d) -> Got<uint32_t> {
        if (!field_ok(d, "h")) return std::string("fake: height unreadable");
        return displays[d].h;
    };
    f->primary = [=, this](DisplayId d) -> Got<bool> {
        if (!field_ok(d, "primary")) return std::string("fake: primary unreadable");
        return displays[d].primary;
    };
    f->scale = [=, this](DisplayId d) -> Got<float> {
        if (!field_ok(d, "scale")) return std::string("fake: scale unreadable");
        return displays[d].scale;
    };
    // Right and bottom edges are exclusive: at x 0 and width 1920, 1919 is inside and 1920 is not.
    // Sums use 64 bits so that a far edge cannot overflow, and the first match in list order wins.
    f->display_at = [this](int32_t x, int32_t y) -> Got<DisplayId> {
        for (DisplayId i = 0; i < displays.size(); ++i) {
            const auto& d = displays[i];
            if (x >= d.x && y >= d.y && int64_t{x} < int64_t{d.x} + d.w && int64_t{y} < int64_t{d.y} + d.h)
                return i;
        }
        return std::string("fake: no display at the point");
    };
    auto paint = [this](uint64_t n, uint32_t w, uint32_t h) -> Got<image::ImageBuf> {
        if (spend && capture_time.count() > 0) spend(capture_time);
        if (during) during(n);
        // Checked after the time is spent and `during` has run, so a failing capture takes as long
        // as a good one.
        if (fail_from && n >= *fail_from) return std::string("fake capture failed");
        const auto c = colour(n);
        image::ImageBuf img = image::ImageBuf::make(w, h, 4);
        for (size_t i = 0; i < img.data.size(); i += 4) std::copy(c.begin(), c.end(), img.data.begin() + i);
        return img;
    };
    f->capture_rect = [this, paint](DisplayId, uint32_t, uint32_t, uint32_t w,
                                    uint32_t h) -> Got<commands::Grab> {
        const uint64_t n = captures.fetch_add(1);
        if (requesting) requesting(n);
        // Read after `requesting` and before paint(), so the stamp includes the first delay and
        // excludes capture_time.
        const auto asked_at = commands::rec_clock()->now();
        auto shot = paint(n, w, h);
        if (auto* e = std::get_if<std::string>(&shot)) return *e;
        {
            std::lock_guard lock(request_mu_);
            request_times_.push_back(asked_at);
        }
        if (converting) converting(n);
        return commands::Grab{std::move(std::get<image::ImageBuf>(shot)), asked_at};
    };
    f->capture_display = [this, paint](DisplayId d) -> Got<image::ImageBuf> {
        if (d >= displays.size()) return std::string("fake: no such display");
        return paint(captures.fetch_add(1), displays[d].w, displays[d].h);
    };
    return f;
}

std::vector<commands::RecClock::time_point> FakeCapture::request_times() {
    std::lock_guard lock(request_mu_);
    return request_times_;
}

ManualClock::time_point ManualClock::now() {
    std::lock_guard lock(mu_);
    return t_;
}

void ManualClock::note_thread_locked() {
    if (live_.insert(std::this_thread::get_id()).second) ++seen_;
}

// Each sleeper erases its own entry through the iterator, since several may share one deadline.
void ManualClock::sleep_for(std::chrono::nanoseconds d) {
    std::unique_lock lock(mu_);
    note_thread_locked();
    const auto deadline = t_ + d;
    auto it = deadlines_.insert(deadline);
    cv_.notify_all();
    cv_.wait(lock, [&] { return t_ >= deadline; });
    deadlines_.erase(it);
    cv_.notify_all();
}

void ManualClock::thread_exit() {
    std::lock_guard lock(mu_);
    // A thread that never slept is counted here, so settle() can still reach its expected number.
    if (live_.erase(std::this_thread::get_id()) == 0) ++seen_;
    cv_.notify_all();
}

void ManualClock::pass(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    t_ += d;
    cv_.notify_all();
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    pass(d);
    settle();
}

void ManualClock::settle(size_t seen_at_least) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
        // A sleeper that is due but has not woken still has its entry, so equal sizes are not
        // enough: the earliest deadline must also lie ahead.
        return seen_ >= seen_at_least && deadlines_.size() == live_.size() &&
               (deadlines_.empty() || *deadlines_.begin() > t_);
    });
}

void ManualClock::await_sleepers(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
        // With deadlines 10, 20 and 20 at time 10 this counts two, as the first is already due.
        return static_cast<size_t>(std::distance(deadlines_.upper_bound(t_), deadlines_.end())) >= n;
    });
}

void ManualClock::run_out(std::chrono::nanoseconds step, std::chrono::nanoseconds limit) {
    // A step of 10 with a limit of 30 advances at most three times; the step must be above zero
    // for the loop to end.
    for (std::chrono::nanoseconds spent{0}; spent < limit && live() > 0; spent += step) advance(step);
}

size_t ManualClock::live() const {
    std::lock_guard lock(mu_);
    return live_.size();
}

}  // namespace korvane::test
