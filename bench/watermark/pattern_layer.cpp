// The pattern layer of the page's starting document (1200 × 800), cold (cache cleared) and warm (cache hit),
// and the outline band at a small and a very large width.
#include "watermark/pattern_layer.hpp"

#include <benchmark/benchmark.h>

#include "support/start_document.hpp"

using namespace korvane::base;
using namespace korvane::watermark;
using namespace korvane::image;

namespace {

using namespace korvane;

using bench::start_document;

// The cold and warm benchmarks make the same render() call and differ in when clear_cache runs:
// before each round, or once ahead of a priming render. BM_OutlineBand stands apart and times
// edge_mask_from_binary directly on a striped mask.
void clear_cache() {
    auto& c = pattern_layer_cache::C();
    std::lock_guard lock(c.mutex);
    c.entry = PatternLayerCache{};
}

ImageBuf render(const DocumentConfig& cfg) {
    // A background colour that cannot be read as hex falls back to white.
    const Rgb bg = Rgb::hex(cfg.bg_color).value_or(Rgb{255, 255, 255});
    return render_pattern_layer_with_mask(cfg, cfg.canvas_width, cfg.canvas_height, bg, std::nullopt);
}

void BM_PatternLayerStartCold(benchmark::State& state) {
    const DocumentConfig cfg = start_document();
    for (auto _ : state) {
        clear_cache();
        benchmark::DoNotOptimize(render(cfg).data.data());
    }
}
BENCHMARK(BM_PatternLayerStartCold)->Unit(benchmark::kMillisecond);

void BM_PatternLayerStartWarm(benchmark::State& state) {
    const DocumentConfig cfg = start_document();
    // Clearing and then rendering once leaves an entry made from this document, whichever
    // benchmark ran before.
    clear_cache();
    render(cfg);
    for (auto _ : state) benchmark::DoNotOptimize(render(cfg).data.data());
}
BENCHMARK(BM_PatternLayerStartWarm)->Unit(benchmark::kMillisecond);

// A pattern without a generator: post-effects, rejection and the emergency mask.
void BM_PatternLayerEmergencyCold(benchmark::State& state) {
    DocumentConfig cfg = start_document();
    cfg.pattern_type = "未知图案";
    for (auto _ : state) {
        clear_cache();
        benchmark::DoNotOptimize(render(cfg).data.data());
    }
}
BENCHMARK(BM_PatternLayerEmergencyCold)->Unit(benchmark::kMillisecond);

void BM_OutlineBand(benchmark::State& state) {
    const uint32_t w = 1200, h = 800;
    std::vector<uint8_t> on(static_cast<size_t>(w) * h);
    // k % w is the column, so each row holds the same stripes: 6 set pixels in every 24, 50
    // stripes across 1200.
    for (size_t k = 0; k < on.size(); ++k) on[k] = (k % w) % 24 < 6;
    // The largest argument, 4000000000, exceeds a signed 32-bit integer but fits in uint32_t, so
    // it arrives unchanged.
    const auto width = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(edge_mask_from_binary(on, w, h, width).data());
}
BENCHMARK(BM_OutlineBand)->Arg(3)->Arg(1000)->Arg(4000000000)->Unit(benchmark::kMillisecond);

}  // namespace
