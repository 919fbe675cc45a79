// Regular expressions of the content audit on PCRE2 (UTF, UCP, JIT), with the Unicode classes of the rule
// set's syntax spelled out so that they do not depend on how PCRE2 defines its own \s and \w.
#include "audit/regex.hpp"

// Rewrites the audit's expression syntax into PCRE2 syntax, compiles it, and runs searches and
// replacements over UTF-8 text. A pattern passes through translate_pattern inside Regex::compile,
// which returns a Regex whose copies share one compiled program. find_all and replace_all walk the
// text through for_each_match, while is_match makes a single search of its own. A search allocates
// its own match data, but the limits and the JIT stack come from a context kept per thread. PCRE2
// failures surface as an empty optional or as no match. The code unit width must be defined before
// pcre2.h is included, because the header derives its function names from it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>

namespace korvane::audit {

namespace {

// Unicode White_Space, as a class body.
constexpr std::string_view kSpaceBody =
    "\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{"
    "3000}";
// Unicode word characters, as a class body.
constexpr std::string_view kWordBody = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}";

// Bounds on one search: a pathological expression and text give up instead of hanging the program.
constexpr uint32_t kMatchLimit = 5'000'000;
// Bounds the interpreter's nested backtracking. JIT-compiled code ignores this limit and is held
// by the match limit and the size of its stack instead.
constexpr uint32_t kDepthLimit = 20'000;
// 1 << 20 is 1,048,576 bytes, the size up to which a thread's JIT stack may grow. A match that
// needs more ends with an error, which the searches treat as no match.
constexpr size_t kJitStackMax = 1 << 20;

// The cast matters because isxdigit is undefined for negative values, and bytes of multi-byte
// characters are negative where char is signed.
bool is_hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Reads an escape that names a code point ("\u{…}", "\uXXXX", "\U{…}", "\UXXXXXXXX", "\x{…}", "\xXX")
// starting at the letter after the backslash; writes PCRE2's "\x{…}" and moves past it.
bool translate_code_point(std::string_view p, size_t& i, std::string& out) {
    // On failure neither i nor out has been touched, so the caller can still copy the escape
    // through as an ordinary one.
    char kind = p[i];
    size_t j = i + 1;
    std::string hex;
    if (j < p.size() && p[j] == '{') {
        size_t close = p.find('}', j);
        if (close == std::string_view::npos) return false;
        hex = std::string(p.substr(j + 1, close - j - 1));
        j = close + 1;
    } else {
        // Without braces the letter fixes the number of digits. For "u4e00" four digits are taken,
        // out receives "\x{4e00}" and i moves on by five.
        size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
        if (j + digits > p.size()) return false;
        hex = std::string(p.substr(j, digits));
        j += digits;
    }
    if (hex.empty()) return false;
    for (char c : hex) {
        if (!is_hex(c)) return false;
    }
    out += "\\x{" + hex + "}";
    i = j;
    return true;
}

// Copies "\p{…}" / "\pL" starting at the letter p or P.
void copy_property(std::string_view p, size_t& i, std::string& out) {
    // The property name is copied unread, so PCRE2 decides whether it exists and an unknown one
    // makes the compilation fail. Without a closing brace the rest of the pattern is taken, which
    // leaves the error for PCRE2 to report.
    out += '\\';
    out += p[i];
    ++i;
    if (i < p.size() && p[i] == '{') {
        size_t close = p.find('}', i);
        size_t end = close == std::string_view::npos ? p.size() : close + 1;
        out += p.substr(i, end - i);
        i = end;
    } else if (i < p.size()) {
        out += p[i];
        ++i;
    }
}

// Copies one UTF-8 character starting at i.
void copy_char(std::string_view p, size_t& i, std::string& out) {
    size_t j = i + 1;
    while (j < p.size() && (static_cast<uint8_t>(p[j]) & 0xC0) == 0x80) ++j;
    out += p.substr(i, j - i);
    i = j;
}

// A bracketed class starting after "[". Negated sets ("\S", "\W") cannot be nested in a PCRE2 class, so a
// class holding one becomes an alternation or a lookahead that means the same single character.
void translate_class(std::string_view p, size_t& i, std::string& out) {
    // On entry i is just after "["; on return it is just after the closing "]". Plain members
    // collect in items and each "\S" or "\W" in negated_sets, because the output form can be
    // chosen only once the whole class has been read.
    bool negated = false;
    if (i < p.size() && p[i] == '^') {
        negated = true;
        ++i;
    }
    std::string items;
    std::vector<std::string_view> negated_sets;
    bool first = true;
    while (i < p.size()) {
        char c = p[i];
        // A "]" directly after "[" or "[^" is a member, not the end, so "[]a]" holds "]" and "a".
        if (c == ']' && !first) {
            ++i;
            break;
        }
        first = false;
        if (c == '\\' && i + 1 < p.size()) {
            char e = p[i + 1];
            // translate_code_point advances the position it is given, so it works on the copy at,
            // and i moves only when it succeeds.
            size_t at = i + 1;
            switch (e) {
                case 's':
                    items += kSpaceBody;
                    i += 2;
                    continue;
                case 'w':
                    items += kWordBody;
                    i += 2;
                    continue;
                case 'd':
                    items += "\\p{Nd}";
                    i += 2;
                    continue;
                case 'D':
                    items += "\\P{Nd}";
                    i += 2;
                    continue;
                case 'S':
                    negated_sets.push_back(kSpaceBody);
                    i += 2;
                    continue;
                case 'W':
                    negated_sets.push_back(kWordBody);
                    i += 2;
                    continue;
                case 'p':
                case 'P':
                    i = at;
                    copy_property(p, i, items);
                    continue;
                case 'u':
                case 'U':
                case 'x':
                    if (translate_code_point(p, at, items)) {
                        i = at;
                        continue;
                    }
                    break;
                default:
                    break;
            }
            // Other escapes are copied as a pair, so the "]" of "\]" is consumed here and cannot
            // end the class.
            items += '\\';
            i += 1;
            copy_char(p, i, items);
            continue;
        }
        // An unescaped "[" inside a class is a literal here, while PCRE2 gives "[." and "[=" a
        // meaning of their own. Escaping it keeps it literal: "[a[b]" becomes "[a\[b]".
        if (c == '[' && !(i + 1 < p.size() && p[i + 1] == ':')) {
            items += "\\[";
            ++i;
            continue;
        }
        if (c == '[') {
            // A POSIX class "[:alpha:]" stays as it is.
            size_t close = p.find(":]", i + 2);
            size_t end = close == std::string_view::npos ? i + 1 : close + 2;
            items += p.substr(i, end - i);
            i = end;
            continue;
        }
        copy_char(p, i, items);
    }
    if (negated_sets.empty()) {
        if (items.empty()) {
            out += negated ? "(?s:.)" : "(?!)";
        } else {
            out += negated ? "[^" : "[";
            out += items;
            out += ']';
        }
        return;
    }
    // The group makes a following quantifier apply to the whole construct. It captures nothing, so
    // the numbers of the pattern's own groups do not shift.
    out += "(?:";
    if (!negated) {
        // Any of the listed characters, or a character outside one of the negated sets.
        bool any = false;
        // For "[a\W]" the result is "(?:[a]|[^…])", with the word characters in the second class.
        // The flag any prevents a leading "|", which would add an empty alternative that matches
        // without consuming a character.
        if (!items.empty()) {
            out += "[" + items + "]";
            any = true;
        }
        for (auto set : negated_sets) {
            if (any) out += '|';
            out += "[^";
            out += set;
            out += ']';
            any = true;
        }
    } else {
        // Inside every negated set and none of the listed characters.
        for (auto set : negated_sets) {
            out += "(?=[";
            out += set;
            out += "])";
        }
        // The lookaheads consume nothing, so this last part takes the one character they tested.
        // "[^\Wa]" becomes "(?:(?=[…])[^a])", a word character other than "a". With no listed
        // characters, "(?s:.)" takes any character, line feed included.
        out += items.empty() ? "(?s:.)" : "[^" + items + "]";
    }
    out += ')';
}

// Owns the limits and the JIT stack for one thread. Copying is deleted because two owners would
// free the same pointers twice.
struct Context {
    pcre2_match_context* match = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;
    Context() {
        match = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(match, kMatchLimit);
        pcre2_set_depth_limit(match, kDepthLimit);
        jit_stack = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
        // If the stack could not be allocated, none is assigned and JIT code falls back to PCRE2's
        // small default block on the machine stack.
        if (jit_stack != nullptr) pcre2_jit_stack_assign(match, nullptr, jit_stack);
    }
    ~Context() {
        pcre2_jit_stack_free(jit_stack);
        pcre2_match_context_free(match);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

// Match contexts hold the JIT stack, which one thread at a time may use.
pcre2_match_context* match_context() {
    // Built on a thread's first search and destroyed when the thread ends. The returned pointer
    // must therefore not be kept or handed to another thread.
    thread_local Context context;
    return context.match;
}

// Result storage for one search, sized from the expression so that the whole match and all its
// groups fit. data is null when the allocation fails, so users test it before searching.
struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

// Returns the start of the character after the one at i, or text.size() when that was the last. i
// must be below text.size(). From the first byte of a three-byte character it moves three bytes
// on.
size_t next_char_boundary(std::string_view text, size_t i) {
    ++i;
    while (i < text.size() && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) ++i;
    return i;
}

}  // namespace

// Frees the compiled program when the last Regex sharing it goes away. Matching only reads the
// program, so threads may share it as long as each uses its own match data and context.
struct Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

namespace {

// Walks the non-overlapping matches left to right. An empty match that ends where the previous match ended is
// passed over, so "a*" finds "aaa" once in "baaa" and not an extra empty match after it.
template <class Fn>
void for_each_match(const pcre2_code* code, std::string_view text, Fn&& fn) {
    MatchData md(code);
    if (md.data == nullptr) return;
    auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    size_t offset = 0;
    bool have_last = false;
    size_t last_end = 0;
    uint32_t options = 0;
    while (offset <= text.size()) {
        int rc = pcre2_match(code, subject, text.size(), offset, options, md.data, match_context());
        // The text was checked once; later searches start on character boundaries.
        options = PCRE2_NO_UTF_CHECK;
        // Matches already passed to fn stay valid when a later search hits a limit, so a caller
        // may see only the first part of the matches.
        if (rc < 0) return;  // no match, a limit, or ill-formed text: nothing more
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
        size_t start = ov[0];
        size_t end = ov[1];
        // This check also guarantees progress. After an empty match the offset stays where it is,
        // so the next search can find the same empty match, and only then does the offset move on
        // by a character. In "baaa", "a*" gives 0-0, is passed over at 0, gives 1-4, and the empty
        // match at 4 ends the walk.
        if (start == end && have_last && end == last_end) {
            if (offset >= text.size()) return;
            offset = next_char_boundary(text, offset);
            continue;
        }
        fn(md.data, start, end);
        have_last = true;
        last_end = end;
        if (start == end) {
            if (end >= text.size()) return;
            offset = end;
        } else {
            offset = end;
        }
    }
}

}  // namespace

// Replaces the class shorthands, word boundaries and code point escapes and copies the rest
// unchanged. Nothing is validated here: a malformed pattern is passed on and rejected by PCRE2
// when it is compiled.
std::string translate_pattern(std::string_view p) {
    std::string out;
    out.reserve(p.size() * 2);
    size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            char e = p[i + 1];
            size_t at = i + 1;
            switch (e) {
                case 's':
                    out += "[" + std::string(kSpaceBody) + "]";
                    i += 2;
                    continue;
                case 'S':
                    out += "[^" + std::string(kSpaceBody) + "]";
                    i += 2;
                    continue;
                case 'w':
                    out += "[" + std::string(kWordBody) + "]";
                    i += 2;
                    continue;
                case 'W':
                    out += "[^" + std::string(kWordBody) + "]";
                    i += 2;
                    continue;
                case 'd':
                    out += "\\p{Nd}";
                    i += 2;
                    continue;
                case 'D':
                    out += "\\P{Nd}";
                    i += 2;
                    continue;
                case 'b': {
                    // A boundary lies where exactly one side is a word character. Both
                    // alternatives are spelled with lookarounds so that "\b" agrees with the "\w"
                    // used here, not with PCRE2's own. The negative lookarounds also succeed at
                    // either end of the text, so "\b" holds before the "a" of "a b".
                    std::string w = "[" + std::string(kWordBody) + "]";
                    out += "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
                    i += 2;
                    continue;
                }
                case 'B': {
                    std::string w = "[" + std::string(kWordBody) + "]";
                    out += "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
                    i += 2;
                    continue;
                }
                case 'p':
                case 'P':
                    i = at;
                    copy_property(p, i, out);
                    continue;
                case 'u':
                case 'U':
                case 'x':
                    if (translate_code_point(p, at, out)) {
                        i = at;
                        continue;
                    }
                    break;
                default:
                    break;
            }
            // The backslash and its character are consumed together, so "\[" does not open a class
            // and the second half of "\\" does not start another escape.
            out += '\\';
            i += 1;
            copy_char(p, i, out);
            continue;
        }
        if (c == '[') {
            ++i;
            translate_class(p, i, out);
            continue;
        }
        copy_char(p, i, out);
    }
    return out;
}

// The result is meant to pass through translate_pattern, which leaves these backslash pairs alone,
// and PCRE2 reads a backslash before punctuation as a literal. Working byte by byte suits UTF-8,
// since the bytes of multi-byte characters never equal an ASCII one.
std::string regex_escape(std::string_view text) {
    static constexpr std::string_view kMeta = "\\.+*?()|[]{}^$#&-~";
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (kMeta.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::optional<Regex> Regex::compile(std::string_view pattern) {
    std::string translated = translate_pattern(pattern);
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    // "." stops only at "\n", and "$" without the m flag means the end of the text.
    pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    // UTF and UCP make matching and case folding work on Unicode characters. Forbidding "\C",
    // which matches a single byte, keeps matches from ending inside a character; for_each_match
    // relies on that when it skips the UTF check.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C,
                                     &error, &error_offset, cc);
    pcre2_compile_context_free(cc);
    if (code == nullptr) return std::nullopt;
    // Without JIT (unsupported machine) the interpreter runs the same expression.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    // The searches dereference code_ without a test, and this is where it is set, so a Regex must
    // come from compile before it is used.
    Regex re;
    auto owned = std::make_shared<Code>();
    owned->code = code;
    re.code_ = std::move(owned);
    return re;
}

// False also covers a failed allocation, a reached limit and ill-formed UTF-8, not just a text
// without a match.
bool Regex::is_match(std::string_view text) const {
    MatchData md(code_->code);
    if (md.data == nullptr) return false;
    int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.data,
                         match_context());
    return rc >= 0;
}

std::vector<std::pair<size_t, size_t>> Regex::find_all(std::string_view text) const {
    std::vector<std::pair<size_t, size_t>> out;
    for_each_match(code_->code, text,
                   [&](pcre2_match_data*, size_t start, size_t end) { out.emplace_back(start, end); });
    return out;
}

std::vector<std::string> Regex::find_all_text(std::string_view text) const {
    std::vector<std::string> out;
    // The pieces are copied, so the result may outlive text.
    for (auto [start, end] : find_all(text)) out.emplace_back(text.substr(start, end - start));
    return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
    const pcre2_code* code = code_->code;
    std::string out;
    // Bytes before copied are already in out. Each match first appends the gap since the previous
    // one, and the tail follows after the walk, so a search that gives up midway leaves the
    // remainder unreplaced rather than lost.
    size_t copied = 0;
    bool any = false;
    for_each_match(code, text, [&](pcre2_match_data* md, size_t start, size_t end) {
        any = true;
        out.append(text.substr(copied, start - copied));
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        uint32_t pairs = pcre2_get_ovector_count(md);
        auto group = [&](long index) {
            if (index < 0 || static_cast<uint32_t>(index) >= pairs) return;
            // A group that took no part in the match, such as the "b" group of "(a)|(b)" on "a",
            // inserts nothing. Neither does a number beyond the last group. Index 0 inserts the
            // whole match.
            if (ov[2 * index] == PCRE2_UNSET) return;
            out.append(text.substr(ov[2 * index], ov[2 * index + 1] - ov[2 * index]));
        };
        auto named = [&](std::string_view name) {
            bool digits = !name.empty();
            for (char c : name) digits = digits && std::isdigit(static_cast<unsigned char>(c)) != 0;
            if (digits) {
                // Nine digits are at most 999,999,999, which fits even a 32-bit long, so stol
                // cannot overflow.
                if (name.size() > 9) return;
                group(std::stol(std::string(name)));
                return;
            }
            // PCRE2 expects a zero-terminated name and a view does not provide one, hence the
            // copy. An unknown name gives a negative number and inserts nothing.
            std::string owned(name);
            int n = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(owned.c_str()));
            if (n > 0) group(n);
        };
        size_t k = 0;
        while (k < replacement.size()) {
            char c = replacement[k];
            if (c != '$' || k + 1 >= replacement.size()) {
                out += c;
                ++k;
                continue;
            }
            char d = replacement[k + 1];
            if (d == '$') {
                out += '$';
                k += 2;
            } else if (d == '{') {
                size_t close = replacement.find('}', k + 2);
                if (close == std::string_view::npos) {
                    out += '$';
                    ++k;
                } else {
                    named(replacement.substr(k + 2, close - k - 2));
                    k = close + 1;
                }
            } else {
                size_t j = k + 1;
                // The name runs as far as letters, digits and underscores go, so "$1a" asks for a
                // group called "1a". Writing "${1}a" inserts group 1 followed by "a".
                while (
                    j < replacement.size() &&
                    (std::isalnum(static_cast<unsigned char>(replacement[j])) != 0 || replacement[j] == '_'))
                    ++j;
                if (j == k + 1) {
                    out += '$';
                    ++k;
                } else {
                    named(replacement.substr(k + 1, j - k - 1));
                    k = j;
                }
            }
        }
        copied = end;
    });
    if (!any) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace korvane::audit
