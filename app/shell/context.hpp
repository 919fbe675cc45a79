// The application context: identity, the three windows, the security policy and the embedded page.
// Built once at start-up from constants and never changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "shell/assets.hpp"

namespace korvane::shell {

struct Rgba8 {
    uint8_t r, g, b, a;
};

struct WindowSettings {
    std::string_view label;
    std::string_view title;
    int width;
    int height;
    int min_width;   // 0: none
    int min_height;  // 0: none
    bool centred;
    bool visible;
    bool decorations;
    bool always_on_top;
    bool skip_taskbar;
    std::optional<Rgba8> background;
};

struct AppContext {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::span<const WindowSettings> windows;
    std::string_view security_policy;
    const EmbeddedPage* page;
};

// The app origin every window loads and every command must come from.
inline constexpr std::string_view kAppOrigin = "korvane://localhost";
inline constexpr std::string_view kAppScheme = "korvane";

AppContext build_context(const EmbeddedPage& page);

// The content-security policy the page runs under (script hashes are added per HTML answer).
std::string_view security_policy();

}  // namespace korvane::shell
