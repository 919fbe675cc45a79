// Throughput of the engine's random streams.
#include <benchmark/benchmark.h>

#include "base/rng.hpp"
#include "base/rng_pcg64.hpp"

static void BM_Mt19937_next_f64(benchmark::State& state) {
    // Seeded before the timed loop, so the result leaves out the set-up cost; the fixed seed
    // repeats the same draws in each run.
    auto g = korvane::base::Mt19937::init_genrand(42);
    for (auto _ : state) benchmark::DoNotOptimize(g.next_f64());
}
BENCHMARK(BM_Mt19937_next_f64);

static void BM_Pcg64_next_f64(benchmark::State& state) {
    auto g = korvane::base::Pcg64::from_u32_seed(42);
    // The result is otherwise unused; without DoNotOptimize the compiler could drop the work being
    // timed.
    for (auto _ : state) benchmark::DoNotOptimize(g.next_f64());
}
BENCHMARK(BM_Pcg64_next_f64);
