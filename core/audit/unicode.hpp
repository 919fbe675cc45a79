// Unicode services of the content audit: UTF-8 decoding, White_Space, the word characters of the dot rule,
// NFKC and the full lower-case mapping.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/textcodec.hpp"

namespace korvane::audit {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD; a valid text comes back unchanged.
std::string sanitize_utf8(std::string_view text);

// Code points of a valid UTF-8 text, and back.
using korvane::base::append_utf8;
using korvane::base::decode_utf8;

// Unicode White_Space.
bool is_white_space(char32_t c);
// Alphabetic, or general category Nd, Nl or No, or "_": what stands on either side of a written-out dot.
bool is_dot_word_char(char32_t c);

// Removes White_Space from both ends.
std::string_view trim_white_space(std::string_view text);
// Removes White_Space from the end of a UTF-8 text in place.
void trim_trailing_white_space(std::string& text);

// Number of Unicode scalar values.
size_t char_count(std::string_view text);

// Normalization Form KC.
std::string nfkc(std::string_view text);
// The full lower-case mapping (context-free, apart from the final sigma).
std::string to_lower(std::string_view text);

}  // namespace korvane::audit
