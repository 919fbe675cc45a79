// The one setting that sizes the worker pools, and the kernel pool keeping to it.
#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "support/support.hpp"

namespace {

using korvane::base::pool_sizes;
using korvane::base::PoolSizes;
using korvane::base::workers_from_setting;
using korvane::testing::Overlap;
using korvane::testing::thread_token;

// A result of 0 means that the setting does not count. Signs, spaces and trailing letters are
// refused rather than skipped, leading zeros are read as decimal (0008 is 8), and a number too
// long for the type is refused instead of wrapping into the range 1 to 1024.
TEST(WorkerSetting, OnlyAWholeNumberInRangeCounts) {
    const struct {
        const char* text;
        unsigned workers;
    } cases[] = {
        {nullptr, 0}, {"", 0},    {"0", 0},    {"1", 1},
        {"3", 3},     {"12", 12}, {"0008", 8}, {"1024", 1024},
        {"1025", 0},  {"-2", 0},  {"+2", 0},   {" 2", 0},
        {"2 ", 0},    {"2x", 0},  {"four", 0}, {"99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        // A null pointer must not be streamed as text, hence the substitute for the unset case.
        EXPECT_EQ(workers_from_setting(c.text), c.workers) << (c.text ? c.text : "(unset)");
    }
}

// Kernels and inference follow the setting without a cap in these cases. Tasks stop at 4, and
// blocking is one more than tasks: 8 workers give 8, 8, 4 and 5.
TEST(WorkerSetting, EveryPoolIsSizedFromIt) {
    const struct {
        unsigned workers;
        PoolSizes sizes;
    } cases[] = {
        {1, {1, 1, 1, 2}}, {2, {2, 2, 2, 3}}, {4, {4, 4, 4, 5}}, {8, {8, 8, 4, 5}}, {64, {64, 64, 4, 5}},
    };
    for (const auto& c : cases) {
        const PoolSizes s = pool_sizes(c.workers);
        EXPECT_EQ(s.kernels, c.sizes.kernels) << c.workers;
        EXPECT_EQ(s.inference, c.sizes.inference) << c.workers;
        EXPECT_EQ(s.tasks, c.sizes.tasks) << c.workers;
        EXPECT_EQ(s.blocking, c.sizes.blocking) << c.workers;
    }
}

// ctest runs this once more with the setting given (the worker_setting test): then the process keeps to it.
TEST(WorkerSetting, TheKernelPoolKeepsToIt) {
    const unsigned asked = workers_from_setting(std::getenv(korvane::base::kWorkersVariable));
    if (asked != 0) {
        EXPECT_EQ(korvane::base::worker_threads(), asked);
    }
    EXPECT_GE(korvane::base::worker_threads(), 1u);

    // Counts how many rows are being worked on at once. Each enter needs its leave, or the peak
    // would keep growing.
    Overlap overlap;
    std::mutex mu;
    std::set<uint64_t> threads;
    korvane::base::parallel_rows(20000, [&](uint32_t) {
        // Entering before the lock is taken counts threads that wait for the mutex too; inside the
        // lock the peak could never exceed one.
        overlap.enter();
        {
            std::lock_guard lock(mu);
            threads.insert(thread_token());
        }
        overlap.leave();
    });
    EXPECT_LE(overlap.peak(), static_cast<int>(korvane::base::pools().kernels));
    // Stricter than the peak: threads that take turns would keep the overlap low but still show up
    // here as extra ones.
    EXPECT_LE(threads.size(), korvane::base::pools().kernels);
    // With a single worker no other thread may be used, so the rows run on the caller itself.
    if (korvane::base::worker_threads() == 1) {
        EXPECT_EQ(threads, std::set<uint64_t>{thread_token()});
    }
}

TEST(ParallelDrivers, EachItemOnceAndTheCallerKeepsItsWork) {
    std::vector<int> seen(37, 0);
    // No lock is needed as long as each index is handed out once, since every call then touches
    // its own element.
    korvane::base::parallel_tasks(seen.size(), [&](uint64_t i) { ++seen[i]; });
    EXPECT_EQ(seen, std::vector<int>(37, 1));
    korvane::base::parallel_tasks(0, [](uint64_t) { FAIL() << "no items"; });

    // Work kept on the calling thread stays there, whatever it hands to the drivers.
    const uint64_t caller = thread_token();
    std::set<uint64_t> threads;
    const int answer = korvane::base::on_calling_thread([&] {
        // The set is filled without a mutex, which is sound only because on_calling_thread keeps
        // all rows on this one thread.
        korvane::base::parallel_rows(5000, [&](uint32_t) { threads.insert(thread_token()); });
        return 42;
    });
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(threads, std::set<uint64_t>{caller});

    // Both sides run to their end, the foreground on the caller; a failure comes out after both have.
    uint64_t foreground = 0;
    bool background = false;
    // The plain variables can be read afterwards because run_alongside returns only when both
    // sides have finished.
    korvane::base::run_alongside([&] { background = true; }, [&] { foreground = thread_token(); });
    EXPECT_TRUE(background);
    EXPECT_EQ(foreground, caller);
    // Reset so that the last check proves the background ran in the failing call, not in the one
    // before.
    background = false;
    EXPECT_THROW(korvane::base::run_alongside([&] { background = true; },
                                              [] { throw std::runtime_error("writer failed"); }),
                 std::runtime_error);
    EXPECT_TRUE(background);
}

}  // namespace
