// Building the audit's one filter: the parsed rule set, the compiled suspicious patterns and the keyword
// index, in which every blocked keyword belongs to one category.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <unordered_map>

#include "audit/audit.hpp"
#include "audit/rules.hpp"
#include "audit/unicode.hpp"

namespace korvane::audit {

using namespace korvane::base;

using nlohmann::json;

// Reading the rule set runs from from_text, which parses it, compiles the suspicious patterns and
// then has build_keyword_index place each keyword in one category. The config must be stored
// first, because the index and category_priority read their settings from it. Settings pass
// through small readers that treat a missing value and one of the wrong type alike, giving a
// fallback or an empty list. The pointer from rule() leads into the config and is valid only while
// that lives unchanged. get_filter does all this once for the process.
const json* rule(const json& config, std::string_view key) {
    auto rules = config.find("detection_rules");
    if (rules == config.end() || !rules->is_object()) return nullptr;
    auto it = rules->find(key);
    return it == rules->end() ? nullptr : &*it;
}

// The type must match exactly: the number 1 or the string "true" gives the fallback.
bool rule_bool(const json& config, std::string_view key, bool fallback) {
    const json* v = rule(config, key);
    return v != nullptr && v->is_boolean() ? v->get<bool>() : fallback;
}

double rule_double(const json& config, std::string_view key, double fallback) {
    const json* v = rule(config, key);
    return v != nullptr && v->is_number() ? v->get<double>() : fallback;
}

namespace {

// Order and duplicates are kept and other types skipped, so ["a", 5, "b"] gives a and b.
std::vector<std::string> strings_of(const json* v) {
    std::vector<std::string> out;
    if (v == nullptr || !v->is_array()) return out;
    for (const auto& item : *v) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

std::vector<std::string> rule_strings(const json& config, std::string_view key) {
    return strings_of(rule(config, key));
}

std::vector<std::string> top_strings(const json& config, std::string_view key) {
    if (!config.is_object()) return {};
    auto it = config.find(key);
    return strings_of(it == config.end() ? nullptr : &*it);
}

// Casting a double that the target type cannot hold is undefined in C++, so the ends are settled
// before the cast: -1 and NaN give 0, 2.9 gives 2, 1e30 gives the maximum.
uint64_t to_unsigned_saturating(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    // The bound is 2^64 because the maximum, 2^64 - 1, has no exact double.
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

int64_t to_signed_saturating(double value) {
    if (std::isnan(value)) return 0;
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(value);
}

int32_t ContentFilter::category_priority(std::string_view category) const {
    static constexpr std::pair<std::string_view, int32_t> kLists[] = {
        {"high_risk_categories", 4},
        {"medium_risk_categories", 3},
        {"low_risk_categories", 2},
        {"ignored_categories", 0},
    };
    // The first list that names the category decides, so one that is both high-risk and ignored
    // gets 4. An unlisted category gets 1, between ignored and low risk.
    for (const auto& [list, priority] : kLists) {
        const json* v = rule(config, list);
        if (v == nullptr || !v->is_array()) continue;
        for (const auto& item : *v) {
            if (item.is_string() && item.get_ref<const std::string&>() == category) return priority;
        }
    }
    return 1;
}

double ContentFilter::rule_num() const {
    return rule_double(config, "whitelist_weight", 1.0);
}

namespace {

void build_keyword_index(ContentFilter& filter) {
    const json& config = filter.config;
    bool case_insensitive = rule_bool(config, "case_insensitive", true);
    uint64_t max_short = to_unsigned_saturating(rule_double(config, "short_keyword_max_len", 2.0));
    auto blocked = config.find("blocked_keywords");
    if (blocked == config.end() || !blocked->is_object()) return;

    // The reader keeps object keys in byte order, so the walk below is the category order.
    struct Collected {
        std::string category;
        int32_t priority;
        size_t order;
        std::vector<std::pair<std::string, std::string>> pairs;  // keyword, match text
    };
    std::vector<Collected> collected;
    size_t order = 0;
    for (auto it = blocked->begin(); it != blocked->end(); ++it, ++order) {
        if (!it->is_array()) continue;
        Collected c{it.key(), filter.category_priority(it.key()), order, {}};
        std::set<std::string> seen;
        for (const auto& item : *it) {
            if (!item.is_string()) continue;
            std::string keyword(trim_white_space(item.get_ref<const std::string&>()));
            if (keyword.empty()) continue;
            std::string match = case_insensitive ? to_lower(keyword) : keyword;
            // Within a category the first spelling wins: when case is ignored, "Abc" followed by
            // "abc" keeps "Abc".
            if (!seen.insert(match).second) continue;
            c.pairs.emplace_back(std::move(keyword), std::move(match));
        }
        if (!c.pairs.empty()) collected.push_back(std::move(c));
    }

    // One category per match text: the highest priority, then the category whose key sorts first.
    std::unordered_map<std::string, size_t> winner;
    // With one match text in categories of priority 3, 4 and 4, the first enters it, the second
    // takes it over, and the third loses the tie.
    for (size_t ci = 0; ci < collected.size(); ++ci) {
        const auto& c = collected[ci];
        for (const auto& pair : c.pairs) {
            auto [it, inserted] = winner.emplace(pair.second, ci);
            if (inserted) continue;
            const auto& current = collected[it->second];
            if (c.priority > current.priority || (c.priority == current.priority && c.order < current.order))
                it->second = ci;
        }
    }
    // A second pass is needed because a later category can still take a text from an earlier one.
    for (size_t ci = 0; ci < collected.size(); ++ci) {
        auto& c = collected[ci];
        std::vector<KeywordEntry> entries;
        for (auto& [keyword, match] : c.pairs) {
            if (winner[match] != ci) continue;
            // The length must be counted before the next line moves the keyword away.
            bool is_short = char_count(keyword) <= max_short;
            entries.push_back(KeywordEntry{std::move(keyword), std::move(match), is_short});
        }
        // A category that lost all its keywords to others gets no entry in the index.
        if (!entries.empty()) filter.keyword_index.emplace(c.category, std::move(entries));
    }
}

}  // namespace

ContentFilter::Built ContentFilter::from_text(std::string_view rule_set) {
    Built built;
    ContentFilter filter;
    try {
        filter.config = json::parse(rule_set);
    } catch (const json::exception& e) {
        built.error = e.what();
        return built;
    }
    // Valid JSON that is not an object still yields a filter, one without patterns or keywords.
    if (filter.config.is_object()) {
        for (const auto& pattern : top_strings(filter.config, "suspicious_patterns")) {
            // The prefix makes these patterns ignore case whatever "case_insensitive" says. One
            // that does not compile is left out, so positions here need not match those in the
            // rule set.
            if (auto re = Regex::compile("(?i)" + pattern)) filter.patterns.push_back(std::move(*re));
        }
        build_keyword_index(filter);
    }
    built.filter = std::move(filter);
    return built;
}

const ContentFilter& get_filter() {
    // Built once, by the first caller, while concurrent first callers wait; read without a lock afterwards.
    static const ContentFilter filter = [] {
        auto built = ContentFilter::from_text(embedded_rule_set());
        // There is no filter to return a reference to, so the process ends after printing the
        // parser's message.
        if (!built.filter) {
            std::fprintf(stderr, "gray_industry_filter.json: %s\n", built.error.c_str());
            std::abort();
        }
        return std::move(*built.filter);
    }();
    return filter;
}

}  // namespace korvane::audit
