// The command layer's pools: jobs and tasks run off the caller, on no more threads than their sizes.
#include "commands/pools.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/parallel.hpp"
#include "support/support.hpp"

namespace {

using korvane::commands::post_task;
using korvane::commands::run_blocking;
using korvane::testing::Overlap;
using korvane::testing::thread_token;

// Holds every job until the pool is full, so that a pool larger than its size would show.
struct Gate {
    std::mutex mu;
    std::condition_variable changed;
    Overlap overlap;
    bool open = false;
    std::set<uint64_t> threads;

    void pass() {
        std::unique_lock lock(mu);
        overlap.enter();
        threads.insert(thread_token());
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        overlap.leave();
    }
    void open_when_inside(int n) {
        std::unique_lock lock(mu);
        changed.wait(lock, [&] { return overlap.inside() >= n; });
        open = true;
        changed.notify_all();
    }
};

TEST(CommandPools, BlockingJobsRunOffTheCallerOnABoundedPool) {
    const int size = static_cast<int>(korvane::base::pools().blocking);
    Gate gate;
    std::vector<std::thread> callers;
    std::mutex mu;
    std::vector<std::pair<uint64_t, std::variant<uint64_t, std::string>>> results;
    for (int i = 0; i < 2 * size + 2; ++i) {
        callers.emplace_back([&] {
            auto r = run_blocking([&] {
                gate.pass();
                return thread_token();
            });
            std::lock_guard lock(mu);
            results.emplace_back(thread_token(), std::move(r));
        });
    }
    gate.open_when_inside(size);
    for (auto& t : callers) t.join();
    EXPECT_EQ(gate.overlap.peak(), size);
    EXPECT_LE(gate.threads.size(), static_cast<size_t>(size));
    for (const auto& [caller, r] : results) {
        ASSERT_EQ(r.index(), 0u);
        EXPECT_NE(std::get<0>(r), caller);
        EXPECT_TRUE(gate.threads.count(std::get<0>(r)));
    }
}

TEST(CommandPools, AJobThatThrowsAnswersWhy) {
    auto thrown = run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    EXPECT_EQ(std::get<std::string>(thrown), "disk gone");
    auto odd = run_blocking([]() -> int { throw 7; });
    EXPECT_EQ(std::get<std::string>(odd), "unknown failure");
    EXPECT_EQ(std::get<int>(run_blocking([] { return 5; })), 5);
}

TEST(CommandPools, TasksRunOnABoundedPool) {
    const int size = static_cast<int>(korvane::base::pools().tasks);
    Gate gate;
    std::mutex mu;
    std::condition_variable done;
    int finished = 0;
    const int count = 2 * size + 2;
    for (int i = 0; i < count; ++i) {
        post_task([&] {
            gate.pass();
            std::lock_guard lock(mu);
            ++finished;
            done.notify_all();
        });
    }
    gate.open_when_inside(size);
    std::unique_lock lock(mu);
    done.wait(lock, [&] { return finished == count; });
    EXPECT_EQ(gate.overlap.peak(), size);
    EXPECT_LE(gate.threads.size(), static_cast<size_t>(size));
    EXPECT_FALSE(gate.threads.count(thread_token()));
}

}  // namespace
