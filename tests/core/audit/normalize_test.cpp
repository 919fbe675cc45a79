// Text normalisation, the expression engine's Unicode classes and NFKC against Unicode's conformance file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "audit/audit.hpp"
#include "audit/regex.hpp"
#include "audit/unicode.hpp"
#include "core/audit/support.hpp"

namespace korvane::audit {

using namespace korvane::base;

namespace {

using nlohmann::json;

// Pins down how text is cleaned before matching, how the expression engine reads Unicode, and how
// UTF-8 helpers and NFKC behave. Most tests compare fixed inputs with exact outputs. Two others
// generate random text from a fixed seed and require a faster form, a scanner or a possessive
// expression, to agree with the plain expression it stands for. The NFKC test reads its cases from
// a system file and is skipped when that cannot be read.
TEST(AuditNormalize, UndoesTheUsualDisguises) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Neighbours decide what becomes of a separator or a dot word. "12点34" gives "12.34", but
    // "一点钱" gives "一钱", since no dot stays between two Chinese characters. "dot 34" and "12 dot"
    // lack text on one side and stay as they are, while "anecdote" becomes "anec.e" because no
    // word boundary is asked for. The Greek row needs lower-casing that knows its context: a sigma
    // ending a word becomes ς.
    const Case cases[] = {
        {"微\u200b信", "微信"},
        {"ｗｅｉｘｉｎ", "weixin"},
        {"ＱＱ", "qq"},
        {"加 V-X 号", "加 vx 号"},
        {"你好。再见", "你好再见"},
        {"微 信", "微信"},
        {"微·信", "微信"},
        {"微 . 信", "微信"},
        {"微点信", "微信"},
        {"q q", "qq"},
        {"12(.)34", "12.34"},
        {"[ . ]", "."},
        {"（。）", "."},
        {"12 ( 。 ) 34", "12 . 34"},
        {"12 dot 34", "12.34"},
        {"12 DoT 34", "12.34"},
        {"12点34", "12.34"},
        {"dot 34", "dot 34"},
        {"12 dot", "12 dot"},
        {"!dot?", "!dot?"},
        {"anecdote", "anec.e"},
        {"一点钱", "一钱"},
        {"a dot dot b", "a..b"},
        {"赌.博.平.台", "赌博平台"},
        {"赌 _ 博 ~ 平", "赌博平"},
        {"a•b", "a.b"},
        {"威信", "微信"},
        {"V信", "微信"},
        {"威 信", "微信"},
        {"v 信", "微信"},
        {"扣 扣", "qq"},
        {"薇-信", "微信"},
        {"诈 * 骗", "诈骗"},
        {"ΣΑΣ ΟΔΟΣ", "σας οδος"},
        {"", ""},
        {"\u200b\u200b", ""},
    };
    const ContentFilter& f = get_filter();
    for (const auto& c : cases) EXPECT_EQ(f.normalize_text(c.in), c.out) << c.in;
}

TEST(AuditNormalize, CaseIsKeptWhenMatchingIsCaseSensitive) {
    auto f =
        korvane::testing::shipped_with([](json& d) { d["detection_rules"]["case_insensitive"] = false; });
    // With folding off the result keeps its capitals, where the default settings give "qq". The
    // next input still ends as lower-case "vx", so that rewrite does not hang on the setting.
    EXPECT_EQ(f.normalize_text("q q"), "QQ");
    EXPECT_EQ(f.normalize_text("Ｖ－ｘ"), "vx");
}

TEST(AuditNormalize, RuleSetPairsThatAreMalformedAreSkipped) {
    // Three entries are usable. "x" is no pair, [1, "y"] has a number where text is needed, and
    // ["丁"] has no second half.
    auto f = korvane::testing::filter_from(json::parse(R"({"text_normalization": {"replacements":
        [["甲乙", "丙"], "x", [1, "y"], ["a+b", "plus"], ["丁"], ["$", "dollar"]]}})"));
    // The keys are literal text: read as an expression, a+b would not match "a+b", and $ would
    // match the end instead of the dollar sign. The pair for 甲乙 applies although the input has a
    // hyphen between the two.
    EXPECT_EQ(f.normalize_text("甲-乙 a+b $5"), "丙 plus dollar5");
}

TEST(AuditRegex, ClassesFollowUnicodeProperties) {
    auto space = *Regex::compile(R"(^\s$)");
    for (const char* s : {"\u3000", "\u0085", "\u2028", "\u00a0", "\t"}) EXPECT_TRUE(space.is_match(s)) << s;
    // The zero width space and U+180E are format characters without the White_Space property, so
    // \s must refuse them.
    for (const char* s : {"\u200b", "\u180e", "x"}) EXPECT_FALSE(space.is_match(s)) << s;

    auto non_word = *Regex::compile(R"(^\W$)");
    for (const char* s : {"-", "·", "，", " ", "\u200b"}) EXPECT_TRUE(non_word.is_match(s)) << s;
    // Connector punctuation, marks, digits and the joiners are word characters.
    for (const char* s : {"_", "\u0301", "5", "\u200d", "\u200c", "信", "é"})
        EXPECT_FALSE(non_word.is_match(s)) << s;

    // A negated class inside brackets has to join the set as a whole: "a" enters as the literal,
    // "-" through \W, and "b" by neither way. The negated form below must be the exact complement,
    // which leaves the word characters other than "a".
    auto either = *Regex::compile(R"(^[a\W]$)");
    EXPECT_TRUE(either.is_match("a"));
    EXPECT_TRUE(either.is_match("-"));
    EXPECT_FALSE(either.is_match("b"));
    auto neither = *Regex::compile(R"(^[^a\W]$)");
    EXPECT_TRUE(neither.is_match("b"));
    EXPECT_FALSE(neither.is_match("a"));
    EXPECT_FALSE(neither.is_match("-"));

    EXPECT_TRUE(Regex::compile(R"(^[\u{4e00}-\u{9fff}]+$)")->is_match("中文"));
    EXPECT_TRUE(Regex::compile(R"((?i)^k$)")->is_match("\u212a"));      // Kelvin sign folds to k
    EXPECT_FALSE(Regex::compile("(?i)^straße$")->is_match("STRASSE"));  // simple folding only
    EXPECT_TRUE(Regex::compile(R"(\bdot\b)")->is_match("a dot b"));
    EXPECT_FALSE(Regex::compile(R"(\bdot\b)")->is_match("anecdote"));
    // The dollar sign means the very end of the text, not the place before a final newline as in
    // Perl.
    EXPECT_FALSE(Regex::compile("a$")->is_match("a\n"));
    EXPECT_FALSE(Regex::compile("a.b")->is_match("a\nb"));
    // A pattern that does not compile gives an empty result that tests false, so callers must
    // check before they dereference it.
    EXPECT_FALSE(Regex::compile("("));
}

TEST(AuditRegex, FindAllAndReplaceAllAreLeftmostAndNonOverlapping) {
    auto stars = *Regex::compile("a*");
    // An empty match is found at 0, then the run from 1 to 4. No further empty match is reported
    // at 4, where the last one ended, and so the replacement below has two dashes, not three.
    EXPECT_EQ(stars.find_all("baaa"), (std::vector<std::pair<size_t, size_t>>{{0, 0}, {1, 4}}));
    EXPECT_EQ(stars.replace_all("baaa", "-"), "-b-");
    auto swap = *Regex::compile("(a)(b)");
    EXPECT_EQ(swap.replace_all("abab", "$2$1"), "baba");
    // The braces end the group number before the x, and $$ writes one dollar sign.
    EXPECT_EQ(swap.replace_all("ab", "${1}x$$"), "ax$");
    EXPECT_EQ(swap.replace_all("ab", "$1x"), "");  // "$1x" names a group "1x", which does not exist
    // Matches start at 0 and 2; the fifth letter has no partner left.
    EXPECT_EQ(Regex::compile("aa")->find_all_text("aaaaa"), (std::vector<std::string>{"aa", "aa"}));
}

TEST(AuditRegex, EscapedTextMatchesLiterally) {
    std::string meta = R"(\.+*?()|[]{}^$#&-~ 中)";
    EXPECT_EQ(regex_escape("a.b"), R"(a\.b)");
    EXPECT_EQ(regex_escape("#&-~"), R"(\#\&\-\~)");
    // The anchors require the whole string to match, so a metacharacter left unescaped cannot pass
    // by matching just a part of it.
    auto re = Regex::compile("^" + regex_escape(meta) + "$");
    ASSERT_TRUE(re);
    EXPECT_TRUE(re->is_match(meta));
}

TEST(AuditRegex, RunawayBacktrackingCountsAsNoMatch) {
    // A run of letters can be split into ones and twos in exponentially many ways, and the final b
    // makes each of them fail. An engine that tries them all would not finish on 4000 letters, so
    // it has to give up, and all three calls must then act as if nothing matched, with the text
    // returned unchanged.
    auto re = *Regex::compile(R"(^(a|aa)+$)");
    std::string text(4000, 'a');
    text += 'b';
    EXPECT_FALSE(re.is_match(text));
    EXPECT_TRUE(re.find_all(text).empty());
    EXPECT_EQ(re.replace_all(text, "x"), text);
}

TEST(AuditUnicode, TrimAndCount) {
    EXPECT_EQ(trim_white_space("\u3000 \t中 文\u2029\n"), "中 文");
    EXPECT_EQ(trim_white_space("\u200b"), "\u200b");
    // The count is of code points: the string takes 1 + 3 + 4 = 8 bytes but holds 3 characters.
    EXPECT_EQ(char_count("a中\U0001F600"), 3u);
    // A stray byte gives one replacement character, and so does the cut-off pair e4 b8 as a whole.
    // The literal is split because the b would otherwise be read as another hex digit of \xff.
    EXPECT_EQ(sanitize_utf8("a\xff"
                            "b\xe4\xb8"),
              "a\uFFFDb\uFFFD");
    EXPECT_EQ(to_lower("İSTANBUL"), "i\u0307stanbul");
}

// Reads Unicode's NormalizationTest.txt (plain or as Debian ships it, compressed); empty when absent.
std::string read_normalization_test() {
    const char* plain = "/usr/share/unicode/NormalizationTest.txt";
    if (std::ifstream in(plain); in) {
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The file is probed first so that no shell is started for nothing. popen succeeds even where
    // bzcat is not installed; the output is then empty and the test is skipped.
    if (!std::ifstream("/usr/share/unicode/NormalizationTest.txt.bz2")) return {};
    FILE* pipe = popen("bzcat /usr/share/unicode/NormalizationTest.txt.bz2 2>/dev/null", "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

// Turns code points written in hex with spaces between them into UTF-8: "0044 0307" becomes D
// followed by a combining dot above.
std::string field_text(const std::string& field) {
    std::string out;
    std::istringstream in(field);
    std::string hex;
    while (in >> hex) append_utf8(out, static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
    return out;
}

TEST(AuditUnicode, NfkcConformsToNormalizationTest) {
    std::string data = read_normalization_test();
    if (data.empty()) GTEST_SKIP() << "NormalizationTest.txt not installed";
    std::istringstream lines(data);
    std::string line;
    size_t checked = 0;
    while (std::getline(lines, line)) {
        // Comments and the @Part headings hold no cases.
        if (line.empty() || line[0] == '#' || line[0] == '@') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string part;
        while (std::getline(parts, part, ';') && fields.size() < 5) fields.push_back(part);
        if (fields.size() < 5) continue;
        // Index 3 is the fourth column, c4, the NFKC form that all five columns must reach.
        std::string expected = field_text(fields[3]);
        // NFKC(c1) = NFKC(c2) = NFKC(c3) = NFKC(c4) = NFKC(c5) = c4
        for (const auto& f : fields) {
            ASSERT_EQ(nfkc(field_text(f)), expected) << line;
        }
        ++checked;
    }
    // A floor on the count, so that a cut-off file or a parse that skips its lines cannot pass
    // unnoticed.
    EXPECT_GT(checked, 15000u);
}

}  // namespace
}  // namespace korvane::audit

namespace korvane::audit {
namespace {

TEST(AuditHosts, ScannerFindsWhatTheHostExpressionFinds) {
    auto re = *Regex::compile(R"((?i)(?:[a-zA-Z0-9-]{1,63}\.)+[a-zA-Z]{2,63})");
    // The dot is listed twice to make joined labels likelier. The Kelvin sign is here because (?i)
    // folds it to k, which makes it a letter of a host name, and the 62 letters sit just under the
    // limit of 63 for a label.
    const std::string pieces[] = {"a", "b",  "Z",      "1",   "-",  ".",      ".",
                                  " ", "中", "\u212a", "ab.", "..", "xyz.tk", std::string(62, 'q')};
    std::mt19937 gen(7);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        size_t parts = gen() % 40;
        for (size_t k = 0; k < parts; ++k) {
            if (gen() % 50 == 0) {
                // Lengths from 60 to 67 fall on both sides of the 63 limit.
                text += std::string(60 + gen() % 8, "ab1"[gen() % 3]);
            } else {
                text += pieces[gen() % std::size(pieces)];
            }
        }
        ASSERT_EQ(find_host_names(text), re.find_all(text)) << text;
    }
    // "abc.tk" covers bytes 4 to 10 and the second name 12 to 27, ends excluded. "a.b" is no host,
    // as the last label needs two letters.
    EXPECT_EQ(find_host_names("see abc.tk, www.Example.COM and a.b"),
              (std::vector<std::pair<size_t, size_t>>{{4, 10}, {12, 27}}));
}

}  // namespace
}  // namespace korvane::audit

namespace korvane::audit {
namespace {

TEST(AuditNormalize, PossessiveSeparatorRunMatchesTheWrittenExpression) {
    // Here three repetitions in a row can all take the same spaces, so a failed match is retried
    // in many splits. The possessive form takes the run once and gives nothing back, which loses
    // no match because no separator is also a Chinese character of the range.
    auto written = *Regex::compile(R"(([\u{4e00}-\u{9fff}])\s*[\s_\-·•\.\*\+\=~]+\s*([\u{4e00}-\u{9fff}]))");
    auto possessive = *Regex::compile(R"(([\u{4e00}-\u{9fff}])[\s_\-·•\.\*\+\=~]++([\u{4e00}-\u{9fff}]))");
    const std::string pieces[] = {"中", "文", " ", "\u3000", "_", "-", "·", "•",
                                  ".",  "*",  "+", "=",      "~", "a", "，"};
    std::mt19937 gen(11);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (size_t k = gen() % 30; k > 0; --k) text += pieces[gen() % std::size(pieces)];
        // Both forms use up the right-hand character: "中-文-中" becomes "中文-中", since 文 is already
        // spent when the second hyphen is reached.
        ASSERT_EQ(possessive.replace_all(text, "$1$2"), written.replace_all(text, "$1$2")) << text;
    }
}

}  // namespace
}  // namespace korvane::audit
