// Temporary files this process is writing, removed when a caught end signal ends it, and writes that such
// a signal waits for.
#pragma once

#include <csignal>
#include <string>

namespace korvane::base {

// The signals that end the process by default and that it catches, so that a save ends first: asked to
// end (SIGTERM, SIGINT, SIGHUP, SIGQUIT), past the processor time limit (SIGXCPU), and those nobody here
// sends but that end a process all the same (user signals, timers).
inline constexpr int kEndSignals[] = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT,  SIGXCPU,
                                      SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM};

// Enters one temporary in a fixed table that a signal handler may read. The entry goes when this ends or
// forget() is called; the file itself is the owner's to remove or keep. A name longer than a folder entry
// takes, or more temporaries at once than the table holds, is not entered: such a file is left to the
// next tidy-up of its folder.
class TrackedTemporary {
  public:
    TrackedTemporary() = default;
    // `dir_fd` stays open for as long as the entry lives.
    TrackedTemporary(int dir_fd, const std::string& name);
    ~TrackedTemporary() { forget(); }
    TrackedTemporary(const TrackedTemporary&) = delete;
    TrackedTemporary& operator=(const TrackedTemporary&) = delete;
    void forget();

  private:
    int slot_ = -1;
};

// While one lives, a caught end signal waits for it to end before the process ends: for a write into a
// user's file itself, which a signal in its middle would leave half old and half new. A second signal
// ends the process at once.
class UninterruptedWrite {
  public:
    UninterruptedWrite();
    ~UninterruptedWrite();
    UninterruptedWrite(const UninterruptedWrite&) = delete;
    UninterruptedWrite& operator=(const UninterruptedWrite&) = delete;
};

// Waits until no UninterruptedWrite lives: for the program's own orderly end, which would otherwise cut
// such a write short as a signal would.
void wait_for_uninterrupted_writes();

// Removes every entered temporary. Safe inside a signal handler; the window's close calls it before the
// process ends.
void remove_temporaries() noexcept;

// Makes the end signals remove the entered temporaries before the process ends as the signal would end
// it. Signals with a handler of their own, or ignored, are left alone.
void remove_temporaries_on_signals();

}  // namespace korvane::base
