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
#include <utility>

#include "base/fd.hpp"
#include "base/messages.hpp"
#include "commands/save.hpp"
#include "image/imageio.hpp"
#include "save/file_links.hpp"

namespace korvane::tools {

namespace {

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

// Follows the links at the path's end as a save follows them, so that a descriptor, a pipe or a device is
// reached only where a file would be: the descriptor a step of the way stands for, else -1 with `path`
// left at what the last link names, and the fault when a link may not be followed.
std::pair<int, base::Fault> follow_to_descriptor(std::string& path) {
    int fd = -1;
    base::Fault refused =
        save::follow_links(path, [&](const std::string& step) { return (fd = descriptor_of(step)) >= 0; });
    return {fd, fd >= 0 ? std::nullopt : std::move(refused)};
}

}  // namespace

int descriptor_named(const std::string& path) {
    std::string at = path;
    return follow_to_descriptor(at).first;
}

base::Fault write_output(const std::string& path, std::span<const uint8_t> bytes) {
    if (!image::path_usable(path)) return commands::write_file(path, bytes);
    std::string target = path;
    const auto [fd, refused] = follow_to_descriptor(target);
    if (fd >= 0) {
        if (::fcntl(fd, F_GETFL) < 0) return failed(errno);
        return write_through(fd, bytes);
    }
    if (refused) return std::string(base::message::kWriteFailed) + *refused;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        const base::Fd out{::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)};
        if (out.fd < 0) return failed(errno);
        // What was opened is written only if it is still a pipe or a device; a file put there meanwhile
        // is saved as files are.
        if (::fstat(out.fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
            return write_through(out.fd, bytes);
    }
    return commands::write_file(path, bytes);
}

}  // namespace korvane::tools
