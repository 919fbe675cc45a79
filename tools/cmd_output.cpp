// korvane-cmd's output: a descriptor is written as it stands (a file behind standard output keeps what is
// already in it, and its other names); only a path that names a file is saved whole or not at all.
#include "cmd_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "base/fd.hpp"
#include "base/messages.hpp"
#include "commands/save.hpp"
#include "image/imageio.hpp"

namespace korvane::tools {

namespace {

// As many links as the system itself follows before it gives up.
constexpr int kMostLinks = 40;

struct Standard {
    std::string_view path;
    int fd;
};
constexpr Standard kStandard[] = {{"-", 1}, {"/dev/stdin", 0}, {"/dev/stdout", 1}, {"/dev/stderr", 2}};

// N of "<folder>N" when the path is that, else -1.
int number_after(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder) || path.size() == folder.size()) return -1;
    const std::string_view digits = path.substr(folder.size());
    int n = -1;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return ec == std::errc() && end == digits.data() + digits.size() ? n : -1;
}

int descriptor_of(std::string_view path) {
    for (const Standard& s : kStandard)
        if (path == s.path) return s.fd;
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (std::string_view folder : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                    std::string_view("/proc/thread-self/fd/"), std::string_view(own)}) {
        if (const int n = number_after(path, folder); n >= 0) return n;
    }
    return -1;
}

base::Fault failed(int err) {
    return std::string(base::message::kWriteFailed) + image::system_error_text(err);
}

// Writes everything through the descriptor, waiting where it was handed over non-blocking.
base::Fault write_through(int fd, std::span<const uint8_t> bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (w < 0) return failed(errno);
        done += static_cast<size_t>(w);
    }
    return std::nullopt;
}

}  // namespace

int descriptor_named(const std::string& path) {
    std::string at = path;
    for (int i = 0; i <= kMostLinks; ++i) {
        if (const int fd = descriptor_of(at); fd >= 0) return fd;
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) == target.size()) return -1;
        target.resize(static_cast<size_t>(n));
        const size_t slash = at.find_last_of('/');
        at = target[0] == '/' || slash == std::string::npos ? target : at.substr(0, slash + 1) + target;
    }
    return -1;
}

base::Fault write_output(const std::string& path, std::span<const uint8_t> bytes) {
    if (const int fd = descriptor_named(path); fd >= 0) {
        if (::fcntl(fd, F_GETFL) < 0) return failed(errno);
        return write_through(fd, bytes);
    }
    struct stat st {};
    if (image::path_usable(path) && ::stat(path.c_str(), &st) == 0 &&
        (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        const base::Fd out{::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)};
        if (out.fd < 0) return failed(errno);
        // What was opened is written only if it is still a pipe or a device; a file put there meanwhile
        // is saved as files are.
        if (::fstat(out.fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
            return write_through(out.fd, bytes);
    }
    return commands::write_file(path, bytes);
}

}  // namespace korvane::tools
