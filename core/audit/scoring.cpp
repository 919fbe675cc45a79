// Risk scoring and the verdict: keywords, suspicious patterns and host names add to a score, the whitelist
// and the exception patterns clear harmless texts, and a score at the threshold refuses the text.
#include <algorithm>
#include <array>
#include <set>

#include "audit/audit.hpp"
#include "audit/rules.hpp"
#include "audit/unicode.hpp"

namespace korvane::audit {

using namespace korvane::base;

namespace {

// Ties a category key of the keyword index to the wording used for it in the refusal reason.
struct Label {
    std::string_view category;
    std::string_view label;
};

// The array size has to grow with the rows. A category without a row still adds to the score but
// is not named in the reason.
constexpr std::array<Label, 14> kLabels{{
    {"gambling", "赌博博彩"},
    {"fraud", "诈骗欺诈"},
    {"illegal_services", "违法服务"},
    {"adult_content", "成人内容"},
    {"drugs", "毒品相关"},
    {"weapons", "武器相关"},
    {"hacking", "黑客攻击"},
    {"privacy_violation", "隐私侵犯"},
    {"illegal_content", "违法内容"},
    {"telecom_fraud", "电信诈骗"},
    {"counterfeit_products", "假冒伪劣"},
    {"gray_tools", "灰产工具"},
    {"piracy", "盗版侵权"},
    {"virtual_scam", "虚拟诈骗"},
}};

// The pointer refers to the constant table and stays valid for the whole run; null means the
// category has no label.
const std::string_view* label_of(std::string_view category) {
    for (const auto& row : kLabels) {
        if (row.category == category) return &row.label;
    }
    return nullptr;
}

constexpr std::string_view kSeparator = "；";
// Since at most 0.9 is subtracted from 1, a whitelisted text keeps at least about a tenth of its
// keyword score: 30 can fall to about 3, which still reaches the default threshold of 2.
constexpr double kWhitelistWeightCap = 0.9;
// Reported as the score of a hard block. That verdict is set directly, so this number is not
// compared with the threshold.
constexpr double kHardBlockScore = 10.0;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The size test comes first because the subtraction would wrap around for a suffix longer than the
// text. Label boundaries play no part: ".top" fits "a.top" but not "a.stop", whereas "top" fits
// both.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Returns the first matching pattern as written in the rule set, without the added "(?i)". A
// configured array replaces the built-in pattern even when it is empty; a missing or non-array
// value brings the built-in one back. Case is ignored here whatever "case_insensitive" says, and
// patterns that do not compile are passed over.
std::optional<std::string> ContentFilter::hard_block_pattern(std::string_view text) const {
    std::vector<std::string> list;
    auto it = config.is_object() ? config.find("hard_block_patterns") : config.end();
    if (it != config.end() && it->is_array()) {
        list = top_strings(config, "hard_block_patterns");
    } else {
        list.emplace_back(kBuiltinProtectedNamePattern);
    }
    for (const auto& pattern : list) {
        auto re = Regex::compile("(?i)" + pattern);
        if (re && re->is_match(text)) return pattern;
    }
    return std::nullopt;
}

// Looks for the entries as plain substrings and returns those found in their configured spelling.
// Text and entry are lowered together or not at all, otherwise an entry with capitals could not be
// found in a lowered text.
std::vector<std::string> ContentFilter::check_whitelist(std::string_view text) const {
    bool fold = rule_bool(config, "case_insensitive", true);
    std::string haystack = fold ? to_lower(text) : std::string(text);
    std::vector<std::string> found;
    for (auto& entry : top_strings(config, "whitelist_keywords")) {
        if (contains(haystack, fold ? to_lower(entry) : entry)) found.push_back(std::move(entry));
    }
    return found;
}

// The patterns are compiled anew on each call, and those that do not compile are skipped without
// stopping the rest.
std::vector<std::string> ContentFilter::check_exception_patterns(std::string_view text,
                                                                 bool case_insensitive) const {
    std::vector<std::string> found;
    for (auto& pattern : top_strings(config, "exception_patterns")) {
        auto re = Regex::compile(case_insensitive ? "(?i)" + pattern : pattern);
        if (re && re->is_match(text)) found.push_back(std::move(pattern));
    }
    return found;
}

// Returns the matched keywords with their weighted sum, or nothing when too few different ones
// occur. match_text is compared as stored, so with case folding on it has to be in lower case
// already.
std::optional<std::pair<std::vector<std::string>, double>> ContentFilter::check_keywords(
    std::string_view text) const {
    bool fold = rule_bool(config, "case_insensitive", true);
    std::string haystack = fold ? to_lower(text) : std::string(text);
    // The setting is cut to a whole number and raised to at least 1, so zero, negative values and
    // NaN all mean that one keyword is enough.
    int64_t threshold =
        std::max<int64_t>(to_signed_saturating(rule_double(config, "keyword_threshold", 1.0)), 1);
    std::vector<std::string> ignored = rule_strings(config, "ignored_categories");
    double high = rule_double(config, "high_risk_weight", 3.0);
    double medium = rule_double(config, "medium_risk_weight", 2.0);
    double low = rule_double(config, "low_risk_weight", 1.0);
    double single = rule_double(config, "single_word_penalty", 0.3);
    double combo = rule_double(config, "combination_word_bonus", 2.0);
    double short_single = rule_double(config, "short_keyword_non_high_risk_penalty", 0.9);
    double short_combo = rule_double(config, "short_keyword_non_high_risk_combo_multiplier", 0.9);

    std::vector<std::string> matched;
    double sum = 0.0;
    for (const auto& [category, entries] : keyword_index) {
        if (std::find(ignored.begin(), ignored.end(), category) != ignored.end()) continue;
        int64_t hits = 0;
        int64_t short_hits = 0;
        for (const auto& entry : entries) {
            if (!contains(haystack, entry.match_text)) continue;
            matched.push_back(entry.keyword);
            ++hits;
            if (entry.is_short) ++short_hits;
        }
        if (hits == 0) continue;
        int32_t priority = category_priority(category);
        // With the default settings, one hit at priority 3 gives 2.0 * 0.3 = 0.6, below the
        // default refusal threshold of 2. Two hits give 2.0 * (2.0 * 2) = 8.0, so a combination
        // within one category weighs far more than single hits spread over several.
        double weight = priority == 4 ? high : priority == 3 ? medium : priority == 2 ? low : 1.0;
        if (hits == 1) {
            double factor = single;
            if (short_hits == 1 && priority < 4) factor = single * short_single;
            sum += weight * factor;
        } else {
            double factor = combo;
            // The reduction applies only when all the category's hits are short and its priority
            // is below 4. Two short hits at priority 3 give 2.0 * (1.8 * 2) = 7.2 by default, and
            // one longer keyword among them brings back the full factor.
            if (short_hits == hits && priority < 4) factor = combo * short_combo;
            sum += weight * (factor * static_cast<double>(hits));
        }
    }
    if (matched.empty()) return std::nullopt;
    // A keyword listed in two categories adds to the sum twice but counts once towards the
    // threshold. The set holds views into matched, so it must not be used after matched is moved
    // out below.
    std::set<std::string_view> distinct(matched.begin(), matched.end());
    if (static_cast<int64_t>(distinct.size()) < threshold) return std::nullopt;
    return std::make_pair(std::move(matched), sum);
}

// Repeated pieces are kept, and check_content multiplies its weight by their number, so a pattern
// found three times counts three times.
std::vector<std::string> ContentFilter::check_patterns(const std::vector<Regex>& compiled,
                                                       std::string_view text) const {
    std::vector<std::string> found;
    for (const auto& re : compiled) {
        for (auto& piece : re.find_all_text(text)) found.push_back(std::move(piece));
    }
    return found;
}

// Returns the hosts that count, in order of first appearance. Without "block_all_domains" set to
// true, a host must end in a configured suffix, so an empty suffix list yields nothing.
std::vector<std::string> ContentFilter::check_domains(std::string_view text) const {
    std::vector<std::string> found;
    auto it = rule(config, "block_all_domains");
    bool all = it != nullptr && it->is_boolean() && it->get<bool>();
    std::vector<std::string> suffixes;
    if (!all) {
        for (const auto& s : top_strings(config, "blocked_domain_suffixes")) suffixes.push_back(to_lower(s));
    }
    std::set<std::string> seen;
    for (auto [start, end] : find_host_names(text)) {
        std::string host(text.substr(start, end - start));
        bool counts = all;
        if (!counts) {
            std::string lower = to_lower(host);
            counts = std::any_of(suffixes.begin(), suffixes.end(),
                                 [&](const std::string& suffix) { return ends_with(lower, suffix); });
        }
        // Suffixes are compared in lower case, but duplicates are recognised by the spelling in
        // the text. insert copies host before it is moved into found.
        if (counts && seen.insert(host).second) found.push_back(std::move(host));
    }
    return found;
}

// Decides whether a whitelist or exception hit may clear the text outright. Pattern and domain
// hits count here whatever their configured weights, while keywords need to reach their threshold
// and have a positive sum.
bool ContentFilter::has_local_risk_signals(std::string_view text) const {
    if (hard_block_pattern(text)) return true;
    if (auto keywords = check_keywords(text); keywords && keywords->second > 0.0) return true;
    if (!check_patterns(patterns, text).empty()) return true;
    if (!rule_bool(config, "domain_check_enabled", true)) return false;
    return !check_domains(text).empty();
}

AuditResult ContentFilter::check_content(std::string_view input) const {
    AuditResult result;
    // Later steps need well-formed UTF-8: PCRE2 rejects an ill-formed text, and the searches would
    // then report no match. trimmed is a view into valid, which must stay alive until the text has
    // been normalised.
    std::string valid = sanitize_utf8(input);
    std::string_view trimmed = trim_white_space(valid);
    if (trimmed.empty()) {
        result.reason = "空内容";
        return result;
    }
    std::string text = normalize_text(trimmed);

    // Comes before the whitelist and exception checks, so neither can clear a text that matches a
    // hard block pattern.
    if (auto pattern = hard_block_pattern(text)) {
        result.blocked = true;
        result.reason = "包含禁止输入内容";
        result.risk_score = kHardBlockScore;
        result.matched_patterns.push_back(std::move(*pattern));
        return result;
    }
    // A whitelist hit clears the text only when no risk signal is present. Otherwise scoring goes
    // on, and the hit can at most lower a score made of keywords alone.
    if (rule_bool(config, "whitelist_priority", true) && !check_whitelist(text).empty() &&
        rule_bool(config, "whitelist_full_pass", true) && !has_local_risk_signals(text))
        return result;
    if (rule_bool(config, "enable_exception_patterns", true)) {
        bool fold = rule_bool(config, "case_insensitive", true);
        if (!check_exception_patterns(text, fold).empty() && rule_bool(config, "exception_full_pass", true) &&
            !has_local_risk_signals(text))
            return result;
    }

    double score = 0.0;
    if (auto keywords = check_keywords(text)) {
        result.matched_keywords = std::move(keywords->first);
        score = keywords->second;
    }
    auto pieces = check_patterns(patterns, text);
    if (!pieces.empty()) {
        // The weight applies per piece, so with the defaults a single one adds 2.5 and is enough
        // for a refusal.
        score = score + rule_double(config, "pattern_match_weight", 2.5) * static_cast<double>(pieces.size());
        result.matched_patterns = std::move(pieces);
    }
    if (rule_bool(config, "domain_check_enabled", true)) {
        auto hosts = check_domains(text);
        if (!hosts.empty()) {
            score =
                score + rule_double(config, "domain_match_weight", 2.0) * static_cast<double>(hosts.size());
            result.matched_domains = std::move(hosts);
        }
    }
    if (!check_whitelist(text).empty() && result.matched_patterns.empty() && result.matched_domains.empty()) {
        score = (1.0 - std::min(rule_num(), kWhitelistWeightCap)) * score;
    }
    // A score equal to the threshold refuses the text, so by default one counted host, worth 2.0,
    // suffices. The score and the matches are reported for accepted texts too.
    result.blocked = score >= rule_double(config, "min_suspicious_score", 2.0);
    result.risk_score = score;
    if (!result.blocked) return result;

    std::vector<std::string> parts;
    if (!result.matched_keywords.empty()) {
        // The set holds views into result.matched_keywords, which must stay unchanged while the
        // loop runs. Categories are found again through their keywords, so a keyword shared by two
        // categories can name both.
        std::set<std::string_view> matched(result.matched_keywords.begin(), result.matched_keywords.end());
        for (const auto& [category, entries] : keyword_index) {
            bool hit = std::any_of(entries.begin(), entries.end(),
                                   [&](const KeywordEntry& e) { return matched.count(e.keyword) != 0; });
            const std::string_view* label = hit ? label_of(category) : nullptr;
            if (label != nullptr) parts.push_back("包含" + std::string(*label) + "相关内容");
        }
    }
    if (!result.matched_patterns.empty()) parts.emplace_back("匹配可疑模式");
    if (!result.matched_domains.empty()) parts.emplace_back("包含可疑域名");
    // Keeps the reason from being empty, for instance when the matched keywords belong to
    // categories without a label.
    if (parts.empty()) parts.emplace_back("综合风险评分过高");
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) result.reason += kSeparator;
        result.reason += parts[k];
    }
    return result;
}

}  // namespace korvane::audit
