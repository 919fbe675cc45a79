// Text fragmentation of a 600 × 400 text mask: the usual 12-pixel fragments and fragments 400 pixels wide at
// a pitch of one, which pile up hundreds deep, for each tile shape.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/rng.hpp"
#include "watermark/deform.hpp"

using namespace korvane::watermark;

namespace {

std::vector<uint8_t> text_like_mask(uint32_t w, uint32_t h) {
    std::vector<uint8_t> m(static_cast<size_t>(w) * h, 0);
    for (uint32_t y = h / 3; y < 2 * h / 3; ++y)
        for (uint32_t x = w / 6; x < 5 * w / 6; ++x)
            if ((x / 9 + y / 13) % 3 != 0) m[static_cast<size_t>(y) * w + x] = 255;
    return m;
}

void BM_FragmentPiles(benchmark::State& state, const char* type, double size, double spacing) {
    const uint32_t w = 600, h = 400;
    const auto mask = text_like_mask(w, h);
    for (auto _ : state) {
        const uint32_t key[1] = {42};
        auto rng = korvane::base::Mt19937::init_by_array(key);
        benchmark::DoNotOptimize(fragment_mask(mask, w, h, {type, size, spacing, 25, 0.45}, rng));
    }
}

BENCHMARK_CAPTURE(BM_FragmentPiles, polygons_12, "随机碎片", 12, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FragmentPiles, polygons_400_pitch_1, "随机碎片", 400, -399)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FragmentPiles, grid_400_pitch_1, "规则网格", 400, -399)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FragmentPiles, ovals_400_pitch_1, "有机形状", 400, -399)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FragmentPiles, ovals_1e30, "有机形状", 1e30, 2)->Unit(benchmark::kMillisecond);

}  // namespace
