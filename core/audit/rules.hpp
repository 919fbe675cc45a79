// Typed look-ups into the audit rule set: a value of the wrong type counts as absent.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::audit {

// A setting of "detection_rules", or null.
const nlohmann::json* rule(const nlohmann::json& config, std::string_view key);

bool rule_bool(const nlohmann::json& config, std::string_view key, bool fallback);
double rule_double(const nlohmann::json& config, std::string_view key, double fallback);
// The string entries of a list in "detection_rules"; empty when it is not an array.
std::vector<std::string> rule_strings(const nlohmann::json& config, std::string_view key);
// The string entries of a top-level list; empty when it is not an array.
std::vector<std::string> top_strings(const nlohmann::json& config, std::string_view key);

// Whole numbers from doubles, as a saturating cast does: NaN gives 0.
uint64_t to_unsigned_saturating(double value);
int64_t to_signed_saturating(double value);

}  // namespace korvane::audit
