// Unicode services of the content audit, on top of ICU.
#include "audit/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>

namespace korvane::audit {

using namespace korvane::base;

namespace {

// Decodes the code point at `i` and moves past it; ill-formed input gives a negative value.
int32_t next_code_point(std::string_view text, size_t& i) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    auto pos = static_cast<int32_t>(i);
    UChar32 c;
    // U8_NEXT needs pos below length and moves it on by at least one byte even when the sequence
    // is ill-formed, so loops built on this helper end on any input.
    U8_NEXT(s, pos, length, c);
    i = static_cast<size_t>(pos);
    return c;
}

}  // namespace

// Well-formed code points are copied byte for byte and each failed decode adds one U+FFFD: the
// bytes 61 FF 62 become 61 EF BF BD 62.
std::string sanitize_utf8(std::string_view text) {
    std::string out;
    // Only a first estimate: one bad byte grows to three, so the result can outgrow it.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        int32_t c = next_code_point(text, i);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

// Zero-width space, U+200B, lies just past the 0x2000 range and does not count.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_dot_word_char(char32_t c) {
    if (c == U'_') return true;
    auto cp = static_cast<UChar32>(c);
    // Digits are not Alphabetic, so "5" falls through to the category test below, as does "½"
    // (No).
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The result is a view into the caller's bytes and lives only as long as they do. Text that is all
// white space is used up by the first loop and gives an empty view.
std::string_view trim_white_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        int32_t c = next_code_point(text, next);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        begin = next;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back over continuation bytes to the start of the last code point.
        size_t start = end - 1;
        while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        size_t probe = start;
        // Decoding must end exactly at `end`. In "x" 20 80 the step back passes the stray 80 and
        // lands on the space, which decodes to one byte short of the end, so trimming stops and
        // both bytes stay.
        int32_t c = next_code_point(text.substr(0, end), probe);
        if (c < 0 || probe != end || !is_white_space(static_cast<char32_t>(c))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// The same backward scan as trim_white_space, but the string is cut once, after the loop, so
// offsets hold while it runs.
void trim_trailing_white_space(std::string& text) {
    size_t end = text.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        size_t probe = start;
        int32_t c = next_code_point(std::string_view(text).substr(0, end), probe);
        if (c < 0 || probe != end || !is_white_space(static_cast<char32_t>(c))) break;
        end = start;
    }
    text.resize(end);
}

// Counts the bytes that are not continuation bytes: C3 A9 counts as 1. The count is exact only for
// valid UTF-8, since stray continuation bytes are skipped.
size_t char_count(std::string_view text) {
    size_t n = 0;
    for (char ch : text) {
        if ((static_cast<uint8_t>(ch) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string nfkc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) {
        // ICU's own data is part of the program; without it no text can be audited.
        std::fprintf(stderr, "ICU NFKC data unavailable: %s\n", u_errorName(status));
        std::abort();
    }
    auto source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Compatibility forms can change the length (U+FB01 becomes "fi"), so offsets into the input
    // do not carry over.
    icu::UnicodeString result = normalizer->normalize(source, status);
    std::string out;
    result.toUTF8String(out);
    return out;
}

std::string to_lower(std::string_view text) {
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the machine's settings; a Turkish locale
    // would map "I" to a dotless i.
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace korvane::audit
