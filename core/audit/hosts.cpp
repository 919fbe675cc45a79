// The host-name search of the domain check: the matches of "(?i)(?:[a-zA-Z0-9-]{1,63}\.)+[a-zA-Z]{2,63}",
// found in linear time. A backtracking engine spends time quadratic in the length of a long dotted run that
// never ends in a letter label ("a.a.a.…"), since it retries the run from every start; this scanner gives the
// same leftmost-first matches in one pass.
#include <optional>

#include "audit/audit.hpp"
#include "audit/unicode.hpp"

namespace korvane::audit {

using namespace korvane::base;

namespace {

// Case-insensitively, [a-zA-Z] also takes the Kelvin sign and the long s, which fold to k and s.
bool is_letter(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == 0x212A || c == 0x17F;
}
bool is_label_char(char32_t c) {
    return is_letter(c) || (c >= U'0' && c <= U'9') || c == U'-';
}

constexpr size_t kMaxLabel = 63;

}  // namespace

std::vector<std::pair<size_t, size_t>> find_host_names(std::string_view text) {
    std::u32string chars = decode_utf8(text);
    size_t n = chars.size();
    std::vector<size_t> offset(n + 1, 0);  // byte offset of each character
    {
        size_t byte = 0;
        for (size_t i = 0; i < n; ++i) {
            offset[i] = byte;
            std::string one;
            append_utf8(one, chars[i]);
            byte += one.size();
        }
        offset[n] = byte;
    }
    // Runs of label characters and of letters starting at each position.
    std::vector<size_t> label_run(n + 1, 0), letter_run(n + 1, 0);
    for (size_t i = n; i-- > 0;) {
        label_run[i] = is_label_char(chars[i]) ? label_run[i + 1] + 1 : 0;
        letter_run[i] = is_letter(chars[i]) ? letter_run[i + 1] + 1 : 0;
    }
    // The dot that ends the label starting at i, when the label is 1 to 63 characters long.
    auto label_dot = [&](size_t i) -> std::optional<size_t> {
        if (i >= n) return std::nullopt;
        size_t r = label_run[i];
        if (r == 0 || r > kMaxLabel || i + r >= n || chars[i + r] != U'.') return std::nullopt;
        return i + r;
    };
    // For a dot that ends a label: where the match ends. The repetition is greedy, so the deepest dot of the
    // chain that is followed by two or more letters wins; the final label takes up to 63 letters.
    std::vector<size_t> match_end(n + 1, 0);  // 0: no match (a match never ends at 0)
    for (size_t d = n; d-- > 0;) {
        if (chars[d] != U'.') continue;
        if (auto next = label_dot(d + 1); next && match_end[*next] != 0) {
            match_end[d] = match_end[*next];
        } else if (d + 1 < n && letter_run[d + 1] >= 2) {
            match_end[d] = d + 1 + std::min(letter_run[d + 1], kMaxLabel);
        }
    }
    std::vector<std::pair<size_t, size_t>> out;
    size_t s = 0;
    while (s < n) {
        auto dot = label_dot(s);
        if (dot && match_end[*dot] != 0) {
            out.emplace_back(offset[s], offset[match_end[*dot]]);
            s = match_end[*dot];
        } else {
            ++s;
        }
    }
    return out;
}

}  // namespace korvane::audit
