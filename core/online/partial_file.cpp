// Temporaries of running downloads: created exclusively under a short random name, tracked in a fixed
// table that a signal handler may read, removed unless renamed to their final name.
#include "online/partial_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace korvane::online {

namespace {

constexpr std::string_view kPrefix = ".download-";
constexpr std::string_view kSuffix = ".part";

// One running download's temporary, readable from a signal handler: `dir` is -1 while the slot is free
// or being filled, the folder's descriptor once `name` is complete.
struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<int> dir{-1};
    char name[32] = {};
};
constexpr int kSlots = 16;
Slot g_slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

int claim_slot(int dir_fd, const std::string& name) {
    if (name.size() >= sizeof(Slot::name)) return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!g_slots[i].taken.compare_exchange_strong(expected, true)) continue;
        std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
        g_slots[i].dir.store(dir_fd, std::memory_order_release);
        return i;
    }
    return -1;  // more downloads at once than slots: this one is only removed at the next start
}

void release_slot(int i) {
    if (i < 0) return;
    g_slots[i].dir.store(-1, std::memory_order_release);
    g_slots[i].taken.store(false, std::memory_order_release);
}

std::string random_name() {
    unsigned char bytes[6] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string s(kPrefix);
    for (unsigned char b : bytes) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    s += kSuffix;
    return s;
}

void on_signal(int sig) {
    discard_partial_files();
    // The handler was reset on entry: the signal, raised again, ends the process as it would have.
    raise(sig);
}

}  // namespace

bool is_partial_name(std::string_view name) {
    constexpr size_t kLetters = 12;
    if (name.size() != kPrefix.size() + kLetters + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix))
        return false;
    for (char c : name.substr(kPrefix.size(), kLetters))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

PartialFile::PartialFile(int dir_fd) : dir_fd_(dir_fd) {
    // A name already taken is tried again with fresh random letters.
    for (int attempt = 0; attempt < 16; ++attempt) {
        name_ = random_name();
        fd_ = openat(dir_fd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    slot_ = claim_slot(dir_fd_, name_);
}

PartialFile::~PartialFile() {
    if (fd_ >= 0) close(fd_);
    if (!name_.empty() && error_ == 0 && !kept_) unlinkat(dir_fd_, name_.c_str(), 0);
    release_slot(slot_);
}

int PartialFile::close_file() {
    if (fd_ < 0) return 0;
    const int rc = close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
}

int PartialFile::keep_as(const std::string& final_name) {
    if (renameat(dir_fd_, name_.c_str(), dir_fd_, final_name.c_str()) != 0) return errno;
    kept_ = true;
    release_slot(slot_);
    slot_ = -1;
    return 0;
}

void discard_partial_files() noexcept {
    const int saved = errno;
    for (auto& slot : g_slots) {
        const int dir = slot.dir.load(std::memory_order_acquire);
        if (dir >= 0) unlinkat(dir, slot.name, 0);
    }
    errno = saved;
}

void discard_partial_files_on_signals() {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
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

}  // namespace korvane::online
