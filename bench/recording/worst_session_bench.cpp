// What a recording's finish costs at the edge of what a session accepts, beside a screen recording's:
// wall time per frame and the process's peak resident memory. Run each case in its own process (the peak is
// the process's) through bench/recording/worst_session.sh.
//
// Screen: 1920 × 1080 frames as the capture stores them (a desktop with text that scrolls, a moving photo
// block and a pointer). The worst sessions send frames as a caller of gif_rec_add_frame may, each within the
// bounds: a first frame of 2^24 pixels, then
//   scaled — 1 × 1 frames of two colours in turn, each scaled up to the first's size;
//   flat — full-size frames of two colours in turn (every frame decoded at full size);
//   scaled noise — 16 × 16 frames of 256 colours of noise in turn, scaled up;
//   rows — full-size frames of rows of noise repeated down the frame, two in turn: a few KB each as PNG,
//          many colours and megabytes each in the GIF, so the file grows until the memory limit ends it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <string>

#include "commands/gif_finish.hpp"
#include "commands/gif_sessions.hpp"
#include "image/export.hpp"
#include "recording/stored_frame.hpp"

using namespace korvane;
using namespace korvane::commands;

namespace {

constexpr uint32_t kSide = 4096;  // 4096 × 4096 = 2^24 pixels, the most a frame may have

std::vector<uint8_t> png(const image::ImageBuf& img) {
    return std::get<std::vector<uint8_t>>(image::encode_png(img));
}

std::vector<uint8_t> flat_png(uint32_t w, uint32_t h, uint8_t grey) {
    auto img = image::ImageBuf::make(w, h, 3);
    std::fill(img.data.begin(), img.data.end(), grey);
    return png(img);
}

std::vector<uint8_t> noise_rows_png(uint32_t seed) {
    auto img = image::ImageBuf::make(kSide, kSide, 3);
    std::vector<uint8_t> row(size_t{kSide} * 3);
    for (auto& b : row) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    for (uint32_t y = 0; y < kSide; ++y) std::copy(row.begin(), row.end(), img.row(y));
    return png(img);
}

// A 1080p desktop: a side panel, text lines that scroll a line every 10 frames, a photo-like block that
// moves, a pointer.
std::vector<uint8_t> screen_frame(uint32_t t) {
    const uint32_t w = 1920, h = 1080;
    std::vector<uint8_t> rgba(size_t{w} * h * 4, 255);
    const uint32_t px = 700 + (t * 6) % 700, mx = 300 + (t * 13) % 1200, my = 200 + (t * 7) % 700;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t{y} * w + x) * 4];
            if (x < 300) {
                p[0] = 38, p[1] = 40, p[2] = 46;
            } else if (y < 60) {
                p[0] = static_cast<uint8_t>(60 + x / 16), p[1] = 90, p[2] = static_cast<uint8_t>(160 + y);
            } else {
                p[0] = p[1] = p[2] = 250;
                const uint32_t line = (y + t / 10 * 20) / 20;
                if ((y % 20) < 13 && ((x * 7 + line * 13) % 11) < 5 && x < 300 + (line * 37) % 1300)
                    p[0] = p[1] = p[2] = 30;
            }
            if (x >= px && x < px + 480 && y >= 500 && y < 860) {
                const double u = (x - px) / 480.0, v = (y - 500) / 360.0;
                p[0] = static_cast<uint8_t>(120 + 100 * std::sin(u * 6 + t * 0.1));
                p[1] = static_cast<uint8_t>(100 + 80 * v);
                p[2] = static_cast<uint8_t>(60 + 60 * std::cos(v * 5));
            }
            if (x >= mx && x < mx + 12 && y >= my && y < my + 18 && x - mx <= (y - my) * 2 / 3)
                p[0] = p[1] = p[2] = 255;
        }
    return recording::store_frame(rgba, w, h);
}

void finish(benchmark::State& state, uint64_t id, uint64_t sent) {
    Host host;
    uint64_t written = 0;  // frames written into the file, from the progress events
    host.emit = [&written](std::string_view, std::string_view) { ++written; };
    double seconds = 0;
    std::string outcome;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto r = ensure_encoded(host, session_arc(id), id);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        outcome = r.index() == 0 ? std::to_string(std::get<0>(r).size() >> 20) + " MB file" : std::get<1>(r);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["frames_sent"] = static_cast<double>(sent);
    state.counters["frames_written"] = static_cast<double>(written);
    state.counters["ms_per_written_frame"] = 1000.0 * seconds / static_cast<double>(std::max<uint64_t>(written, 1));
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetLabel(outcome);
    gif_rec_cancel_local(id);
}

// Sends frames until `count` are kept or the session refuses one for its limits.
uint64_t send(uint64_t id, uint64_t count, const std::function<std::vector<uint8_t>(uint64_t)>& frame) {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (gif_push_frame(id, frame(i))) break;
        ++kept;
    }
    return kept;
}

void BM_FinishScreen1080p(benchmark::State& state) {
    const uint64_t id = gif_session_alloc(10, 0, 0, true);
    const uint64_t sent = send(id, static_cast<uint64_t>(state.range(0)), screen_frame);
    finish(state, id, sent);
}
BENCHMARK(BM_FinishScreen1080p)->Arg(300)->Unit(benchmark::kSecond)->Iterations(1);

void BM_FinishWorstScaled(benchmark::State& state) {
    const uint64_t id = gif_session_alloc(10, 0, 0, false);
    const auto first = flat_png(kSide, kSide, 128);
    const auto a = flat_png(1, 1, 10), b = flat_png(1, 1, 240);
    const uint64_t sent =
        send(id, static_cast<uint64_t>(state.range(0)), [&](uint64_t i) { return i == 0 ? first : i % 2 ? a : b; });
    finish(state, id, sent);
}
BENCHMARK(BM_FinishWorstScaled)->Arg(300)->Unit(benchmark::kSecond)->Iterations(1);

void BM_FinishWorstFlat(benchmark::State& state) {
    const uint64_t id = gif_session_alloc(10, 0, 0, false);
    const auto a = flat_png(kSide, kSide, 10), b = flat_png(kSide, kSide, 240);
    const uint64_t sent = send(id, static_cast<uint64_t>(state.range(0)), [&](uint64_t i) { return i % 2 ? a : b; });
    finish(state, id, sent);
}
BENCHMARK(BM_FinishWorstFlat)->Arg(300)->Unit(benchmark::kSecond)->Iterations(1);

void BM_FinishWorstRows(benchmark::State& state) {
    const uint64_t id = gif_session_alloc(10, 0, 0, false);
    const auto a = noise_rows_png(1), b = noise_rows_png(2);
    const uint64_t sent = send(id, static_cast<uint64_t>(state.range(0)), [&](uint64_t i) { return i % 2 ? a : b; });
    finish(state, id, sent);
}
BENCHMARK(BM_FinishWorstRows)->Arg(3600)->Unit(benchmark::kSecond)->Iterations(1);

// Small frames of 256 colours of noise, scaled up: each learns its palette from a whole output frame.
void BM_FinishWorstScaledNoise(benchmark::State& state) {
    const uint64_t id = gif_session_alloc(10, 0, 0, false);
    const auto first = flat_png(kSide, kSide, 128);
    auto noise = [](uint32_t seed) {
        auto img = image::ImageBuf::make(16, 16, 3);
        for (auto& b : img.data) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        return png(img);
    };
    const auto a = noise(1), b = noise(2);
    const uint64_t sent = send(id, static_cast<uint64_t>(state.range(0)),
                               [&](uint64_t i) { return i == 0 ? first : i % 2 ? a : b; });
    finish(state, id, sent);
}
BENCHMARK(BM_FinishWorstScaledNoise)->Arg(300)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
