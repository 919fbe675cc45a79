// The X11 capture facility against a real X server (Xvfb started by the test, 24 and 16 bits deep):
// painted colours come back, sizes are as asked, off-screen rectangles answer a message, threads capture
// at once.
#include "capture/x11_capture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "commands/gif_screen.hpp"
#include "commands/rec_clock.hpp"
#include "image/imageio.hpp"
#include "recording/gifrec.hpp"
#include "support/xvfb.hpp"

using namespace korvane::commands;
using korvane::test::Xvfb;

namespace {

// Runs on a fresh thread, which opens its own connection to the current server.
template <class F>
auto on_thread(F f) {
    decltype(f()) out;
    std::thread([&] { out = f(); }).join();
    return out;
}

// The centre pixel of a captured frame (the recorder's stored form) or of a snapshot (JPEG).
std::array<int, 3> centre_colour(const std::vector<uint8_t>& bytes, uint32_t w, uint32_t h) {
    auto img = korvane::recording::decode_png_rgba(bytes);
    EXPECT_EQ(img.index(), 0u);
    const auto& buf = std::get<0>(img);
    EXPECT_EQ(buf.width, w);
    EXPECT_EQ(buf.height, h);
    const uint8_t* p = buf.rgba.data() + (size_t{buf.height / 2} * buf.width + buf.width / 2) * 4;
    return {p[0], p[1], p[2]};
}

void expect_near(std::array<int, 3> got, std::array<int, 3> want) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 4) << "channel " << c;
}

TEST(X11Capture, ColoursSizesAndErrorsOnXvfb) {
    for (int depth : {24, 16}) {
        SCOPED_TRACE(depth);
        Xvfb server(depth);
        ASSERT_TRUE(server.ok());
        install_capture(korvane::capture::make_x11_capture());
        const auto list = on_thread([] { return gif_screen::monitors(); });
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].w, 1920u);
        EXPECT_EQ(list[0].h, 1080u);
        EXPECT_FALSE(list[0].primary);
        EXPECT_EQ(list[0].scale, 1.0f);

        server.paint("#3C78C8");
        const auto frame = on_thread([] { return gif_screen::capture_frame({100, 50, 640, 360, 10, 0, 0}); });
        ASSERT_EQ(frame.index(), 0u) << std::get<1>(frame);
        // At 16 bits the server keeps 5 or 6 bits a channel: still within the tolerance.
        expect_near(centre_colour(std::get<0>(frame), 640, 360), {0x3C, 0x78, 0xC8});
        server.paint("#F01010");
        const auto shot = on_thread([] { return gif_screen::snapshot_monitor_jpeg(0); });
        ASSERT_EQ(shot.index(), 0u);
        expect_near(centre_colour(std::get<0>(shot), 1920, 1080), {0xF0, 0x10, 0x10});

        // A rectangle is timed on the recorder's clock while the call runs.
        const auto facility = capture_facility();
        const auto before = rec_clock()->now();
        const auto grab = on_thread([&] { return facility->capture_rect(0, 100, 50, 640, 360); });
        const auto after = rec_clock()->now();
        ASSERT_EQ(grab.index(), 0u) << std::get<1>(grab);
        EXPECT_GE(std::get<0>(grab).asked_at, before);
        EXPECT_LE(std::get<0>(grab).asked_at, after);

        // Off the screen: a message from the facility itself, the process goes on.
        const auto off = on_thread([&] { return facility->capture_rect(0, 1900, 1000, 100, 100); });
        ASSERT_EQ(off.index(), 1u);
        EXPECT_EQ(std::get<1>(off).rfind("屏幕捕获失败: ", 0), 0u) << std::get<1>(off);
        EXPECT_EQ(on_thread([] {
                      return gif_screen::capture_frame({1900, 1000, 100, 100, 10, 0, 0});
                  }).index(),
                  1u);

        // Three threads at once, each on its own connection.
        std::vector<std::thread> threads;
        std::atomic<int> good{0};
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 5; ++i) {
                    auto r = gif_screen::capture_frame({t * 300, t * 200, 320, 240, 10, 0, 0});
                    if (r.index() == 0)
                        ++good;
                    else
                        ADD_FAILURE() << std::get<1>(r);
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(good.load(), 15);
        install_capture(nullptr);
    }
}

// Connections opened and closed on threads that overlap, as the capture threads of recordings started,
// restarted and ended side by side do: every grab gets its pixels and the process's heap stays whole
// (the X libraries keep process-wide records of every open connection).
TEST(X11Capture, ConnectionsOpenedAndClosedSideBySide) {
    Xvfb server(24);
    ASSERT_TRUE(server.ok());
    install_capture(korvane::capture::make_x11_capture());
    std::atomic<int> good{0};
    constexpr int kRounds = 1500;
    for (int round = 0; round < kRounds; ++round) {
        std::thread first([&] { good += gif_screen::capture_frame({0, 0, 64, 48, 10, 0, 0}).index() == 0; });
        std::thread second([&] {
            good += gif_screen::capture_frame({64, 0, 64, 48, 10, 0, 0}).index() == 0;
        });
        first.join();
        second.join();
    }
    EXPECT_EQ(good.load(), 2 * kRounds);
    install_capture(nullptr);
}

// A clock whose next reading paints the screen a colour first: a grab timed as its request goes out shows
// the screen as of its time, however late its answer comes.
class PaintingClock final : public RecClock {
  public:
    explicit PaintingClock(const Xvfb& server) : server_(server) {}
    time_point now() override {
        if (armed.exchange(false)) server_.paint("#F01010");
        return std::chrono::steady_clock::now();
    }
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
    std::atomic<bool> armed{false};

  private:
    const Xvfb& server_;
};

TEST(X11Capture, AGrabShowsTheScreenAsOfItsTime) {
    Xvfb server(24);
    ASSERT_TRUE(server.ok());
    install_capture(korvane::capture::make_x11_capture());
    auto clock = std::make_shared<PaintingClock>(server);
    install_clock(clock);
    server.paint("#3C78C8");
    const auto facility = capture_facility();
    // Once with the segment freshly attached, once with it in use.
    std::thread([&] {
        for (int grab = 0; grab < 2; ++grab) {
            server.paint("#3C78C8");
            clock->armed = true;
            const auto shot = facility->capture_rect(0, 100, 50, 640, 360);
            ASSERT_EQ(shot.index(), 0u) << std::get<1>(shot);
            const auto& img = std::get<0>(shot).image;
            const uint8_t* p = img.data.data() + (size_t{180} * 640 + 320) * 4;
            expect_near({p[0], p[1], p[2]}, {0xF0, 0x10, 0x10});
        }
    }).join();
    install_clock(nullptr);
    install_capture(nullptr);
}

}  // namespace
