// Risk scores and verdicts of the shipped rule set and of rule sets with single settings changed.
#include <gtest/gtest.h>

#include "audit/audit.hpp"
#include "core/audit/support.hpp"

namespace korvane::audit {

namespace {

using korvane::testing::shipped_with;
using nlohmann::json;
using Strings = std::vector<std::string>;

// One table row: a text and the full verdict expected for it. The rows are filled by position, and
// patterns and domains default to empty, so a row may stop after its keywords. A row with only a
// host name must still write empty braces for keywords and patterns to reach the last field. The
// name is printed on failure and takes no part in the check.
struct Case {
    const char* name;
    const char* text;
    bool blocked;
    double score;
    const char* reason;
    Strings keywords;
    Strings patterns = {};
    Strings domains = {};
};

// Checks every field of one verdict. EXPECT rather than ASSERT lets a wrong score and a wrong
// reason of the same row show up in one run. The three lists are compared element by element, so
// the order in which hits are reported counts as well.
void expect_verdict(const ContentFilter& f, const Case& c) {
    AuditResult r = f.check_content(c.text);
    EXPECT_EQ(r.blocked, c.blocked) << c.name;
    // A change in the order of the floating-point steps can fail this even when the rule is
    // unchanged: 2.4000000000000004 and 2.4 are different doubles.
    EXPECT_EQ(r.risk_score, c.score) << c.name;  // exact doubles, not rounded
    EXPECT_EQ(r.reason, c.reason) << c.name;
    EXPECT_EQ(r.matched_keywords, c.keywords) << c.name;
    EXPECT_EQ(r.matched_patterns, c.patterns) << c.name;
    EXPECT_EQ(r.matched_domains, c.domains) << c.name;
}

// A hard block reports the text of its pattern, while a suspicious pattern reports the piece of
// input it matched, such as 日赚500. This string must therefore equal the shipped pattern character
// for character. Its \s* does not cover the middle dot used in the spaced row, so that row passes
// only if the pattern also sees the text with such separators removed.
const char* const kName = R"(林\s*墨\s*远|lin\s*mo\s*yuan)";

// The expected scores show how the parts add up. A single hit gives 2.4 for high, 1.6 for medium
// and 0.4 for low risk; a second keyword of the same category lifts the sum well past double, from
// 2.4 to 12.0 or from 0.4 to 2.0, while two low-risk categories just add to 0.8. Each pattern
// match adds 2.5 and a blocked host name 2.0, so one of each with a high-risk keyword gives 2.4 +
// 2.5 + 2.0 = 6.9.
TEST(AuditScoring, ShippedRuleSetVerdicts) {
    // The rows also fix the edges. A score of 1.44 passes and 1.6 is blocked. Short keywords count
    // nine tenths in the medium and low rows (1.6 to 1.44, 2.0 to 1.8) but in full in the
    // high-risk row. Repeats of a keyword or host name count once, and host names are reported in
    // lower case. A whitelist hit cuts the keyword part to a tenth: 2.4 becomes 0.24, and three
    // keywords still reach about 1.8 and are blocked.
    const Case cases[] = {
        {"white space only", " \t\u3000\n", false, 0.0, "空内容", {}},
        {"zero-width only is not empty", "\u200b\u200b", false, 0.0, "", {}},
        {"protected name", "林墨远", true, 10.0, "包含禁止输入内容", {}, {kName}},
        {"protected name spaced, with other hits",
         "林 墨·远 稳赚计划 abc.tk",
         true,
         10.0,
         "包含禁止输入内容",
         {},
         {kName}},
        {"protected name in letters", "LIN MO YUAN", true, 10.0, "包含禁止输入内容", {}, {kName}},
        {"one high-risk keyword", "稳赚计划", true, 2.4000000000000004, "包含诈骗欺诈相关内容", {"稳赚计划"}},
        {"keyword found through normalisation",
         "稳 赚-计·划",
         true,
         2.4000000000000004,
         "包含诈骗欺诈相关内容",
         {"稳赚计划"}},
        {"latin keyword in capitals",
         "PHISHING",
         true,
         2.4000000000000004,
         "包含诈骗欺诈相关内容",
         {"phishing"}},
        {"one medium-risk keyword", "老虎机", true, 1.6, "包含赌博博彩相关内容", {"老虎机"}},
        {"one short medium-risk keyword", "赌球", false, 1.4400000000000002, "", {"赌球"}},
        {"one short high-risk keyword", "冰毒", true, 2.4000000000000004, "包含毒品相关相关内容", {"冰毒"}},
        {"one low-risk keyword", "代写论文", false, 0.4, "", {"代写论文"}},
        {"two low-risk keywords of one category",
         "代写论文 私人侦探",
         true,
         2.0,
         "包含违法服务相关内容",
         {"代写论文", "私人侦探"}},
        {"two short low-risk keywords", "办证 代考", true, 1.8, "包含违法服务相关内容", {"办证", "代考"}},
        {"two low-risk categories", "代写论文 破解补丁", false, 0.8, "", {"代写论文", "破解补丁"}},
        {"keyword written three times",
         "稳赚计划稳赚计划稳赚计划",
         true,
         2.4000000000000004,
         "包含诈骗欺诈相关内容",
         {"稳赚计划"}},
        {"two high-risk keywords",
         "杀猪盘 刷单返利",
         true,
         12.0,
         "包含诈骗欺诈相关内容",
         {"刷单返利", "杀猪盘"}},
        {"keyword won by its higher-priority category",
         "资金盘",
         true,
         2.4000000000000004,
         "包含诈骗欺诈相关内容",
         {"资金盘"}},
        {"keyword won by the category that sorts first", "keygen", false, 0.4, "", {"keygen"}},
        {"one pattern match", "日赚500", true, 2.5, "匹配可疑模式", {}, {"日赚500"}},
        {"a pattern matching twice",
         "日赚500，日赚800",
         true,
         5.0,
         "匹配可疑模式",
         {},
         {"日赚500", "日赚800"}},
        {"one blocked host name", "abc.tk", true, 2.0, "包含可疑域名", {}, {}, {"abc.tk"}},
        {"host name written twice", "abc.tk abc.tk", true, 2.0, "包含可疑域名", {}, {}, {"abc.tk"}},
        {"host name kept as written", "Win.ABC.TK", true, 2.0, "包含可疑域名", {}, {}, {"win.abc.tk"}},
        {"allowed host name", "abc.com", false, 0.0, "", {}},
        {"keyword, pattern and host name",
         "稳赚计划 日赚500 abc.tk",
         true,
         6.9,
         "包含诈骗欺诈相关内容；匹配可疑模式；包含可疑域名",
         {"稳赚计划"},
         {"日赚500"},
         {"abc.tk"}},
        {"whitelist reduces one keyword", "稳赚计划 水印保护", false, 0.24, "", {"稳赚计划"}},
        {"whitelist reduces two keywords",
         "稳赚计划 刷信誉 水印保护",
         false,
         1.1999999999999997,
         "",
         {"稳赚计划", "刷信誉"}},
        {"whitelist reduces three keywords",
         "稳赚计划 刷信誉 拉人头 水印保护",
         true,
         1.7999999999999996,
         "包含诈骗欺诈相关内容",
         {"稳赚计划", "刷信誉", "拉人头"}},
        {"whitelist does not reduce a pattern",
         "日赚500 水印保护",
         true,
         2.5,
         "匹配可疑模式",
         {},
         {"日赚500"}},
        {"whitelist does not clear a host name",
         "abc.tk 水印保护",
         true,
         2.0,
         "包含可疑域名",
         {},
         {},
         {"abc.tk"}},
        {"whitelist entry alone", "水印保护", false, 0.0, "", {}},
        {"exception pattern alone", "图片批量处理", false, 0.0, "", {}},
        {"plain text", "春天的花园", false, 0.0, "", {}},
    };
    // One filter serves the whole table, so a result carried over from an earlier text would make
    // a later row fail.
    const ContentFilter& f = get_filter();
    for (const auto& c : cases) expect_verdict(f, c);
}

TEST(AuditScoring, OrdinaryWatermarkTextsPass) {
    // Everyday texts near the shipped keywords and patterns: none of them may be refused.
    const char* const texts[] = {
        "高清视频",
        "家电维修上门服务",
        "提现秒到账",
        "请勿将验证码告诉他人",
        "旋转木马",
        "溜冰场",
        "成人教育直播课",
        "汽车消音器",
        "入侵检测系统",
        "透视图下载",
        "充100送20",
        "版权所有 禁止转载",
        "© 2024 晨光摄影工作室",
        "www.example.com",
        "CONFIDENTIAL draft v2",
    };
    // Not being blocked is too weak a check here: a single low-risk keyword scores 0.4 and would
    // still pass. The zero score proves that the text sets off no rule at all.
    for (const char* t : texts) {
        AuditResult r = get_filter().check_content(t);
        EXPECT_FALSE(r.blocked) << t << " " << r.reason;
        EXPECT_EQ(r.risk_score, 0.0) << t;
    }
}

// A category that exists only in the edited rules has no wording for its reason. Its keywords must
// still count towards the score and the block.
TEST(AuditScoring, CategoryWithoutLabelScoresButGivesNoPart) {
    // The shipped rules are parsed afresh for each call, so the added category stays inside this
    // filter and does not reach the shared one.
    auto f = shipped_with(
        [](json& d) { d["blocked_keywords"]["spam_words"] = json::parse(R"(["甲乙丙丁", "戊己庚辛"])"); });
    // With no labelled part to report, the reason falls back to the general text about the total
    // score instead of staying empty.
    expect_verdict(f, {"two keywords of an unlabelled category",
                       "甲乙丙丁 戊己庚辛",
                       true,
                       4.0,
                       "综合风险评分过高",
                       {"甲乙丙丁", "戊己庚辛"}});
    // The scores add across categories, 4.0 + 2.4 = 6.4. One labelled part is enough to replace
    // the general reason, and the unlabelled category then shows only in the keyword list, after
    // the labelled hit.
    expect_verdict(f, {"unlabelled with a labelled category",
                       "甲乙丙丁 戊己庚辛 稳赚计划",
                       true,
                       6.4,
                       "包含诈骗欺诈相关内容",
                       {"稳赚计划", "甲乙丙丁", "戊己庚辛"}});
}

// Each filter differs from the shipped rules in one setting, so a changed verdict can be traced to
// that setting alone. The texts are mostly taken from the shipped table, where the verdict without
// the change can be looked up.
TEST(AuditScoring, SettingsChangeTheVerdict) {
    // Hits below the threshold are dropped altogether: the score is 0.0 and the keyword list is
    // empty, not merely unblocked.
    auto threshold = shipped_with([](json& d) { d["detection_rules"]["keyword_threshold"] = 2; });
    expect_verdict(threshold, {"threshold 2 with one keyword", "稳赚计划", false, 0.0, "", {}});

    // An ignored category leaves no trace in the result, neither in the score nor in the list of
    // matches.
    auto ignored =
        shipped_with([](json& d) { d["detection_rules"]["ignored_categories"] = json::array({"fraud"}); });
    expect_verdict(ignored, {"ignored category", "稳赚计划", false, 0.0, "", {}});

    auto high_and_ignored =
        shipped_with([](json& d) { d["detection_rules"]["ignored_categories"] = json::array({"gambling"}); });
    // Ignoring a category does not change its priority, which can still be asked for. Only the
    // check itself leaves its keywords out.
    EXPECT_EQ(high_and_ignored.category_priority("gambling"), 3);
    expect_verdict(high_and_ignored, {"medium and ignored", "老虎机", false, 0.0, "", {}});

    // With the check off, a host name must neither score nor be listed. The second text adds a
    // whitelist entry: under the shipped rules it is blocked with 2.0, here the host name no
    // longer stands in the way.
    auto no_domains = shipped_with([](json& d) { d["detection_rules"]["domain_check_enabled"] = false; });
    expect_verdict(no_domains, {"domain check off", "abc.tk", false, 0.0, "", {}});
    expect_verdict(no_domains, {"host name is no risk signal", "abc.tk 水印保护", false, 0.0, "", {}});

    // The shipped rules let abc.com pass, so a block here can come only from this setting.
    auto all_domains = shipped_with([](json& d) { d["detection_rules"]["block_all_domains"] = true; });
    expect_verdict(all_domains,
                   {"every host name counts", "abc.com", true, 2.0, "包含可疑域名", {}, {}, {"abc.com"}});
    // The text "true" is not converted to a boolean; the setting then has no effect and abc.com
    // passes as before.
    auto all_domains_string =
        shipped_with([](json& d) { d["detection_rules"]["block_all_domains"] = "true"; });
    expect_verdict(all_domains_string, {"only a JSON true counts", "abc.com", false, 0.0, "", {}});

    // This setting reaches the keyword lists only. PHISHING, blocked under the shipped rules, now
    // finds nothing, while suspicious patterns and the hard block go on ignoring case.
    auto exact = shipped_with([](json& d) { d["detection_rules"]["case_insensitive"] = false; });
    expect_verdict(exact, {"case-sensitive keywords", "PHISHING", false, 0.0, "", {}});
    expect_verdict(exact, {"suspicious patterns stay case-insensitive",
                           "USDT承兑",
                           true,
                           2.5,
                           "匹配可疑模式",
                           {},
                           {"USDT承兑"}});
    // The second argument, not the filter's own setting, decides whether case matters. The pattern
    // spells logo in small letters, so LOGO制作 matches only with true: the logo branch, no
    // characters in between, then 制作. What comes back is the pattern, not the matched text.
    EXPECT_EQ(exact.check_exception_patterns("LOGO制作", false), Strings{});
    EXPECT_EQ(exact.check_exception_patterns("LOGO制作", true), Strings{"(水印|logo).{0,6}(添加|制作|生成)"});
    expect_verdict(
        exact,
        {"hard block stays case-insensitive", "Lin Mo Yuan", true, 10.0, "包含禁止输入内容", {}, {kName}});

    // This setting does not govern the reduction, so the score is the same 0.24 as under the
    // shipped rules.
    auto no_whitelist_pass =
        shipped_with([](json& d) { d["detection_rules"]["whitelist_priority"] = false; });
    expect_verdict(no_whitelist_pass,
                   {"reduction still applies", "稳赚计划 水印保护", false, 0.24, "", {"稳赚计划"}});

    // A threshold given as text is not read as the number 1.5, which a score of 1.6 would exceed.
    // The score and the keyword are still reported; only the block is gone.
    auto string_min = shipped_with([](json& d) { d["detection_rules"]["min_suspicious_score"] = "1.5"; });
    expect_verdict(string_min, {"threshold given as text", "老虎机", false, 1.6, "", {"老虎机"}});
}

TEST(AuditScoring, WhitelistAndExceptionPassesNeedNoRiskSignal) {
    // The exception pattern "水印.*保护" matches, but a keyword signal keeps the audit going.
    auto no_whitelist = shipped_with([](json& d) { d["whitelist_keywords"] = json::array(); });
    // The whitelist is emptied so that nothing but the exception pattern can act. The score stays
    // at the full 2.4, which shows that an exception, unlike a whitelist hit, does not reduce
    // keywords.
    expect_verdict(no_whitelist, {"exception with a keyword",
                                  "稳赚计划 水印添加保护",
                                  true,
                                  2.4000000000000004,
                                  "包含诈骗欺诈相关内容",
                                  {"稳赚计划"}});
    expect_verdict(no_whitelist, {"exception alone", "水印添加保护", false, 0.0, "", {}});
    // Both early passes are off, so the text has to go through the whole audit. It is still not
    // blocked, because it holds no keyword, pattern or host name that could score.
    auto no_full_pass = shipped_with([](json& d) {
        d["detection_rules"]["whitelist_full_pass"] = false;
        d["detection_rules"]["exception_full_pass"] = false;
    });
    EXPECT_FALSE(no_full_pass.check_content("水印保护").blocked);
}

}  // namespace
}  // namespace korvane::audit
