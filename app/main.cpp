// korvane: the desktop program. Everything happens in the shell.
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    return korvane::shell::run(argc, argv);
}
