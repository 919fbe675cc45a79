// The application context of this build: every value is a constant.
#include "shell/context.hpp"

#include "commands/product.hpp"

namespace korvane::shell {

namespace {

constexpr WindowSettings kWindows[] = {
    // The main window starts in the page's own background colour, so that it never shows a white
    // rectangle before the page has painted.
    {"main", "柯梵图片Pro", 1280, 800, 960, 640, true, true, false, false, false,
     Rgba8{0x12, 0x13, 0x16, 255}},
    {"gif-control", "GIF 录制", 640, 32, 0, 0, false, false, false, true, true, Rgba8{0x16, 0x17, 0x1b, 255}},
    {"gif-region", "选择录制区域", 800, 600, 0, 0, false, false, false, true, true,
     Rgba8{0x12, 0x13, 0x16, 255}},
};

// Commands travel to the page's own origin (POST /ipc/<name>), so 'self' is the only connect source.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; media-src 'self' data: blob:; object-src 'none'; "
    "base-uri 'self'; form-action 'self'";

}  // namespace

std::string_view security_policy() {
    return kPolicy;
}

AppContext build_context(const EmbeddedPage& page) {
    return AppContext{"柯梵图片Pro", commands::kAppVersion, "com.korvane.pictavo", kWindows, kPolicy, &page};
}

}  // namespace korvane::shell
