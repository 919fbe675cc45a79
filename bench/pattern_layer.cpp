// The pattern layer of the page's starting document (1200 × 800), cold (cache cleared) and warm (cache hit),
// and the outline band at a small and a very large width.
#include "pattern_layer.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace korvane;

// The settings object the page starts with.
DocumentConfig start_document() {
    // Only the fields below are overridden. The rest, including the canvas size and the background
    // colour that render reads, follow default_document_config.
    DocumentConfig cfg = default_document_config();
    cfg.pattern_density = 25.0f;
    cfg.pattern_intensity = 100.0f;
    cfg.text_size = 260.0f;
    cfg.line1_size = cfg.line2_size = cfg.line3_size = 260.0f;
    cfg.hide_strength = 0.55f;
    cfg.pattern_rect = {300.0f, 200.0f, 600.0f, 400.0f};
    cfg.concave_convex_strength = 0.4f;
    cfg.cylindrical_strength = 0.5f;
    cfg.arc_strength = {0.0f, 0.0f, 0.0f, 0.0f};
    return cfg;
}

// Puts an empty entry in place of the cached layer, under the cache's own mutex because the cache
// is shared by the whole process.
void clear_cache() {
    auto& c = pattern_layer_cache::C();
    std::lock_guard lock(c.mutex);
    c.entry = PatternLayerCache{};
}

ImageBuf render(const DocumentConfig& cfg) {
    // A background colour that cannot be parsed becomes white.
    const Rgb bg = Rgb::hex(cfg.bg_color).value_or(Rgb{255, 255, 255});
    return render_pattern_layer_with_mask(cfg, cfg.canvas_width, cfg.canvas_height, bg, std::nullopt);
}

void BM_PatternLayerStartCold(benchmark::State& state) {
    const DocumentConfig cfg = start_document();
    for (auto _ : state) {
        // Needed in every iteration, since the configuration never changes and a second render
        // would otherwise hit the cache. Clearing is therefore part of the measured time.
        clear_cache();
        benchmark::DoNotOptimize(render(cfg).data.data());
    }
}
BENCHMARK(BM_PatternLayerStartCold)->Unit(benchmark::kMillisecond);

void BM_PatternLayerStartWarm(benchmark::State& state) {
    const DocumentConfig cfg = start_document();
    // Clearing and then rendering once outside the timing leaves an entry for exactly this
    // configuration, whatever earlier benchmarks stored.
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
    // Taking k modulo the width gives the column, so each row has the same bars: columns 0 to 5
    // are on, 6 to 23 off, and 50 bars fit in 1200 pixels.
    for (size_t k = 0; k < on.size(); ++k) on[k] = (k % w) % 24 < 6;
    // The largest argument, 4000000000, fits in uint32_t but not in a signed 32-bit integer, and
    // far exceeds the picture's width.
    const auto width = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(edge_mask_from_binary(on, w, h, width).data());
}
BENCHMARK(BM_OutlineBand)->Arg(3)->Arg(1000)->Arg(4000000000)->Unit(benchmark::kMillisecond);

}  // namespace
