// The process's worker pools, sized in one place, and the drivers every parallel kernel goes through.
//
// A kernel is a function of one row index (or item); the driver decides how rows are spread over the
// process-wide oneTBB pool. Kernels never draw random numbers, so the bytes they write do not
// depend on the split or the number of workers.
//
// One setting sizes every pool: the environment variable KORVANE_THREADS, a whole number of workers (1
// keeps every kernel on its calling thread, as the ThreadSanitizer runs need); unset, the machine decides.
// `pool_sizes` turns it into the size of each pool: the pixel kernels here, the inference library's
// threads, and the command layer's task and blocking pools (app/commands/pools).
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <cstdint>
#include <utility>

namespace korvane::base {

// The variable that holds the setting.
inline constexpr const char* kWorkersVariable = "KORVANE_THREADS";
// The name every thread of the kernel pool carries.
inline constexpr const char* kKernelThreadName = "korvane-kernel";
// More than this is taken for a mistake in the setting, not a machine.
inline constexpr unsigned kMostWorkers = 1024;

// The workers a text of the setting asks for: a whole number from 1 to kMostWorkers, else 0 (unset,
// empty, zero, signed, not a number, too large), which leaves the choice to the machine.
unsigned workers_from_setting(const char* text);

// How many threads each pool runs for a number of workers.
struct PoolSizes {
    unsigned kernels;    // oneTBB, the pixel kernels (parallel_rows and the drivers below)
    unsigned inference;  // the inference library's threads within one run (background removal)
    unsigned tasks;      // asynchronous commands
    unsigned blocking;   // jobs an asynchronous command waits for, and the saves
};

// Kernels and inference use every worker. Asynchronous commands mostly wait (on the network, on a
// blocking job), so four of them at once serve the page; each blocking job is waited for by one task, and
// the saves, which may wait long for a file another program holds, take one thread at a time: the
// blocking pool has one thread more than the task pool, and a job never queues behind another in the
// program.
constexpr PoolSizes pool_sizes(unsigned workers) {
    const unsigned w = workers == 0 ? 1 : workers;
    const unsigned tasks = w < 4 ? w : 4;
    return {w, w, tasks, tasks + 1};
}

// The workers of this process: the setting, else every hardware thread the process may run on. Read once;
// the first call also holds the kernel pool to that many for the rest of the process.
unsigned worker_threads();

// What every driver below does before its kernels run: reads the workers (worker_threads) and has the
// pool's threads that take part in the calling thread's work carry the pool's name (kKernelThreadName).
void before_kernels();

// This process's pool sizes.
inline PoolSizes pools() {
    return pool_sizes(worker_threads());
}

// Calls row_fn(y) for every y in [0, rows), spread over the worker pool.
template <class RowFn>
void parallel_rows(uint32_t rows, RowFn&& row_fn) {
    before_kernels();
    if (rows == 0) return;
    if (rows == 1) {
        row_fn(uint32_t{0});
        return;
    }
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, rows), [&](const tbb::blocked_range<uint32_t>& r) {
        for (uint32_t y = r.begin(); y != r.end(); ++y) row_fn(y);
    });
}

// Calls item_fn(i) for every i in [0, count): per-pixel kernels over a flat index.
template <class ItemFn>
void parallel_items(uint64_t count, ItemFn&& item_fn) {
    before_kernels();
    if (count == 0) return;
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, count, 4096),
                      [&](const tbb::blocked_range<uint64_t>& r) {
                          for (uint64_t i = r.begin(); i != r.end(); ++i) item_fn(i);
                      });
}

// Calls task_fn(i) for every i in [0, count), each call a task of its own: for a few heavy items (the
// frames of a batch) where parallel_items would keep them all in one chunk.
template <class TaskFn>
void parallel_tasks(uint64_t count, TaskFn&& task_fn) {
    before_kernels();
    if (count == 0) return;
    tbb::parallel_for(uint64_t{0}, count, [&](uint64_t i) { task_fn(i); });
}

// Runs `background` on the worker pool while the calling thread runs `foreground`; returns when both have
// ended (an exception of either is passed on after both have).
template <class Background, class Foreground>
void run_alongside(Background&& background, Foreground&& foreground) {
    before_kernels();
    tbb::task_group group;
    group.run(std::forward<Background>(background));
    try {
        foreground();
    } catch (...) {
        group.wait();
        throw;
    }
    group.wait();
}

// Runs fn with every kernel it reaches kept on the calling thread and returns its result: for work that
// leaves the cores to something else (the inference library's own threads).
template <class Fn>
auto on_calling_thread(Fn&& fn) {
    before_kernels();
    tbb::task_arena one(1, 1);
    return one.execute(std::forward<Fn>(fn));
}

// A value per worker thread, made on a thread's first `local()`: scratch buffers of a row kernel.
template <class T>
using PerWorker = tbb::enumerable_thread_specific<T>;

}  // namespace korvane::base