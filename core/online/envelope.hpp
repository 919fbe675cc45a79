// The request envelope: a JSON body encrypted under the shared secret and signed with its timestamp,
// nonce, request id and (when configured) key id.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <variant>

namespace korvane::online {

// Compact JSON with object keys in ascending byte order and non-ASCII written as UTF-8; invalid UTF-8 in
// a string becomes U+FFFD instead of failing.
std::string compact_json(const nlohmann::json& value);

// The envelope object (data, key_id when configured, nonce, request_id, signature, signature_method,
// timestamp), or the cipher's message.
std::variant<nlohmann::json, std::string> build_envelope(std::span<const uint8_t> secret,
                                                         const nlohmann::json& body, int64_t timestamp);

}  // namespace korvane::online
