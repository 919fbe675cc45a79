// Reading the service's answers: the signature check, the four values commands use, encrypted data.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvane::online {

struct ServiceResponse {
    int64_t code = -1;       // the answer's integer "code", else -1 (also for unreadable answers)
    std::string message;     // "message" when a string
    std::string error_code;  // "error_code" when a string
    nlohmann::json data;     // "data" (null when missing), decrypted when it came as a string

    bool ok() const { return code == 200; }
};

// Never fails: an answer that is not JSON, nests too deep, or whose "signature" string does not match
// reads as code -1 with empty texts and null data.
ServiceResponse parse_response_json(std::string_view text);

// The answer of an HTTP exchange: like parse_response_json, except that a status outside 2xx never reads
// as a success (a code 200 becomes the status number).
ServiceResponse read_service_answer(long status, std::string_view text);

// Parses JSON for the service's texts: nlohmann's reader behind a nesting bound, so a hostile answer
// cannot exhaust the stack of the recursive writer. Discarded (is_discarded) on any failure.
nlohmann::json parse_json_bounded(std::string_view text);

}  // namespace korvane::online
