// korvane: the desktop program. Everything happens in the shell.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/runtime.hpp"
#include "base/temporaries.hpp"
#include "online/http.hpp"
#include "online/update_folder.hpp"
#include "save/save_recovery.hpp"
#include "shell/shell.hpp"

using namespace korvane::base;

int main(int argc, char** argv) {
    // The web engine stops its threads for garbage collection with SIGUSR1 unless it is given another
    // signal; SIGUSR1 stays one of the end signals that let a save finish, and the engine takes a
    // real-time signal that nothing sends from outside.
    ::setenv("JSC_SIGNAL_FOR_GC", std::to_string(SIGRTMIN + 4).c_str(), 0);
    korvane::base::tune_allocator();
    korvane::base::keep_running_past_file_size_limit();
    korvane::online::init_network();
    korvane::base::remove_temporaries_on_signals();
    korvane::online::tidy_update_folder();
    // Saves a kill cut short are finished before anything can save again.
    const std::vector<std::string> cut_saves = korvane::save::finish_cut_saves();
    for (const std::string& message : cut_saves) std::fprintf(stderr, "korvane: %s\n", message.c_str());
    return korvane::shell::run(argc, argv, cut_saves);
}
