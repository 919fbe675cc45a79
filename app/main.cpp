// korvane: the desktop program. Everything happens in the shell.
#include "base/runtime.hpp"
#include "shell/shell.hpp"

using namespace korvane::base;

int main(int argc, char** argv) {
    korvane::base::tune_allocator();
    return korvane::shell::run(argc, argv);
}
