// The audit command and the refusal rule of the commands that render a watermark document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::commands {

// `audit_text`: the verdict on a text as the JSON object {"blocked", "matched_keywords", "reason",
// "risk_score"}, keys in byte order.
std::string audit_text_json(std::string_view text);

// The failure message "内容审核未通过：{reason}" when the audit blocks the document text; nothing otherwise.
std::optional<std::string> audit_refusal(std::string_view text);

}  // namespace korvane::commands
