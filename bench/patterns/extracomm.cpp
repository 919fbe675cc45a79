// Time of each extra and commercial pattern at 1200 × 800, on one worker thread and on all of them.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <string>

#include "patterns/patterns.hpp"

namespace {

using namespace korvane::patterns;

// Walks the catalogue at static initialisation, keeps two families and times each pattern with one
// worker and with the default concurrency. All patterns get the same middle parameters of 50
// instead of their own defaults, and the TBB limit must outlive the loop to apply.
void run_key(benchmark::State& state, std::string_view key, size_t threads) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    GenParams params;
    params.density = 50;
    params.intensity = 50;
    params.size = 50;
    for (auto _ : state) {
        auto mask = generate_by_key(key, params, 1200, 800);
        benchmark::DoNotOptimize(mask);
    }
    // Repeats the worker limit as a column, so results can be grouped without parsing names.
    state.counters["threads"] = static_cast<double>(threads);
}

const bool registered = [] {
    const size_t all = static_cast<size_t>(tbb::info::default_concurrency());
    for (const auto& e : catalogue()) {
        // An entry is skipped only when it belongs to neither family.
        if (e.family != Family::Extra && e.family != Family::Commercial) continue;
        for (size_t threads : {size_t{1}, all}) {
            const std::string name =
                "BM_Pattern/" + std::string(e.generator) + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), run_key, e.key, threads)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
