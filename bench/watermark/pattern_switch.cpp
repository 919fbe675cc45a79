// Choosing a pattern on the page, engine side: the starting document at the page's preview size (1100 ×
// 733) with the pattern's default parameters, its cached mask cleared first, as the first preview after a
// pattern is chosen renders it; on all workers.
#include <benchmark/benchmark.h>

#include <string>

#include "patterns/params/defaults.hpp"
#include "patterns/patterns.hpp"
#include "support/start_document.hpp"
#include "watermark/document.hpp"
#include "watermark/pattern_layer.hpp"

namespace {

using namespace korvane;

void choose(benchmark::State& state, std::string_view key) {
    watermark::DocumentConfig cfg = bench::start_document();
    const auto d = patterns::params::default_params(key);
    cfg.pattern_type = std::string(key);
    cfg.pattern_density = d[0];
    cfg.pattern_intensity = d[1];
    cfg.pattern_size = d[2];
    cfg = [&] {
        watermark::DocumentConfig c = cfg;
        const float s = 1100.0f / 1200.0f;
        c.canvas_width = 1100;
        c.canvas_height = 733;
        c.preview_scale = s;
        c.text_size *= s;
        for (float& v : c.pattern_rect) v *= s;
        return c;
    }();
    for (auto _ : state) {
        {
            auto& c = watermark::pattern_layer_cache::C();
            std::lock_guard lock(c.mutex);
            c.entry = watermark::PatternLayerCache{};
        }
        benchmark::DoNotOptimize(watermark::render_document(cfg).data.data());
    }
}

const bool registered = [] {
    for (const auto& e : patterns::catalogue()) {
        const std::string name = "pattern_switch/" + std::string(e.generator);
        benchmark::RegisterBenchmark(name.c_str(), choose, e.key)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

}  // namespace
