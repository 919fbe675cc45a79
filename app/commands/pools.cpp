// The task pool and the blocking pool of the command layer.
#include "commands/pools.hpp"

#include <pthread.h>

#include <asio/post.hpp>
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

// A pool's threads start with the name of the thread that made the pool: each takes its pool's name
// before its first job, so that no thread of a pool passes for another kind.
std::function<void()> named(const char* name, std::function<void()> job) {
    return [name, job = std::move(job)] {
        thread_local bool done = false;
        if (!done) {
            pthread_setname_np(pthread_self(), name);
            done = true;
        }
        job();
    };
}

}  // namespace

void post_task(std::function<void()> task) {
    asio::post(task_pool(), named(kTaskThreadName, std::move(task)));
}

void post_blocking(std::function<void()> job) {
    asio::post(blocking_pool(), named(kBlockingThreadName, std::move(job)));
}

}  // namespace korvane::commands
