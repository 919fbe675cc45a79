// The command layer's two thread pools: the task pool that runs asynchronous commands, and the blocking
// pool that runs the jobs a command waits for (encoding a recording, a display snapshot) and, one at a time,
// the calls that save a file. Both are made on first use and sized by base::pools()
// (core/base/parallel.hpp).
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace korvane::commands {

// The names the threads of the two pools carry.
inline constexpr const char* kTaskThreadName = "korvane-task";
inline constexpr const char* kBlockingThreadName = "korvane-block";

// Runs a task on the task pool, from any thread; returns at once.
void post_task(std::function<void()> task);

// Runs a job on the blocking pool, from any thread; returns at once.
void post_blocking(std::function<void()> job);

// Runs a call that saves a file on the blocking pool, from any thread; returns at once. These calls run
// one after another in the order they were posted, never two at once: two saves of one file write it in the
// order the page sent them, and a save waiting for its file's lock holds back only the saves after it.
void post_save(std::function<void()> job);

// Runs a job on a thread of the blocking pool and waits for it: its result, or the text of the exception
// that ended it (or of the pool refusing it). Jobs that block (encoding, snapshots) never wait on the task
// pool they were called from.
template <class F>
auto run_blocking(F&& job) -> std::variant<decltype(job()), std::string> {
    using R = decltype(job());
    using Result = std::variant<R, std::string>;
    try {
        // Owned by the pool's closure too: the job's thread may still be leaving it when the wait ends.
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
        auto future = task->get_future();
        post_blocking([task] { (*task)(); });
        return Result(std::in_place_index<0>, future.get());
    } catch (const std::exception& e) {
        return Result(std::in_place_index<1>, std::string(e.what()));
    } catch (...) {
        return Result(std::in_place_index<1>, std::string("unknown failure"));
    }
}

}  // namespace korvane::commands
