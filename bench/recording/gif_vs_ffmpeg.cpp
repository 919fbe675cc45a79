// The recorder's GIF beside ffmpeg's single-palette GIF (palettegen + paletteuse) for the same 300
// screen-like 1280 × 720 frames at 30 fps: file size, mean PSNR of the frames a viewer shows, and wall
// time. Run through bench/recording/gif_vs_ffmpeg.sh; ffmpeg is needed for the comparison only (the
// ffmpeg figures are skipped without it).
//
// The scene: a wallpaper gradient, an editor window of antialiased text that scrolls and is typed into, a
// moving mouse pointer, a clock, and a small animated panel that changes every frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "commands/gif_finish.hpp"
#include "commands/gif_sessions.hpp"
#include "core/recording/gif_reader.hpp"
#include "image/export.hpp"
#include "recording/gifrec.hpp"
#include "recording/stored_frame.hpp"
#include "text/text.hpp"

using namespace korvane;

namespace {

// Renders a synthetic desktop once and measures GIF encoding on it in two ways. Scene prepares its
// text images up front, then composes a frame from its index alone; scene_frames keeps the result
// for the whole process, so both benchmarks and the quality measure share the same pixels.
// BM_GifVsFfmpeg encodes from memory, hands the same pixels to ffmpeg through a temporary raw
// file, and has mean_psnr compare each decoded GIF with the source. BM_StoredFramesToFile goes
// through stored frames and a recording session instead.
constexpr uint32_t kW = 1280, kH = 720, kFrames = 300, kFps = 30;
constexpr const char* kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Rgba {
    uint8_t r, g, b;
};

// The rectangle is half-open, x1 and y1 excluded, and is clipped to the frame, so one that lies
// partly outside is cut and an empty or inverted one draws nothing.
void fill(recording::GifFrame& f, int x0, int y0, int x1, int y1, Rgba c) {
    for (int y = std::max(0, y0); y < std::min<int>(kH, y1); ++y)
        for (int x = std::max(0, x0); x < std::min<int>(kW, x1); ++x) {
            uint8_t* p = &f.rgba[(size_t(y) * kW + x) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
        }
}

// Draws a text image (colour with coverage in alpha) over the frame, clipped to [x0, x1).
void blend(recording::GifFrame& f, const image::ImageBuf& t, int x, int y, int clip_x1 = kW) {
    for (uint32_t ty = 0; ty < t.height; ++ty) {
        const int fy = y + int(ty);
        if (fy < 0 || fy >= int(kH)) continue;
        for (uint32_t tx = 0; tx < t.width; ++tx) {
            const int fx = x + int(tx);
            if (fx < 0 || fx >= clip_x1) continue;
            const uint8_t* s = t.data.data() + (size_t(ty) * t.width + tx) * 4;
            // A shortcut only: with zero coverage the formula below would give back the
            // destination value unchanged.
            if (s[3] == 0) continue;
            uint8_t* d = &f.rgba[(size_t(fy) * kW + fx) * 4];
            // Adding 127 rounds the division to the nearest value. Source 30 over 250 at coverage
            // 128 gives (3840 + 31750 + 127) / 255 = 140, where plain truncation would give 139.
            // Frame alpha is left at the 255 set by the background.
            for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * s[3] + d[c] * (255 - s[3]) + 127) / 255);
        }
    }
}

image::ImageBuf text_image(const std::string& text, const char* font, image::Rgb colour, uint32_t w,
                           float size) {
    // The image height follows from the font size, cut to whole pixels: size 14 gives 22 rows,
    // size 13 gives 20.
    auto r = text::render_text_rgba(text, font, colour, w, uint32_t(size * 1.6f), size);
    // A failed render becomes a 1 × 1 image instead of an error, so the image lists keep one entry
    // per index and the modulo lookups in frame() stay valid.
    if (r.index() != 0) return image::ImageBuf::make(1, 1, 4);
    return std::get<image::ImageBuf>(std::move(r));
}

// All text is rendered in the constructor, so frame() only composites. It is const and depends on
// nothing but t, which makes the scene the same in each run.
class Scene {
  public:
    Scene() {
        const char* words[] = {"auto",
                               "frame",
                               "=",
                               "capture(region);",
                               "if",
                               "(changed)",
                               "encoder.push(frame);",
                               "// keep",
                               "the",
                               "palette",
                               "small",
                               "for",
                               "text",
                               "return",
                               "delay;",
                               "++count;"};
        for (int i = 0; i < 60; ++i) {
            std::string line = std::string(size_t(i % 5) * 2, ' ');
            for (int k = 0; k < 3 + (i * 7) % 6; ++k) line += std::string(words[(i * 5 + k * 3) % 16]) + " ";
            lines_.push_back(line);
            line_images_.push_back(text_image(line, kMono, {30, 34, 42}, 780, 14));
        }
        // Each state is c / 2 letters x followed by the first c % 24 characters of the status
        // text, which has 23, so the longest prefix is the whole text. State 30 is 15 x's and
        // "status"; at 24, 48 and 72 the status part is empty again.
        for (int c = 0; c <= 90; ++c)
            typed_.push_back(text_image(std::string(size_t(c) / 2, 'x').substr(0, size_t(c) / 2) +
                                            std::string("status: encoding frames").substr(0, size_t(c) % 24),
                                        kMono, {160, 30, 30}, 780, 14));
        // Twenty images cover 10:20:00 to 10:20:19; the 300 frames span ten seconds and so show
        // the first ten.
        for (int s = 0; s < 20; ++s) {
            char clock[16];
            std::snprintf(clock, sizeof clock, "10:%02d:%02d", 20 + s / 60, s % 60);
            clocks_.push_back(text_image(clock, kSans, {230, 230, 235}, 90, 13));
        }
        title_ = text_image("recorder.cpp — Editor", kSans, {240, 240, 245}, 400, 13);
    }

    // Painting goes from back to front, and later layers overwrite earlier ones. The pointer has
    // to come last to stay visible over the editor and the panel.
    recording::GifFrame frame(uint32_t t) const {
        recording::GifFrame f{std::vector<uint8_t>(size_t(kW) * kH * 4), kW, kH};
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                uint8_t* p = &f.rgba[(size_t(y) * kW + x) * 4];
                // Multiplying before dividing keeps the integer gradient from collapsing to zero.
                // The channels end at 89, 149 and 219, so no cast to a byte wraps.
                p[0] = uint8_t(30 + (x + y) * 60 / (kW + kH));
                p[1] = uint8_t(60 + y * 90 / kH);
                p[2] = uint8_t(120 + x * 100 / kW);
                p[3] = 255;
            }
        // Taskbar with a clock that ticks each second.
        fill(f, 0, kH - 32, kW, kH, {24, 26, 32});
        blend(f, clocks_[(t / kFps) % clocks_.size()], kW - 90, kH - 26);
        // Editor window: title bar, text that scrolls one line every 20 frames, a line being typed.
        fill(f, 80, 60, 900, 88, {52, 58, 72});
        blend(f, title_, 92, 66);
        fill(f, 80, 88, 900, 640, {250, 250, 248});
        const uint32_t first = t / 20;
        for (uint32_t k = 0; k < 28; ++k)
            blend(f, line_images_[(first + k) % line_images_.size()], 96, int(96 + k * 19), 890);
        // Moves on three states per frame: frame 30 shows state 90 and frame 31 wraps to state 2.
        // As 3 and 91 share no factor, every state turns up within 91 frames.
        blend(f, typed_[(t * 3) % typed_.size()], 96, int(96 + 28 * 19), 890);
        // A small panel that changes every frame (an animation playing).
        for (int y = 120; y < 240; ++y)
            for (int x = 960; x < 1160; ++x) {
                uint8_t* p = &f.rgba[(size_t(y) * kW + x) * 4];
                // Position within the panel, from 0 up to just below 1 on both axes.
                const double u = (x - 960) / 200.0, v = (y - 120) / 120.0;
                // A swing of 100 around 128 keeps each channel within 28 to 228, inside a byte.
                p[0] = uint8_t(128 + 100 * std::sin(u * 7 + t * 0.2));
                p[1] = uint8_t(128 + 100 * std::sin(v * 5 - t * 0.15));
                p[2] = uint8_t(128 + 100 * std::sin((u + v) * 4 + t * 0.1));
            }
        // The mouse pointer.
        const int px = int(500 + 300 * std::sin(t / 25.0)), py = int(350 + 150 * std::cos(t / 19.0));
        // Builds a triangle from one-pixel rows: row 0 is 1 pixel wide, thanks to the max, and row
        // 17 is 11.
        for (int y = 0; y < 18; ++y)
            fill(f, px, py + y, px + std::max(1, y * 2 / 3), py + y + 1, {255, 255, 255});
        return f;
    }

  private:
    std::vector<std::string> lines_;
    std::vector<image::ImageBuf> line_images_, typed_, clocks_;
    image::ImageBuf title_;
};

const std::vector<recording::GifFrame>& scene_frames() {
    // Built on the first call and kept until the process ends, at about 1.1 GB for 300 RGBA
    // frames. Callers should make that first call outside their timed section.
    static const std::vector<recording::GifFrame> frames = [] {
        const Scene scene;
        std::vector<recording::GifFrame> out;
        for (uint32_t t = 0; t < kFrames; ++t) out.push_back(scene.frame(t));
        return out;
    }();
    return frames;
}

double mean_psnr(const test::GifInfo& info) {
    const auto& frames = scene_frames();
    // Frames are paired by index, so with a different count the pairs would show different
    // moments; 0 marks the result as not comparable.
    if (info.shown.size() != frames.size()) return 0;
    double sum = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        double se = 0;
        for (size_t p = 0; p < size_t(kW) * kH; ++p)
            for (int c = 0; c < 3; ++c) {
                // The decoded frame has 3 bytes per pixel and the source 4, hence the two strides;
                // alpha is not compared.
                const double d = double(info.shown[i][p * 3 + c]) - frames[i].rgba[p * 4 + c];
                se += d * d;
            }
        // A perfect frame would divide by zero, so it counts as 99 dB. An error of 5 in each
        // channel gives 10 · log10(65025 / 25), about 34.2 dB. Starting the product with 255.0
        // keeps it in floating point, and the result averages decibels per frame, not the pooled
        // error.
        sum += se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * kW * kH * 3 / se);
    }
    return sum / double(frames.size());
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A file that cannot be opened gives an empty vector, which the caller treats as a failed
// conversion.
std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Our encoder on the frames in memory; then ffmpeg on the same frames as raw RGB.
void BM_GifVsFfmpeg(benchmark::State& state) {
    // Fetched before the loop so that rendering the scene is not counted in the benchmark's time.
    const auto& frames = scene_frames();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto ours = recording::encode_gif(frames, kFps, 0, 0);
        const double ours_s = seconds_since(t0);
        if (ours.index() != 0) {
            state.SkipWithError(std::get<std::string>(ours).c_str());
            return;
        }
        const auto& bytes = std::get<0>(ours);
        state.counters["ours_s"] = ours_s;
        state.counters["ours_mb"] = bytes.size() / 1e6;
        state.counters["ours_psnr"] = mean_psnr(test::read_gif(bytes));

        // Skipping here keeps the counters already set for our encoder, so the run still reports
        // its own half.
        if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) continue;
        // The process id keeps runs that overlap from sharing, or deleting, each other's files.
        const std::string dir =
            std::filesystem::temp_directory_path() / ("korvane-gif-vs-ffmpeg-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        {
            // The enclosing block closes the stream, which flushes it before ffmpeg opens the
            // file. The 300 frames take about 829 MB of temporary space.
            std::ofstream raw(dir + "/frames.rgb", std::ios::binary);
            std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
            for (const auto& f : frames) {
                for (size_t p = 0; p < size_t(kW) * kH; ++p) std::memcpy(&rgb[p * 3], &f.rgba[p * 4], 3);
                raw.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
            }
        }
        // Raw video has no header, so pixel format, size and rate must be stated and must match
        // what was written. The stream is split because it is read twice: once to derive the
        // palette, once to be mapped to it.
        const std::string cmd =
            "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s " + std::to_string(kW) + "x" +
            std::to_string(kH) + " -r " + std::to_string(kFps) + " -i " + dir +
            "/frames.rgb -filter_complex '[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse' " + dir +
            "/ffmpeg.gif";
        const auto t1 = std::chrono::steady_clock::now();
        const int rc = std::system(cmd.c_str());
        // Includes ffmpeg's process start and its reading of the raw file, while our time starts
        // from frames in memory.
        const double ffmpeg_s = seconds_since(t1);
        const auto theirs = slurp(dir + "/ffmpeg.gif");
        // Removal comes after the GIF is read into memory and before the error check, so a failed
        // conversion leaves no files behind either.
        std::filesystem::remove_all(dir);
        if (rc != 0 || theirs.empty()) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const auto info = test::read_gif(theirs);
        state.counters["ffmpeg_s"] = ffmpeg_s;
        state.counters["ffmpeg_mb"] = theirs.size() / 1e6;
        state.counters["ffmpeg_frames"] = double(info.shown.size());
        state.counters["ffmpeg_psnr"] = mean_psnr(info);
        // Both ratios are ours over theirs: below 1 means our encoder was faster, or its file
        // smaller.
        state.counters["time_ratio"] = ours_s / ffmpeg_s;
        state.counters["size_ratio"] = double(bytes.size()) / double(theirs.size());
    }
}
BENCHMARK(BM_GifVsFfmpeg)->Unit(benchmark::kSecond)->Iterations(1);

// The recorder's own road for the first N frames: stored as it stores captures, then finished from the
// session (the time from a stop to the finished file; 120 frames = 10 s at 12 fps). Also what a stored
// frame costs in memory, beside a JPEG q90 of the same frame.
void BM_StoredFramesToFile(benchmark::State& state) {
    // Copies the first N frames, so the argument must not exceed kFrames.
    const std::vector<recording::GifFrame> frames(scene_frames().begin(),
                                                  scene_frames().begin() + state.range(0));
    std::vector<std::vector<uint8_t>> stored;
    const auto s0 = std::chrono::steady_clock::now();
    // Storing is timed by hand, since it happens once, ahead of the benchmark loop.
    for (const auto& f : frames) stored.push_back(recording::store_frame(f.rgba, kW, kH));
    const double store_ms = seconds_since(s0) * 1000 / frames.size();
    uint64_t stored_bytes = 0, jpeg_bytes = 0;
    for (const auto& s : stored) stored_bytes += s.size();
    // One frame in 30 is encoded and counted 30 times, which spares most of the JPEG work. The
    // total comes out even because both arguments are multiples of 30: 120 frames give 4 samples.
    for (size_t i = 0; i < frames.size(); i += 30) {
        image::ImageBuf img;
        img.data = frames[i].rgba, img.width = kW, img.height = kH, img.channels = 4;
        jpeg_bytes += std::get<std::vector<uint8_t>>(image::encode_jpeg(img, 90)).size() * 30;
    }
    commands::Host host;
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t id = commands::gif_session_alloc(12, 0, 1280, false);
        // Timestamps are in nanoseconds. Multiplying before dividing stops the rounding from
        // adding up: frame 1 is at 83,333,333 and frame 12 at exactly one second.
        for (size_t i = 0; i < stored.size(); ++i)
            commands::gif_push_frame(id, stored[i], int64_t(i) * 1'000'000'000 / 12);
        auto s = commands::session_arc(id);
        state.ResumeTiming();
        auto r = commands::ensure_encoded(host, s, id);
        if (r.index() != 0) state.SkipWithError(std::get<1>(r).c_str());
        state.PauseTiming();
        // Gives up this function's hold on the session before the session is cancelled.
        s.reset();
        commands::gif_rec_cancel_local(id);
        state.ResumeTiming();
    }
    state.counters["stored_kb_per_frame"] = stored_bytes / 1024.0 / frames.size();
    state.counters["jpeg_q90_kb_per_frame"] = jpeg_bytes / 1024.0 / frames.size();
    state.counters["store_ms_per_frame"] = store_ms;
}
BENCHMARK(BM_StoredFramesToFile)->Arg(120)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
