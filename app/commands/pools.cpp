// The task pool and the blocking pool of the command layer, and the line of saves on the blocking pool.
#include "commands/pools.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "base/parallel.hpp"

namespace korvane::commands {

namespace {

// Made on first use and ended with the process: a running job finishes, a queued one is dropped (its
// waiter hears of it through the broken promise).
asio::thread_pool& task_pool() {
    static asio::thread_pool pool(base::pools().tasks);
    return pool;
}

asio::thread_pool& blocking_pool() {
    static asio::thread_pool pool(base::pools().blocking);
    return pool;
}

// Saves take one thread of the blocking pool at a time, in the order posted.
asio::strand<asio::thread_pool::executor_type>& save_line() {
    static auto line = asio::make_strand(blocking_pool().get_executor());
    return line;
}

}  // namespace

void post_task(std::function<void()> task) {
    asio::post(task_pool(), std::move(task));
}

void post_blocking(std::function<void()> job) {
    asio::post(blocking_pool(), std::move(job));
}

void post_save(std::function<void()> job) {
    asio::post(save_line(), std::move(job));
}

}  // namespace korvane::commands
