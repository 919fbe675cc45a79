// The window commands: each step is a request to the shell whose failure is ignored; a window that
// does not exist is skipped, and both commands always answer null.
#include "commands/window.hpp"

namespace korvane::commands {

using namespace korvane::base;

namespace {

bool exists(Host& host, std::string_view label) {
    return host.window_exists && host.window_exists(label);
}

void call(const std::function<void(std::string_view)>& step, std::string_view label) {
    if (step) step(label);
}

}  // namespace

Answer show_main_window(const Request&, Host& host) {
    if (exists(host, "gif-region")) call(host.hide_window, "gif-region");
    if (exists(host, "main")) {
        call(host.show_window, "main");
        call(host.unminimize_window, "main");
        call(host.focus_window, "main");
    }
    return Answer::null();
}

Answer hide_main_window(const Request&, Host& host) {
    if (exists(host, "main")) call(host.hide_window, "main");
    return Answer::null();
}

}  // namespace korvane::commands
