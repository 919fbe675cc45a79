// The temporaries a caught end signal removes, and the writes it waits for.
#include "base/temporaries.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "base/fd.hpp"
#include "support/child_process.hpp"
#include "support/saved_files.hpp"

using namespace korvane::base;
using namespace korvane::testing;

// The child signals itself in the middle of a write, and the parent then judges by how the child
// ended and by which files are left. Two temporaries, one tracked and one forgotten, show that
// only the tracked one goes.
TEST(Temporaries, AnEndSignalWaitsForAWriteThenRemovesTheTemporaries) {
    const std::string dir = fresh_dir("temporaries", "waits");
    put(dir + "/.tracked.tmp", "temporary");
    put(dir + "/.forgotten.tmp", "kept under its name");
    const ChildEnd end = run_in_child([&] {
        ::signal(SIGTERM, SIG_DFL);
        remove_temporaries_on_signals();
        // Declared before the two temporaries that are given its descriptor, so it is destroyed
        // after them.
        const Fd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        const TrackedTemporary tracked(folder.fd, ".tracked.tmp");
        TrackedTemporary forgotten(folder.fd, ".forgotten.tmp");
        forgotten.forget();
        {
            // The signal arrives while this object lives. The write below must still complete, and
            // the process may end only once the block is left.
            const UninterruptedWrite write;
            ::kill(::getpid(), SIGTERM);
            put(dir + "/written", "the write went on");
        }
        // Reached only if the signal failed to end the child; the text then appears in the failure
        // message below.
        return std::string("not ended");
    });
    EXPECT_EQ(end.signal, SIGTERM) << end.answer;
    EXPECT_EQ(slurp(dir + "/written"), "the write went on");
    EXPECT_FALSE(std::filesystem::exists(dir + "/.tracked.tmp"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/.forgotten.tmp"));
}

TEST(Temporaries, TheProgramsOwnEndWaitsForAWrite) {
    std::atomic<bool> held{false}, release{false}, waited{false};
    std::thread writer([&] {
        const UninterruptedWrite write;
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    // Started only after the writer has reported that it holds its write, so the wait cannot begin
    // before there is something to wait for.
    std::thread ending([&] {
        wait_for_uninterrupted_writes();
        waited = true;
    });
    EXPECT_FALSE(waited);
    release = true;
    writer.join();
    // Joining first makes the final check certain: by then the waiting thread has returned from
    // its wait and stored the flag.
    ending.join();
    EXPECT_TRUE(waited);
}
