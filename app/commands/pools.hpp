// The command layer's blocking runner: jobs that block (encoding a recording, a display snapshot) run off
// the calling thread and are waited for.
#pragma once

#include <exception>
#include <future>
#include <string>
#include <utility>
#include <variant>

namespace korvane::commands {

// Runs a job on a thread of the blocking pool and waits for it: its result, or the text of the exception
// that ended it. Jobs that block (encoding, snapshots) never wait on the task pool they were called from.
template <class F>
auto run_blocking(F&& job) -> std::variant<decltype(job()), std::string> {
    using R = decltype(job());
    try {
        auto future = std::async(std::launch::async, std::forward<F>(job));
        return std::variant<R, std::string>(std::in_place_index<0>, future.get());
    } catch (const std::exception& e) {
        return std::variant<R, std::string>(std::in_place_index<1>, std::string(e.what()));
    } catch (...) {
        return std::variant<R, std::string>(std::in_place_index<1>, std::string("unknown failure"));
    }
}

}  // namespace korvane::commands
