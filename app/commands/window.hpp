// The window commands: bring the main window back (hiding the region picker) or hide it.
#pragma once

#include "commands/table.hpp"

namespace korvane::commands {

Answer show_main_window(const Request& request, Host& host);
Answer hide_main_window(const Request& request, Host& host);

}  // namespace korvane::commands
