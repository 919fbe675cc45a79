// korvane: the desktop program. Everything happens in the shell.
#include "runtime.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    korvane::tune_allocator();
    return korvane::shell::run(argc, argv);
}
