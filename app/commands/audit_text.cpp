// `audit_text` answers the audit's verdict on a text; `audit_refusal` is the first step of the preview and
// export commands, which render nothing for a blocked text.
#include "commands/audit_text.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "audit/audit.hpp"
#include "base/float_text.hpp"
#include "patterns/patterns.hpp"

namespace korvane::commands {

using namespace korvane::base;

namespace {

std::string quote(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string audit_text_json(std::string_view text) {
    audit::AuditResult verdict = audit::get_filter().check_content(text);
    std::string out = "{\"blocked\":";
    out += verdict.blocked ? "true" : "false";
    out += ",\"matched_keywords\":[";
    for (size_t i = 0; i < verdict.matched_keywords.size(); ++i) {
        if (i > 0) out += ',';
        out += quote(verdict.matched_keywords[i]);
    }
    out += "],\"reason\":";
    out += quote(verdict.reason);
    out += ",\"risk_score\":";
    // JSON has no NaN or infinity; a rule set with such weights answers null.
    out += std::isfinite(verdict.risk_score) ? base::py_float_str(verdict.risk_score) : "null";
    out += '}';
    return out;
}

std::optional<std::string> audit_refusal(std::string_view text) {
    audit::AuditResult verdict = audit::get_filter().check_content(text);
    if (!verdict.blocked) return std::nullopt;
    return "内容审核未通过：" + verdict.reason;
}

}  // namespace korvane::commands
