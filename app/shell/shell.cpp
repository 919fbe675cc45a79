// Start-up and the windows: the context is built on its own thread, the three windows are created once
// with their views sharing one web context (one storage), and a close request on "main" ends the
// process with code 0 while the two other windows only hide.
#include "shell/shell.hpp"

#include <pthread.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "base/temporaries.hpp"
#include "capture/x11_capture.hpp"
#include "commands/capture.hpp"
#include "commands/gif_screen.hpp"
#include "commands/pools.hpp"
#include "commands/watermark.hpp"
#include "matting/matting.hpp"
#include "shell/input_method.hpp"
#include "shell/live_xim_servers.hpp"
#include "shell/permissions.hpp"
#include "shell/state.hpp"
#include "shell/tooltips.hpp"

namespace korvane::shell {

using namespace korvane::base;

namespace {

constexpr size_t kContextStack = 8u * 1024 * 1024;

ShellState* g_state = nullptr;

struct ContextJob {
    AppContext context{};
    bool ok = false;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "korvane-context");
    try {
        job->context = build_context(embedded_page());
        job->ok = true;
    } catch (...) {
        job->ok = false;
    }
    return nullptr;
}

std::string data_directory(std::string_view identifier) {
    const char* base = g_get_user_data_dir();
    gchar* dir = g_build_filename(base, std::string(identifier).c_str(), nullptr);
    std::string out = dir;
    g_free(dir);
    return out;
}

std::string page_uri() {
    return std::string(kAppOrigin) + "/index.html";
}

// Links that the page does not handle itself: a primary click on a link to the web, mail or telephone
// that targets a new window, or is clicked with Ctrl or Shift, goes to the system's default handler.
bool open_link_outside(WebKitNavigationAction* action, WebKitPolicyDecisionType type, const char* uri) {
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        return false;
    if (webkit_navigation_action_get_mouse_button(action) != 1) return false;
    const guint mods = webkit_navigation_action_get_modifiers(action);
    if (mods & (GDK_META_MASK | GDK_MOD1_MASK)) return false;
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && !(mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) return false;
    const std::string_view address = uri;
    if (!address.starts_with("http://") && !address.starts_with("https://") &&
        !address.starts_with("mailto:") && !address.starts_with("tel:")) {
        return false;
    }
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    return true;
}

// Navigation stays inside the app origin, in every frame of every window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view address = uri != nullptr ? uri : "";
    const bool inside = inside_app_origin(address);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && inside) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (uri != nullptr) open_link_outside(action, type, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // the page never opens windows of its own
}

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
    ShellWindow* w = nullptr;
    for (auto& sw : state().windows) {
        if (GTK_WIDGET(sw.window) == widget) w = &sw;
    }
    if (w != nullptr && w->label == "main") exit_application(0);
    // The recording bar and the region picker live as long as the process: closing only hides them,
    // unless the page has taken over its window's close requests (it then decides what happens).
    if (w != nullptr && w->page_handles_close) {
        emit_event(w->label, kCloseRequested, "null");
    } else {
        gtk_widget_hide(widget);
    }
    return TRUE;
}

// The page follows its window's size and position through two events, in physical pixels.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer) {
    for (auto& w : state().windows) {
        if (GTK_WIDGET(w.window) != widget) continue;
        const int scale = gtk_widget_get_scale_factor(widget);
        if (event->width != w.last_width || event->height != w.last_height) {
            w.last_width = event->width;
            w.last_height = event->height;
            emit_event(
                w.label, "korvane://resize",
                nlohmann::json{{"width", event->width * scale}, {"height", event->height * scale}}.dump());
        }
        if (event->x != w.last_x || event->y != w.last_y) {
            w.last_x = event->x;
            w.last_y = event->y;
            emit_event(w.label, "korvane://move",
                       nlohmann::json{{"x", event->x * scale}, {"y", event->y * scale}}.dump());
        }
    }
    return FALSE;
}

// The view reads what lies under the pointer, and so which tooltip shows, only when the pointer moves: a
// window that grows or shrinks under a resting pointer kept showing the tooltip of the control that had
// been there. Once the view has its new size, a motion where the pointer is makes it read again (and a
// pointer left outside takes the tooltip away).
gboolean reread_under_pointer(gpointer data) {
    GtkWidget* view = GTK_WIDGET(data);
    GdkWindow* window = gtk_widget_get_window(view);
    if (window != nullptr && gdk_window_is_viewable(window)) {
        GdkDevice* pointer =
            gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
        int x = 0;
        int y = 0;
        GdkModifierType mask{};
        gdk_window_get_device_position(window, pointer, &x, &y, &mask);
        int root_x = 0;
        int root_y = 0;
        gdk_window_get_root_coords(window, x, y, &root_x, &root_y);
        GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
        event->motion.window = GDK_WINDOW(g_object_ref(window));
        event->motion.send_event = TRUE;
        event->motion.time = GDK_CURRENT_TIME;
        event->motion.x = x;
        event->motion.y = y;
        event->motion.x_root = root_x;
        event->motion.y_root = root_y;
        event->motion.state = mask;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_object_unref(view);
    return G_SOURCE_REMOVE;
}

void on_view_size_allocate(GtkWidget* view, GdkRectangle* allocation, gpointer) {
    auto* last = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(view), "korvane-last-allocation"));
    if (last == nullptr) {
        last = g_new0(GdkRectangle, 1);
        g_object_set_data_full(G_OBJECT(view), "korvane-last-allocation", last, g_free);
    } else if (last->width == allocation->width && last->height == allocation->height) {
        return;
    }
    *last = *allocation;
    // After the layout and drawing of this frame, when the page has been told its new size.
    g_idle_add_full(G_PRIORITY_LOW, reread_under_pointer, g_object_ref(view), nullptr);
}

// A window maximised or restored keeps its size where it already filled the screen; the page, which
// reads the maximised state again on each size notification, is told all the same. A window brought
// back from the task bar finds the pointer somewhere new: its view reads again what lies under it.
gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
    for (auto& w : state().windows) {
        if (GTK_WIDGET(w.window) != widget) continue;
        if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0 && w.last_width >= 0) {
            const int scale = gtk_widget_get_scale_factor(widget);
            emit_event(
                w.label, "korvane://resize",
                nlohmann::json{{"width", w.last_width * scale}, {"height", w.last_height * scale}}.dump());
        }
        if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
            (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) == 0) {
            g_idle_add_full(G_PRIORITY_LOW, reread_under_pointer, g_object_ref(w.view), nullptr);
        }
    }
    return FALSE;
}

// The hidden windows' pages start loading once the main window's page has loaded (or after a while at
// the latest): three pages coming up at once made the first preview wait for the other two.
constexpr guint kHiddenPagesLatestMs = 3000;
// The title of the warning that names saves a kill cut short.
constexpr const char* kCutSavesTitle = "上次保存未完成";

void load_hidden_pages() {
    for (auto& w : state().windows) {
        if (w.page_pending) {
            w.page_pending = false;
            webkit_web_view_load_uri(w.view, page_uri().c_str());
        }
    }
}

// A new document starts without listeners: close requests go back to the shell's own handling.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        load_hidden_pages();
        return;
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (ShellWindow* w = window_of_view(view)) w->page_handles_close = false;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    webkit_web_view_load_uri(view, page_uri().c_str());
}

// The X input method asks for the focused view's X window; given before the view first draws, the window
// does not change under it later (see shell/input_method.hpp).
void on_realize_own_x_window(GtkWidget* widget, gpointer) {
    gdk_window_ensure_native(gtk_widget_get_window(widget));
}

// Settles which input method the views meet before the first one is made.
void choose_input_method() {
    GtkSettings* settings = gtk_settings_get_default();
    gchar* setting_module = nullptr;
    if (settings != nullptr) g_object_get(settings, "gtk-im-module", &setting_module, nullptr);
    const char* env_module = std::getenv("GTK_IM_MODULE");
    const char* xmodifiers = std::getenv("XMODIFIERS");
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    const InputMethodSituation situation{
        env_module != nullptr ? env_module : "", setting_module != nullptr ? setting_module : "",
        locale != nullptr ? locale : "",
        xim_server_answers(xim_server_asked(xmodifiers != nullptr ? xmodifiers : ""), live_xim_servers())};
    g_free(setting_module);
    switch (plan_input_method(situation)) {
        case InputMethodPlan::BuiltIn:
            if (settings != nullptr)
                g_object_set(settings, "gtk-im-module", "gtk-im-context-simple", nullptr);
            break;
        case InputMethodPlan::XServer:
            state().views_meet_xim = true;
            break;
        case InputMethodPlan::AsChosen:
            break;
    }
}

WebKitWebView* create_view(const WindowSettings& settings) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The label is fixed before any page script runs, and cannot be changed by the page.
    const std::string label_json = nlohmann::json(std::string(settings.label)).dump();
    const std::string script =
        "Object.defineProperty(window,'__KORVANE_WINDOW_LABEL__',{value:" + label_json +
        ",writable:false,configurable:false,enumerable:false});";
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* web_settings = webkit_settings_new();
    // The page is a flat 2D interface whose pictures arrive as finished pixels; GPU compositing adds
    // nothing to it, and bringing it up (a software GL stack where there is no GPU) delays the first
    // paint by most of a second and every frame on screen after it. WebGL is unaffected.
    // Where an X input method server is met, only a composited view paints into the X window it needs.
    webkit_settings_set_hardware_acceleration_policy(
        web_settings, state().views_meet_xim ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                             : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", state().web_context, "user-content-manager", content, "settings",
        web_settings, "is-controlled-by-automation", state().automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(web_settings);
    if (settings.background) {
        const GdkRGBA colour{settings.background->r / 255.0, settings.background->g / 255.0,
                             settings.background->b / 255.0, settings.background->a / 255.0};
        webkit_web_view_set_background_color(view, &colour);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create_view), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    if (state().views_meet_xim)
        g_signal_connect_after(view, "realize", G_CALLBACK(on_realize_own_x_window), nullptr);
    return view;
}

// The X server fills the window with its background colour the moment it maps, before GTK has drawn
// anything; without one the window shows whatever lay behind it until then.
void on_realize_fill(GtkWidget* widget, gpointer data) {
    const auto* colour = static_cast<const Rgba8*>(data);
    const GdkRGBA rgba{colour->r / 255.0, colour->g / 255.0, colour->b / 255.0, 1.0};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(widget), &rgba);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// A window with a background colour shows it from its first frame on, before its view has drawn.
void paint_window_background(GtkWidget* widget, const Rgba8& colour) {
    char css[64];
    std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", colour.r, colour.g,
                  colour.b);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    // The colour lives in the context's constant window table, as long as the process.
    g_signal_connect_after(widget, "realize", G_CALLBACK(on_realize_fill), const_cast<Rgba8*>(&colour));
}

void create_windows() {
    for (const auto& settings : state().context.windows) {
        GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(widget);
        if (settings.background) paint_window_background(widget, *settings.background);
        gtk_window_set_title(window, std::string(settings.title).c_str());
        gtk_window_set_default_size(window, settings.width, settings.height);
        if (settings.min_width > 0 || settings.min_height > 0) {
            GdkGeometry hints{};
            hints.min_width = settings.min_width;
            hints.min_height = settings.min_height;
            gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        if (settings.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        gtk_window_set_decorated(window, settings.decorations);
        gtk_window_set_keep_above(window, settings.always_on_top);
        gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
        gtk_window_set_skip_pager_hint(window, settings.skip_taskbar);
        gtk_window_set_resizable(window, TRUE);
        gtk_window_set_role(window, std::string(settings.label).c_str());
        // The recording bar is a tool window: window managers keep it out of the way of the screen.
        if (settings.label == "gif-control") gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);

        WebKitWebView* view = create_view(settings);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show(GTK_WIDGET(view));
        g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
        g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
        g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
        g_signal_connect_after(view, "size-allocate", G_CALLBACK(on_view_size_allocate), nullptr);
        state().windows.push_back({std::string(settings.label), window, view});
        // Under automation every page loads at once: the session lists the views as they start, and a
        // view's first page replaces the blank one it was listed with.
        if (settings.visible || state().automation) {
            webkit_web_view_load_uri(view, page_uri().c_str());
        } else {
            state().windows.back().page_pending = true;
        }
        if (settings.visible) {
            gtk_widget_show(widget);
        } else {
            gtk_widget_realize(widget);  // the window exists from start-up on, unmapped
        }
    }
}

// Set-up after the windows exist: background removal learns the resource folder beside the executable,
// and the logo becomes the icon of all three windows. Nothing here can stop the start-up.
void setup_app() {
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (exe != nullptr) {
        gchar* dir = g_path_get_dirname(exe);
        gchar* resources = g_build_filename(dir, "resources", nullptr);
        matting::set_resource_dir(resources);
        g_free(resources);
        g_free(dir);
        g_free(exe);
    }
    // The display list is built once, before any window asks for it.
    commands::gif_screen::monitor_cache();
    const auto icon = state().context.page->window_icon;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool decoded = gdk_pixbuf_loader_write(loader, icon.data(), icon.size(), nullptr) &&
                         gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) {
        for (std::string_view label : {"main", "gif-control", "gif-region"}) {
            if (ShellWindow* w = find_window(label)) gtk_window_set_icon(w->window, pixbuf);
        }
    }
    if (!decoded) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
    ShellWindow* main_window = find_window("main");
    return main_window != nullptr ? main_window->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    const AppContext& ctx = state().context;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(ctx.identifier).c_str());
    webkit_application_info_set_version(info, 4, 1, 9);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

void create_web_context() {
    const std::string dir = data_directory(state().context.identifier);
    const std::string data_dir = dir + "/webview";
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(),
                                        std::string(state().context.identifier).c_str(), "webview", nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir, nullptr);
    g_free(cache_dir);
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), handle_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    // The fast road for large binary answers lives in a web-process extension beside the executable.
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (exe != nullptr) {
        gchar* exe_dir = g_path_get_dirname(exe);
        gchar* ext_dir = g_build_filename(exe_dir, "web-extension", nullptr);
        gchar* ext = g_build_filename(ext_dir, "libkorvane-frames.so", nullptr);
        if (g_file_test(ext, G_FILE_TEST_IS_REGULAR)) {
            webkit_web_context_set_web_extensions_directory(ctx, ext_dir);
            webkit_web_context_set_web_extensions_initialization_user_data(
                ctx, g_variant_new_string(std::string(kAppOrigin).c_str()));
        }
        g_free(ext);
        g_free(ext_dir);
        g_free(exe_dir);
        g_free(exe);
    }

    if (state().automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    state().web_context = ctx;
}

// Runs f on the main loop and waits for its value (at once when already there).
template <class T, class F>
T on_main_thread_value(F f) {
    if (g_main_context_is_owner(g_main_context_default())) return f();
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    on_main_thread([done, f] { done->set_value(f()); });
    return result.get();
}

void fill_host() {
    commands::Host& host = state().host;
    host.window_exists = [](std::string_view label) {
        return label == "main" || label == "gif-control" || label == "gif-region";
    };
    auto window_step = [](void (*step)(GtkWindow*)) {
        return [step](std::string_view label) {
            on_main_thread([step, l = std::string(label)] {
                if (ShellWindow* w = find_window(l)) step(w->window);
            });
        };
    };
    host.show_window = window_step([](GtkWindow* w) {
        load_hidden_pages();  // a window shown before the main page finished loading has its page too
        gtk_widget_show(GTK_WIDGET(w));
    });
    host.hide_window = window_step([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
    host.unminimize_window = window_step([](GtkWindow* w) { gtk_window_deiconify(w); });
    host.focus_window = window_step([](GtkWindow* w) { gtk_window_present(w); });
    host.emit = [](std::string_view event, std::string_view payload) {
        on_main_thread(
            [e = std::string(event), p = std::string(payload)] { emit_event(std::nullopt, e, p); });
    };
    host.reveal = [](const std::string& path) -> std::optional<std::string> {
        on_main_thread([p = path] { reveal_file(p); });
        return std::nullopt;
    };
    host.move_window = [](std::string_view label, double x, double y) {
        on_main_thread([l = std::string(label), x, y] {
            if (ShellWindow* w = find_window(l))
                gtk_window_move(w->window, static_cast<int>(x), static_cast<int>(y));
        });
        return true;
    };
    host.resize_window = [](std::string_view label, double width, double height) {
        on_main_thread([l = std::string(label), width, height] {
            if (ShellWindow* w = find_window(l))
                gtk_window_resize(w->window, std::max(1, static_cast<int>(width)),
                                  std::max(1, static_cast<int>(height)));
        });
        return true;
    };
    // Values are read on the main loop; the calling task waits only for these.
    host.outer_size = [](std::string_view label) {
        return on_main_thread_value<std::optional<std::pair<uint32_t, uint32_t>>>([l = std::string(label)] {
            std::optional<std::pair<uint32_t, uint32_t>> out;
            ShellWindow* w = find_window(l);
            GdkWindow* gdk = w != nullptr ? gtk_widget_get_window(GTK_WIDGET(w->window)) : nullptr;
            if (gdk == nullptr) return out;
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk, &frame);
            const int scale = gdk_window_get_scale_factor(gdk);
            out = std::make_pair(static_cast<uint32_t>(frame.width * scale),
                                 static_cast<uint32_t>(frame.height * scale));
            return out;
        });
    };
    host.is_visible = [](std::string_view label) {
        return on_main_thread_value<std::optional<bool>>([l = std::string(label)]() -> std::optional<bool> {
            ShellWindow* w = find_window(l);
            if (w == nullptr) return std::nullopt;
            return gtk_widget_get_visible(GTK_WIDGET(w->window)) != FALSE;
        });
    };
    // GDK answers the display nearest to a window, hidden or not.
    host.display_of = [](std::string_view label) {
        return on_main_thread_value<std::optional<commands::DisplayArea>>(
            [l = std::string(label)]() -> std::optional<commands::DisplayArea> {
                ShellWindow* w = find_window(l);
                GdkWindow* gdk = w != nullptr ? gtk_widget_get_window(GTK_WIDGET(w->window)) : nullptr;
                if (gdk == nullptr) return std::nullopt;
                GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
                if (monitor == nullptr) return std::nullopt;
                GdkRectangle area{};
                gdk_monitor_get_geometry(monitor, &area);
                const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
                return commands::DisplayArea{
                    area.x * scale, area.y * scale, static_cast<uint32_t>(std::max(0, area.width * scale)),
                    static_cast<uint32_t>(std::max(0, area.height * scale)), static_cast<double>(scale)};
            });
    };
    host.grant_open = [](const std::string& path) {
        on_main_thread([p = path] { state().open_grants.insert(p); });
    };
    host.app_data_dir = []() -> std::optional<std::string> {
        return data_directory(state().context.identifier);
    };
}

}  // namespace

ShellState& state() {
    return *g_state;
}

ShellWindow* find_window(std::string_view label) {
    for (auto& w : state().windows) {
        if (w.label == label) return &w;
    }
    return nullptr;
}

ShellWindow* window_of_view(WebKitWebView* view) {
    for (auto& w : state().windows) {
        if (w.view == view) return &w;
    }
    return nullptr;
}

void on_main_thread(std::function<void()> f) {
    if (g_main_context_is_owner(g_main_context_default())) {
        f();
        return;
    }
    auto* job = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void emit_event(std::optional<std::string_view> target, std::string_view event,
                std::string_view payload_json) {
    const std::string script = "window.__korvaneEvent&&window.__korvaneEvent(" +
                               nlohmann::json(std::string(event)).dump() + "," + std::string(payload_json) +
                               ");";
    for (auto& w : state().windows) {
        if (target && w.label != *target) continue;
        const char* uri = webkit_web_view_get_uri(w.view);
        if (uri == nullptr || !inside_app_origin(uri)) continue;
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }
}

void exit_application(int code) {
    // A save into a file itself ends first; a save or an update download still running leaves no temporary
    // behind.
    korvane::base::wait_for_uninterrupted_writes();
    korvane::base::remove_temporaries();
    std::fflush(nullptr);
    _exit(code);
}

int run(int argc, char** argv, const std::vector<std::string>& notices) {
    static ShellState shell_state;
    g_state = &shell_state;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) shell_state.automation = true;
    }

    // The context is built on a thread of its own with a large stack; the main thread only waits.
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    const int err = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        std::fprintf(stderr, "korvane: failed to spawn the context thread with an 8 MiB stack: %s\n",
                     std::strerror(err));
        return 101;
    }
    pthread_join(thread, nullptr);
    if (!job.ok) {
        std::fprintf(stderr, "korvane: building the application context failed\n");
        return 101;
    }
    shell_state.context = job.context;

    korvane::capture::init_x11();
    int gtk_argc = 1;
    char** gtk_argv = argv;
    GError* error = nullptr;
    if (!gtk_init_with_args(&gtk_argc, &gtk_argv, nullptr, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "korvane: error while running the application: %s\n",
                     error != nullptr ? error->message : "cannot open display");
        if (error != nullptr) g_error_free(error);
        return 101;
    }
    g_set_prgname("korvane");
    g_set_application_name(std::string(shell_state.context.product_name).c_str());

    GdkWindow* root = gdk_get_default_root_window();
    korvane::capture::set_x11_scale(root != nullptr ? static_cast<float>(gdk_window_get_scale_factor(root))
                                                    : 1.0f);
    commands::install_capture(korvane::capture::make_x11_capture());
    fill_host();
    choose_input_method();
    let_tooltips_through();
    create_web_context();
    create_windows();
    commands::post_task([] { commands::warm_up(); });
    g_timeout_add(
        kHiddenPagesLatestMs,
        [](gpointer) -> gboolean {
            load_hidden_pages();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    setup_app();
    if (ShellWindow* main_window = find_window("main"); main_window != nullptr && !notices.empty()) {
        std::string text;
        for (const std::string& notice : notices) text += (text.empty() ? "" : "\n\n") + notice;
        show_warning(*main_window, kCutSavesTitle, text);
    }
    gtk_main();
    return 0;
}

}  // namespace korvane::shell
