// korvane: the desktop program. Everything happens in the shell.
#include "base/runtime.hpp"
#include "online/http.hpp"
#include "online/partial_file.hpp"
#include "online/update_folder.hpp"
#include "shell/shell.hpp"

using namespace korvane::base;

int main(int argc, char** argv) {
    korvane::base::tune_allocator();
    korvane::base::keep_running_past_file_size_limit();
    korvane::online::init_network();
    korvane::online::discard_partial_files_on_signals();
    korvane::online::tidy_update_folder();
    return korvane::shell::run(argc, argv);
}
