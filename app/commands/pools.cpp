// The task pool and the blocking pool of the command layer, and the line of saves on the blocking pool.
#include "commands/pools.hpp"

#include <pthread.h>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <memory>
#include <thread>

#include "base/parallel.hpp"

namespace korvane::commands {

namespace {

// A pool of `size` threads that carry `name`. A new thread starts with the name of the thread that made
// it, and a pool is made by whichever thread first uses it (a recording's capture thread, say): the pool
// is made on a thread of its own, named first.
std::unique_ptr<asio::thread_pool> named_pool(const char* name, unsigned size) {
    std::unique_ptr<asio::thread_pool> pool;
    std::thread([&] {
        pthread_setname_np(pthread_self(), name);
        pool = std::make_unique<asio::thread_pool>(size);
    }).join();
    return pool;
}

// Made on first use and ended with the process: a running job finishes, a queued one is dropped (its
// waiter hears of it through the broken promise).
asio::thread_pool& task_pool() {
    static const std::unique_ptr<asio::thread_pool> pool = named_pool(kTaskThreadName, base::pools().tasks);
    return *pool;
}

asio::thread_pool& blocking_pool() {
    static const std::unique_ptr<asio::thread_pool> pool =
        named_pool(kBlockingThreadName, base::pools().blocking);
    return *pool;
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
