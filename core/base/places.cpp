// The program's per-user folders, after the XDG base directory rules: a variable that is unset, empty or
// relative is ignored and the folder under the home directory is used.
#include "base/places.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace korvane::base {

namespace {

std::string home_dir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    const passwd* pw = getpwuid(getuid());
    if (pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/";
}

std::string xdg_dir(const char* variable, std::string_view fallback) {
    const char* value = std::getenv(variable);
    std::string base =
        value != nullptr && value[0] == '/' ? std::string(value) : home_dir() + std::string(fallback);
    return base + "/" + std::string(kAppIdentifier);
}

}  // namespace

std::string user_data_dir() {
    return xdg_dir("XDG_DATA_HOME", "/.local/share");
}

std::string user_cache_dir() {
    return xdg_dir("XDG_CACHE_HOME", "/.cache");
}

}  // namespace korvane::base
