// Which shell services the page may call, and from where. The program's own commands are not in this
// table: any of the three windows may call every command. Shell services go through a fixed allow-list,
// granted alike to "main", "gif-control" and "gif-region" and only to the local page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::shell {

// A service call "plugin:<service>|<operation>" split into its parts; absent when the name has not
// that form.
struct ServiceCall {
    std::string_view service;
    std::string_view operation;
};
std::optional<ServiceCall> parse_service_call(std::string_view name);

// Whether the window with this label may call the operation.
bool service_granted(std::string_view label, const ServiceCall& call);

// The shell's refusal text for an operation that is not granted.
std::string refusal_text(const ServiceCall& call);

// The opener's address scope: mail, telephone, plain and secure web addresses only.
bool opener_scope_allows(std::string_view address);

// Whether an address lies inside the app origin ("korvane://localhost/...").
bool inside_app_origin(std::string_view uri);

// Whether a call reaching the app scheme comes from one of our views showing the app origin: the view
// must be known, its address must lie inside the origin, and an Origin header that is present must be
// the app origin itself.
bool call_origin_allowed(bool known_view, std::string_view view_uri,
                         std::optional<std::string_view> origin_header);

}  // namespace korvane::shell
