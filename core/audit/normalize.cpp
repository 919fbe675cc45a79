// Text normalisation: brings a text to the one canonical form in which keywords, patterns and host names are
// looked for, undoing the usual disguises (full-width letters, invisible characters, dots written otherwise,
// separators between Chinese characters, near-homophones, letter case).
#include <cstdio>
#include <cstdlib>

#include "audit/audit.hpp"
#include "audit/rules.hpp"
#include "audit/unicode.hpp"

namespace korvane::audit {

using namespace korvane::base;

namespace {

struct Pair {
    Regex re;
    std::string replacement;
};

Regex must_compile(std::string_view pattern) {
    auto re = Regex::compile(pattern);
    if (!re) {
        std::fprintf(stderr, "audit: fixed expression does not compile: %.*s\n",
                     static_cast<int>(pattern.size()), pattern.data());
        std::abort();
    }
    return std::move(*re);
}

// The fixed expressions never change, so they are compiled once for the process.
struct Fixed {
    Regex bracketed_dot = must_compile(R"([\[\(（]\s*[\.。．｡]\s*[\)\]）])");
    // Separators between two CJK characters. Every separator class includes white space and no CJK
    // character, so "\s*[…]+\s*" can only ever match the whole run between the two characters: the run is
    // matched possessively here, which gives the same matches without backtracking over long runs.
    Regex cjk_separators = must_compile(R"(([\u{4e00}-\u{9fff}])[\s_\-·•\.\*\+\=~]++([\u{4e00}-\u{9fff}]))");
    std::vector<Pair> fuzzy;
    Fixed() {
        static constexpr std::pair<std::string_view, std::string_view> kFuzzy[] = {
            {R"(微\W*信)", "微信"}, {R"(薇\W*信)", "微信"}, {R"(威\W*信)", "微信"}, {R"(V\W*[xX])", "vx"},
            {R"(Q\W*Q)", "QQ"},     {R"(赌\W*博)", "赌博"}, {R"(博\W*彩)", "博彩"}, {R"(色\W*情)", "色情"},
            {R"(黄\W*色)", "黄色"}, {R"(上\W*门)", "上门"}, {R"(包\W*过)", "包过"}, {R"(诈\W*骗)", "诈骗"},
            {R"(刷\W*单)", "刷单"}, {R"(洗\W*钱)", "洗钱"}, {R"(传\W*销)", "传销"},
        };
        for (const auto& [pattern, replacement] : kFuzzy) {
            fuzzy.push_back(Pair{must_compile("(?i)" + std::string(pattern)), std::string(replacement)});
        }
    }
};

const Fixed& fixed() {
    static const Fixed instance;
    return instance;
}

bool is_cjk(char32_t c) {
    return c >= 0x4E00 && c <= 0x9FFF;
}

// Zero-width space, zero-width non-joiner, zero-width joiner, zero-width no-break space.
bool is_invisible(char32_t c) {
    return c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF;
}

// The full stops and bullets that stand for a dot.
bool is_dot_variant(char32_t c) {
    static constexpr char32_t kDots[] = {U'。', U'．', U'｡', U'・', U'･', U'·',
                                         U'•',  U'●',  U'◦', U'∙',  U'﹒'};
    for (char32_t d : kDots) {
        if (c == d) return true;
    }
    return false;
}

std::string drop_invisible_and_unify_dots(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : decode_utf8(text)) {
        if (is_invisible(c)) continue;
        append_utf8(out, is_dot_variant(c) ? U'.' : c);
    }
    return out;
}

bool lower_is(char32_t c, char letter) {
    return c == static_cast<char32_t>(letter) || c == static_cast<char32_t>(letter - 32);
}

// "dot" in any case, or "点", between two word characters (white space around it allowed) becomes ".".
std::string replace_dot_words(std::string_view text) {
    std::u32string chars = decode_utf8(text);
    size_t n = chars.size();
    // prev_solid[i]: index + 1 of the nearest character before i that is not white space, 0 when none.
    std::vector<size_t> prev_solid(n + 1, 0);
    for (size_t i = 0; i < n; ++i) prev_solid[i + 1] = is_white_space(chars[i]) ? prev_solid[i] : i + 1;

    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < n) {
        char32_t c = chars[i];
        size_t token = 0;
        if (c == U'点') {
            token = 1;
        } else if ((c == U'd' || c == U'D') && i + 2 < n && lower_is(chars[i + 1], 'o') &&
                   lower_is(chars[i + 2], 't')) {
            token = 3;
        }
        if (token != 0) {
            size_t before = prev_solid[i];
            size_t after = i + token;
            while (after < n && is_white_space(chars[after])) ++after;
            if (before != 0 && after < n && is_dot_word_char(chars[before - 1]) &&
                is_dot_word_char(chars[after])) {
                trim_trailing_white_space(out);
                out += '.';
                i = after;
                continue;
            }
        }
        append_utf8(out, c);
        ++i;
    }
    return out;
}

// The expression for one replacement pair of the rule set: Chinese words match across non-word characters.
std::string replacement_expression(const std::string& from) {
    std::u32string chars = decode_utf8(from);
    bool has_cjk = false;
    for (char32_t c : chars) has_cjk = has_cjk || is_cjk(c);
    if (!has_cjk || chars.size() < 2) return regex_escape(from);
    std::string out;
    for (size_t k = 0; k < chars.size(); ++k) {
        if (k > 0) out += "\\W*";
        std::string one;
        append_utf8(one, chars[k]);
        out += regex_escape(one);
    }
    return out;
}

}  // namespace

std::string ContentFilter::normalize_text(std::string_view input) const {
    const Fixed& fx = fixed();
    std::string text = nfkc(input);
    text = drop_invisible_and_unify_dots(text);
    text = fx.bracketed_dot.replace_all(text, ".");
    text = replace_dot_words(text);
    for (int pass = 0; pass < 2; ++pass) text = fx.cjk_separators.replace_all(text, "$1$2");

    for (const auto& pair : fx.fuzzy) text = pair.re.replace_all(text, pair.replacement);
    // The rule set's pairs come after the fixed ones.
    auto normalization = config.is_object() ? config.find("text_normalization") : config.end();
    if (normalization != config.end() && normalization->is_object()) {
        auto replacements = normalization->find("replacements");
        if (replacements != normalization->end() && replacements->is_array()) {
            for (const auto& pair : *replacements) {
                if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string())
                    continue;
                auto re = Regex::compile("(?i)" + replacement_expression(pair[0].get<std::string>()));
                if (!re) continue;
                text = re->replace_all(text, pair[1].get_ref<const std::string&>());
            }
        }
    }
    if (rule_bool(config, "case_insensitive", true)) text = to_lower(text);
    return text;
}

}  // namespace korvane::audit
