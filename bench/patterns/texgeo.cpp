// Texture, geometric and advanced pattern generators at 1200 × 800, at one worker and at all workers.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <string>

#include "patterns/patterns.hpp"

namespace {

using korvane::patterns::GenParams;

// Registers one benchmark per pattern key during static initialization, so every case exists
// before the benchmark library's main looks for them. Each run caps TBB at the thread count in its
// argument, then generates the same 1200 × 800 mask over and over from fixed parameters.
constexpr const char* kKeys[] = {
    "随机点", "抖动",     "织物",       "故障效果", "条码",   "扫描线",     "像素化", "交叉线",
    "鱼骨纹", "准晶纹",   "砖块纹",     "人字纹",   "菱形纹", "同心圆",     "龟裂纹", "棋盘格",
    "迷宫",   "旋涡扭曲", "咖啡墙错觉", "圆点阵",   "流动波", "李萨如波纹",
};

// A document's typical effective values (the page's default density 25) and a fixed seed text.
GenParams bench_params() {
    GenParams p;
    p.seed_key = "bench-seed";
    p.seed = 42;
    p.density = 25.0f;
    p.intensity = 60.0f;
    p.size = 50.0f;
    return p;
}

void BM_Generator(benchmark::State& state, std::string key) {
    const auto threads = static_cast<size_t>(state.range(0));
    // The cap lasts only as long as this object, so it has to stay in scope around the whole loop.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const GenParams params = bench_params();
    for (auto _ : state) {
        auto mask = korvane::patterns::generate_by_key(key, params, 1200, 800);
        benchmark::DoNotOptimize(mask);
    }
    // Counts pixels, not masks: one iteration adds 960,000 items.
    state.SetItemsProcessed(state.iterations() * 1200 * 800);
}

// The value is never the point: initializing it runs the registration.
const bool kRegistered = [] {
    const auto all = static_cast<int64_t>(tbb::info::default_concurrency());
    for (const char* key : kKeys) {
        benchmark::RegisterBenchmark(("texgeo/" + std::string(key)).c_str(), BM_Generator, std::string(key))
            ->Arg(1)
            ->Arg(all)
            ->ArgName("threads")
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
