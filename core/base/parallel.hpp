// Row-parallel driver: every pixel kernel of the engine hands its rows to this one helper.
//
// A kernel is a function of one row index; the driver decides how rows are spread over the
// process-wide oneTBB pool. Kernels never draw random numbers, so the bytes they write do not
// depend on the split or the number of workers.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdint>

namespace korvane::base {

// Calls row_fn(y) for every y in [0, rows), spread over the worker pool.
template <class RowFn>
void parallel_rows(uint32_t rows, RowFn&& row_fn) {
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
    if (count == 0) return;
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, count, 4096),
                      [&](const tbb::blocked_range<uint64_t>& r) {
                          for (uint64_t i = r.begin(); i != r.end(); ++i) item_fn(i);
                      });
}

}  // namespace korvane::base