// Hex and Base64 texts of the service's messages: strict readers (a lenient decoder would let two texts
// stand for one cipher text) and plain writers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane::online {

// Two characters per byte from the start: both hex digits, or "+" and one hex digit. An odd length or
// any other pair makes the whole text invalid. No whitespace is skipped.
std::optional<std::vector<uint8_t>> hex_bytes(std::string_view text);
// Two lowercase hex digits per byte.
std::string to_hex(std::span<const uint8_t> bytes);

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const uint8_t> bytes);
// Standard alphabet; padding required and canonical, no whitespace, non-zero trailing bits refused. The
// error describes the first fault.
std::variant<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view text);
// The text with every byte that does not start a well-formed sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace korvane::online
