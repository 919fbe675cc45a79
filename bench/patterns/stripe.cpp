// Stripe masks at 1200 × 800 on one worker and on all workers, and the PNG and JPEG encoders.
#include "patterns/stripe.hpp"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include "image/compose.hpp"
#include "image/export.hpp"
#include "watermark/compose_embed.hpp"

using namespace korvane::image;
using namespace korvane::watermark;

namespace {

using korvane::patterns::GenParams;

// Times stripe generators, two image encoders and a blur on one canvas size. The zigzag mask is
// also the source for the encoder page and the blur input, both made before their loops, so
// generating it is not counted there. Benchmarks with a thread argument limit TBB for their whole
// duration. Rates are items per second, with one item per pixel.
constexpr uint32_t kW = 1200, kH = 800;

// Fixes everything but the intensity, so cases that share a generator differ in that value alone.
GenParams stripe_params(float intensity) {
    GenParams p;
    p.density = 50;
    p.intensity = intensity;
    p.size = 50;
    p.seed = 42;
    p.zigzag_density = 0.5f;
    p.zigzag_height = 60.0f;
    p.zigzag_width = 8.9f;
    p.zigzag_gap = 6.4f;
    return p;
}

// Maps argument 0 to TBB's default concurrency and takes any other value as the worker count
// itself.
size_t threads_arg(const benchmark::State& state) {
    return state.range(0) == 0 ? static_cast<size_t>(tbb::info::default_concurrency())
                               : static_cast<size_t>(state.range(0));
}

void BM_Mask(benchmark::State& state, korvane::patterns::GeneratorFn fn, float intensity) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads_arg(state));
    const GenParams p = stripe_params(intensity);
    // The mask is a temporary, so each iteration also pays for creating and freeing it.
    for (auto _ : state) benchmark::DoNotOptimize(fn(p, kW, kH).data.data());
    // The iteration count is 64-bit and comes first, so the whole product is computed in 64 bits.
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

// Threads: 1, and 0 for every worker of the pool.
BENCHMARK_CAPTURE(BM_Mask, zigzag, &korvane::patterns::zigzag_stripe, 50.0f)->Arg(1)->Arg(0);
// This and the next two cases call the same function at intensities 20, 50 and 80; the labels tell
// them apart.
BENCHMARK_CAPTURE(BM_Mask, stripe_random, &korvane::patterns::stripe, 20.0f)->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_Mask, stripe_ripple, &korvane::patterns::stripe, 50.0f)->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_Mask, stripe_plain, &korvane::patterns::stripe, 80.0f)->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_Mask, horizontal, &korvane::patterns::horizontal_stripe, 80.0f)->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_Mask, diagonal, &korvane::patterns::diagonal_stripe, 80.0f)->Arg(1)->Arg(0);

// A rendered-looking RGBA page: zigzag strokes on white with a soft alpha ramp.
korvane::image::ImageBuf page() {
    const auto mask = korvane::patterns::zigzag_stripe(stripe_params(50), kW, kH);
    korvane::image::ImageBuf img = korvane::image::ImageBuf::make(kW, kH, 4);
    for (size_t i = 0; i < mask.data.size(); ++i) {
        // Halving the mask keeps strokes grey: 0 gives white, 255, and a full stroke gives 255 -
        // 127 = 128.
        const uint8_t v = static_cast<uint8_t>(255 - mask.data[i] / 2);
        img.data[i * 4 + 0] = v;
        img.data[i * 4 + 1] = v;
        // Tints the page across its width, so white ends with a blue of 255 - 149 = 106 at the
        // right edge and the channels are not all equal.
        img.data[i * 4 + 2] = static_cast<uint8_t>(v - (i % kW) / 8);
        // Alpha falls from 255 to 192 over 64 rows and then starts again, so the encoders receive
        // a page that is mostly not opaque.
        img.data[i * 4 + 3] = static_cast<uint8_t>(255 - (i / kW) % 64);
    }
    return img;
}

void BM_EncodePng(benchmark::State& state) {
    const korvane::image::ImageBuf img = page();
    // std::get throws if the encoder returned its error alternative, so a failed encoding cannot
    // pass as a fast one.
    for (auto _ : state)
        benchmark::DoNotOptimize(std::get<std::vector<uint8_t>>(korvane::image::encode_png(img)).size());
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

void BM_EncodeJpeg(benchmark::State& state) {
    const korvane::image::ImageBuf img = page();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::get<std::vector<uint8_t>>(korvane::image::encode_jpeg(img, 92)).size());
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_EncodeJpeg)->Unit(benchmark::kMillisecond);

// The text-field blur at the default line-embedding strength (size 3.4), 1 and all threads.
void BM_GaussianBlur(benchmark::State& state) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads_arg(state));
    // Made under the thread limit but before the loop, so only the blur is timed.
    const auto mask = korvane::patterns::zigzag_stripe(stripe_params(50), kW, kH);
    for (auto _ : state)
        benchmark::DoNotOptimize(korvane::watermark::gaussian_blur(mask.data, kW, kH, 3.4f).data());
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_GaussianBlur)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
