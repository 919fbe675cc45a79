// Displays, frame capture and the capture threads, on the scripted facility and the hand-driven clock.
#include "commands/gif_screen.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/parallel.hpp"
#include "commands/capture.hpp"
#include "commands/gif_finish.hpp"
#include "commands/gif_sessions.hpp"
#include "commands/pools.hpp"
#include "commands/rec_clock.hpp"
#include "core/recording/gif_reader.hpp"
#include "image/imageio.hpp"
#include "recording/gifrec.hpp"
#include "support/fake_capture.hpp"

using namespace korvane::commands;
using namespace std::chrono;
using korvane::test::FakeCapture;
using korvane::test::FakeDisplay;
using korvane::test::ManualClock;

namespace {

Answer call(const std::string& name, const std::string& json, Host* host = nullptr) {
    Request r;
    r.name = name;
    r.json_text = json;
    Host empty;
    return dispatch(r, host != nullptr ? *host : empty);
}

std::string err(const JpegBytes& r) {
    return r.index() == 1 ? std::get<1>(r) : "";
}

class GifScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.displays = {FakeDisplay{0, 0, 1920, 1080, true, 1.0f, {}}};
        install_capture(fake.facility());
        clock = std::make_shared<ManualClock>();
        clock_ptr = clock.get();
        fake.spend = [this](nanoseconds d) { clock_ptr->sleep_for(d); };
        install_clock(clock);
    }
    void TearDown() override {
        install_clock(nullptr);
        install_capture(nullptr);
    }
    // Runs a call that waits for a capture thread, moving time so the thread's sleep ends.
    template <class F>
    auto with_time(F&& f) {
        auto done = std::async(std::launch::async, std::forward<F>(f));
        while (done.wait_for(milliseconds(1)) != std::future_status::ready)
            clock_ptr->pass(milliseconds(100));
        return done.get();
    }
    void halt(uint64_t id) {
        with_time([id] {
            gif_screen::forget(id);
            return 0;
        });
    }
    // A recording feeding a counter instead of a session.
    uint64_t record(uint64_t id, gif_screen::CaptureParams p) {
        EXPECT_EQ(gif_screen::start(id, p,
                                    [this](std::vector<uint8_t> f, nanoseconds at) {
                                        frames.push_back({clock_ptr->now(), f.size()});
                                        times.push_back(at);
                                    }),
                  std::nullopt);
        return id;
    }
    // Starts a recording of the region ("x", "y", "w", "h") through the command, at 10 fps without a
    // countdown; the arguments naming it.
    std::string start_command(const std::string& region) {
        const Answer started =
            call("gif_screen_start",
                 "{" + region + R"(,"fps":10,"duration":0,"maxWidth":0,"delayMs":0,"loopCount":0})");
        EXPECT_EQ(started.kind, AnswerKind::Json) << started.text;
        return "{\"id\":" + started.text + "}";
    }
    // Runs the recording just started until its capture fails, its line on standard error left out.
    void run_until_the_capture_fails() {
        testing::internal::CaptureStderr();
        clock->settle(1);
        clock->run_out(milliseconds(100), seconds(10));
        testing::internal::GetCapturedStderr();
    }
    FakeCapture fake;
    std::shared_ptr<ManualClock> clock;
    ManualClock* clock_ptr = nullptr;
    std::vector<std::pair<RecClock::time_point, size_t>> frames;
    std::vector<nanoseconds> times;
};

TEST_F(GifScreen, DisplayListOrderAndUnreadableFields) {
    fake.displays = {FakeDisplay{0, 0, 1920, 1080, false, 1.0f, {}},
                     FakeDisplay{1920, 0, 2560, 1440, true, 2.0f, {}},
                     FakeDisplay{-1440, 0, 1440, 900, false, 1.5f, {"scale", "primary"}},
                     FakeDisplay{0, 1080, 800, 600, false, 1.0f, {"w"}}};
    install_capture(fake.facility());
    const auto list = gif_screen::monitors();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].x, 1920);  // the system's primary first
    EXPECT_TRUE(list[0].primary);
    EXPECT_EQ(list[1].x, 0);
    EXPECT_EQ(list[2].x, -1440);
    EXPECT_EQ(list[2].scale, 1.0f);
    EXPECT_FALSE(list[2].primary);
    const Answer a = call("gif_monitors", "{}");
    ASSERT_EQ(a.kind, AnswerKind::Json);
    EXPECT_EQ(a.text.substr(1, a.text.find('}')),
              R"({"x":1920,"y":0,"w":2560,"h":1440,"primary":true,"scale":2.0})");

    fake.list_fails = true;
    install_capture(fake.facility());
    EXPECT_EQ(call("gif_monitors", "{}").text, "[]");
    EXPECT_EQ(err(gif_screen::snapshot_monitor_jpeg(0)), "显示器索引超出范围");
}

TEST_F(GifScreen, FrameBoundsAgainstTheDisplay) {
    fake.displays = {FakeDisplay{0, 0, 1920, 1080, true, 1.0f, {}},
                     FakeDisplay{-1440, 0, 1440, 900, false, 1.0f, {}}};
    install_capture(fake.facility());
    struct Case {
        int32_t x, y;
        uint32_t w, h;
        std::string error;
    } cases[] = {
        {1800, 100, 121, 100, "录制区域跨越多个显示器，暂不支持"},
        {1800, 100, 120, 100, ""},
        {-1440, 0, 1440, 900, ""},  // left of the primary: relative position 0
        {-100, 10, 50, 50, ""},
        {-100, 10, 101, 50, "录制区域跨越多个显示器，暂不支持"},
        {5000, 0, 10, 10, "fake: no display at the point"},
        {10, 10, 0, 10, "录制区域尺寸为 0"},
        {1920 - 1, 0, 2, 0, "录制区域跨越多个显示器，暂不支持"},  // bounds before the zero test
    };
    for (const auto& c : cases) {
        const auto r = gif_screen::capture_frame({c.x, c.y, c.w, c.h, 10, 0, 0});
        EXPECT_EQ(err(r), c.error) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        if (c.error.empty()) {
            auto decoded = korvane::recording::decode_png_rgba(std::get<0>(r));
            ASSERT_EQ(decoded.index(), 0u);
            EXPECT_EQ(std::get<0>(decoded).width, c.w);
            EXPECT_EQ(std::get<0>(decoded).height, c.h);
        }
    }
    const auto shot = gif_screen::snapshot_monitor_jpeg(1);
    ASSERT_EQ(shot.index(), 0u);
    EXPECT_EQ(std::get<0>(korvane::image::decode_image_bytes(std::get<0>(shot), true)).width, 1440u);
    EXPECT_EQ(err(gif_screen::snapshot_monitor_jpeg(2)), "显示器索引超出范围");
    fake.displays[1].unreadable = {"h"};
    EXPECT_EQ(err(gif_screen::capture_frame({-100, 10, 50, 50, 10, 0, 0})), "fake: height unreadable");
}

TEST_F(GifScreen, CadenceCountdownAndFrameLimit) {
    // delay 0: the first frame one interval after the start; fps 12 for 5 s gives exactly 60 frames.
    record(9001, {0, 0, 64, 64, 12, 5, 0});
    clock->settle(1);
    clock->advance(nanoseconds(83'333'332));
    EXPECT_TRUE(frames.empty());
    clock->advance(nanoseconds(1));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first - clock->start(), nanoseconds(83'333'333));
    clock->run_out(milliseconds(50), seconds(30));
    EXPECT_EQ(frames.size(), 60u);
    EXPECT_EQ(gif_screen::state(9001), 2);

    // fps 0 behaves as 1 frame per second.
    frames.clear();
    record(9002, {0, 0, 64, 64, 0, 3, 0});
    clock->settle(2);
    const auto t0 = clock->now();
    clock->run_out(milliseconds(100), seconds(30));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].first - t0, seconds(1));
    EXPECT_EQ(frames[2].first - t0, seconds(3));
    gif_screen::forget(9001);
    gif_screen::forget(9002);
}

TEST_F(GifScreen, StopDuringCountdownKeepsTheTimeLeft) {
    record(9010, {0, 0, 64, 64, 10, 0, 3000});
    clock->settle(1);
    clock->advance(milliseconds(1200));
    EXPECT_EQ(gif_screen::countdown_ms(9010), 1800u);
    EXPECT_EQ(gif_screen::state(9010), 1);
    // The stop waits for the thread's sleep slice to end: time moves on by whole slices meanwhile.
    const auto before = clock->now();
    with_time([] {
        gif_screen::stop(9010);
        return 0;
    });
    EXPECT_EQ(gif_screen::state(9010), 2);
    EXPECT_TRUE(frames.empty());
    const uint64_t moved = static_cast<uint64_t>(duration_cast<milliseconds>(clock->now() - before).count());
    EXPECT_EQ(gif_screen::countdown_ms(9010), 1800u - std::min<uint64_t>(moved, 1800));
    EXPECT_GT(gif_screen::countdown_ms(9010) + moved, 0u);
    gif_screen::stop(9010);  // a second stop succeeds
    gif_screen::forget(9010);
    EXPECT_EQ(gif_screen::state(9010), 0);
    EXPECT_EQ(gif_screen::countdown_ms(9010), 0u);
    EXPECT_EQ(gif_screen::pause(9010), std::optional<std::string>("录制不存在"));
}

TEST_F(GifScreen, PauseResumeAndSlowCaptures) {
    record(9020, {0, 0, 64, 64, 10, 0, 0});
    clock->settle(1);
    clock->advance(milliseconds(100));
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(gif_screen::pause(9020), std::nullopt);
    EXPECT_TRUE(gif_screen::is_paused(9020));
    for (int i = 0; i < 30; ++i) clock->advance(milliseconds(100));
    EXPECT_EQ(frames.size(), 1u);
    ASSERT_EQ(gif_screen::resume(9020), std::nullopt);
    const auto resumed = clock->now();
    // One frame within an interval plus one sleep slice of the resume, and only one: no catching up.
    clock->advance(milliseconds(100));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_LE(frames[1].first - resumed, milliseconds(200));
    // Recording time leaves the pause out.
    EXPECT_EQ(times[0], milliseconds(100));
    EXPECT_LE(times[1] - times[0], milliseconds(200));
    clock->advance(milliseconds(50));
    EXPECT_EQ(frames.size(), 2u);
    clock->advance(milliseconds(50));
    EXPECT_EQ(frames.size(), 3u);
    halt(9020);

    // Captures slower than the interval: back to back, missed due times never made up.
    frames.clear();
    fake.capture_time = milliseconds(250);
    record(9021, {0, 0, 64, 64, 10, 0, 0});
    clock->settle(2);
    const auto t0 = clock->now();
    for (int i = 0; i < 20; ++i) clock->advance(milliseconds(50));
    ASSERT_GE(frames.size(), 3u);
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GE(frames[i].first - frames[i - 1].first, milliseconds(250));
    EXPECT_LE(frames.size(), static_cast<size_t>((clock->now() - t0) / milliseconds(250)) + 1);
    halt(9021);
}

// A grab that starts late is timed when its request goes out, not when it was due: the frame before it is
// then shown for as long as the screen really showed it. One whose answer comes late is still timed when
// it asked.
TEST_F(GifScreen, AFrameIsTimedWhenItsRequestGoesOut) {
    fake.requesting = [this](uint64_t n) {
        if (n == 1) clock_ptr->pass(milliseconds(60));
    };
    fake.during = [this](uint64_t n) {
        if (n == 2) clock_ptr->pass(milliseconds(40));
    };
    record(9030, {0, 0, 64, 64, 10, 0, 0});
    clock->settle(1);
    const auto started = clock->now();
    for (int k = 1; k <= 4; ++k) clock->advance(started + k * milliseconds(100) - clock->now());
    halt(9030);
    fake.requesting = nullptr;
    fake.during = nullptr;
    ASSERT_GE(times.size(), 4u);
    EXPECT_EQ(times[0], milliseconds(100));
    EXPECT_EQ(times[1], milliseconds(260));  // due at 200, asked 60 ms later
    EXPECT_EQ(times[2], milliseconds(300));  // asked when due, answered 40 ms later
    EXPECT_EQ(times[3], milliseconds(400));
}

TEST_F(GifScreen, FailedFrameEndsTheRecording) {
    fake.fail_from = 2;
    testing::internal::CaptureStderr();
    record(9030, {0, 0, 64, 64, 10, 0, 0});
    clock->settle(1);
    clock->run_out(milliseconds(100), seconds(5));
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(gif_screen::state(9030), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[gif-screen] 抓帧失败: fake capture failed\n"),
              std::string::npos);
    EXPECT_EQ(gif_screen::failure(9030), std::optional<std::string>("fake capture failed"));
    gif_screen::forget(9030);
    EXPECT_EQ(gif_screen::failure(9030), std::nullopt);
}

TEST_F(GifScreen, ARecordingWithoutFramesFinishesWithTheCapturesOwnMessage) {
    // A region reaching past the display's bottom edge: the first capture fails.
    const std::string id_args = start_command(R"("x":300,"y":873,"w":300,"h":239)");
    run_until_the_capture_fails();
    EXPECT_EQ(nlohmann::json::parse(call("gif_screen_status", id_args).text)["state"], 2);
    EXPECT_EQ(call("gif_rec_finish", id_args).text, "录制区域跨越多个显示器，暂不支持");
    call("gif_rec_cancel", id_args);
}

// A display that goes away mid-recording: the recording ends, keeps its frames, and its status says why.
TEST_F(GifScreen, AFailedCaptureIsToldInTheStatusAndKeepsItsFrames) {
    fake.fail_from = 20;
    fake.colour = [](uint64_t n) { return std::array<uint8_t, 4>{static_cast<uint8_t>(n * 10), 0, 0, 255}; };
    const std::string args = start_command(R"("x":0,"y":0,"w":32,"h":24)");
    run_until_the_capture_fails();
    const auto status = nlohmann::json::parse(call("gif_screen_status", args).text);
    EXPECT_EQ(status["frames"], 20);
    EXPECT_EQ(status["state"], 2);
    EXPECT_EQ(status["limit_reached"], false);
    EXPECT_EQ(status["failure"], "fake capture failed");
    const Answer gif = call("gif_rec_finish", args);
    ASSERT_EQ(gif.kind, AnswerKind::Bytes) << gif.text;
    EXPECT_EQ(korvane::test::read_gif(gif.bytes).delays.size(), 20u);
    call("gif_rec_cancel", args);
}

// A display larger than a caller's frames may be: its recording keeps every frame.
TEST_F(GifScreen, ALargeDisplaysFramesAreKept) {
    fake.displays = {FakeDisplay{0, 0, 4097, 4096, true, 1.0f, {}}};
    install_capture(fake.facility());
    fake.fail_from = 1;
    const std::string args = start_command(R"("x":0,"y":0,"w":4097,"h":4096)");
    run_until_the_capture_fails();
    EXPECT_EQ(nlohmann::json::parse(call("gif_screen_status", args).text)["frames"], 1);
    call("gif_rec_cancel", args);
}

namespace {

// A host whose encode stops after its first frame: `encoding` is set once it has stopped, and it goes on
// once `release` is set.
struct HeldEncode {
    std::promise<void> encoding, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    Host host;
    HeldEncode() {
        host.emit = [this](std::string_view event, std::string_view) {
            if (event == "gif-encode-progress" && first.exchange(false)) {
                encoding.set_value();
                released.wait();
            }
        };
    }
};

}  // namespace

// A restart while the recording before is being encoded: that encode is cancelled and stores nothing, and
// the next finish encodes the new recording.
TEST_F(GifScreen, ARestartDuringAnEncodeCancelsIt) {
    fake.colour = [](uint64_t n) { return std::array<uint8_t, 4>{static_cast<uint8_t>(n * 5), 9, 9, 255}; };
    const std::string args = start_command(R"("x":0,"y":0,"w":32,"h":24)");
    clock->settle(1);
    for (int i = 0; i < 30; ++i) clock->advance(milliseconds(100));
    with_time([&] { return call("gif_screen_stop", args).kind; });
    ASSERT_GE(nlohmann::json::parse(call("gif_screen_status", args).text)["frames"], 30);

    // The encode is held after its first frame until the restart is through.
    HeldEncode held;
    auto old_finish =
        std::async(std::launch::async, [&] { return call("gif_rec_finish", args, &held.host); });
    held.encoding.get_future().wait();
    EXPECT_EQ(call("gif_screen_restart", args).kind, AnswerKind::Null);
    held.release.set_value();
    EXPECT_EQ(old_finish.get().text, "编码已取消");

    clock->settle(2);
    for (int i = 0; i < 9; ++i) clock->advance(milliseconds(100));
    // Flagged first: a frame grabbed while the stop moves time could share its instant with the one
    // before, and the two would make one frame of the file.
    gif_screen::request_stop(nlohmann::json::parse(args)["id"]);
    with_time([&] { return call("gif_screen_stop", args).kind; });
    const size_t recorded = nlohmann::json::parse(call("gif_screen_status", args).text)["frames"];
    EXPECT_EQ(recorded, 9u);  // the new recording's, none of the recording before's
    const Answer gif = call("gif_rec_finish", args);
    ASSERT_EQ(gif.kind, AnswerKind::Bytes) << gif.text;
    EXPECT_EQ(korvane::test::read_gif(gif.bytes).delays.size(), recorded);

    call("gif_rec_cancel", args);
}

// Finishes issued before a restart, one waiting for the encode the restart cancels and one still queued
// behind a busy blocking pool: both are of the recording the restart replaced, and neither takes the new
// recording's frames, which its own finish encodes every one of.
TEST_F(GifScreen, FinishesIssuedBeforeARestartNeverTakeTheNewRecording) {
    const unsigned pool = korvane::base::pools().blocking;
    if (pool < 2) GTEST_SKIP() << "a finish can wait beside an encode only with two blocking threads";
    fake.colour = [](uint64_t n) { return std::array<uint8_t, 4>{static_cast<uint8_t>(n * 5), 9, 9, 255}; };
    const std::string args = start_command(R"("x":0,"y":0,"w":32,"h":24)");
    const uint64_t id = nlohmann::json::parse(args)["id"];
    clock->settle(1);
    for (int i = 0; i < 30; ++i) clock->advance(milliseconds(100));
    with_time([&] { return call("gif_screen_stop", args).kind; });

    // One finish encodes, held after its first frame until the restart is through.
    HeldEncode held;
    auto encoding_finish =
        std::async(std::launch::async, [&] { return call("gif_rec_finish", args, &held.host); });
    held.encoding.get_future().wait();
    // Another waits for that encode, asleep between its looks at the session.
    auto waiting_finish = std::async(std::launch::async, [&] { return call("gif_rec_finish", args); });
    clock->await_sleepers(1);
    // The rest of the blocking pool is busy, and so are the two threads the finishes will free: a third
    // finish, issued now, waits in the pool's queue until after the restart.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<unsigned> busy{0};
    for (unsigned i = 0; i < pool; ++i) {
        post_blocking([&busy, released] {
            ++busy;
            released.wait();
        });
    }
    while (busy.load() < pool - 2) std::this_thread::yield();
    Request queued;
    queued.name = "gif_rec_finish";
    queued.json_text = args;
    issue(queued);
    Host no_host;
    auto queued_finish = std::async(std::launch::async, [&] { return dispatch(queued, no_host); });

    EXPECT_EQ(call("gif_screen_restart", args).kind, AnswerKind::Null);
    held.release.set_value();
    EXPECT_EQ(encoding_finish.get().text, "编码已取消");
    // The new recording takes a frame a tenth of a second, each read on time; the waiting finish looks at
    // the session again at the first of them, the queued one runs once the pool is free.
    clock->await_sleepers(2);
    const uint64_t grabbed = fake.captures.load();
    for (uint64_t frame = 1; frame <= 9; ++frame) {
        clock->pass(milliseconds(100));
        while (fake.captures.load() < grabbed + frame) std::this_thread::yield();
        clock->await_sleepers(1);
        if (frame == 5) release.set_value();
    }
    EXPECT_EQ(waiting_finish.get().text, "编码已取消");
    EXPECT_EQ(queued_finish.get().text, "编码已取消");

    gif_screen::request_stop(id);
    with_time([&] { return call("gif_screen_stop", args).kind; });
    EXPECT_EQ(session_frame_count(id), std::optional<size_t>(9));
    const Answer gif = call("gif_rec_finish", args);
    ASSERT_EQ(gif.kind, AnswerKind::Bytes) << gif.text;
    EXPECT_EQ(korvane::test::read_gif(gif.bytes).delays, std::vector<int>(9, 10));
    call("gif_rec_cancel", args);
}

// The first grab of a recording is slow (the screen's first copy into a fresh segment, or the first
// conversion into new buffers), later ones quick: each frame lasts from its grab's request to the next
// one's, the first as long as the others.
TEST_F(GifScreen, EveryFrameLastsFromItsRequestToTheNext) {
    fake.colour = [](uint64_t n) { return std::array<uint8_t, 4>{static_cast<uint8_t>(n * 40), 9, 9, 255}; };
    const auto slow_first = [this](uint64_t first) {
        return [this, first](uint64_t n) { clock_ptr->pass(milliseconds(n == first ? 30 : 1)); };
    };
    size_t threads = 0;
    for (const char* slow : {"answer", "conversion"}) {
        SCOPED_TRACE(slow);
        const uint64_t first = fake.captures.load();
        const size_t earlier = fake.request_times().size();
        (std::string(slow) == "answer" ? fake.during : fake.converting) = slow_first(first);
        const std::string args = start_command(R"("x":0,"y":0,"w":32,"h":24)");
        const uint64_t id = nlohmann::json::parse(args)["id"];
        clock->settle(++threads);
        const auto started = clock->now();
        for (int k = 1; k <= 5; ++k) clock->advance(started + k * milliseconds(100) - clock->now());
        gif_screen::request_stop(id);
        with_time([&] { return call("gif_screen_stop", args).kind; });
        fake.during = nullptr;
        fake.converting = nullptr;

        const auto all = fake.request_times();
        const std::vector<RecClock::time_point> asked(all.begin() + static_cast<ptrdiff_t>(earlier),
                                                      all.end());
        ASSERT_EQ(asked.size(), 5u);
        const Answer gif = call("gif_rec_finish", args);
        ASSERT_EQ(gif.kind, AnswerKind::Bytes) << gif.text;
        const auto delays = korvane::test::read_gif(gif.bytes).delays;
        ASSERT_EQ(delays.size(), 5u);
        for (size_t i = 0; i + 1 < asked.size(); ++i)
            EXPECT_EQ(milliseconds(delays[i] * 10), asked[i + 1] - asked[i]) << "frame " << i;
        EXPECT_EQ(delays[0], 10);
        call("gif_rec_cancel", args);
    }
}

TEST_F(GifScreen, CommandsDriveARecordingIntoItsSession) {
    EXPECT_EQ(
        call("gif_screen_start",
             R"({"x":0,"y":0,"w":7,"h":100,"fps":10,"duration":0,"maxWidth":0,"delayMs":0,"loopCount":0})")
            .text,
        "录制区域太小");
    std::vector<std::string> events;
    Host host;
    host.emit = [&](std::string_view e, std::string_view p) {
        events.push_back(std::string(e) + " " + std::string(p));
    };
    // A display left of the primary, in place before the capture thread asks for it.
    fake.displays.push_back(FakeDisplay{-1440, 0, 1440, 900, false, 1.0f, {}});
    const Answer started = call(
        "gif_screen_start",
        R"({"x":-1440,"y":0,"w":64,"h":48,"fps":10,"duration":0,"maxWidth":0,"delayMs":500,"loopCount":0})",
        &host);
    ASSERT_EQ(started.kind, AnswerKind::Json) << started.text;
    const uint64_t id = std::stoull(started.text);
    EXPECT_EQ(events, std::vector<std::string>{"gif-screen-started " + started.text});
    EXPECT_EQ(call("gif_control_session", "{}").text, started.text);
    clock->settle(1);
    clock->advance(milliseconds(200));
    const std::string status_args = "{\"id\":" + started.text + "}";
    EXPECT_EQ(
        call("gif_screen_status", status_args).text,
        R"({"frames":0,"state":1,"paused":false,"countdown_ms":300,"limit":"frames","limit_used":0,"limit_reached":false,"failure":null})");
    auto status = nlohmann::json::parse(call("gif_screen_status", status_args).text);
    for (int i = 0; i < 8; ++i) clock->advance(milliseconds(100));
    status = nlohmann::json::parse(call("gif_screen_status", status_args).text);
    EXPECT_EQ(status["frames"], 5);  // countdown over at 500 ms, then one every 100 ms up to 1000
    EXPECT_EQ(status["countdown_ms"], 0);
    EXPECT_EQ(call("gif_screen_pause", status_args).kind, AnswerKind::Null);
    EXPECT_EQ(nlohmann::json::parse(call("gif_screen_status", status_args).text)["paused"], true);
    EXPECT_EQ(with_time([&] { return call("gif_screen_stop", status_args).kind; }), AnswerKind::Null);
    EXPECT_EQ(nlohmann::json::parse(call("gif_screen_status", status_args).text)["state"], 2);

    // Restart: the frames go, the countdown runs again, the id stays.
    EXPECT_EQ(call("gif_screen_restart", status_args, &host).kind, AnswerKind::Null);  // already stopped
    clock->settle(2);
    EXPECT_EQ(events.size(), 2u);
    status = nlohmann::json::parse(call("gif_screen_status", status_args).text);
    EXPECT_EQ(status["frames"], 0);
    EXPECT_EQ(status["state"], 1);
    EXPECT_EQ(status["countdown_ms"], 500);
    EXPECT_EQ(call("gif_control_session", "{}").text, started.text);

    // Forgotten recording, session still there: finished.
    halt(id);
    EXPECT_EQ(nlohmann::json::parse(call("gif_screen_status", status_args).text)["state"], 2);
    gif_rec_cancel_local(id);
    EXPECT_EQ(
        call("gif_screen_status", status_args).text,
        R"({"frames":0,"state":0,"paused":false,"countdown_ms":0,"limit":"frames","limit_used":0,"limit_reached":false,"failure":null})");
    EXPECT_EQ(call("gif_screen_restart", status_args).text, "录制参数不存在");
    EXPECT_EQ(call("gif_screen_resume", status_args).text, "录制不存在");
}

TEST_F(GifScreen, SessionLimitStopsTheCaptureFromItsOwnThread) {
    const uint64_t id = gif_session_alloc(100, 0, 0, true);
    // Fill the session to one frame under its limit.
    for (size_t i = 0; i + 1 < kMaxPendingFrames; ++i) gif_push_frame(id, {1});
    ASSERT_EQ(
        gif_screen::start(id, {0, 0, 16, 16, 100, 0, 0},
                          [id](std::vector<uint8_t> f, nanoseconds) { gif_push_frame(id, std::move(f)); }),
        std::nullopt);
    clock->settle(1);
    clock->run_out(milliseconds(10), seconds(5));
    EXPECT_EQ(gif_screen::state(id), 2);
    EXPECT_EQ(session_frame_count(id), kMaxPendingFrames);
    EXPECT_EQ(fake.captures.load(), 2u);  // the refused frame ended it
    // The bar is told which limit ended it.
    const auto status =
        nlohmann::json::parse(call("gif_screen_status", "{\"id\":" + std::to_string(id) + "}").text);
    EXPECT_EQ(status["state"], 2);
    EXPECT_EQ(status["limit"], "frames");
    EXPECT_EQ(status["limit_used"], 100);
    EXPECT_EQ(status["limit_reached"], true);
    gif_rec_cancel_local(id);
}

TEST_F(GifScreen, StatusTellsHowCloseTheSessionIsToItsLimit) {
    const uint64_t id = gif_session_alloc(30, 0, 0, true);
    const std::string args = "{\"id\":" + std::to_string(id) + "}";
    for (size_t i = 0; i < kMaxPendingFrames / 2 - 1; ++i) gif_push_frame(id, {1});
    EXPECT_EQ(nlohmann::json::parse(call("gif_screen_status", args).text)["limit_used"], 49);
    gif_push_frame(id, {1});
    auto status = nlohmann::json::parse(call("gif_screen_status", args).text);
    EXPECT_EQ(status["limit"], "frames");
    EXPECT_EQ(status["limit_used"], 50);
    EXPECT_EQ(status["limit_reached"], false);
    // A restart starts from an empty session with no limit reached.
    for (size_t i = 0; i <= kMaxPendingFrames; ++i) gif_push_frame(id, {1});
    EXPECT_EQ(nlohmann::json::parse(call("gif_screen_status", args).text)["limit_reached"], true);
    reset_session(id, 0);
    status = nlohmann::json::parse(call("gif_screen_status", args).text);
    EXPECT_EQ(status["limit_used"], 0);
    EXPECT_EQ(status["limit_reached"], false);
    gif_rec_cancel_local(id);
}

// A stop on the main thread that meets the frame filling the session: the capture thread only raises its
// flag, so neither waits for the other. Run many times, since the two must meet mid-frame.
TEST_F(GifScreen, StopMeetingTheFrameThatFillsTheSessionReturns) {
    for (int round = 0; round < 50; ++round) {
        const uint64_t id = gif_session_alloc(100, 0, 0, true);
        for (size_t i = 0; i < kMaxPendingFrames; ++i) gif_push_frame(id, {1});
        // The capture in flight returns only once the stop has raised the recording's flag, so its
        // frame reaches the full session while the stop is under way.
        fake.during = [id](uint64_t) {
            while (gif_screen::state(id) != 2) std::this_thread::yield();
        };
        ASSERT_EQ(gif_screen::start(
                      id, {0, 0, 16, 16, 100, 0, 0},
                      [id](std::vector<uint8_t> f, nanoseconds) { gif_push_frame(id, std::move(f)); }),
                  std::nullopt);
        const uint64_t before = fake.captures.load();
        while (fake.captures.load() == before) {
            clock->pass(milliseconds(10));
            std::this_thread::sleep_for(microseconds(200));
        }
        const std::string args = "{\"id\":" + std::to_string(id) + "}";
        auto stopped = std::async(std::launch::async, [&args] { return call("gif_screen_stop", args).kind; });
        if (stopped.wait_for(seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the stop and the capture thread wait for each other (round " << round << ")";
            std::fflush(nullptr);
            std::_Exit(1);  // the threads can never be joined
        }
        EXPECT_EQ(stopped.get(), AnswerKind::Null);
        const auto status = nlohmann::json::parse(call("gif_screen_status", args).text);
        EXPECT_EQ(status["state"], 2);
        EXPECT_EQ(status["frames"], kMaxPendingFrames);
        EXPECT_EQ(status["limit_reached"], true);
        fake.during = nullptr;
        gif_rec_cancel_local(id);
    }
}

}  // namespace
