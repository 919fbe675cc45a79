// The one setting that sizes the process's worker pools, and the name of the kernel pool's threads.
#include "base/parallel.hpp"

#include <pthread.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_scheduler_observer.h>

#include <cstdlib>

namespace korvane::base {

namespace {

// The pool's threads are started by whichever thread first asks for more of them, and would otherwise
// keep that thread's name (a recording's capture thread, say) after it has ended: each takes the
// pool's own name as it joins the work. Every thread hands its work to the pool through an arena of its
// own, so each thread that does watches its own (from before its first work, outside any arena made for
// one piece of work).
class NameWorkers final : public tbb::task_scheduler_observer {
  public:
    NameWorkers() { observe(true); }
    ~NameWorkers() override { observe(false); }
    NameWorkers(const NameWorkers&) = delete;
    NameWorkers& operator=(const NameWorkers&) = delete;
    void on_scheduler_entry(bool is_worker) override {
        thread_local bool named = false;
        if (!is_worker || named) return;
        pthread_setname_np(pthread_self(), kKernelThreadName);
        named = true;
    }
};

}  // namespace

unsigned workers_from_setting(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    unsigned n = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        n = n * 10 + static_cast<unsigned>(*c - '0');
        if (n > kMostWorkers) return 0;
    }
    return n;
}

unsigned worker_threads() {
    static const unsigned workers = [] {
        const unsigned asked = workers_from_setting(std::getenv(kWorkersVariable));
        if (asked == 0) return static_cast<unsigned>(tbb::info::default_concurrency());
        // Kept for the life of the process, never destroyed: the limit holds until it ends. The static
        // pointer keeps it reachable, so that a leak check does not count it.
        static const tbb::global_control* const limit =
            new tbb::global_control(tbb::global_control::max_allowed_parallelism, asked);
        (void)limit;
        return asked;
    }();
    return workers;
}

void before_kernels() {
    worker_threads();
    thread_local const NameWorkers names;
}

}  // namespace korvane::base
