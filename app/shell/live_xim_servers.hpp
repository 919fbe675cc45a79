// The X input method servers alive on the program's display.
#pragma once

#include <string>
#include <vector>

namespace korvane::shell {

// Their names as the root window announces them ("@server=NAME"); empty off X11.
std::vector<std::string> live_xim_servers();

}  // namespace korvane::shell
