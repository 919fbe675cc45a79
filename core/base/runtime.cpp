// Process-wide runtime settings: the allocator's thresholds for large buffers, and how a write past the file
// size limit ends.
#include "base/runtime.hpp"

#include <malloc.h>
#include <signal.h>

#include <mutex>

namespace korvane::base {

namespace {

constexpr int kTrimThreshold = 1024 * 1024 * 1024;
constexpr int kTopPad = 64 * 1024 * 1024;
// The allocator's own values, for a process that never tuned it.
constexpr int kDefaultTrimThreshold = 128 * 1024;
constexpr int kDefaultTopPad = 128 * 1024;
std::mutex g_give_back_mu;
int g_give_back = 0;
bool g_tuned = false;

}  // namespace

void keep_running_past_file_size_limit() {
    // Caught, not ignored: an ignored signal stays ignored in every program this one starts (the web
    // view's processes, the file manager), while a caught one is back at its default after exec. The
    // write past the limit fails with EFBIG either way.
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGXFSZ, &sa, nullptr);
}

void tune_allocator() {
    // Buffers up to 32 MiB (an RGBA float plane of an 1800 × 1200 preview is under that) come from the
    // heap; freed memory stays in the process up to 1 GiB before it is trimmed.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    mallopt(M_TOP_PAD, kTopPad);
    std::lock_guard lock(g_give_back_mu);
    g_tuned = true;
}

GiveMemoryBack::GiveMemoryBack() {
    std::lock_guard lock(g_give_back_mu);
    if (g_give_back++ == 0) {
        mallopt(M_TRIM_THRESHOLD, 0);
        mallopt(M_TOP_PAD, 0);
    }
}

GiveMemoryBack::~GiveMemoryBack() {
    std::lock_guard lock(g_give_back_mu);
    if (--g_give_back == 0) {
        malloc_trim(0);
        mallopt(M_TRIM_THRESHOLD, g_tuned ? kTrimThreshold : kDefaultTrimThreshold);
        mallopt(M_TOP_PAD, g_tuned ? kTopPad : kDefaultTopPad);
    }
}

}  // namespace korvane::base