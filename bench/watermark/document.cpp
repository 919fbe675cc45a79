// Whole-document renders of the page's starting document: full size and as an 1800-wide preview copy,
// cold (pattern cache empty), warm (cache hit) and after a change of the text only.
#include "watermark/document.hpp"

#include <benchmark/benchmark.h>

#include "commands/watermark.hpp"
#include "support/start_document.hpp"

using namespace korvane::base;
using namespace korvane::watermark;
using namespace korvane::image;

namespace {

using namespace korvane;

// BM_Document renders once before its loop, so that the warm and text-change modes start with a
// filled pattern cache. Mode 0 then empties the cache before each render, mode 1 changes nothing,
// and mode 2 gives the document a new text while the cached pattern stays. The cache entry is
// shared, so clear_cache replaces it under the cache's own mutex.
void clear_cache() {
    auto& c = pattern_layer_cache::C();
    std::lock_guard lock(c.mutex);
    c.entry = PatternLayerCache{};
}

DocumentConfig preview_copy(const DocumentConfig& cfg) {
    return commands::scale_for_preview(cfg, preview_scale(cfg.canvas_width, 1800.0));
}

void report_pixels(benchmark::State& state, const DocumentConfig& cfg) {
    // The library multiplies this value by the iterations and divides by the time, so it must be
    // the megapixels of one render: 1200 × 800 gives 0.96.
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(cfg.canvas_width) * cfg.canvas_height / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Document(benchmark::State& state, bool preview, int mode) {
    DocumentConfig cfg = bench::start_document();
    if (preview) cfg = preview_copy(cfg);
    render_document(cfg);
    int n = 0;
    for (auto _ : state) {
        if (mode == 0) clear_cache();
        // The counter makes the text differ in each round of the loop, so a result kept for the
        // previous text cannot serve.
        if (mode == 2) cfg.text = "柯梵图片 " + std::to_string(n++);
        benchmark::DoNotOptimize(render_document(cfg));
    }
    report_pixels(state, cfg);
}

BENCHMARK_CAPTURE(BM_Document, full_1200x800_cold, false, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Document, full_1200x800_warm, false, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Document, full_1200x800_text_change, false, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Document, preview_1800_cold, true, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Document, preview_1800_warm, true, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Document, preview_1800_text_change, true, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
