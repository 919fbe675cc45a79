// The shipped rule set, the reading conventions of its settings and the construction of the keyword index.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "audit/audit.hpp"
#include "audit/unicode.hpp"
#include "core/audit/support.hpp"

namespace korvane::audit {

using namespace korvane::base;

namespace {

using korvane::testing::filter_from;
using korvane::testing::shipped_rule_set;
using korvane::testing::shipped_with;
using nlohmann::json;

// Checks how a rule document becomes a content filter: what the shipped rules hold, which category
// keeps each keyword, and what odd or missing settings turn into. Tests read the shared shipped
// filter, build one from a small JSON text, or pass shipped_with a function that edits the shipped
// document. They then look into keyword_index and patterns, or run content checks and compare
// scores and matches. find_entry compares the keyword as stored, not its folded match text, and
// its pointer leads into the filter, which must outlive it.
const KeywordEntry* find_entry(const ContentFilter& f, std::string_view category, std::string_view keyword) {
    auto it = f.keyword_index.find(std::string(category));
    if (it == f.keyword_index.end()) return nullptr;
    for (const auto& e : it->second) {
        if (e.keyword == keyword) return &e;
    }
    return nullptr;
}

// Counts what is left after keywords have been dropped, so the sum can be smaller than the number
// of keywords in the document.
size_t index_size(const ContentFilter& f) {
    size_t n = 0;
    for (const auto& [category, entries] : f.keyword_index) n += entries.size();
    return n;
}

// The type is tested first because get<std::string> throws on a value that is not a string.
bool in_list(const json& list, std::string_view s) {
    return std::any_of(list.begin(), list.end(),
                       [&](const json& v) { return v.is_string() && v.get<std::string>() == s; });
}

TEST(AuditRuleSet, ShippedDocumentHasTheStatedShape) {
    auto text = embedded_rule_set();
    // The exact byte count makes any edit of the embedded text fail here, even one of white space,
    // so the figures in this test must be updated along with the rules.
    EXPECT_EQ(text.size(), 29896u);
    json doc = json::parse(text);
    EXPECT_EQ(doc["version"], "3.1");
    // With this key absent the built-in hard block applies; an empty list under it would switch
    // that off.
    EXPECT_FALSE(doc.contains("hard_block_patterns"));

    const json& kw = doc["blocked_keywords"];
    const std::pair<const char*, size_t> counts[] = {
        {"adult_content", 108}, {"counterfeit_products", 27}, {"drugs", 90},         {"fraud", 115},
        {"gambling", 37},       {"gray_tools", 26},           {"hacking", 44},       {"illegal_services", 54},
        {"piracy", 17},         {"privacy_violation", 26},    {"telecom_fraud", 70}, {"virtual_scam", 27},
        {"weapons", 35},
    };
    // Together with the lookup of each listed name below, the size rules out a category that the
    // table does not mention.
    ASSERT_EQ(kw.size(), 13u);
    // The figures check each other: 579 CJK-only, 64 without CJK and 33 mixed make the 676 in
    // total, and 566 + 1 + 12 = 579 shows that no CJK-only keyword is longer than 8 characters.
    // shorts cuts across these groups.
    size_t total = 0, cjk_only = 0, cjk_2_to_6 = 0, cjk_1 = 0, cjk_7_8 = 0, latin = 0, mixed = 0, shorts = 0;
    for (const auto& [category, count] : counts) {
        ASSERT_TRUE(kw.contains(category)) << category;
        EXPECT_EQ(kw[category].size(), count) << category;
        std::set<std::string> seen;
        for (const auto& v : kw[category]) {
            std::string s = v.get<std::string>();
            // The set starts empty for each category, so a keyword repeated in another category
            // passes here; building the index settles those.
            EXPECT_TRUE(seen.insert(s).second) << "repeated " << s;
            ++total;
            // Lengths are taken in code points, as a CJK character of this range fills three bytes
            // in UTF-8.
            auto chars = decode_utf8(s);
            size_t n_cjk = std::count_if(chars.begin(), chars.end(),
                                         [](char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; });
            // "PK10开奖" has 2 CJK characters out of 6 and so counts as mixed.
            if (n_cjk == chars.size()) {
                ++cjk_only;
                if (chars.size() == 1)
                    ++cjk_1;
                else if (chars.size() <= 6)
                    ++cjk_2_to_6;
                else if (chars.size() <= 8)
                    ++cjk_7_8;
            } else if (n_cjk == 0) {
                ++latin;
            } else {
                ++mixed;
            }
            if (chars.size() <= 2) ++shorts;
        }
    }
    EXPECT_EQ(total, 676u);
    EXPECT_EQ(cjk_only, 579u);
    EXPECT_EQ(cjk_2_to_6, 566u);
    EXPECT_EQ(cjk_1, 1u);
    EXPECT_EQ(cjk_7_8, 12u);
    EXPECT_EQ(latin, 64u);
    EXPECT_EQ(mixed, 33u);
    EXPECT_EQ(shorts, 83u);

    EXPECT_EQ(doc["suspicious_patterns"].size(), 87u);
    EXPECT_EQ(doc["exception_patterns"].size(), 56u);
    EXPECT_EQ(doc["whitelist_keywords"].size(), 148u);
    EXPECT_EQ(doc["blocked_domain_suffixes"].size(), 33u);
    // First and last entry are compared, so a reordered list can fail even if its length is right.
    EXPECT_EQ(doc["blocked_domain_suffixes"].front(), ".tk");
    EXPECT_EQ(doc["blocked_domain_suffixes"].back(), ".trade");
    EXPECT_EQ(
        doc["text_normalization"]["replacements"],
        json::parse(
            R"([["威信","微信"],["V信","微信"],["v信","微信"],["薇信","微信"],["扣扣","QQ"],["Q Q","QQ"]])"));

    for (const char* k : {"刷单返利", "日赚千元", "稳赚计划"}) EXPECT_TRUE(in_list(kw["fraud"], k)) << k;
    EXPECT_TRUE(in_list(kw["hacking"], "钓鱼网站"));
    EXPECT_TRUE(in_list(kw["gambling"], "casino"));
    EXPECT_TRUE(in_list(kw["gambling"], "PK10开奖"));
    EXPECT_TRUE(in_list(kw["hacking"], "DDOS攻击"));
    EXPECT_TRUE(in_list(kw["drugs"], "GHB"));
    EXPECT_TRUE(in_list(kw["adult_content"], "A片"));
    // The expressions are compared as written text and are not run here.
    for (const char* p :
         {R"(日赚\d+)", R"(\d+分钟.*到账)", R"(不看.*征信)",
          R"((加|联系|咨询).*(微信|QQ|vx|Vx|VX).*(刷单|返利|佣金|日结|垫付|代付|做任务|兼职))"})
        EXPECT_TRUE(in_list(doc["suspicious_patterns"], p)) << p;
    for (const char* p :
         {R"(水印.*保护)", R"(图片.*处理)", R"(正版.*授权)", R"((客服|官方|技术).*(微信|QQ))"})
        EXPECT_TRUE(in_list(doc["exception_patterns"], p)) << p;
    for (const char* w : {"防诈骗", "反赌博", "水印保护", "加微信", "客服QQ", "使用教程"})
        EXPECT_TRUE(in_list(doc["whitelist_keywords"], w)) << w;
}

TEST(AuditRuleSet, EveryShippedExpressionCompiles) {
    json doc = shipped_rule_set();
    for (const char* list : {"suspicious_patterns", "exception_patterns"}) {
        for (const auto& p : doc[list]) EXPECT_TRUE(Regex::compile("(?i)" + p.get<std::string>())) << p;
    }
    // An expression that does not compile is left out of the filter, so a count equal to the 87
    // listed shows that none was lost.
    EXPECT_EQ(get_filter().patterns.size(), 87u);
}

TEST(AuditFilter, ShippedIndexKeepsEachKeywordInOneCategory) {
    const ContentFilter& f = get_filter();
    // Repeated calls hand out the same object, so tests that need other settings build a filter of
    // their own.
    EXPECT_EQ(&f, &get_filter());
    // Four of the 676 keywords lose to another category: virtual_scam goes from 27 to 26, hacking
    // from 44 to 43, telecom_fraud from 70 to 69 and piracy from 17 to 16. fraud and
    // illegal_services keep their full number.
    EXPECT_EQ(index_size(f), 672u);
    EXPECT_EQ(f.keyword_index.at("virtual_scam").size(), 26u);
    EXPECT_EQ(f.keyword_index.at("hacking").size(), 43u);
    EXPECT_EQ(f.keyword_index.at("telecom_fraud").size(), 69u);
    EXPECT_EQ(f.keyword_index.at("piracy").size(), 16u);
    EXPECT_EQ(f.keyword_index.at("fraud").size(), 115u);
    EXPECT_EQ(f.keyword_index.at("illegal_services").size(), 54u);
    EXPECT_NE(find_entry(f, "fraud", "资金盘"), nullptr);
    EXPECT_NE(find_entry(f, "fraud", "phishing"), nullptr);
    EXPECT_NE(find_entry(f, "fraud", "投资导师带单"), nullptr);
    EXPECT_NE(find_entry(f, "illegal_services", "keygen"), nullptr);
    EXPECT_EQ(find_entry(f, "piracy", "keygen"), nullptr);

    // One set serves all categories, so this proves that a match text leads to a single entry in
    // the whole index.
    std::set<std::string> match_texts;
    for (const auto& [category, entries] : f.keyword_index) {
        for (const auto& e : entries) EXPECT_TRUE(match_texts.insert(e.match_text).second) << e.match_text;
    }
    EXPECT_EQ(f.category_priority("fraud"), 4);
    EXPECT_EQ(f.category_priority("gambling"), 3);
    EXPECT_EQ(f.category_priority("piracy"), 2);
    // A name that is in none of the lists gets 1, which still ranks above an ignored category at
    // 0.
    EXPECT_EQ(f.category_priority("no_such_category"), 1);
}

TEST(AuditFilter, ShortKeywordsFollowTheMaximumLength) {
    const ContentFilter& f = get_filter();
    // Three characters are over the shipped limit and two are within it.
    EXPECT_FALSE(find_entry(f, "drugs", "GHB")->is_short);
    EXPECT_TRUE(find_entry(f, "adult_content", "A片")->is_short);
    EXPECT_EQ(find_entry(f, "drugs", "GHB")->match_text, "ghb");

    auto none_short = shipped_with([](json& d) { d["detection_rules"]["short_keyword_max_len"] = 0; });
    EXPECT_FALSE(find_entry(none_short, "adult_content", "A片")->is_short);
    // A negative limit must not wrap round to a huge unsigned number, which would make every
    // keyword short.
    auto negative = shipped_with([](json& d) { d["detection_rules"]["short_keyword_max_len"] = -1; });
    EXPECT_FALSE(find_entry(negative, "gambling", "赌球")->is_short);
    // A fractional limit is accepted: at 2.7 the keyword of two characters is short and the one of
    // four is not.
    auto fraction = shipped_with([](json& d) { d["detection_rules"]["short_keyword_max_len"] = 2.7; });
    EXPECT_TRUE(find_entry(fraction, "gambling", "赌球")->is_short);
    EXPECT_FALSE(find_entry(fraction, "gambling", "赌博网站")->is_short);
}

TEST(AuditFilter, KeywordsAreTrimmedFoldedAndDeduplicated) {
    // Of six values two remain. The first loses its spaces, "qq" repeats the match text of "QQ", 7
    // is not a string, and the last two are empty once trimmed.
    auto f = filter_from(json::parse(R"({"blocked_keywords": {"a": [" 刷单 ", "QQ", "qq", 7, "  ", ""]}})"));
    ASSERT_EQ(f.keyword_index.at("a").size(), 2u);
    const auto& first = f.keyword_index.at("a")[0];
    EXPECT_EQ(first.keyword, "刷单");
    EXPECT_EQ(first.match_text, "刷单");
    EXPECT_TRUE(first.is_short);
    // The spelling that came first is kept for keyword, while match_text holds the folded form.
    EXPECT_EQ(f.keyword_index.at("a")[1].keyword, "QQ");
    EXPECT_EQ(f.keyword_index.at("a")[1].match_text, "qq");

    // Across categories "QQ" and "qq" compete as one match text; the key that sorts first wins a tie.
    auto across = filter_from(json::parse(R"({"blocked_keywords": {"b": ["qq"], "a": ["QQ", "x"]}})"));
    EXPECT_EQ(index_size(across), 2u);
    EXPECT_NE(find_entry(across, "a", "QQ"), nullptr);
    // A category that has lost its last keyword has no key at all, so at() would throw for it.
    EXPECT_EQ(across.keyword_index.count("b"), 0u);

    auto exact = filter_from(json::parse(
        R"({"detection_rules": {"case_insensitive": false}, "blocked_keywords": {"a": ["QQ", "qq"]}})"));
    // Without folding the two spellings are different match texts and both stay.
    ASSERT_EQ(exact.keyword_index.at("a").size(), 2u);
    EXPECT_EQ(exact.keyword_index.at("a")[1].match_text, "qq");
}

TEST(AuditFilter, PriorityDecidesWhichCategoryKeepsAKeyword) {
    // "ign" sorts before "plain", so the tie rule alone would give it the shared word. It goes to
    // "plain" because 1 outranks 0.
    auto f = filter_from(json::parse(R"({
        "detection_rules": {"high_risk_categories": ["both"], "ignored_categories": ["both", "ign"]},
        "blocked_keywords": {"ign": ["共享词", "独有词"], "plain": ["共享词"], "both": ["高危词"]}})"));
    EXPECT_EQ(f.category_priority("both"), 4);  // the high list is consulted before the ignored one
    EXPECT_EQ(f.category_priority("ign"), 0);
    EXPECT_EQ(f.category_priority("plain"), 1);
    EXPECT_NE(find_entry(f, "plain", "共享词"), nullptr);
    EXPECT_EQ(find_entry(f, "ign", "共享词"), nullptr);
    // Being ignored does not take a category out of the index; it only loses the words that others
    // claim.
    EXPECT_NE(find_entry(f, "ign", "独有词"), nullptr);
}

TEST(AuditFilter, WrongShapesAreLeftOutSilently) {
    // Each setting is judged alone: a keyword list of the wrong shape leaves the index empty, yet
    // the patterns are still read, without the number among them.
    auto array_keywords =
        filter_from(json::parse(R"({"blocked_keywords": ["赌场"], "suspicious_patterns": ["(", "VX", 3]})"));
    EXPECT_TRUE(array_keywords.keyword_index.empty());
    // The lone parenthesis does not compile; the entry after it does and keeps its case-insensitive prefix.
    ASSERT_EQ(array_keywords.patterns.size(), 1u);
    EXPECT_TRUE(array_keywords.patterns[0].is_match("加vx号"));

    // Only the category with a bare string is dropped, not its neighbour.
    auto not_array = filter_from(json::parse(R"({"blocked_keywords": {"a": "赌场", "b": ["赌场"]}})"));
    EXPECT_EQ(not_array.keyword_index.count("a"), 0u);
    EXPECT_NE(find_entry(not_array, "b", "赌场"), nullptr);

    auto upper = filter_from(
        json::parse(R"({"detection_rules": {"case_insensitive": false}, "suspicious_patterns": ["VX"]})"));
    // Patterns ignore case even when case_insensitive is false, as that setting does not govern
    // them. The result holds the text as found, "vx", not the expression.
    EXPECT_EQ(upper.check_patterns(upper.patterns, "加vx"), std::vector<std::string>{"vx"});

    // Unlike a wrong shape, text that is not valid JSON yields no filter and a message instead.
    auto broken = ContentFilter::from_text("{\"version\": ");
    EXPECT_FALSE(broken.filter.has_value());
    EXPECT_FALSE(broken.error.empty());
}

TEST(AuditRules, SettingsOfTheWrongTypeTakeTheirDefaults) {
    // Without "detection_rules" every category weighs 1.0 with the default single-word factor 0.3.
    auto bare = shipped_with([](json& d) { d.erase("detection_rules"); });
    EXPECT_DOUBLE_EQ(bare.check_content("代写论文").risk_score, 0.3);
    auto defaults = shipped_with([](json& d) {
        d["detection_rules"] = json::parse(
            R"({"low_risk_categories": ["illegal_services"], "single_word_penalty": 0.8, "domain_match_weight": 1.9})");
    });
    EXPECT_EQ(defaults.check_content("代写论文").risk_score, 1.0 * 0.8);  // "low_risk_weight" defaults to 1.0
    auto host = defaults.check_content("abc.tk");
    // The single-word factor does not touch a host match: the score stays 1.9 and does not become
    // 1.9 * 0.8 = 1.52.
    EXPECT_EQ(host.risk_score, 1.9);
    EXPECT_FALSE(host.blocked);  // the threshold defaults to 2.0

    // The string is not converted to 1.5, so the default of 2.0 stands and this text stays below
    // it.
    auto string_threshold =
        shipped_with([](json& d) { d["detection_rules"]["min_suspicious_score"] = "1.5"; });
    EXPECT_FALSE(string_threshold.check_content("老虎机").blocked);
    // The string "false" is not a boolean. The default, which folds case, applies, and the
    // capitals still match.
    auto string_flag = shipped_with([](json& d) { d["detection_rules"]["case_insensitive"] = "false"; });
    EXPECT_TRUE(string_flag.check_content("PHISHING").blocked);

    // A key written twice keeps its last value.
    auto twice = filter_from(
        json::parse(R"({"detection_rules": {"min_suspicious_score": 9, "min_suspicious_score": 1.0},
        "blocked_domain_suffixes": [".tk"]})"));
    EXPECT_TRUE(twice.check_content("abc.tk").blocked);
}

TEST(AuditRules, KeywordThresholdIsAWholeNumberOfAtLeastOne) {
    struct Case {
        json value;
        const char* text;
        size_t matched;
    };
    // 0 and -3 act as 1, so a single keyword is reported. 2.9 is cut to 2, which the two keywords
    // of the fourth row reach; rounded up to 3 they would not. Below the threshold the list is
    // empty, even though one keyword was found.
    const Case cases[] = {
        {0, "稳赚计划", 1},          {-3, "稳赚计划", 1}, {2.9, "稳赚计划", 0},
        {2.9, "稳赚计划 刷信誉", 2}, {2, "稳赚计划", 0},
    };
    for (const auto& c : cases) {
        auto f = shipped_with([&](json& d) { d["detection_rules"]["keyword_threshold"] = c.value; });
        EXPECT_EQ(f.check_content(c.text).matched_keywords.size(), c.matched) << c.value << " " << c.text;
    }
}

TEST(AuditRules, WhitelistSkipsEntriesThatAreNotStrings) {
    auto f = shipped_with(
        [](json& d) { d["whitelist_keywords"] = json::parse(R"([1, "样张说明", null, "水印保护"])"); });
    // The second phrase stands after the null in the list, so finding it shows that a bad entry is
    // passed over and does not end the scan.
    EXPECT_EQ(f.check_whitelist("样张说明与水印保护"), (std::vector<std::string>{"样张说明", "水印保护"}));
}

TEST(AuditRules, HardBlockListReplacesTheBuiltInName) {
    const char* name = "林墨远的作品";
    EXPECT_TRUE(get_filter().check_content(name).blocked);
    // An array that is present replaces the built-in pattern even when it is empty, which turns
    // the hard block off.
    auto off = shipped_with([](json& d) { d["hard_block_patterns"] = json::array(); });
    EXPECT_FALSE(off.check_content(name).blocked);
    // What counts is that the value is an array: one without a single string still displaces the
    // built-in pattern.
    auto no_strings = shipped_with([](json& d) { d["hard_block_patterns"] = json::parse("[1, null]"); });
    EXPECT_FALSE(no_strings.hard_block_pattern("林墨远"));
    auto own =
        shipped_with([](json& d) { d["hard_block_patterns"] = json::parse(R"(["(", "苏\\s*青\\s*禾"])"); });
    // The expression that does not compile is skipped, but the built-in pattern does not come back
    // in its place.
    EXPECT_FALSE(own.hard_block_pattern("林墨远"));
    // The answer is the expression that matched, not the matched text. Its \s* parts accept one
    // space in the first gap and none in the second.
    EXPECT_EQ(own.hard_block_pattern("苏 青禾"), "苏\\s*青\\s*禾");
    // A bare string is not an array, so it is ignored and the built-in pattern stays in force.
    auto not_array = shipped_with([](json& d) { d["hard_block_patterns"] = "苏青禾"; });
    EXPECT_TRUE(not_array.hard_block_pattern("林墨远"));
}

}  // namespace
}  // namespace korvane::audit
