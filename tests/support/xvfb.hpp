// An X server of the test's own (Xvfb) for the screen-capture tests; DISPLAY points at it while it runs.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace korvane::test {

class Xvfb {
  public:
    explicit Xvfb(int depth) {
        // The server picks a free display number itself and tells it once it accepts connections, so
        // that tests running at once never meet on one number.
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // Ends with the test process, also one that a fault ended.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(ready[0]);
            const std::string screen = "1920x1080x" + std::to_string(depth);
            const std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        char c = 0;
        while (poll(&wait, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        close(ready[0]);
        if (!number.empty() && c == '\n') {
            display_ = ":" + number;
            setenv("DISPLAY", display_.c_str(), 1);
        }
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !display_.empty(); }
    void paint(const char* colour) const {
        // xsetroot's root background does not reach Xvfb's frame buffer: a window of the colour does.
        const std::string cmd =
            std::string("/usr/bin/python3 " KORVANE_SOURCE_DIR "/tests/app/x11_paint.py '") + colour + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace korvane::test
