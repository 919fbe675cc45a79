// Several screen recordings side by side, driven through the command table as the shell drives it: the
// synchronous commands from one thread, finishes and saves numbered where they are issued and run on the
// task pool. Against a real X server whose picture keeps changing, with the allocator tuned as the
// program tunes it; and a restart meeting a cancel of the same recording from another thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "base/runtime.hpp"
#include "capture/x11_capture.hpp"
#include "commands/capture.hpp"
#include "commands/gif_screen.hpp"
#include "commands/pools.hpp"
#include "commands/rec_clock.hpp"
#include "commands/table.hpp"
#include "core/recording/gif_reader.hpp"
#include "support/fake_capture.hpp"
#include "support/support.hpp"
#include "support/xvfb.hpp"

using namespace korvane::commands;
using namespace std::chrono;
using korvane::testing::thread_names;

namespace {

// A painter of its own process that changes the whole screen every 10 ms, ended with the test.
class Flicker {
  public:
    Flicker() {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execl("/usr/bin/python3", "python3", KORVANE_SOURCE_DIR "/tests/app/x11_flicker.py",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Flicker() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Flicker(const Flicker&) = delete;
    Flicker& operator=(const Flicker&) = delete;

  private:
    pid_t pid_ = -1;
};

Answer call(const std::string& name, const std::string& json) {
    Request r;
    r.name = name;
    r.json_text = json;
    Host host;
    return dispatch(r, host);
}

std::string id_args(uint64_t id) {
    return "{\"id\":" + std::to_string(id) + "}";
}

// The capture loops running once those of ended recordings are gone: a recording that stopped itself has
// its loop end on its own, a moment after the recording has. One left grabbing is still counted after the
// wait.
size_t capture_loops_settled(size_t expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t n = gif_screen::capture_loops_running();
    while (n != expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = gif_screen::capture_loops_running();
    }
    return n;
}

// The asynchronous calls, as the shell posts them: numbered where issued, run on the task pool. Every
// answer is a whole GIF or one of the messages a recording ended or restarted meanwhile may give.
class Posted {
  public:
    void post(Request request) {
        issue(request);
        {
            std::lock_guard lock(mu_);
            ++open_;
        }
        post_task([this, request = std::move(request)] {
            const Answer a = dispatch(request, host_);
            check(request.name, a);
            std::lock_guard lock(mu_);
            --open_;
            done_.notify_all();
        });
    }
    void wait() {
        std::unique_lock lock(mu_);
        done_.wait(lock, [this] { return open_ == 0; });
    }
    size_t files() const { return files_.load(); }

  private:
    void check(const std::string& name, const Answer& a) {
        static const std::set<std::string> expected = {"录制会话不存在", "没有捕获到帧", "编码已取消"};
        if (a.kind == AnswerKind::Error) {
            EXPECT_EQ(expected.count(a.text), 1u) << name << ": " << a.text;
            return;
        }
        if (a.kind == AnswerKind::Bytes) {
            EXPECT_GE(korvane::test::read_gif(a.bytes).delays.size(), 1u);
        }
        ++files_;
    }
    Host host_;
    std::mutex mu_;
    std::condition_variable done_;
    size_t open_ = 0;
    std::atomic<size_t> files_{0};
};

// Three recordings at 10, 20 and 30 frames a second, each started, stopped, paused, restarted,
// cancelled, asked for and finished at random 0 to 9 ms apart. Their capture threads open and close their
// own connections to the server all the while: the process's heap stays whole, every answer is one the
// commands give, and no capture thread outlives its recording.
TEST(GifSideBySide, ThreeRecordingsUnderRandomCommands) {
    korvane::base::tune_allocator();
    const size_t capturing_before = gif_screen::capture_loops_running();
    korvane::test::Xvfb server(24);
    ASSERT_TRUE(server.ok());
    install_capture(korvane::capture::make_x11_capture());
    Flicker flicker;

    constexpr int kSlots = 3;
    const uint32_t fps[kSlots] = {10, 20, 30};
    uint64_t ids[kSlots] = {};
    auto start = [&](int slot) {
        const Answer a =
            call("gif_screen_start", "{\"x\":0,\"y\":" + std::to_string(slot * 200) +
                                         ",\"w\":640,\"h\":160,\"fps\":" + std::to_string(fps[slot]) +
                                         R"(,"duration":0,"maxWidth":0,"delayMs":0,"loopCount":0})");
        ASSERT_EQ(a.kind, AnswerKind::Json) << a.text;
        ids[slot] = std::stoull(a.text);
    };
    for (int s = 0; s < kSlots; ++s) start(s);

    Posted posted;
    std::mt19937 rng(62);
    const std::string out = ::testing::TempDir() + "side_by_side.gif";
    for (int round = 0; round < 1500; ++round) {
        const int slot = static_cast<int>(rng() % kSlots);
        const std::string args = id_args(ids[slot]);
        Request later;
        switch (rng() % 9) {
            case 0:
                call("gif_screen_stop", args);
                break;
            case 1:
                call("gif_screen_pause", args);
                break;
            case 2:
                call("gif_screen_resume", args);
                break;
            case 3:
                call("gif_screen_restart", args);
                break;
            case 4: {
                const Answer a = call("gif_screen_status", args);
                ASSERT_EQ(a.kind, AnswerKind::Json) << a.text;
                EXPECT_TRUE(nlohmann::json::accept(a.text)) << a.text;
                break;
            }
            case 5:
                call("gif_rec_cancel", args);
                start(slot);
                break;
            case 6:
            case 7:
                later.name = "gif_rec_finish";
                later.json_text = args;
                posted.post(std::move(later));
                break;
            case 8:
                later.name = "gif_rec_save";
                later.json_text = "{\"id\":" + std::to_string(ids[slot]) + ",\"path\":\"" + out + "\"}";
                posted.post(std::move(later));
                break;
        }
        std::this_thread::sleep_for(milliseconds(rng() % 10));
    }
    for (uint64_t id : ids) call("gif_rec_cancel", id_args(id));
    EXPECT_EQ(capture_loops_settled(capturing_before), capturing_before)
        << testing::PrintToString(thread_names());
    posted.wait();
    EXPECT_GT(posted.files(), 0u);
    install_capture(nullptr);
}

// A restart and a cancel of one recording from two threads at the same moment: whichever comes first,
// no capture thread is left grabbing for a recording that is gone.
TEST(GifSideBySide, ARestartMeetingACancelLeavesNoCaptureRunning) {
    korvane::test::FakeCapture fake;
    fake.displays = {korvane::test::FakeDisplay{0, 0, 1920, 1080, true, 1.0f, {}}};
    install_capture(fake.facility());
    const size_t capturing_before = gif_screen::capture_loops_running();
    install_clock(nullptr);
    for (int trial = 0; trial < 30; ++trial) {
        const Answer started = call(
            "gif_screen_start",
            R"({"x":0,"y":0,"w":64,"h":48,"fps":30,"duration":0,"maxWidth":0,"delayMs":0,"loopCount":0})");
        ASSERT_EQ(started.kind, AnswerKind::Json) << started.text;
        const uint64_t id = std::stoull(started.text);
        const std::string args = id_args(id);
        const uint64_t before = fake.captures.load();
        while (fake.captures.load() == before) std::this_thread::sleep_for(milliseconds(1));

        std::latch go(2);
        auto restart = std::async(std::launch::async, [&] {
            go.arrive_and_wait();
            return call("gif_screen_restart", args);
        });
        auto cancel = std::async(std::launch::async, [&] {
            go.arrive_and_wait();
            return call("gif_rec_cancel", args);
        });
        const Answer restarted = restart.get();
        EXPECT_EQ(cancel.get().kind, AnswerKind::Null);
        // The restart came first (and the cancel then ended its recording), or after the cancel.
        if (restarted.kind != AnswerKind::Null) {
            EXPECT_EQ(restarted.text, "录制参数不存在");
        }
        EXPECT_EQ(capture_loops_settled(capturing_before), capturing_before) << "trial " << trial;
        EXPECT_EQ(nlohmann::json::parse(call("gif_screen_status", args).text)["state"], 0);
        gif_screen::forget(id);  // a thread left over must not run into the next trial
    }
    install_capture(nullptr);
}

}  // namespace
