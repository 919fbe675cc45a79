// Child processes for tests: set up, made another user, run, and their answer sent back through a pipe.
#include "support/child_process.hpp"

#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/support.hpp"

namespace korvane::testing {

namespace {

// The one-letter kind goes first so that `wait_for` can tell a reason to skip ('S') from an answer
// ('R'), even when the text is empty. A write may take just part of the message, hence the loop;
// on an error the rest is dropped.
void send(int fd, char kind, const std::string& text) {
    const std::string message = kind + text;
    size_t done = 0;
    while (done < message.size()) {
        const ssize_t w = ::write(fd, message.data() + done, message.size() - done);
        if (w <= 0) return;
        done += static_cast<size_t>(w);
    }
}

// The user's own data folder, as every user has one: the program keeps what it needs while saving there.
std::string give_data_folder(const User& user, const std::string& users) {
    const std::string home = users + "/" + std::to_string(user.uid);
    // Mode 0755 lets the other user pass through the shared parent folder, while their own folder
    // stays closed to others. A folder left by an earlier call is accepted.
    if (::chmod(users.c_str(), 0755) != 0 || (::mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) ||
        ::chown(home.c_str(), user.uid, user.gid) != 0)
        return std::string("cannot make the user's data folder: ") + std::strerror(errno);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    return {};
}

std::string become(const User& user, const std::string& users) {
    if (::geteuid() != 0) return "acting as another user needs root";
    // Making and giving away the folder needs root, so it comes before the ids change.
    if (std::string e = give_data_folder(user, users); !e.empty()) return e;
    // The user id goes last: once it is no longer root, the process may not set its groups or
    // group id.
    if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 ||
        ::setuid(user.uid) != 0)
        return std::string("cannot become another user: ") + std::strerror(errno);
    return {};
}

}  // namespace

RunningChild start_child(const std::function<std::string()>& step, const std::optional<User>& user,
                         const std::function<std::string()>& setup) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    // Made here, so that the test process removes it at its end.
    const std::string users = user ? scratch_dir("users") : std::string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // `setup` still runs with the test's own rights, before any change of user; a reason from
        // it leaves out both that change and the step.
        std::string skip = setup ? setup() : std::string();
        if (skip.empty() && user) skip = become(*user, users);
        if (!skip.empty()) {
            send(fds[1], 'S', skip);
            ::_exit(0);
        }
        // `_exit` runs no exit handlers, so the child does not do the clean-up that belongs to the
        // test process.
        send(fds[1], 'R', step());
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

ChildEnd wait_for(const RunningChild& child) {
    ChildEnd end;
    // A failed pipe or fork in `start_child` arrives here as the default pid of -1 and becomes a
    // skip.
    if (child.pid <= 0) {
        end.skipped = "cannot start a child process";
        return end;
    }
    std::string got;
    char buf[4096];
    // Reads to the end of the pipe before waiting: a child with an answer larger than the pipe
    // holds would otherwise block in its write and never exit.
    for (;;) {
        const ssize_t n = ::read(child.answer_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(child.answer_fd);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    // With no message, as when the step itself calls `_exit`, both texts stay empty.
    if (!got.empty() && got[0] == 'S') end.skipped = got.substr(1);
    if (!got.empty() && got[0] == 'R') end.answer = got.substr(1);
    return end;
}

ChildEnd run_in_child(const std::function<std::string()>& step, const std::optional<User>& user,
                      const std::function<std::string()>& setup) {
    return wait_for(start_child(step, user, setup));
}

std::string refuse_call(long nr, int err, const std::vector<ArgumentTest>& only) {
    // The number, then each test, then "allow" and "refuse": a test that passes jumps to "refuse".
    const size_t n = only.size();
    // With two tests, the filter has eight instructions: 0 and 1 check the number, 2 to 5 hold the
    // tests, 6 allows and 7 refuses. Another number jumps 2 * 2 = 4 past instruction 2, to 6. With
    // no tests, a match skips one, over "allow".
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), static_cast<uint8_t>(n == 0 ? 1 : 0),
                 static_cast<uint8_t>(2 * n)),
    };
    for (size_t k = 0; k < n; ++k) {
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                  static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * only[k].index)));
        // Jumps count from the next instruction: of two tests, the first (at 3) skips 3 and the
        // second (at 5) skips 1, both landing on 7. A failed test falls through to the next.
        // Offsets are eight bits wide, which bounds the number of tests.
        filter.push_back(BPF_JUMP(BPF_JMP | (only[k].any_bit ? BPF_JSET : BPF_JEQ) | BPF_K, only[k].value,
                                  static_cast<uint8_t>(2 * (n - k) - 1), 0));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(err)));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    // Without root rights, the kernel takes a filter only after this flag is set. Neither can be
    // undone in the process, so call this in a child.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return std::string("no system-call filter: ") + std::strerror(errno);
    return {};
}

std::string answer_of(const std::optional<std::string>& fault) {
    return fault ? *fault : "ok";
}

}  // namespace korvane::testing
