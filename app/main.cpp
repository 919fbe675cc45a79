// korvane: the desktop program. Everything happens in the shell.
#include "base/runtime.hpp"
#include "base/temporaries.hpp"
#include "online/http.hpp"
#include "online/update_folder.hpp"
#include "shell/shell.hpp"

using namespace korvane::base;

int main(int argc, char** argv) {
    korvane::base::tune_allocator();
    korvane::base::keep_running_past_file_size_limit();
    korvane::online::init_network();
    korvane::base::remove_temporaries_on_signals();
    korvane::online::tidy_update_folder();
    return korvane::shell::run(argc, argv);
}
