// The command layer's pools: jobs and tasks run off the caller, on no more threads than their sizes.
#include "commands/pools.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <future>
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

std::string this_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Pool threads started from a thread of another kind (a recording's capture thread) carry their pool's
// name, not the name of the thread that started them, so that a count of a kind of thread tells the truth.
TEST(CommandPools, PoolThreadsCarryTheirPoolsName) {
    std::mutex mu;
    std::set<std::string> kernel_names;
    std::string task_name, blocking_name;
    std::thread([&] {
        pthread_setname_np(pthread_self(), "gif-screen-capt");
        const auto caller = std::this_thread::get_id();
        // Each task waits a moment for another thread to join, so that the workers take part.
        std::set<std::thread::id> seen;
        std::condition_variable joined;
        korvane::base::parallel_tasks(64, [&](uint64_t) {
            std::unique_lock lock(mu);
            seen.insert(std::this_thread::get_id());
            joined.notify_all();
            joined.wait_for(lock, std::chrono::milliseconds(50), [&] { return seen.size() > 1; });
            if (std::this_thread::get_id() != caller) kernel_names.insert(this_thread_name());
        });
        std::promise<void> ran;
        post_task([&] {
            task_name = this_thread_name();
            ran.set_value();
        });
        ran.get_future().wait();
        blocking_name = std::get<0>(run_blocking([] { return this_thread_name(); }));
    }).join();
    if (korvane::base::worker_threads() > 1) {
        EXPECT_EQ(kernel_names, std::set<std::string>{korvane::base::kKernelThreadName});
    }
    EXPECT_EQ(task_name, korvane::commands::kTaskThreadName);
    EXPECT_EQ(blocking_name, korvane::commands::kBlockingThreadName);
    // Every thread of both pools, whether it has run a job or not (a kernel thread that a pool's thread
    // started may carry that pool's name too until it first takes part in work).
    const auto names = korvane::testing::thread_names();
    EXPECT_GE(names.count(korvane::commands::kTaskThreadName), korvane::base::pools().tasks);
    EXPECT_GE(names.count(korvane::commands::kBlockingThreadName), korvane::base::pools().blocking);
}

}  // namespace
