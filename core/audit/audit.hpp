// The content audit: one filter per process built from the embedded rule set, text normalisation, risk
// scoring and the verdict on a text.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audit/regex.hpp"

namespace korvane::audit {

// One blocked keyword of the index.
struct KeywordEntry {
    std::string keyword;  // as written in the rule set, white space trimmed
    std::string
        match_text;         // what the keyword check looks for: lower-cased unless matching is case-sensitive
    bool is_short = false;  // at most "short_keyword_max_len" characters
};

// The verdict of one audit.
struct AuditResult {
    bool blocked = false;
    std::string reason;  // parts joined by "；"
    double risk_score = 0.0;
    std::vector<std::string> matched_keywords;
    std::vector<std::string> matched_patterns;
    std::vector<std::string> matched_domains;
};

struct ContentFilter {
    nlohmann::json config;        // the whole rule set; settings are read from it at each audit
    std::vector<Regex> patterns;  // the compiled "suspicious_patterns", in document order
    // Blocked keywords by category; every match text stands in exactly one category. Walked in the byte
    // order of the category keys.
    std::map<std::string, std::vector<KeywordEntry>> keyword_index;

    // Builds a filter from a rule-set text; the JSON reader's message when it does not parse.
    struct Built;
    static Built from_text(std::string_view rule_set);

    int32_t category_priority(std::string_view category) const;
    double rule_num() const;

    std::string normalize_text(std::string_view text) const;

    AuditResult check_content(std::string_view text) const;
    std::optional<std::string> hard_block_pattern(std::string_view text) const;
    std::vector<std::string> check_whitelist(std::string_view text) const;
    std::vector<std::string> check_exception_patterns(std::string_view text, bool case_insensitive) const;
    std::optional<std::pair<std::vector<std::string>, double>> check_keywords(std::string_view text) const;
    std::vector<std::string> check_patterns(const std::vector<Regex>& compiled, std::string_view text) const;
    std::vector<std::string> check_domains(std::string_view text) const;
    bool has_local_risk_signals(std::string_view text) const;
};

struct ContentFilter::Built {
    std::optional<ContentFilter> filter;
    std::string error;
};

// Byte ranges of the host names in a text: the leftmost-first, non-overlapping matches of
// "(?i)(?:[a-zA-Z0-9-]{1,63}\.)+[a-zA-Z]{2,63}".
std::vector<std::pair<size_t, size_t>> find_host_names(std::string_view text);

// The embedded rule set "gray_industry_filter.json".
std::string_view embedded_rule_set();

// The process-wide filter, built from the embedded rule set on first use.
const ContentFilter& get_filter();

// The protected personal name that the hard block guards when the rule set names no patterns of its own.
inline constexpr std::string_view kBuiltinProtectedNamePattern = R"(林\s*墨\s*远|lin\s*mo\s*yuan)";

}  // namespace korvane::audit
