// The shell's own services that the page calls through the allow-list: window control and queries,
// application facts, events between windows and the opener. Window operations address the caller's
// window unless the arguments name another by "label".
#include <gio/gio.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>

#include "image/imageio.hpp"
#include "shell/permissions.hpp"
#include "shell/state.hpp"

namespace korvane::shell {

using namespace korvane::base;

namespace {

using commands::Answer;
using nlohmann::json;

// Answers the page's service calls with GTK, GIO and WebKitGTK. call_service parses the JSON body,
// picks a handler by service name and passes its Answer to the done callback; for dialogs the
// callback itself is handed on. Handlers compare operation names one after another and answer an
// unknown one with an error text. They share the shell state, which holds the windows, the
// application facts and the files granted for opening. GTK and WebKit objects are touched
// directly, so calls must arrive on the main loop's thread.
struct IoErrorText {
    GIOErrorEnum code;
    int system_code;
};

// GIO's refusals that have a system counterpart are worded as the system's (image::system_error_text).
constexpr IoErrorText kIoErrorTexts[] = {
    {G_IO_ERROR_NOT_FOUND, ENOENT},         {G_IO_ERROR_EXISTS, EEXIST},
    {G_IO_ERROR_IS_DIRECTORY, EISDIR},      {G_IO_ERROR_NOT_DIRECTORY, ENOTDIR},
    {G_IO_ERROR_NO_SPACE, ENOSPC},          {G_IO_ERROR_FILENAME_TOO_LONG, ENAMETOOLONG},
    {G_IO_ERROR_PERMISSION_DENIED, EACCES}, {G_IO_ERROR_READ_ONLY, EROFS},
    {G_IO_ERROR_TOO_MANY_LINKS, ELOOP},     {G_IO_ERROR_TIMED_OUT, ETIMEDOUT},
};

// Why the desktop could not open an address or a file, in the program's words; frees the error.
std::string opener_failure(GError* error) {
    std::string text = "无法打开";
    // GLib error codes mean something only within their domain: the same number from another
    // domain would pick a wrong text, so such errors keep the general wording.
    if (error != nullptr && error->domain == G_IO_ERROR) {
        if (error->code == G_IO_ERROR_NOT_SUPPORTED) text = "没有可以打开此文件的应用程序";
        // G_IO_ERROR_NOT_SUPPORTED has no row in the table, so the text set above survives the
        // loop. G_IO_ERROR_NOT_FOUND, by contrast, maps to ENOENT and takes the system's wording.
        for (const IoErrorText& t : kIoErrorTexts) {
            if (t.code == error->code) text = image::system_error_text(t.system_code);
        }
    }
    if (error != nullptr) g_error_free(error);
    return text;
}

// Values convert to json implicitly at the call, so true becomes the text "true" and nullptr
// becomes "null".
Answer json_answer(const json& value) {
    return Answer::json(value.dump());
}

// A widget has no GdkWindow until it is realized; every flag then reads as false. create_windows
// realizes even the hidden windows, so their state can be asked before they are first shown.
bool window_state(GtkWindow* w, GdkWindowState flag) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return gdk != nullptr && (gdk_window_get_state(gdk) & flag) != 0;
}

double scale_of(GtkWindow* w) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(w));
}

// Sizes and positions reach the page in physical pixels, as the page expects.
json physical_size(GtkWindow* w, int width, int height) {
    // GTK counts in logical units: at scale factor 2, a window of 800 by 600 is reported as 1600
    // by 1200.
    const double s = scale_of(w);
    return json{{"width", static_cast<int64_t>(width * s)}, {"height", static_cast<int64_t>(height * s)}};
}

json physical_position(GtkWindow* w, int x, int y) {
    const double s = scale_of(w);
    return json{{"x", static_cast<int64_t>(x * s)}, {"y", static_cast<int64_t>(y * s)}};
}

void toggle_maximize(GtkWindow* w) {
    if (window_state(w, GDK_WINDOW_STATE_MAXIMIZED)) {
        gtk_window_unmaximize(w);
    } else {
        gtk_window_maximize(w);
    }
}

// The request comes from the page and carries no GDK event, so the pointer's present root position
// stands in for the event's, and button 1 is taken as the one held. The window manager carries out
// the move from there.
void start_dragging(GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
}

// Reads a number from an object that may carry it directly or under a "Physical"/"Logical" wrapper.
std::optional<double> number_at(const json& args, const char* outer, const char* inner, bool& physical) {
    // Steps down from args to outer and then to a wrapper, if there is one. With outer "size" and
    // inner "width", {"size":{"Physical":{"width":1600}}} gives 1600 and sets physical to true.
    // Without a wrapper, physical keeps the value the caller gave it. A null outer reads from args
    // itself.
    const json* v = &args;
    if (outer != nullptr) {
        auto it = args.find(outer);
        if (it == args.end()) return std::nullopt;
        v = &*it;
    }
    if (v->is_object()) {
        for (const char* kind : {"Physical", "Logical"}) {
            auto k = v->find(kind);
            if (k != v->end() && k->is_object()) {
                physical = std::string(kind) == "Physical";
                v = &*k;
                break;
            }
        }
    }
    // On a value that is not an object, find returns end, so a plain number or string under outer
    // ends as absent instead of throwing.
    auto it = v->find(inner);
    if (it == v->end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

Answer window_service(std::string_view op, GtkWindow* w, const json& args) {
    GtkWidget* widget = GTK_WIDGET(w);
    // The request raises "delete-event", so on_delete_event decides the outcome: "main" ends the
    // process, another window hides or has the request forwarded to its page.
    if (op == "close") {
        gtk_window_close(w);  // a close request, as if from the window manager
        return Answer::null();
    }
    // The comma operator runs the GTK call first and then yields the null answer; the same form
    // serves the short operations below.
    if (op == "hide") return gtk_widget_hide(widget), Answer::null();
    if (op == "show") return gtk_widget_show(widget), Answer::null();
    if (op == "minimize") return gtk_window_iconify(w), Answer::null();
    if (op == "unminimize") return gtk_window_deiconify(w), Answer::null();
    // Presenting also shows a hidden window, so this does more than move the focus.
    if (op == "set_focus") return gtk_window_present(w), Answer::null();
    if (op == "toggle_maximize" || op == "internal_toggle_maximize")
        return toggle_maximize(w), Answer::null();
    if (op == "start_dragging") return start_dragging(w), Answer::null();
    if (op == "set_size" || op == "set_position") {
        const bool size = op == "set_size";
        bool physical = false;
        // Both reads go through the same outer object and so meet the same wrapper; one physical
        // flag is enough for the pair.
        const auto a = number_at(args, size ? "size" : "position", size ? "width" : "x", physical);
        const auto b = number_at(args, size ? "size" : "position", size ? "height" : "y", physical);
        if (!a || !b) return Answer::error(std::string("window.") + std::string(op) + ": missing value");
        // GTK takes logical units, so physical values are divided by the scale and then cut to
        // whole units: a physical width of 1601 at scale 2 gives 800. Logical or unwrapped values
        // are divided by 1.
        const double s = physical ? scale_of(w) : 1.0;
        const int x = static_cast<int>(*a / s);
        const int y = static_cast<int>(*b / s);
        if (size) {
            gtk_window_resize(w, x, y);
        } else {
            gtk_window_move(w, x, y);
        }
        return Answer::null();
    }
    if (op == "title") return json_answer(gtk_window_get_title(w) != nullptr ? gtk_window_get_title(w) : "");
    if (op == "scale_factor") return json_answer(scale_of(w));
    if (op == "inner_size" || op == "outer_size") {
        int width = 0;
        int height = 0;
        gtk_window_get_size(w, &width, &height);
        return json_answer(physical_size(w, width, height));
    }
    if (op == "inner_position" || op == "outer_position") {
        int x = 0;
        int y = 0;
        gtk_window_get_position(w, &x, &y);
        return json_answer(physical_position(w, x, y));
    }
    if (op == "is_fullscreen") return json_answer(window_state(w, GDK_WINDOW_STATE_FULLSCREEN));
    if (op == "is_minimized") return json_answer(window_state(w, GDK_WINDOW_STATE_ICONIFIED));
    if (op == "is_maximized") return json_answer(window_state(w, GDK_WINDOW_STATE_MAXIMIZED));
    if (op == "is_focused") return json_answer(static_cast<bool>(gtk_window_is_active(w)));
    if (op == "is_decorated") return json_answer(static_cast<bool>(gtk_window_get_decorated(w)));
    if (op == "is_resizable") return json_answer(static_cast<bool>(gtk_window_get_resizable(w)));
    // Fixed answers, not read from the window.
    if (op == "is_maximizable" || op == "is_minimizable" || op == "is_closable" || op == "is_enabled") {
        return json_answer(true);
    }
    if (op == "is_visible") return json_answer(static_cast<bool>(gtk_widget_get_visible(widget)));
    // GTK 3 offers no getter for the keep-above hint, so the answer is the configured value that
    // create_windows applied. The settings are keyed by label, hence the detour through
    // find_window to match the GtkWindow.
    if (op == "is_always_on_top") {
        for (const auto& s : state().context.windows) {
            if (find_window(s.label) != nullptr && find_window(s.label)->window == w)
                return json_answer(s.always_on_top);
        }
        return json_answer(false);
    }
    // Lists every window in creation order, whichever window the call addresses.
    if (op == "get_all_windows") {
        json labels = json::array();
        for (const auto& sw : state().windows) labels.push_back(sw.label);
        return json_answer(labels);
    }
    if (op == "theme") return json_answer(nullptr);
    return Answer::error("window." + std::string(op) + " is not available on this platform");
}

Answer app_service(std::string_view op) {
    const AppContext& ctx = state().context;
    if (op == "version") return json_answer(std::string(ctx.version));
    if (op == "name") return json_answer(std::string(ctx.product_name));
    if (op == "identifier") return json_answer(std::string(ctx.identifier));
    // These functions report the WebKitGTK library loaded at run time, not the headers the program
    // was built with.
    if (op == "shell_version") {
        return json_answer(std::to_string(webkit_get_major_version()) + "." +
                           std::to_string(webkit_get_minor_version()) + "." +
                           std::to_string(webkit_get_micro_version()));
    }
    if (op == "bundle_type") return json_answer(nullptr);
    if (op == "supports_multiple_windows") return json_answer(true);
    return Answer::error("app." + std::string(op) + " is not available on this platform");
}

Answer event_service(std::string_view op, ShellWindow& caller, const json& args) {
    auto event = args.find("event");
    // on_delete_event reads this flag for windows other than "main": when set, the close is sent
    // to the page as an event instead of hiding the window. It is a flag and not a count, so the
    // latest call decides, and on_load_changed clears it when a new document is committed.
    if (op == "listen" || op == "unlisten") {
        // Listeners live in the page; the shell only needs to know who takes over close requests.
        if (event != args.end() && *event == kCloseRequested) caller.page_handles_close = op == "listen";
        return Answer::null();
    }
    if (event == args.end() || !event->is_string())
        return Answer::error("event." + std::string(op) + ": missing event");
    auto payload = args.find("payload");
    // emit_event places this text unquoted into a script as an argument, so it must be complete
    // JSON; a missing payload becomes null.
    const std::string payload_json = payload != args.end() ? payload->dump() : "null";
    if (op == "emit") {
        // No target means all windows, the sender included, as long as their view shows the app
        // origin.
        emit_event(std::nullopt, event->get<std::string>(), payload_json);
        return Answer::null();
    }
    auto target = args.find("target");
    // An unknown label is not an error: emit_event then matches no window and the call still
    // answers null.
    if (target == args.end() || !target->is_string()) return Answer::error("event.emit_to: missing target");
    emit_event(target->get<std::string>(), event->get<std::string>(), payload_json);
    return Answer::null();
}

// Asks the desktop's file manager over D-Bus to show the item selected, and falls back to opening
// its folder. Failures are dropped, so callers cannot learn whether anything appeared.
void reveal_item(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // The conversion needs an absolute path; a relative one gives null and nothing is revealed.
    if (uri == nullptr) return;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus != nullptr) {
        // The "^as" format reads a C array of strings up to its null entry, so the closing nullptr
        // is required.
        const gchar* uris[] = {uri, nullptr};
        // The call is synchronous and may hold this thread for up to 2000 ms. The new variant has
        // a floating reference, which the call takes over, so it is not released here.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        // An error reply, a timeout and an absent file manager service all give a null reply and
        // so lead to the fallback.
        shown = reply != nullptr;
        if (reply != nullptr) g_variant_unref(reply);
        g_object_unref(bus);
    }
    if (!shown) {
        gchar* dir = g_path_get_dirname(path.c_str());
        gchar* dir_uri = g_filename_to_uri(dir, nullptr, nullptr);
        if (dir_uri != nullptr) g_app_info_launch_default_for_uri(dir_uri, nullptr, nullptr);
        g_free(dir_uri);
        g_free(dir);
    }
    g_free(uri);
}

Answer opener_service(std::string_view op, const json& args) {
    if (op == "open_url") {
        auto url = args.find("url");
        if (url == args.end() || !url->is_string()) return Answer::error("opener.open_url: missing url");
        const std::string address = url->get<std::string>();
        // The scope is checked before the desktop sees the address, since the default handler
        // would be launched for other schemes as well.
        if (!opener_scope_allows(address)) return Answer::error("opener.open_url not allowed: " + address);
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error))
            return Answer::error(opener_failure(error));
        return Answer::null();
    }
    if (op == "reveal_item_in_dir") {
        auto path = args.find("path");
        if (path == args.end() || !path->is_string())
            return Answer::error("opener.reveal_item_in_dir: missing path");
        reveal_item(path->get<std::string>());
        return Answer::null();
    }
    if (op == "open_path") {
        auto path = args.find("path");
        if (path == args.end() || !path->is_string()) return Answer::error("opener.open_path: missing path");
        // Grants are compared as plain text, so the page must send the path exactly as
        // host.grant_open stored it; another spelling of the same file is refused.
        const std::string file = path->get<std::string>();
        // Only what the recorder saved in this run: the page cannot open arbitrary files.
        if (state().open_grants.count(file) == 0)
            return Answer::error("opener.open_path not allowed: " + file);
        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        GError* error = nullptr;
        // When the path cannot become a URI, the launch is skipped and error stays null;
        // opener_failure accepts that and gives its general text.
        const bool ok = uri != nullptr && g_app_info_launch_default_for_uri(uri, nullptr, &error);
        g_free(uri);
        if (!ok) return Answer::error(opener_failure(error));
        return Answer::null();
    }
    return Answer::error("opener." + std::string(op) + " is not available on this platform");
}

}  // namespace

// Gives host.reveal, through the main loop, the same behaviour as the page's reveal_item_in_dir.
void reveal_file(const std::string& path) {
    reveal_item(path);
}

// The allow-list is not consulted here; that decision belongs before the call.
void call_service(std::string_view service, std::string_view operation, ShellWindow& caller,
                  const std::string& json_body, std::function<void(Answer)> done) {
    // With exceptions switched off, malformed text yields a discarded value instead of throwing.
    json args = json::parse(json_body.empty() ? "{}" : json_body, nullptr, false);
    // Handlers rely on args being an object. A body such as [1] becomes {}, so open_url, for
    // example, answers with its missing-url error.
    if (args.is_discarded() || !args.is_object()) args = json::object();
    if (service == "dialog") {
        // done is moved away here, so nothing after this may use it; the return keeps the other
        // branches from doing so.
        run_dialog(operation, caller, args, std::move(done));
        return;
    }
    if (service == "window") {
        ShellWindow* target = &caller;
        auto label = args.find("label");
        // A label that is not a string is ignored and the caller stays the target, while a string
        // naming no window gives null and the error answer below.
        if (label != args.end() && label->is_string()) target = find_window(label->get<std::string>());
        done(target != nullptr ? window_service(operation, target->window, args)
                               : Answer::error("window not found"));
        return;
    }
    if (service == "app") return done(app_service(operation));
    if (service == "event") return done(event_service(operation, caller, args));
    if (service == "opener") return done(opener_service(operation, args));
    done(Answer::error(std::string(service) + "." + std::string(operation) +
                       " is not available on this platform"));
}

}  // namespace korvane::shell
