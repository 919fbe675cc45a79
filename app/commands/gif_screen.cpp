// Screen recording. Each recording has one capture thread that waits out its countdown and then grabs
// its region at a fixed cadence, handing frames to the session of the same id. The recordings table and a
// handle's thread slot are locked only for lookups, flag changes and taking the thread out; the one lock
// held while a capture thread is waited for is the turn of the commands that start and end recordings,
// which no capture thread takes. A capture thread ends itself (its session full) only by raising its stop
// flag, so a stop on the main thread and a full session never wait for each other.
#include "commands/gif_screen.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/float_text.hpp"
#include "base/json_value.hpp"
#include "commands/args.hpp"
#include "commands/capture.hpp"
#include "commands/gif_sessions.hpp"
#include "commands/rec_clock.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"
#include "recording/stored_frame.hpp"

namespace korvane::commands {

using namespace std::chrono;

std::string monitor_json(const MonitorInfo& m) {
    return "{\"x\":" + std::to_string(m.x) + ",\"y\":" + std::to_string(m.y) +
           ",\"w\":" + std::to_string(m.w) + ",\"h\":" + std::to_string(m.h) +
           ",\"primary\":" + (m.primary ? "true" : "false") + ",\"scale\":" + base::py_f32_str(m.scale) + "}";
}

namespace gif_screen {

namespace {

const char* const kUnavailable = "屏幕捕获不可用";

template <class T, class F, class... A>
Got<T> ask(const F& fn, A... args) {
    if (!fn) return Got<T>(std::string(kUnavailable));
    return fn(args...);
}

std::mutex g_cache_mu;
std::optional<std::vector<MonitorInfo>> g_cache;

struct Geometry {
    DisplayId id;
    int32_t x, y;
    uint32_t w, h;
};

// The display holding a point, with its geometry; the facility's message on any failure.
std::variant<Geometry, std::string> display_at(const CaptureFacility& f, int32_t x, int32_t y) {
    auto id = ask<DisplayId>(f.display_at, x, y);
    if (auto* e = std::get_if<std::string>(&id)) return *e;
    const DisplayId d = std::get<DisplayId>(id);
    auto dx = ask<int32_t>(f.x, d);
    if (auto* e = std::get_if<std::string>(&dx)) return *e;
    auto dy = ask<int32_t>(f.y, d);
    if (auto* e = std::get_if<std::string>(&dy)) return *e;
    auto dw = ask<uint32_t>(f.width, d);
    if (auto* e = std::get_if<std::string>(&dw)) return *e;
    auto dh = ask<uint32_t>(f.height, d);
    if (auto* e = std::get_if<std::string>(&dh)) return *e;
    return Geometry{d, std::get<int32_t>(dx), std::get<int32_t>(dy), std::get<uint32_t>(dw),
                    std::get<uint32_t>(dh)};
}

}  // namespace

std::vector<MonitorInfo> monitors() {
    const auto f = capture_facility();
    auto listed = ask<std::vector<DisplayId>>(f->displays);
    std::vector<MonitorInfo> out;
    if (std::holds_alternative<std::string>(listed)) return out;
    for (DisplayId d : std::get<std::vector<DisplayId>>(listed)) {
        auto x = ask<int32_t>(f->x, d);
        auto y = ask<int32_t>(f->y, d);
        auto w = ask<uint32_t>(f->width, d);
        auto h = ask<uint32_t>(f->height, d);
        if (x.index() != 0 || y.index() != 0 || w.index() != 0 || h.index() != 0) continue;
        MonitorInfo m;
        m.x = std::get<int32_t>(x);
        m.y = std::get<int32_t>(y);
        m.w = std::get<uint32_t>(w);
        m.h = std::get<uint32_t>(h);
        auto primary = ask<bool>(f->primary, d);
        m.primary = primary.index() == 0 && std::get<bool>(primary);
        auto scale = ask<float>(f->scale, d);
        m.scale = scale.index() == 0 ? std::get<float>(scale) : 1.0f;
        out.push_back(m);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const MonitorInfo& a, const MonitorInfo& b) { return a.primary && !b.primary; });
    return out;
}

std::vector<MonitorInfo> monitor_cache() {
    std::lock_guard lock(g_cache_mu);
    if (!g_cache) g_cache = monitors();
    return *g_cache;
}

void reset_monitor_cache() {
    std::lock_guard lock(g_cache_mu);
    g_cache.reset();
}

JpegBytes jpeg_encode(std::vector<uint8_t> rgba, uint32_t w, uint32_t h) {
    image::ImageBuf img;
    img.data = std::move(rgba);
    img.width = w;
    img.height = h;
    img.channels = 4;
    return image::encode_jpeg(img, 90);
}

JpegBytes capture_frame(const CaptureParams& p, RecClock::time_point* asked_at) {
    const auto f = capture_facility();
    auto found = display_at(*f, p.x, p.y);
    if (auto* e = std::get_if<std::string>(&found)) return *e;
    const Geometry& g = std::get<Geometry>(found);
    const int64_t rx = int64_t{p.x} - g.x;
    const int64_t ry = int64_t{p.y} - g.y;
    if (rx < 0 || ry < 0 || rx + p.w > int64_t{g.w} || ry + p.h > int64_t{g.h})
        return std::string("录制区域跨越多个显示器，暂不支持");
    if (p.w == 0 || p.h == 0) return std::string("录制区域尺寸为 0");
    auto shot =
        ask<Grab>(f->capture_rect, g.id, static_cast<uint32_t>(rx), static_cast<uint32_t>(ry), p.w, p.h);
    if (auto* e = std::get_if<std::string>(&shot)) return *e;
    if (asked_at != nullptr) *asked_at = std::get<Grab>(shot).asked_at;
    // Kept lossless until the GIF's own colour reduction (a JPEG's chroma subsampling blurs text).
    return recording::store_frame(std::get<Grab>(shot).image.data, p.w, p.h);
}

JpegBytes snapshot_monitor_jpeg(uint32_t index) {
    const auto list = monitor_cache();
    if (index >= list.size()) return std::string("显示器索引超出范围");
    const auto f = capture_facility();
    auto id = ask<DisplayId>(f->display_at, list[index].x, list[index].y);
    if (auto* e = std::get_if<std::string>(&id)) return *e;
    auto shot = ask<image::ImageBuf>(f->capture_display, std::get<DisplayId>(id));
    if (auto* e = std::get_if<std::string>(&shot)) return *e;
    auto& img = std::get<image::ImageBuf>(shot);
    img.channels = 4;
    return image::encode_jpeg(img, 90);
}

namespace {

struct RecHandle {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    struct Countdown {
        std::mutex mu;
        std::optional<RecClock::time_point> start;
    };
    std::shared_ptr<Countdown> countdown = std::make_shared<Countdown>();
    struct Failure {
        std::mutex mu;
        std::optional<std::string> message;
    };
    std::shared_ptr<Failure> failure = std::make_shared<Failure>();
    std::mutex thread_mu;
    std::optional<std::thread> thread;
    // The capture thread's id, kept after the thread is taken out of its slot.
    std::thread::id capture_id;
    // Ready once the capture thread has ended: what a stop waits on when the thread stopped itself and
    // went on alone.
    std::shared_future<void> finished;
    CaptureParams params;

    ~RecHandle() {
        // Never reached with a running thread in practice (every removal stops first); detaching keeps a
        // forgotten handle from ending the process.
        if (thread && thread->joinable()) thread->detach();
    }
};

std::recursive_mutex g_turn_mu;

std::mutex g_table_mu;
std::map<uint64_t, std::shared_ptr<RecHandle>>& table() {
    static std::map<uint64_t, std::shared_ptr<RecHandle>> t;
    return t;
}

std::shared_ptr<RecHandle> find(uint64_t id) {
    std::lock_guard lock(g_table_mu);
    auto it = table().find(id);
    return it == table().end() ? nullptr : it->second;
}

std::atomic<size_t> g_loops_running{0};

// Counts a capture loop from its start to its end, whichever way it ends.
struct LoopRunning {
    LoopRunning() { g_loops_running.fetch_add(1); }
    ~LoopRunning() { g_loops_running.fetch_sub(1); }
    LoopRunning(const LoopRunning&) = delete;
    LoopRunning& operator=(const LoopRunning&) = delete;
};

void capture_loop(std::shared_ptr<std::atomic<bool>> stop_flag, std::shared_ptr<std::atomic<bool>> paused,
                  std::shared_ptr<RecHandle::Countdown> countdown,
                  std::shared_ptr<RecHandle::Failure> failure, CaptureParams p, FrameFn on_frame,
                  std::optional<uint64_t> limit) {
    const LoopRunning running;
    const auto clock = rec_clock();
    const auto t0 = clock->now();
    // This thread's connection to the display opens on its first question: asked now, during the
    // countdown, so the first frame is not late by it. A failure here shows again at the first frame.
    if (const auto f = capture_facility(); f->display_at) f->display_at(p.x, p.y);
    const nanoseconds delay = milliseconds(p.delay_ms);
    const nanoseconds slice = milliseconds(100);
    for (;;) {
        const nanoseconds passed = clock->now() - t0;
        if (passed >= delay) break;
        if (stop_flag->load()) {
            clock->thread_exit();
            return;
        }
        clock->sleep_for(std::min(delay - passed, slice));
    }
    {
        std::lock_guard lock(countdown->mu);
        countdown->start.reset();
    }
    const nanoseconds interval(
        static_cast<int64_t>(std::llround(1e9 / static_cast<double>(std::max<uint32_t>(p.fps, 1)))));
    // Recording time: from here on, less the time spent paused.
    const auto recording_start = clock->now();
    nanoseconds paused_for{0};
    std::optional<RecClock::time_point> paused_since;
    auto next = recording_start + interval;
    uint64_t count = 0;
    while (!stop_flag->load()) {
        auto now = clock->now();
        if (paused->load()) {
            if (!paused_since) paused_since = now;
            next = now + interval;
            clock->sleep_for(slice);
            continue;
        }
        if (paused_since) {
            paused_for += now - *paused_since;
            paused_since.reset();
        }
        if (now < next) {
            clock->sleep_for(std::min<nanoseconds>(next - now, slice));
            continue;
        }
        next += interval;
        now = clock->now();
        if (next < now) next = now + interval;
        // A frame is timed when its pixels are asked for: a grab that starts late shows a late picture, one
        // whose answer comes late does not.
        RecClock::time_point asked_at = now;
        auto frame = capture_frame(p, &asked_at);
        const nanoseconds at = asked_at - recording_start - paused_for;
        if (auto* e = std::get_if<std::string>(&frame)) {
            std::fprintf(stderr, "[gif-screen] 抓帧失败: %s\n", e->c_str());
            std::lock_guard lock(failure->mu);
            failure->message = *e;
            break;
        }
        on_frame(std::move(std::get<std::vector<uint8_t>>(frame)), at);
        ++count;
        if (limit && count >= *limit) break;
    }
    stop_flag->store(true);
    clock->thread_exit();
}

}  // namespace

size_t capture_loops_running() {
    return g_loops_running.load();
}

std::unique_lock<std::recursive_mutex> take_turn() {
    return std::unique_lock(g_turn_mu);
}

std::optional<std::string> start(uint64_t id, const CaptureParams& p, FrameFn on_frame) {
    const auto turn = take_turn();
    stop(id);
    auto handle = std::make_shared<RecHandle>();
    handle->params = p;
    handle->countdown->start = rec_clock()->now();
    std::optional<uint64_t> limit;
    if (p.duration != 0) limit = uint64_t{p.duration} * std::max<uint32_t>(p.fps, 1);
    std::promise<void> ended;
    handle->finished = ended.get_future().share();
    try {
        std::thread t([stop_flag = handle->stop, paused = handle->paused, countdown = handle->countdown,
                       failure = handle->failure, p, on_frame = std::move(on_frame), limit,
                       ended = std::move(ended)]() mutable {
            capture_loop(stop_flag, paused, countdown, failure, p, std::move(on_frame), limit);
            ended.set_value();
        });
        pthread_setname_np(t.native_handle(), "gif-screen-capt");
        std::lock_guard slot(handle->thread_mu);
        handle->capture_id = t.get_id();
        handle->thread = std::move(t);
    } catch (const std::system_error& e) {
        return image::system_error_text(e.code().value());
    }
    std::shared_ptr<RecHandle> old;
    {
        std::lock_guard lock(g_table_mu);
        auto& slot = table()[id];
        old = std::move(slot);
        slot = std::move(handle);
    }
    return std::nullopt;
}

void stop(uint64_t id) {
    if (const auto own = find(id)) {
        std::lock_guard slot(own->thread_mu);
        if (own->capture_id == std::this_thread::get_id()) {
            // Called from the capture thread itself, which finishes on its own once its callback returns;
            // without the turn, which a stop on another thread may hold while it waits for this thread.
            own->stop->store(true);
            if (own->thread) own->thread->detach();
            own->thread.reset();
            return;
        }
    }
    const auto turn = take_turn();
    const auto handle = find(id);
    if (!handle) return;
    handle->stop->store(true);
    std::optional<std::thread> taken;
    {
        std::lock_guard slot(handle->thread_mu);
        taken.swap(handle->thread);
    }
    if (taken && taken->joinable()) {
        taken->join();
    } else if (handle->finished.valid()) {
        // The capture thread stopped itself and went on alone: the recording has ended once it has.
        handle->finished.wait();
    }
}

void stop_all() {
    std::vector<uint64_t> ids;
    {
        std::lock_guard lock(g_table_mu);
        for (const auto& [id, handle] : table()) ids.push_back(id);
    }
    for (uint64_t id : ids) stop(id);
}

void request_stop(uint64_t id) {
    if (const auto handle = find(id)) handle->stop->store(true);
}

std::optional<std::string> pause(uint64_t id) {
    std::lock_guard lock(g_table_mu);
    auto it = table().find(id);
    if (it == table().end()) return std::string("录制不存在");
    it->second->paused->store(true);
    return std::nullopt;
}

std::optional<std::string> resume(uint64_t id) {
    std::lock_guard lock(g_table_mu);
    auto it = table().find(id);
    if (it == table().end()) return std::string("录制不存在");
    it->second->paused->store(false);
    return std::nullopt;
}

uint8_t state(uint64_t id) {
    const auto handle = find(id);
    if (!handle) return 0;
    return handle->stop->load() ? 2 : 1;
}

bool is_paused(uint64_t id) {
    const auto handle = find(id);
    return handle && handle->paused->load();
}

uint64_t countdown_ms(uint64_t id) {
    std::lock_guard lock(g_table_mu);
    auto it = table().find(id);
    if (it == table().end()) return 0;
    const auto& handle = it->second;
    std::lock_guard cd(handle->countdown->mu);
    if (!handle->countdown->start) return 0;
    const auto elapsed = rec_clock()->now() - *handle->countdown->start;
    const auto secs = duration_cast<seconds>(elapsed);
    const uint64_t elapsed_ms = static_cast<uint64_t>(secs.count()) * 1000 +
                                static_cast<uint64_t>((elapsed - secs).count()) / 1000000;
    const uint64_t delay = handle->params.delay_ms;
    return elapsed_ms > delay ? 0 : delay - elapsed_ms;
}

std::optional<CaptureParams> params(uint64_t id) {
    const auto handle = find(id);
    if (!handle) return std::nullopt;
    return handle->params;
}

void forget(uint64_t id) {
    const auto turn = take_turn();
    stop(id);
    std::shared_ptr<RecHandle> removed;
    std::lock_guard lock(g_table_mu);
    auto it = table().find(id);
    if (it != table().end()) {
        removed = std::move(it->second);
        table().erase(it);
    }
}

std::optional<std::string> failure(uint64_t id) {
    const auto handle = find(id);
    if (!handle) return std::nullopt;
    std::lock_guard lock(handle->failure->mu);
    return handle->failure->message;
}

}  // namespace gif_screen

namespace {

std::atomic<uint64_t> g_last_screen_id{0};

gif_screen::FrameFn push_into(uint64_t id) {
    return [id](std::vector<uint8_t> frame, nanoseconds at) {
        gif_push_frame(id, std::move(frame), at.count(), image::kMaxDecodePixels);
    };
}

void emit(Host& host, std::string_view event, const std::string& payload) {
    if (host.emit) host.emit(event, payload);
}

}  // namespace

Answer gif_monitors(const Request&, Host&) {
    std::string out = "[";
    for (const auto& m : gif_screen::monitor_cache()) {
        if (out.size() > 1) out += ",";
        out += monitor_json(m);
    }
    return Answer::json(out + "]");
}

Answer gif_screen_start(const Request& request, Host& host) {
    Args args(request);
    gif_screen::CaptureParams p;
    p.x = args.i32("x");
    p.y = args.i32("y");
    p.w = args.u32("w");
    p.h = args.u32("h");
    p.fps = args.u32("fps");
    p.duration = args.u32("duration");
    const uint32_t max_width = args.u32("maxWidth");
    p.delay_ms = args.u32("delayMs");
    const uint16_t loop_count = args.u16("loopCount");
    if (args.failed()) return args.error_answer();
    if (p.w < 8 || p.h < 8) return Answer::error("录制区域太小");
    // The session and its recording begin together: a cancel of the new id waits until both are there.
    auto turn = gif_screen::take_turn();
    const uint64_t id = gif_session_alloc(p.fps, loop_count, max_width, true);
    if (auto e = gif_screen::start(id, p, push_into(id))) return Answer::error(*e);
    turn.unlock();
    g_last_screen_id.store(id, std::memory_order_relaxed);
    emit(host, "gif-screen-started", std::to_string(id));
    return Answer::json(std::to_string(id));
}

Answer gif_screen_stop(const Request& request, Host&) {
    Args args(request);
    const uint64_t id = args.u64("id");
    if (args.failed()) return args.error_answer();
    gif_screen::stop(id);
    return Answer::null();
}

Answer gif_screen_pause(const Request& request, Host&) {
    Args args(request);
    const uint64_t id = args.u64("id");
    if (args.failed()) return args.error_answer();
    if (auto e = gif_screen::pause(id)) return Answer::error(*e);
    return Answer::null();
}

Answer gif_screen_resume(const Request& request, Host&) {
    Args args(request);
    const uint64_t id = args.u64("id");
    if (args.failed()) return args.error_answer();
    if (auto e = gif_screen::resume(id)) return Answer::error(*e);
    return Answer::null();
}

Answer gif_screen_restart(const Request& request, Host& host) {
    Args args(request);
    const uint64_t id = args.u64("id");
    if (args.failed()) return args.error_answer();
    const uint64_t restart = issue_number(request);
    // Stopped, emptied and started again in one turn: a cancel comes before the restart or after it.
    auto turn = gif_screen::take_turn();
    const auto p = gif_screen::params(id);
    if (!p) return Answer::error("录制参数不存在");
    gif_screen::stop(id);
    reset_session(id, restart);
    if (auto e = gif_screen::start(id, *p, push_into(id))) return Answer::error(*e);
    turn.unlock();
    emit(host, "gif-screen-started", std::to_string(id));
    return Answer::null();
}

namespace {

// The status names of a session's two limits, by `SessionLimit`.
constexpr const char* kLimitNames[] = {"", "frames", "memory"};

// The limit a recording is closest to (or stopped at) and how much of it is used, in whole percent.
std::string limit_json(const SessionFill& fill) {
    const uint64_t by_frames = fill.frames * 100 / kMaxPendingFrames;
    const uint64_t by_bytes = fill.bytes * 100 / kMaxPendingBytes;
    SessionLimit nearest = by_bytes > by_frames ? SessionLimit::Memory : SessionLimit::Frames;
    uint64_t used = std::min<uint64_t>(std::max(by_frames, by_bytes), 100);
    if (fill.reached != SessionLimit::None) {
        nearest = fill.reached;
        used = 100;
    }
    return ",\"limit\":\"" + std::string(kLimitNames[static_cast<size_t>(nearest)]) +
           "\",\"limit_used\":" + std::to_string(used) +
           ",\"limit_reached\":" + (fill.reached != SessionLimit::None ? "true" : "false");
}

}  // namespace

Answer gif_screen_status(const Request& request, Host&) {
    Args args(request);
    const uint64_t id = args.u64("id");
    if (args.failed()) return args.error_answer();
    const auto fill = session_fill(id);
    uint8_t state = gif_screen::state(id);
    if (state == 0 && fill) state = 2;
    const bool paused = gif_screen::is_paused(id);
    const uint64_t countdown = gif_screen::countdown_ms(id);
    const size_t frames = fill ? fill->frames : 0;
    // A capture that failed ended the recording: the bar tells why, beside the frames kept so far.
    const auto failure = gif_screen::failure(id);
    return Answer::json("{\"frames\":" + std::to_string(static_cast<uint32_t>(frames)) +
                        ",\"state\":" + std::to_string(state) + ",\"paused\":" + (paused ? "true" : "false") +
                        ",\"countdown_ms\":" + std::to_string(static_cast<uint32_t>(countdown)) +
                        limit_json(fill.value_or(SessionFill{})) +
                        ",\"failure\":" + (failure ? base::json::quote(*failure) : "null") + "}");
}

Answer gif_control_session(const Request&, Host&) {
    return Answer::json(std::to_string(g_last_screen_id.load(std::memory_order_relaxed)));
}

}  // namespace korvane::commands
