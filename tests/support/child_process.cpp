// Child processes for tests: set up, made another user, run, and their answer sent back through a pipe.
#include "support/child_process.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::testing {

namespace {

void send(int fd, char kind, const std::string& text) {
    const std::string message = kind + text;
    size_t done = 0;
    while (done < message.size()) {
        const ssize_t w = ::write(fd, message.data() + done, message.size() - done);
        if (w <= 0) return;
        done += static_cast<size_t>(w);
    }
}

std::string become(const User& user) {
    if (::geteuid() != 0) return "acting as another user needs root";
    if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 ||
        ::setuid(user.uid) != 0)
        return std::string("cannot become another user: ") + std::strerror(errno);
    return {};
}

}  // namespace

ChildEnd run_in_child(const std::function<std::string()>& step, const std::optional<User>& user,
                      const std::function<std::string()>& setup) {
    int fds[2];
    if (::pipe(fds) != 0) return {"no pipe", {}, 0};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string skip = setup ? setup() : std::string();
        if (skip.empty() && user) skip = become(*user);
        if (!skip.empty()) {
            send(fds[1], 'S', skip);
            ::_exit(0);
        }
        send(fds[1], 'R', step());
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildEnd end;
    if (pid < 0) {
        ::close(fds[0]);
        end.skipped = "cannot fork";
        return end;
    }
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    if (!got.empty() && got[0] == 'S') end.skipped = got.substr(1);
    if (!got.empty() && got[0] == 'R') end.answer = got.substr(1);
    return end;
}

std::string answer_of(const std::optional<std::string>& fault) {
    return fault ? *fault : "ok";
}

}  // namespace korvane::testing
