// The allow-list of shell services and the checks on where a call comes from.
#include "shell/permissions.hpp"

#include "shell/context.hpp"

namespace korvane::shell {

namespace {

// The gate for calls from the page: handle_ipc first has call_origin_allowed check the sender,
// then parse_service_call split the name, then service_granted look the pair up in a fixed table.
// Both strings of an entry must equal the call's exactly, so an operation added elsewhere stays
// refused until it has a row here.
struct Grant {
    std::string_view service;
    std::string_view operation;
};

// Every operation granted to the three windows. Anything else is refused.
constexpr Grant kGrants[] = {
    // window: read-only queries
    {"window", "get_all_windows"},
    {"window", "title"},
    {"window", "theme"},
    {"window", "scale_factor"},
    {"window", "inner_position"},
    {"window", "outer_position"},
    {"window", "inner_size"},
    {"window", "outer_size"},
    {"window", "is_fullscreen"},
    {"window", "is_minimized"},
    {"window", "is_maximized"},
    {"window", "is_focused"},
    {"window", "is_decorated"},
    {"window", "is_resizable"},
    {"window", "is_maximizable"},
    {"window", "is_minimizable"},
    {"window", "is_closable"},
    {"window", "is_visible"},
    {"window", "is_enabled"},
    {"window", "is_always_on_top"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "monitor_from_point"},
    {"window", "available_monitors"},
    {"window", "cursor_position"},
    {"window", "activity_name"},
    {"window", "scene_identifier"},
    // window: actions
    {"window", "close"},
    {"window", "hide"},
    {"window", "show"},
    {"window", "minimize"},
    {"window", "unminimize"},
    {"window", "set_focus"},
    {"window", "set_size"},
    {"window", "set_position"},
    {"window", "start_dragging"},
    {"window", "toggle_maximize"},
    {"window", "internal_toggle_maximize"},
    // application
    {"app", "version"},
    {"app", "name"},
    {"app", "identifier"},
    {"app", "shell_version"},
    {"app", "bundle_type"},
    {"app", "supports_multiple_windows"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    // events
    {"event", "listen"},
    {"event", "unlisten"},
    {"event", "emit"},
    {"event", "emit_to"},
    // file dialogs
    {"dialog", "message"},
    {"dialog", "open"},
    {"dialog", "save"},
    // opener
    {"opener", "open_url"},
    {"opener", "reveal_item_in_dir"},
    {"opener", "open_path"},
};

// Compared whole, and each label gets the same grants: the table has no column for the window.
constexpr std::string_view kLabels[] = {"main", "gif-control", "gif-region"};

// Literal prefixes with their colon, so "telnet:" does not pass as "tel:".
constexpr std::string_view kOpenerSchemes[] = {"mailto:", "tel:", "http://", "https://"};

}  // namespace

// An absent result covers both ordinary commands and malformed service names; handle_ipc tells
// them apart by testing the prefix again, so the malformed ones never reach run_command.
std::optional<ServiceCall> parse_service_call(std::string_view name) {
    constexpr std::string_view kPrefix = "plugin:";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    const size_t bar = name.find('|');
    // "plugin:window|close" leaves "window|close" with the bar at 6, giving "window" and "close".
    // A missing bar or an empty half is rejected; a second bar stays in the operation.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
    return ServiceCall{name.substr(0, bar), name.substr(bar + 1)};
}

bool service_granted(std::string_view label, const ServiceCall& call) {
    bool label_ok = false;
    for (auto l : kLabels) label_ok = label_ok || l == label;
    if (!label_ok) return false;
    for (const auto& g : kGrants) {
        if (g.service == call.service && g.operation == call.operation) return true;
    }
    return false;
}

// Becomes the body of the 403 answer, such as "window.close not allowed".
std::string refusal_text(const ServiceCall& call) {
    return std::string(call.service) + "." + std::string(call.operation) + " not allowed";
}

bool opener_scope_allows(std::string_view address) {
    for (auto scheme : kOpenerSchemes) {
        if (address.starts_with(scheme)) return true;
    }
    return false;
}

bool inside_app_origin(std::string_view uri) {
    // The slash must follow directly, or a longer host that merely begins with the origin would
    // pass. The size test comes first so the index stays in range; the bare origin is refused.
    return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() && uri[kAppOrigin.size()] == '/';
}

bool call_origin_allowed(bool known_view, std::string_view view_uri,
                         std::optional<std::string_view> origin_header) {
    if (!known_view || !inside_app_origin(view_uri)) return false;
    // A request without the header rests on the view's own address, checked above; a header that
    // is present must equal the origin exactly, with no trailing slash.
    return !origin_header || *origin_header == kAppOrigin;
}

}  // namespace korvane::shell
