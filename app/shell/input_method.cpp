// The choice of input method for the views (see the header for why it matters to their drawing).
#include "shell/input_method.hpp"

#include <array>

namespace korvane::shell {

namespace {

constexpr std::string_view kXimModule = "xim";

// The languages for which the toolkit takes its X input method module when nothing names a module. The
// toolkit matches a locale by its first two letters, whatever follows.
constexpr std::array<std::string_view, 4> kXimLanguages = {"ko", "ja", "th", "zh"};

bool locale_takes_xim(std::string_view locale) {
    if (locale.size() < 2) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const std::string language{lower(locale[0]), lower(locale[1])};
    for (std::string_view l : kXimLanguages) {
        if (language == l) return true;
    }
    return false;
}

}  // namespace

InputMethodPlan plan_input_method(const InputMethodSituation& s) {
    // The environment's choice is kept even without a server: the user named the module.
    if (!s.env_module.empty())
        return s.env_module == kXimModule ? InputMethodPlan::XServer : InputMethodPlan::AsChosen;
    const bool xim = s.setting_module.empty() ? locale_takes_xim(s.locale) : s.setting_module == kXimModule;
    if (!xim) return InputMethodPlan::AsChosen;
    return s.server_answers ? InputMethodPlan::XServer : InputMethodPlan::BuiltIn;
}

std::string xim_server_asked(std::string_view xmodifiers) {
    constexpr std::string_view kKey = "@im=";
    const size_t at = xmodifiers.find(kKey);
    if (at == std::string_view::npos) return {};
    std::string_view name = xmodifiers.substr(at + kKey.size());
    return std::string(name.substr(0, name.find('@')));
}

bool xim_server_answers(std::string_view asked, const std::vector<std::string>& live_servers) {
    constexpr std::string_view kPrefix = "@server=";
    for (const std::string& server : live_servers) {
        if (!std::string_view(server).starts_with(kPrefix)) continue;
        if (asked.empty() || std::string_view(server).substr(kPrefix.size()) == asked) return true;
    }
    return false;
}

}  // namespace korvane::shell
