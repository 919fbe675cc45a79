// What the parts of the GTK shell share: the context, the three windows and their views, the web
// context, the task pool and the host lent to commands. Touched on the main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/table.hpp"
#include "shell/context.hpp"

namespace korvane::shell {

struct ShellWindow {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // The page listens to the window's close requests and handles them itself.
    bool page_handles_close = false;
    // The page has not been asked for yet (a hidden window's, until the main page has loaded).
    bool page_pending = false;
    // Last size and position told to the page.
    int last_width = -1, last_height = -1, last_x = INT32_MIN, last_y = INT32_MIN;
};

struct ShellState {
    AppContext context;
    bool automation = false;
    // The views meet an X input method server: each gets its own X window and compositing.
    bool views_meet_xim = false;
    WebKitWebContext* web_context = nullptr;
    std::vector<ShellWindow> windows;
    commands::Host host;
    // Files the page may open with their default application: GIFs saved by the recorder in this run.
    std::set<std::string> open_grants;
};

// The event a window's page receives for a close request once it listens to it.
inline constexpr std::string_view kCloseRequested = "korvane://close-requested";

ShellState& state();

ShellWindow* find_window(std::string_view label);
ShellWindow* window_of_view(WebKitWebView* view);

// Runs f on the main thread: at once when already there, else queued.
void on_main_thread(std::function<void()> f);

// Sends an event to the page of every window, or of one window when a target is given.
void emit_event(std::optional<std::string_view> target, std::string_view event,
                std::string_view payload_json);

// Shows a file in the desktop's file manager, or opens its folder when no file manager answers.
void reveal_file(const std::string& path);

// Ends the process with the exit code, without any clean-up of the program's own.
[[noreturn]] void exit_application(int code);

// The app scheme: assets for GET, command calls and shell services for POST /ipc/<name>.
void handle_scheme_request(WebKitURISchemeRequest* request, gpointer);

// One shell service call from the window `caller` with its JSON arguments. `done` receives the answer
// exactly once, on the main thread; dialogs answer after the user has chosen.
void call_service(std::string_view service, std::string_view operation, ShellWindow& caller,
                  const std::string& json_body, std::function<void(commands::Answer)> done);

// File and message dialogs of the shell, answered when the user closes them.
void run_dialog(std::string_view operation, ShellWindow& caller, const nlohmann::json& args,
                std::function<void(commands::Answer)> done);

// A warning over the window `over` that the user closes; nothing waits for it.
void show_warning(ShellWindow& over, const std::string& title, const std::string& text);

}  // namespace korvane::shell
