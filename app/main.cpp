// korvane: the desktop program. Everything happens in the shell.
#include "base/runtime.hpp"
#include "online/http.hpp"
#include "shell/shell.hpp"

using namespace korvane::base;

int main(int argc, char** argv) {
    korvane::base::tune_allocator();
    korvane::online::init_network();
    return korvane::shell::run(argc, argv);
}
