// 3D text renders as the page asks for them: the preview (default text, fast voxels), the standard and
// high-definition exports and three extrusion depths, each stage on its own and the whole render, with
// the process's peak resident size so far. Run one benchmark per process (--benchmark_filter) for a peak
// that belongs to that case alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tbb/global_control.h>

#include "text3d/pipeline.hpp"

namespace {

using namespace korvane;
using namespace korvane::text3d;

// Each benchmark turns a case and a depth into a Text3dConfig through config(), does the work its
// stage depends on before the loop, and then repeats that stage alone. BM_Stages is fed glyph
// points made beforehand and BM_Raster faces made beforehand, while BM_Render starts from the
// settings. All of them end in report_peak, whose figure covers the whole process, so the untimed
// preparation counts towards the memory though not towards the time.
enum class Case { Preview, Standard, HighDefinition };

// Preview and Standard differ in previewFast alone; HighDefinition raises both ssaa and dpi.
// Fields not set here keep the defaults of Text3dConfig.
Text3dConfig config(Case c, int64_t depth) {
    Text3dConfig cfg;
    cfg.extrudeDepth = depth;
    cfg.previewFast = c == Case::Preview;
    cfg.ssaa = c == Case::HighDefinition ? 2.0 : 1.0;
    if (c == Case::HighDefinition) cfg.dpi = 400;
    return cfg;
}

void report_peak(benchmark::State& state) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Linux gives ru_maxrss in kilobytes, so 512000 is reported as 500. It is a high-water mark
    // and does not fall when memory is freed.
    state.counters["peak_MB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

std::vector<GlyphPoint> points_of(const Text3dConfig& cfg) {
    // std::get throws when glyph_points returned its other alternative, so a failure cannot pass
    // as an empty list of points.
    return std::get<std::vector<GlyphPoint>>(glyph_points(cfg));
}

void BM_GlyphPoints(benchmark::State& state, Case c) {
    const Text3dConfig cfg = config(c, 120);
    for (auto _ : state) benchmark::DoNotOptimize(glyph_points(cfg));
    report_peak(state);
}

void BM_Stages(benchmark::State& state, Case c, int64_t depth) {
    const Text3dConfig cfg = config(c, depth);
    const auto points = points_of(cfg);
    for (auto _ : state) benchmark::DoNotOptimize(compute_stages(cfg, points, false));
    report_peak(state);
}

void BM_Raster(benchmark::State& state, Case c, int64_t depth) {
    const Text3dConfig cfg = config(c, depth);
    const auto faces = compute_stages(cfg, points_of(cfg), false).raster_faces;
    const CanvasSize size = canvas_size(cfg);
    for (auto _ : state) benchmark::DoNotOptimize(rasterize_faces(faces, size.width, size.height, 4, 14));
    state.counters["faces"] = static_cast<double>(faces.size());
    report_peak(state);
}

void BM_Render(benchmark::State& state, Case c, int64_t depth, int threads) {
    // A global_control caps TBB for as long as the object lives. With threads 0 none is made and
    // TBB keeps its default; with 1 or 2 the cap holds through the loop and ends on return.
    std::optional<tbb::global_control> limit;
    if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
    const Text3dConfig cfg = config(c, depth);
    for (auto _ : state) {
        image::ImageBuf out = image::ImageBuf::make(1, 1, 4);
        benchmark::DoNotOptimize(render_text3d(cfg, out));
    }
    report_peak(state);
}

// Real time is reported because the main thread's CPU time would leave out work done on TBB's
// workers.
#define T3D(...) ->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK_CAPTURE(BM_GlyphPoints, preview, Case::Preview) T3D();
BENCHMARK_CAPTURE(BM_GlyphPoints, high_definition, Case::HighDefinition) T3D();
BENCHMARK_CAPTURE(BM_Stages, preview, Case::Preview, 120) T3D();
BENCHMARK_CAPTURE(BM_Stages, standard, Case::Standard, 120) T3D();
BENCHMARK_CAPTURE(BM_Stages, high_definition, Case::HighDefinition, 120) T3D();
BENCHMARK_CAPTURE(BM_Raster, preview, Case::Preview, 120) T3D();
BENCHMARK_CAPTURE(BM_Raster, standard, Case::Standard, 120) T3D();
BENCHMARK_CAPTURE(BM_Raster, high_definition, Case::HighDefinition, 120) T3D();
BENCHMARK_CAPTURE(BM_Render, preview, Case::Preview, 120, 0) T3D();
BENCHMARK_CAPTURE(BM_Render, preview_1_thread, Case::Preview, 120, 1) T3D();
BENCHMARK_CAPTURE(BM_Render, preview_2_threads, Case::Preview, 120, 2) T3D();
BENCHMARK_CAPTURE(BM_Render, standard, Case::Standard, 120, 0) T3D();
BENCHMARK_CAPTURE(BM_Render, high_definition, Case::HighDefinition, 120, 0) T3D();
BENCHMARK_CAPTURE(BM_Render, standard_depth_250, Case::Standard, 250, 0) T3D();
BENCHMARK_CAPTURE(BM_Render, standard_depth_400, Case::Standard, 400, 0) T3D();
BENCHMARK_CAPTURE(BM_Render, preview_depth_250, Case::Preview, 250, 0) T3D();
BENCHMARK_CAPTURE(BM_Render, preview_depth_400, Case::Preview, 400, 0) T3D();
#undef T3D

}  // namespace
