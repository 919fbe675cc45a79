// Text codecs shared across the program: UTF-8 to code points and back, hexadecimal digits, ASCII case.
#pragma once

#include <string>
#include <string_view>

namespace korvane::base {

// Code points of a UTF-8 text. A byte that does not start a well-formed sequence (truncated, overlong,
// a surrogate or beyond U+10FFFF) becomes U+FFFD and decoding goes on with the next byte.
std::u32string decode_utf8(std::string_view text);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t c);

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1.
inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text with its ASCII capitals lowered; every other byte as it is.
std::string lower_ascii(std::string text);

}  // namespace korvane::base