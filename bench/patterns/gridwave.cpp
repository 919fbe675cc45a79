// Cost of every grid, moiré and wave pattern at 1200 × 800, at one worker and at all workers.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <string>

#include "patterns/patterns.hpp"

namespace {

using korvane::patterns::GenParams;

// A fixed table drives the benchmarks: static initialisation registers each row for one worker and
// for the default concurrency, and render copies the row's triple into the generator's parameters
// and times the call. Items per second are pixels per second.
struct Entry {
    const char* key;
    const char* name;
    float density, intensity, size;  // the pattern's own default triple
};

// The key selects the generator and the name appears in the report. Values follow the member order
// density, intensity, size, so swapping two of them still compiles but measures another setting.
constexpr Entry kEntries[] = {
    {"网格", "grid", 64, 68, 34},
    {"六边形", "hexagon", 68, 80, 18},
    {"扭曲网格", "warped_grid", 35, 70, 40},
    {"鱼眼网格", "fisheye_grid", 60, 85, 40},
    {"旋转网格", "rotating_grid", 40, 80, 60},
    {"透视网格", "perspective_grid", 40, 92, 30},
    {"摩尔纹交叉", "moire_cross", 5, 50, 50},
    {"摩尔纹圆形", "moire_circle", 5, 50, 50},
    {"摩尔纹方格", "moire_square", 5, 50, 50},
    {"莫尔条纹", "moire_stripe", 35, 100, 30},
    {"摩尔纹六边形", "moire_hexagon", 5, 50, 50},
    {"摩尔纹斜线", "moire_diagonal", 5, 50, 50},
    {"干涉环", "interference_ring", 50, 70, 40},
    {"剪切波", "shear_wave", 42, 65, 40},
    {"双螺旋", "double_spiral", 72, 90, 50},
    {"锯齿波", "sawtooth_wave", 45, 80, 25},
    {"三角波", "triangle_wave", 40, 75, 30},
    {"斜网点屏", "halftone_angle", 62, 74, 42},
    {"五向干涉", "pentad_interference", 55, 65, 40},
};

constexpr uint32_t kWidth = 1200, kHeight = 800;

void render(benchmark::State& state, const Entry& e, int threads) {
    // The limit ends when this object is destroyed, so one benchmark's worker count does not carry
    // over to the next.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
    GenParams p;
    p.seed_key = "bench";
    p.density = e.density;
    p.intensity = e.intensity;
    p.size = e.size;
    for (auto _ : state) {
        // The result is dereferenced without a test, so each key in the table must be one that
        // generate_by_key knows.
        auto mask = korvane::patterns::generate_by_key(e.key, p, kWidth, kHeight);
        benchmark::DoNotOptimize(mask->data.data());
    }
    // One iteration counts 1200 × 800 = 960000 items; the 64-bit factor keeps the product from
    // being computed in 32 bits.
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

const bool kRegistered = [] {
    const int all = tbb::info::default_concurrency();
    for (const Entry& e : kEntries) {
        for (int threads : {1, all}) {
            const std::string name =
                std::string("gridwave/") + e.name + "/threads:" + std::to_string(threads);
            // The row can be captured by reference because kEntries has static storage, but
            // threads is a loop variable and must be copied.
            benchmark::RegisterBenchmark(name.c_str(),
                                         [&e, threads](benchmark::State& s) { render(s, e, threads); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return true;
}();

}  // namespace
