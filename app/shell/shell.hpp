// The application shell: runs the program from the entry point to the event loop.
#pragma once

#include <string>
#include <vector>

namespace korvane::shell {

// Builds the context on its own thread, creates the three windows and runs the event loop. Returns only
// through the process exit: 0 when the main window is closed, 101 when start-up fails. With
// "--automation" the windows accept a WebDriver session (end-to-end tests). `notices` are shown over the
// main window once it is there.
int run(int argc, char** argv, const std::vector<std::string>& notices);

}  // namespace korvane::shell
