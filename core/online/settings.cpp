// Service settings: environment first, the build's values behind it. Nothing is cached.
#include "online/settings.hpp"

#include <cstdlib>
#include <string_view>

#include "online/codec.hpp"

#ifndef KORVANE_DEFAULT_API_KEY
#define KORVANE_DEFAULT_API_KEY ""
#endif
#ifndef KORVANE_DEFAULT_API_SECRET_HEX
#define KORVANE_DEFAULT_API_SECRET_HEX ""
#endif
#ifndef KORVANE_DEFAULT_SERVICE_BASE_URL
#define KORVANE_DEFAULT_SERVICE_BASE_URL ""
#endif
#ifndef KORVANE_DEFAULT_TIME_SERVICE_URL
#define KORVANE_DEFAULT_TIME_SERVICE_URL ""
#endif

namespace korvane::online {

namespace {

// A variable counts only when present and valid UTF-8.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !valid_utf8(v)) return std::nullopt;
    // Copied at once: the pointer belongs to the environment, and a later setenv may invalidate
    // it.
    return std::string(v);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool blank(std::string_view s) {
    for (char c : s)
        if (!is_space(c)) return false;
    // An empty string counts as blank too, so a variable set to nothing falls back like a missing
    // one.
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    // The result is a view into the caller's text, which must outlive it; key_id keeps its string
    // in `v` for that.
    return s;
}

// A secret-like setting: not blank, even length of the untrimmed value, valid hex.
std::optional<std::vector<uint8_t>> hex_setting(const char* name) {
    auto v = env(name);
    if (!v || blank(*v) || v->size() % 2 != 0) return std::nullopt;
    return hex_bytes(*v);
}

std::optional<std::string> https_setting(const char* name, const char* built_in) {
    auto v = env(name);
    std::string value = v && !blank(*v) ? *v : std::string(built_in);
    if (value.rfind("https://", 0) != 0 || value.size() == 8) return std::nullopt;
    return value;
}

}  // namespace

std::string api_key() {
    auto v = env("KORVANE_API_KEY");
    if (v && !blank(*v)) return *v;
    return KORVANE_DEFAULT_API_KEY;
}

std::vector<uint8_t> api_secret() {
    if (auto v = hex_setting("KORVANE_API_SECRET")) return *v;
    // Build hex that does not parse becomes an empty secret, which service_configured treats as
    // not configured.
    return hex_bytes(KORVANE_DEFAULT_API_SECRET_HEX).value_or(std::vector<uint8_t>{});
}

std::optional<uint64_t> key_id() {
    auto v = env("KORVANE_KEY_ID");
    if (!v) return std::nullopt;
    std::string_view t = trim(*v);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests n * 10 + d before computing it. With n = 1844674407370955161 the digit 5 still
        // fits, giving UINT64_MAX, while 6 lowers the bound to 1844674407370955160 and is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    if (n == 0) return std::nullopt;
    return n;
}

std::vector<uint8_t> signature_key() {
    if (auto v = hex_setting("KORVANE_SIG_KEY")) return *v;
    return api_secret();
}

std::optional<std::string> service_base_url() {
    return https_setting("KORVANE_SERVICE_BASE_URL", KORVANE_DEFAULT_SERVICE_BASE_URL);
}

std::optional<std::string> time_service_url() {
    return https_setting("KORVANE_TIME_SERVICE_URL", KORVANE_DEFAULT_TIME_SERVICE_URL);
}

bool service_configured() {
    return service_base_url().has_value() && !api_key().empty() && !api_secret().empty();
}

std::optional<std::string> service_url(const std::string& path) {
    if (!service_configured()) return std::nullopt;
    // No slash is added between the two, so one of them has to bring it.
    return *service_base_url() + path;
}

}  // namespace korvane::online
