// Cost of each of the 71 generators at 1200 × 800 with its default parameters, on one worker and on all.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <string>

#include "patterns/params/defaults.hpp"
#include "patterns/patterns.hpp"

namespace {

using namespace korvane::patterns;

// Registers each catalogue entry twice during static initialisation, for one worker and for the
// default concurrency, and times generate_by_key with the entry's default parameters. The TBB
// limit holds only while its object lives, so it stays in scope around the loop.
void run_key(benchmark::State& state, std::string_view key, size_t threads) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const params::ParamTriple d = params::default_params(key);
    GenParams p;
    p.seed_key = std::string(key) + "|42";
    p.seed = 42;
    // The triple is ordered density, intensity, size.
    p.density = d[0];
    p.intensity = d[1];
    p.size = d[2];
    p.pattern_luma = 0;
    p.bg_luma = 247;
    for (auto _ : state) {
        auto mask = generate_by_key(key, p, 1200, 800);
        benchmark::DoNotOptimize(mask->data.data());
    }
}

// Names show the generator while the run looks it up by key. Wall time lets the row with all
// workers show the gain from parallel work.
const bool registered = [] {
    const size_t all = static_cast<size_t>(tbb::info::default_concurrency());
    for (const auto& e : catalogue()) {
        for (size_t threads : {size_t{1}, all}) {
            const std::string name =
                "catalogue/" + std::string(e.generator) + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), run_key, e.key, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return true;
}();

}  // namespace
