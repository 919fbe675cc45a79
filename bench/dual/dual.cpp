// dual_generate through the command table: two JPEGs of 4000 × 3000 and 3000 × 2000 (the second plane
// scaled up), the QR mode on the larger photo, and the engine alone on two decoded 12-megapixel pictures
// (luma, fit and combine, with and without the reply frame); at 2 workers and at all workers.
#include "dual/dual.hpp"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "commands/frame.hpp"
#include "commands/table.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"
#include "save/file_write.hpp"
#include "support/start_document.hpp"

namespace {

using korvane::image::ImageBuf;
using namespace korvane::commands;

// A photo-like picture: smooth gradients with a little grain, so JPEG decoding does real work.
ImageBuf photo(uint32_t w, uint32_t h, uint32_t seed) {
    ImageBuf im = ImageBuf::make(w, h, 3);
    uint32_t state = seed;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* p = im.row(y);
        for (uint32_t x = 0; x < w; ++x, p += 3) {
            // The multiply and add wrap modulo 2^32, and the state runs on from row to row, so a
            // seed always gives the same picture. The grain comes from the top four bits, 0 to 15,
            // because the low bits of such a generator repeat after short periods.
            state = state * 1664525u + 1013904223u;
            const uint32_t grain = state >> 28;
            p[0] = static_cast<uint8_t>((x * 255 / w + grain) & 0xff);
            p[1] = static_cast<uint8_t>((y * 255 / h + grain) & 0xff);
            // The mask makes this channel a sawtooth along the diagonal: at x + y = 4096 the
            // quotient reaches 256 and starts again from 0.
            p[2] = static_cast<uint8_t>(((x + y) / 16 + grain) & 0xff);
        }
    }
    return im;
}

std::string jpeg_file(const std::string& name, uint32_t w, uint32_t h, uint32_t seed) {
    // The process id keeps two runs at the same time from overwriting each other's pictures.
    const auto dir =
        std::filesystem::temp_directory_path() / ("korvane-bench-dual-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    const auto jpeg = korvane::image::encode_jpeg(photo(w, h, seed), 90);
    // std::get throws if the encoder returned its other alternative, so nothing is timed on a
    // picture that failed to encode.
    korvane::save::write_file_bytes(path, std::get<std::vector<uint8_t>>(jpeg));
    return path;
}

const std::string& large_jpeg() {
    // Made on the first call and kept for the process. The callers need the path to build their
    // JSON, so this work ends before timing starts.
    static const std::string p = jpeg_file("light.jpg", 4000, 3000, 1);
    return p;
}

const std::string& small_jpeg() {
    static const std::string p = jpeg_file("dark.jpg", 3000, 2000, 2);
    return p;
}

void run_command(benchmark::State& state, const std::string& json) {
    // The cap holds only while this object lives, so it must outlast the loop.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              static_cast<size_t>(state.range(0)));
    Request r;
    r.name = "dual_generate";
    r.json_text = json;
    Host host;
    for (auto _ : state) {
        const Answer a = dispatch(r, host);
        // A reply of another kind marks the run as failed, so the time of an early error return is
        // not taken for a result.
        if (a.kind != AnswerKind::Bytes) state.SkipWithError(a.text.c_str());
        benchmark::DoNotOptimize(a.bytes.data());
    }
}

void BM_DualTwoPictures(benchmark::State& state) {
    (void)korvane::bench::kAllocatorTuned;
    run_command(state, R"({"lightPath":")" + large_jpeg() + R"(","darkPath":")" + small_jpeg() +
                           R"(","mode":"image","qrContent":""})");
}

void BM_DualQr(benchmark::State& state) {
    (void)korvane::bench::kAllocatorTuned;
    run_command(state,
                R"({"lightPath":")" + large_jpeg() +
                    R"(","darkPath":"","mode":"qr","qrContent":"https://example.com/","targetRatio":0.78})");
}

void BM_DualEngine(benchmark::State& state, bool frame) {
    (void)korvane::bench::kAllocatorTuned;
    // Static, so both variants and each thread count share one pair; the two seeds change only the
    // grain.
    static const ImageBuf light = photo(4000, 3000, 3);
    static const ImageBuf dark = photo(4000, 3000, 4);
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        if (frame) {
            // As the command answers: the planes combined straight into the reply frame.
            const auto [l, d] = korvane::dual::dual_image_planes(light, dark);
            // The frame takes its size from the first plane, so the planes must exist before it is
            // allocated. Pixels start at byte 16.
            auto bytes = empty_rgba_frame(l.width, l.height);
            korvane::dual::combine_into(l, d, bytes.data() + 16);
            benchmark::DoNotOptimize(bytes.data());
        } else {
            const ImageBuf out = korvane::dual::dual_image(light, dark);
            benchmark::DoNotOptimize(out.data.data());
        }
    }
}

// Initialising this constant registers the benchmarks before main runs them.
const bool kRegistered = [] {
    const auto all = static_cast<int64_t>(tbb::info::default_concurrency());
    auto add = [all](benchmark::internal::Benchmark* b) {
        // Wall time is needed because the default clock counts only the calling thread's CPU time
        // and would miss the TBB workers. With 16 hardware threads the arguments are 2 and 16.
        b->Arg(2)->Arg(all)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    add(benchmark::RegisterBenchmark("dual/two_pictures", BM_DualTwoPictures));
    add(benchmark::RegisterBenchmark("dual/qr", BM_DualQr));
    // The trailing value is passed on as the frame parameter.
    add(benchmark::RegisterBenchmark("dual/engine_with_frame", BM_DualEngine, true));
    add(benchmark::RegisterBenchmark("dual/engine", BM_DualEngine, false));
    return true;
}();

}  // namespace
