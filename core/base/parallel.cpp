// The one setting that sizes the process's worker pools.
#include "base/parallel.hpp"

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <cstdlib>

namespace korvane::base {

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

}  // namespace korvane::base
