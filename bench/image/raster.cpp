// Throughput of the raster primitives, blurs, edge fades, text masks, deformation and fragmentation,
// reported as megapixels per second of the canvas each kernel covers.
#include "image/raster.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "image/blur.hpp"
#include "text/text.hpp"
#include "watermark/deform.hpp"

using namespace korvane::image;
using namespace korvane::text;
using namespace korvane::watermark;

namespace {

// Each benchmark prepares its inputs before the timed loop, runs one kernel per iteration and
// hands the result to DoNotOptimize, so the compiler cannot drop the work. The four fills write
// into one mask buffer that all iterations share, while the other kernels pass on their return
// value. The star supplies the polygon, and the text-like mask feeds the blur, the deformation and
// the fragmentation. After the loop, mp_per_second turns canvas size and iteration count into the
// reported rate.
constexpr uint32_t kW = 1920, kH = 1080;

// Call it after the timed loop, when the iteration count is final. The library divides a kIsRate
// counter by the measured time: 1920 × 1080 is 2.0736 MP, so 1000 iterations store 2073.6, and a
// run of two seconds shows 1036.8.
void mp_per_second(benchmark::State& state, uint64_t pixels) {
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(pixels) * static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate);
}

// The step is 2π / 40, so the 40 points make one full turn and the path closes without repeating
// its first point. Odd points lie at radius 200 and even ones at 530, which gives 20 spikes.
std::vector<std::pair<double, double>> star() {
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < 40; ++i) {
        const double r = (i % 2) ? 200.0 : 530.0;
        // Centred on the canvas, the outer radius of 530 spans rows 10 to 1070, so no spike is
        // clipped at the 1080-row height. Point 0 is (1490, 540).
        pts.emplace_back(960 + r * std::cos(i * 0.15707963), 540 + r * std::sin(i * 0.15707963));
    }
    return pts;
}

// Stands in for text with hard 0 or 255 values inside a margin of zeros, so kernels meet many
// edges as well as empty ground.
std::vector<uint8_t> text_like_mask() {
    std::vector<uint8_t> m(static_cast<size_t>(kW) * kH, 0);
    for (uint32_t y = 300; y < 780; ++y) {
        // Cells are 37 × 23 pixels and one in three along each direction is set. At x = 200, y =
        // 300 the sum is 5 + 13 = 18, divisible by 3, so 255; from x = 222 it is 19 and the cell
        // is 0.
        for (uint32_t x = 200; x < 1720; ++x) m[y * kW + x] = ((x / 37 + y / 23) % 3) ? 0 : 255;
    }
    return m;
}

void BM_PolygonFill(benchmark::State& state) {
    std::vector<uint8_t> mask(static_cast<size_t>(kW) * kH);
    const auto pts = star();
    for (auto _ : state) {
        // The mask is not cleared here between iterations, so from the second call on the kernel
        // starts from its own earlier output.
        korvane::image::polygon_fill_value(pts, kW, kH, 255, mask);
        benchmark::DoNotOptimize(mask.data());
    }
    mp_per_second(state, uint64_t{kW} * kH);
}
// Rates use wall time here. The default is the CPU time of the benchmark's own thread, which would
// leave out work done on other threads.
BENCHMARK(BM_PolygonFill)->UseRealTime();

void BM_EllipseFill(benchmark::State& state) {
    std::vector<uint8_t> mask(static_cast<size_t>(kW) * kH);
    for (auto _ : state) {
        korvane::image::ellipse_fill(mask, kW, kH, 255, 0, 0, kW - 1, kH - 1);
        benchmark::DoNotOptimize(mask.data());
    }
    // The whole canvas is counted, although an ellipse fills only about π/4 of its box.
    mp_per_second(state, uint64_t{kW} * kH);
}
BENCHMARK(BM_EllipseFill);

void BM_PiesliceFill(benchmark::State& state) {
    std::vector<uint8_t> mask(static_cast<size_t>(kW) * kH);
    for (auto _ : state) {
        korvane::image::pieslice_fill(mask, kW, kH, 0, 0, kW - 1, kH - 1, 20, 250, 255);
        benchmark::DoNotOptimize(mask.data());
    }
    mp_per_second(state, uint64_t{kW} * kH);
}
BENCHMARK(BM_PiesliceFill);

void BM_RoundedRectFill(benchmark::State& state) {
    std::vector<uint8_t> mask(static_cast<size_t>(kW) * kH);
    for (auto _ : state) {
        korvane::image::rounded_rect_fill(mask, kW, kH, 0, 0, kW - 1, kH - 1, 120, {}, 255);
        benchmark::DoNotOptimize(mask.data());
    }
    mp_per_second(state, uint64_t{kW} * kH);
}
BENCHMARK(BM_RoundedRectFill);

void BM_AlphaComposite(benchmark::State& state) {
    korvane::image::ImageBuf bg = korvane::image::ImageBuf::make(kW, kH, 4),
                             ov = korvane::image::ImageBuf::make(kW, kH, 4);
    for (size_t i = 0; i < bg.data.size(); ++i) {
        // The products wrap modulo 256, and the fourth byte of each pixel varies too (21 here and
        // 44 in the overlay for the first pixel), so the blend works with many alpha values
        // instead of plain opaque pixels.
        bg.data[i] = static_cast<uint8_t>(i * 7);
        ov.data[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    for (auto _ : state) benchmark::DoNotOptimize(korvane::image::alpha_composite(bg, ov));
    mp_per_second(state, uint64_t{kW} * kH);
}
BENCHMARK(BM_AlphaComposite)->UseRealTime();

void BM_BoxBlur3Pass(benchmark::State& state) {
    korvane::image::ImageBuf plane = korvane::image::ImageBuf::make(kW, kH, 1);
    // Replaces the plane's buffer, so the mask must hold exactly kW × kH bytes, as the one-channel
    // header promises.
    plane.data = text_like_mask();
    // The argument (2, 8 or 40) is converted once, outside the timing, and the same box radius
    // serves both axes.
    const float r = korvane::image::three_pass_box_radius(static_cast<float>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(korvane::image::box_blur_8(plane, 3, r, r));
    mp_per_second(state, uint64_t{kW} * kH);
}
BENCHMARK(BM_BoxBlur3Pass)->Arg(2)->Arg(8)->Arg(40);

void BM_EdgeFadeAlpha(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(korvane::image::edge_fade_alpha(kW, kH, 60));
    mp_per_second(state, uint64_t{kW} * kH);
}
BENCHMARK(BM_EdgeFadeAlpha)->UseRealTime();

void BM_EdgeFadeMask(benchmark::State& state) {
    const double radius = static_cast<double>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(korvane::image::edge_fade_mask(kW, kH, 42, radius));
    mp_per_second(state, uint64_t{kW} * kH);
}
BENCHMARK(BM_EdgeFadeMask)->Arg(10)->Arg(60);

void BM_TextMask(benchmark::State& state) {
    const auto font = korvane::text::load_font("");
    if (!font) {
        // Returning before the loop reports the benchmark as skipped and keeps the empty font from
        // being dereferenced below.
        state.SkipWithError("no font");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(korvane::text::render_text_mask_ex("柯梵图片\nKorvane 2026", *font, 1200,
                                                                    800, true, std::nullopt, 160));
    }
    // This canvas is 0.96 MP instead of the file's usual 2.07 MP, so the rate must use its own
    // size.
    mp_per_second(state, uint64_t{1200} * 800);
}
BENCHMARK(BM_TextMask);

void BM_Deform(benchmark::State& state, const char* type) {
    const auto mask = text_like_mask();
    // Only the type differs between the captured cases; the other parameters stay the same so that
    // their times can be compared.
    const korvane::watermark::DeformParams p{type, "向上", 0.3, 2, 30};
    for (auto _ : state) benchmark::DoNotOptimize(korvane::watermark::deform_mask(mask, kW, kH, p));
    mp_per_second(state, uint64_t{kW} * kH);
}
BENCHMARK_CAPTURE(BM_Deform, arch, "拱形");
BENCHMARK_CAPTURE(BM_Deform, rotate, "旋转");
BENCHMARK_CAPTURE(BM_Deform, twist, "扭曲");

void BM_Fragment(benchmark::State& state, const char* type) {
    const auto mask = text_like_mask();
    const korvane::watermark::FragmentParams p{type, 12, 2, 30, 0.3};
    for (auto _ : state) {
        // Seeding anew in each iteration makes every call draw the same random sequence. A
        // generator kept across iterations would give each one different fragments to cut. The
        // seeding itself is part of the measured time.
        const uint32_t key[1] = {42};
        auto rng = korvane::base::Mt19937::init_by_array(key);
        benchmark::DoNotOptimize(korvane::watermark::fragment_mask(mask, kW, kH, p, rng));
    }
    mp_per_second(state, uint64_t{kW} * kH);
}
BENCHMARK_CAPTURE(BM_Fragment, random, "随机碎片");
BENCHMARK_CAPTURE(BM_Fragment, organic, "有机形状");
BENCHMARK_CAPTURE(BM_Fragment, strips, "条状碎片");

}  // namespace
