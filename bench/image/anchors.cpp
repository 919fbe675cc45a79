// The kernels that bench/anchors/anchors.py times against Pillow and OpenCV, on one worker thread and on
// inputs the script rebuilds from the same formulas; plus the render and encoder figures the engine aims
// at (thread scaling of the starting document, cost per pixel by size, PNG encode on all workers).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <ctime>
#include <string>
#include <vector>

#include "image/blur.hpp"
#include "image/compose.hpp"
#include "image/export.hpp"
#include "image/raster.hpp"
#include "image/resample.hpp"
#include "support/start_document.hpp"
#include "watermark/compose_embed.hpp"
#include "watermark/document.hpp"

namespace {

using namespace korvane;

// Bytes (i·a + b) mod 256 over the flat index: cheap, deterministic and easy to rebuild in numpy.
image::ImageBuf ramp(uint32_t w, uint32_t h, uint8_t ch, uint64_t a, uint64_t b) {
    image::ImageBuf img = image::ImageBuf::make(w, h, ch);
    for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<uint8_t>(i * a + b);
    return img;
}

// A photograph stand-in: smooth gradients with a fine texture, 3 channels.
image::ImageBuf photo(uint32_t w, uint32_t h) {
    image::ImageBuf img = image::ImageBuf::make(w, h, 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.row(y) + static_cast<size_t>(x) * 3;
            p[0] = static_cast<uint8_t>((x * 255u) / w);
            p[1] = static_cast<uint8_t>((y * 255u) / h);
            p[2] = static_cast<uint8_t>((x * 7u + y * 13u) & 255u);
        }
    }
    return img;
}

// Text-like one-byte plane: blocks of 255 in a band across the middle.
image::ImageBuf text_plane(uint32_t w, uint32_t h) {
    image::ImageBuf img = image::ImageBuf::make(w, h, 1);
    for (uint32_t y = h * 3 / 10; y < h * 7 / 10; ++y) {
        for (uint32_t x = w / 10; x < w * 9 / 10; ++x) img.row(y)[x] = ((x / 37 + y / 23) % 3) ? 0 : 255;
    }
    return img;
}

image::ImageBuf document(uint32_t w, uint32_t h) {
    watermark::DocumentConfig cfg = bench::start_document();
    cfg.canvas_width = w;
    cfg.canvas_height = h;
    return watermark::render_document(cfg);
}

template <class Fn>
void one_thread(benchmark::State& state, Fn&& fn) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    for (auto _ : state) fn();
}

void BM_Composite(benchmark::State& state) {
    const auto bg = ramp(1800, 1200, 4, 7, 0), ov = ramp(1800, 1200, 4, 13, 5);
    one_thread(state, [&] { benchmark::DoNotOptimize(image::alpha_composite(bg, ov)); });
}
BENCHMARK(BM_Composite)->Name("anchor/composite")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lanczos(benchmark::State& state) {
    const auto src = photo(4000, 3000);
    one_thread(state, [&] {
        benchmark::DoNotOptimize(image::resize(src, 1000, 750, image::ResizeFilter::Lanczos3));
    });
}
BENCHMARK(BM_Lanczos)->Name("anchor/lanczos")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BilinearDown(benchmark::State& state) {
    const auto src = photo(4000, 3000);
    one_thread(state, [&] {
        benchmark::DoNotOptimize(image::resize(src, 1200, 900, image::ResizeFilter::Triangle));
    });
}
BENCHMARK(BM_BilinearDown)->Name("anchor/bilinear_down")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BilinearUp(benchmark::State& state) {
    const auto src = photo(1200, 800);
    one_thread(state, [&] {
        benchmark::DoNotOptimize(image::resize(src, 1800, 1200, image::ResizeFilter::Triangle));
    });
}
BENCHMARK(BM_BilinearUp)->Name("anchor/bilinear_up")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Box(benchmark::State& state) {
    const auto plane = text_plane(1800, 1200);
    const uint32_t passes = static_cast<uint32_t>(state.range(0));
    const float r = passes == 3 ? image::three_pass_box_radius(8.0f) : 8.0f;
    one_thread(state, [&] { benchmark::DoNotOptimize(image::box_blur_8(plane, passes, r, r)); });
}
BENCHMARK(BM_Box)->Name("anchor/box3")->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Box)->Name("anchor/box1")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Gaussian(benchmark::State& state) {
    const auto plane = text_plane(1800, 1200);
    // Size 4: sigma 2, thirteen taps.
    one_thread(state, [&] {
        benchmark::DoNotOptimize(watermark::gaussian_blur(plane.data, plane.width, plane.height, 4.0f));
    });
}
BENCHMARK(BM_Gaussian)->Name("anchor/gaussian")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Jpeg(benchmark::State& state) {
    const auto doc = document(1200, 800);
    one_thread(state, [&] { benchmark::DoNotOptimize(image::encode_jpeg(doc, 92)); });
}
BENCHMARK(BM_Jpeg)->Name("anchor/jpeg")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Png(benchmark::State& state) {
    const auto doc = document(1200, 800);
    one_thread(state, [&] { benchmark::DoNotOptimize(image::encode_png(doc)); });
}
BENCHMARK(BM_Png)->Name("anchor/png")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Aims on all workers ----

void BM_PngAll(benchmark::State& state) {
    const auto doc = document(1200, 800);
    for (auto _ : state) benchmark::DoNotOptimize(image::encode_png(doc));
}
BENCHMARK(BM_PngAll)->Name("aim/png_1200x800")->Unit(benchmark::kMillisecond)->UseRealTime();

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The starting document rendered at a size on a number of workers; the CPU time of all threads per render
// (work_ms: near the 1-worker time when the workers add little overhead, whatever else runs beside).
void BM_Render(benchmark::State& state) {
    const uint32_t w = static_cast<uint32_t>(state.range(0)), h = w * 2 / 3;
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              static_cast<size_t>(state.range(1)));
    watermark::DocumentConfig cfg = bench::start_document();
    cfg.canvas_width = w;
    cfg.canvas_height = h;
    benchmark::DoNotOptimize(watermark::render_document(cfg));
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state) benchmark::DoNotOptimize(watermark::render_document(cfg));
    const double cpu = process_cpu_seconds() - cpu0;
    state.counters["pixels"] = static_cast<double>(w) * h;
    state.counters["work_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
}
// Writing 256 MiB of memory on a number of workers: the ceiling of any pass that writes a whole canvas,
// against which the render's speed-up reads.
void BM_MemoryWrite(benchmark::State& state) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                              static_cast<size_t>(state.range(0)));
    base::Bytes block(size_t{256} << 20);
    base::fill_bytes(block.data(), block.size(), 1);
    uint8_t v = 0;
    for (auto _ : state) {
        base::fill_bytes(block.data(), block.size(), ++v);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_MemoryWrite)
    ->Name("aim/memory_write")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_Render)
    ->Name("aim/render")
    ->ArgsProduct({{1200, 2400, 4800, 9600}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
