// The table of temporaries a signal handler removes, and the handler itself: the slots are filled and
// emptied with atomics only, so that the handler reads a name either whole or not at all.
#include "base/temporaries.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

namespace korvane::base {

namespace {

// One temporary: `dir` is -1 while the slot is free or being filled, the folder's descriptor once `name`
// is complete.
struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<int> dir{-1};
    char name[NAME_MAX + 1] = {};
};
constexpr int kSlots = 32;
Slot g_slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Writes in progress that a signal waits for, and the signal that came meanwhile (0: none).
std::atomic<int> g_writes{0};
std::atomic<int> g_pending{0};

void end_as(int sig) {
    remove_temporaries();
    // The handler was reset on entry: the signal, raised again, ends the process as it would have.
    raise(sig);
}

void on_signal(int sig) {
    if (g_writes.load() > 0) {
        g_pending.store(sig);
        // The last write may have ended between the two steps above; then the signal is this handler's
        // to finish, unless that write already took it.
        if (g_writes.load() > 0 || g_pending.exchange(0) == 0) return;
    }
    end_as(sig);
}

}  // namespace

TrackedTemporary::TrackedTemporary(int dir_fd, const std::string& name) {
    if (name.size() >= sizeof(Slot::name)) return;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!g_slots[i].taken.compare_exchange_strong(expected, true)) continue;
        std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
        g_slots[i].dir.store(dir_fd, std::memory_order_release);
        slot_ = i;
        return;
    }
}

void TrackedTemporary::forget() {
    if (slot_ < 0) return;
    g_slots[slot_].dir.store(-1, std::memory_order_release);
    g_slots[slot_].taken.store(false, std::memory_order_release);
    slot_ = -1;
}

UninterruptedWrite::UninterruptedWrite() {
    g_writes.fetch_add(1);
}

UninterruptedWrite::~UninterruptedWrite() {
    if (g_writes.fetch_sub(1) != 1) return;
    if (const int sig = g_pending.exchange(0); sig != 0) end_as(sig);
}

void wait_for_uninterrupted_writes() {
    while (g_writes.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void remove_temporaries() noexcept {
    const int saved = errno;
    for (auto& slot : g_slots) {
        const int dir = slot.dir.load(std::memory_order_acquire);
        if (dir >= 0) unlinkat(dir, slot.name, 0);
    }
    errno = saved;
}

void remove_temporaries_on_signals() {
    for (int sig : kEndSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        if ((old.sa_flags & SA_SIGINFO) != 0) continue;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace korvane::base
