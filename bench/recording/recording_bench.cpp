// Recorder benchmarks. Capture ones need DISPLAY on an X server of 1920 × 1080 (Xvfb) and are skipped
// without one. Encoding ones use screen-like 1280 × 720 JPEG frames: text lines, flat panels, a gradient
// and a photo-like block that moves.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "capture/x11_capture.hpp"
#include "commands/capture.hpp"
#include "commands/gif_finish.hpp"
#include "commands/gif_screen.hpp"
#include "commands/gif_sessions.hpp"
#include "image/export.hpp"
#include "recording/gifrec.hpp"
#include "recording/neuquant.hpp"

using namespace korvane;
using namespace korvane::commands;

namespace {

// Times the recorder from screen grab to finished GIF. Capture cases first call have_display,
// which installs the X11 capture once and remembers the answer, so it must come before any use of
// the capture facility. Encoding cases need no screen: screen_like draws a picture from a frame
// number, frames_jpeg makes a stream of them, and finish_frames pushes it into a session and times
// only the final encode. The last cases run the stages of a single frame separately, to show where
// that time goes.
bool have_display() {
    static const bool ok = [] {
        if (std::getenv("DISPLAY") == nullptr) return false;
        install_capture(capture::make_x11_capture());
        // A display that reports no monitors counts as none, so the capture cases are skipped then
        // too.
        return !gif_screen::monitors().empty();
    }();
    return ok;
}

void BM_CaptureFrame1080p(benchmark::State& state) {
    if (!have_display()) {
        state.SkipWithError("no X display");
        return;
    }
    for (auto _ : state) {
        auto r = gif_screen::capture_frame({0, 0, 1920, 1080, 30, 0, 0});
        if (r.index() != 0) state.SkipWithError(std::get<1>(r).c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CaptureFrame1080p)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The grab alone through shared memory (plain XGetImage beside it in xgetimage_bench.cpp).
void BM_GrabShm1080p(benchmark::State& state) {
    if (!have_display()) {
        state.SkipWithError("no X display");
        return;
    }
    // Looked up once outside the loop, so only the grab is timed.
    const auto f = capture_facility();
    for (auto _ : state) benchmark::DoNotOptimize(f->capture_rect(0, 0, 0, 1920, 1080));
}
BENCHMARK(BM_GrabShm1080p)->Unit(benchmark::kMillisecond);

// A 10 s recording at 30 fps of the whole screen: the share of due frames delivered.
void BM_Record10sAt30fps(benchmark::State& state) {
    if (!have_display()) {
        state.SkipWithError("no X display");
        return;
    }
    for (auto _ : state) {
        // Atomic because the callback may run on another thread than this one. The callback holds
        // a reference to it, so the recording must be over before this scope ends; the polling
        // loop below waits for that.
        std::atomic<uint64_t> frames{0};
        const uint64_t id = 1u << 30;
        gif_screen::start(id, {0, 0, 1920, 1080, 30, 10, 0},
                          [&](std::vector<uint8_t>, std::chrono::nanoseconds) { ++frames; });
        const auto t0 = std::chrono::steady_clock::now();
        while (gif_screen::state(id) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Polling every 20 ms can add about that much to the measured time, some 0.2 % of a
        // ten-second recording.
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        gif_screen::forget(id);
        state.counters["frames"] = static_cast<double>(frames.load());
        // Measured against the real duration: 285 frames in 10.0 s are 95 % of the 300 due.
        state.counters["due_share_pct"] = 100.0 * frames.load() / (30.0 * secs);
        state.counters["seconds"] = secs;
    }
}
BENCHMARK(BM_Record10sAt30fps)->Unit(benchmark::kSecond)->Iterations(1);

image::ImageBuf screen_like(uint32_t frame) {
    const uint32_t w = 1280, h = 720;
    image::ImageBuf img = image::ImageBuf::make(w, h, 3);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = img.row(y);
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = row + x * 3;
            if (x < 240) {  // side panel
                p[0] = 38, p[1] = 40, p[2] = 46;
            } else if (y < 48) {  // title bar gradient
                // Over this width and height red stays at or below 187 and blue at or below 207,
                // so neither wraps.
                p[0] = static_cast<uint8_t>(60 + x / 10), p[1] = 90, p[2] = static_cast<uint8_t>(160 + y);
            } else {
                // Text fills the first 12 rows of every second 18-pixel band, which first happens
                // at y = 72. The modulo 11 breaks it into strokes: on that row x = 240 gives 4 and
                // is dark, x = 242 gives 7 and stays light.
                p[0] = p[1] = p[2] = 250;
                // Text lines: short dark strokes.
                if ((y / 18) % 2 == 0 && (y % 18) < 12 && ((x * 7 + y * 3) % 11) < 5 && x < 1000)
                    p[0] = p[1] = p[2] = 30;
            }
            // A photo-like block that moves across.
            const uint32_t px = 600 + (frame * 4) % 400;
            // The block moves 4 pixels per frame and returns to x = 600 after 100 frames. It is
            // drawn last, over the text, and the test x >= px also keeps the unsigned subtraction
            // below from wrapping.
            if (x >= px && x < px + 320 && y >= 300 && y < 540) {
                const double u = (x - px) / 320.0, v = (y - 300) / 240.0;
                // Red stays within 20 to 220, green within 100 to 180 and blue within 0 to 120, so
                // the casts keep the values.
                p[0] = static_cast<uint8_t>(120 + 100 * std::sin(u * 6 + frame * 0.1));
                p[1] = static_cast<uint8_t>(100 + 80 * v);
                p[2] = static_cast<uint8_t>(60 + 60 * std::cos(v * 5));
            }
        }
    }
    return img;
}

std::vector<std::vector<uint8_t>> frames_jpeg(uint32_t n) {
    std::vector<std::vector<uint8_t>> out;
    // Frames of 30 distinct pictures repeated in a cycle with a moving part, so no two neighbours match.
    std::vector<std::vector<uint8_t>> distinct;
    for (uint32_t i = 0; i < 60; ++i)
        distinct.push_back(std::get<std::vector<uint8_t>>(image::encode_jpeg(screen_like(i), 90)));
    // Cycling through 60 encoded pictures keeps preparation short: 3600 frames use each one 60
    // times. The step from picture 59 back to 0 is also a change of picture.
    for (uint32_t i = 0; i < n; ++i) out.push_back(distinct[i % distinct.size()]);
    return out;
}

void finish_frames(benchmark::State& state, uint32_t n) {
    // Prepared once and reused by each iteration, outside the timed loop.
    const auto frames = frames_jpeg(n);
    Host host;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration gets a new session, filled while the clock is paused, so only
        // ensure_encoded is timed.
        const uint64_t id = gif_session_alloc(12, 0, 0, false);
        for (const auto& f : frames) gif_push_frame(id, f);
        auto s = session_arc(id);
        state.ResumeTiming();
        auto r = ensure_encoded(host, s, id);
        if (r.index() != 0) state.SkipWithError(std::get<1>(r).c_str());
        state.PauseTiming();
        // The local handle goes first, then the session is cancelled, so sessions do not pile up
        // across iterations and inflate the memory figure.
        s.reset();
        gif_rec_cancel_local(id);
        state.ResumeTiming();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports this peak in kilobytes. It covers the whole process so far, including the
    // prepared JPEG frames and any benchmark that ran earlier, so run a case alone to get its own
    // peak.
    state.counters["peak_rss_mb"] = usage.ru_maxrss / 1024.0;
}

void BM_EnsureEncoded300(benchmark::State& state) {
    finish_frames(state, 300);
}
BENCHMARK(BM_EnsureEncoded300)->Unit(benchmark::kSecond)->Iterations(3);

void BM_EnsureEncoded3600(benchmark::State& state) {
    finish_frames(state, 3600);
}
BENCHMARK(BM_EnsureEncoded3600)->Unit(benchmark::kSecond)->Iterations(1);

// One frame's stages.
void BM_FrameDecode(benchmark::State& state) {
    const auto jpeg = std::get<std::vector<uint8_t>>(image::encode_jpeg(screen_like(3), 90));
    // The decoder is given JPEG data here, whatever its name suggests, just as the session frames
    // above are JPEG.
    for (auto _ : state) benchmark::DoNotOptimize(recording::decode_png_rgba(jpeg));
}
BENCHMARK(BM_FrameDecode)->Unit(benchmark::kMillisecond);

void BM_FrameResize(benchmark::State& state) {
    // Decoding happens once, before the loop; std::get throws if it returned an error instead of a
    // frame.
    auto f = std::get<recording::GifFrame>(
        recording::decode_png_rgba(std::get<std::vector<uint8_t>>(image::encode_jpeg(screen_like(3), 90))));
    for (auto _ : state) benchmark::DoNotOptimize(recording::nearest_resize(f, 960, 540));
}
BENCHMARK(BM_FrameResize)->Unit(benchmark::kMillisecond);

void BM_FrameLearn(benchmark::State& state) {
    auto f = std::get<recording::GifFrame>(
        recording::decode_png_rgba(std::get<std::vector<uint8_t>>(image::encode_jpeg(screen_like(3), 90))));
    // Constructing the object is the work being timed, as the palette is learned from the frame's
    // pixels there.
    for (auto _ : state) benchmark::DoNotOptimize(recording::NeuQuant(f.rgba, recording::kSampleFactor));
}
BENCHMARK(BM_FrameLearn)->Unit(benchmark::kMillisecond);

void BM_FrameMap(benchmark::State& state) {
    auto f = std::get<recording::GifFrame>(
        recording::decode_png_rgba(std::get<std::vector<uint8_t>>(image::encode_jpeg(screen_like(3), 90))));
    // Learned ahead of the loop, so the figure covers only the colour lookups.
    const recording::NeuQuant nq(f.rgba, recording::kSampleFactor);
    for (auto _ : state) {
        // Summing the indexes gives every one of the 921,600 lookups a use, so none can be
        // optimized away.
        uint64_t sum = 0;
        for (size_t i = 0; i < f.rgba.size(); i += 4)
            sum += nq.index_of(f.rgba[i], f.rgba[i + 1], f.rgba[i + 2], f.rgba[i + 3]);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FrameMap)->Unit(benchmark::kMillisecond);

// Quantise and write one frame: the LZW part is the difference to learn + map.
void BM_FrameQuantizeAndWrite(benchmark::State& state) {
    auto f = std::get<recording::GifFrame>(
        recording::decode_png_rgba(std::get<std::vector<uint8_t>>(image::encode_jpeg(screen_like(3), 90))));
    for (auto _ : state) {
        // The encoder is handed the vector by move, so each iteration needs a fresh one; copying
        // the frame, about 3.7 MB, is part of the measured time.
        std::vector<recording::GifFrame> one{f};
        benchmark::DoNotOptimize(recording::encode_gif(std::move(one), 12, 0, 0));
    }
}
BENCHMARK(BM_FrameQuantizeAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace
