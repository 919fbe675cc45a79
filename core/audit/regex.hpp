// Regular expressions of the content audit: the stored Perl-like syntax with Unicode classes, run by PCRE2.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::audit {

// One compiled expression. "\s" is Unicode White_Space and "\w" the Unicode word characters (Alphabetic,
// marks, Nd, Pc and the two join controls), "\u{…}" names a code point, "(?i)" folds case. A search that
// runs into the engine's match or depth limit counts as no match from there on.
class Regex {
  public:
    // Nothing when the expression does not compile.
    static std::optional<Regex> compile(std::string_view pattern);

    bool is_match(std::string_view text) const;
    // Byte ranges of the non-overlapping matches, left to right.
    std::vector<std::pair<size_t, size_t>> find_all(std::string_view text) const;
    std::vector<std::string> find_all_text(std::string_view text) const;
    // Replaces every match with `replacement`, where "$1", "${1}" and "$name" insert a group and "$$" a
    // dollar.
    std::string replace_all(std::string_view text, std::string_view replacement) const;

    struct Code;

  private:
    std::shared_ptr<const Code> code_;
};

// The expression syntax rewritten for PCRE2 (exposed for tests).
std::string translate_pattern(std::string_view pattern);
// The text with a backslash before each of \ . + * ? ( ) | [ ] { } ^ $ # & - ~, so that it matches literally.
std::string regex_escape(std::string_view text);

}  // namespace korvane::audit
