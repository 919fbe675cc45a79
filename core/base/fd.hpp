// An open file descriptor, closed when it goes out of scope, and whole reads and writes at an offset.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace korvane::base {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Writes all `n` bytes at `at`, through interruptions; false with errno.
inline bool write_all_at(int fd, const uint8_t* bytes, size_t n, off_t at) {
    for (size_t done = 0; done < n;) {
        const ssize_t w = ::pwrite(fd, bytes + done, n - done, at + static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// Reads up to `n` bytes at `at`, fewer only at the end of the file; the count, or -1 with errno.
inline ssize_t read_at(int fd, uint8_t* out, size_t n, off_t at) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, out + done, n - done, at + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace korvane::base
