// Reading service answers: parse, check the signature, pick the four values, decrypt string data.
#include "online/response.hpp"

#include "online/cipher.hpp"
#include "online/envelope.hpp"
#include "online/settings.hpp"

namespace korvane::online {

namespace {

// An answer's text is checked for depth, parsed, and, if it carries a signature string, verified
// before any member is copied out. String data is then decrypted and its plain text goes through
// the same bounded parser. A text that fails on the way to the members gives back the untouched
// default ServiceResponse instead of an error. read_service_answer() finally lets the HTTP status
// correct the code.
constexpr int kMaxDepth = 512;

// Deeper nesting than any answer needs is refused before the parser builds it.
bool nesting_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets inside strings are not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 512, the 513th bracket open at once is refused.
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::optional<int64_t> fitting_int(const nlohmann::json& v) {
    // The library counts unsigned numbers as integers too, so they are excluded here and
    // range-checked below: 9223372036854775808 is one too large and gives nothing, as does 200.0.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        return static_cast<int64_t>(v.get<uint64_t>());
    }
    return std::nullopt;
}

bool signature_holds(const nlohmann::json& answer) {
    std::string base;
    auto data = answer.find("data");
    base += data != answer.end() && data->is_string() ? data->get<std::string>() : std::string();
    auto ts = answer.find("timestamp");
    // A missing or unfitting timestamp is signed as 0. Data "abc", time 1700000000 and request id
    // "r1" give "abc|1700000000|r1".
    base += "|" + std::to_string(ts != answer.end() ? fitting_int(*ts).value_or(0) : 0);
    auto rid = answer.find("request_id");
    if (rid != answer.end() && rid->is_string() && !rid->get<std::string>().empty()) {
        base += "|" + rid->get<std::string>();
    }
    auto kid = answer.find("key_id");
    // Added only when a key id is configured here and the answer names one. It is written as JSON,
    // so the number 7 adds "|7".
    if (key_id().has_value() && kid != answer.end()) base += "|" + compact_json(*kid);
    const std::string expected = hmac_sha256_hex(signature_key(), base);
    // The caller must have checked that "signature" exists and is a string.
    return same_text(answer["signature"].get<std::string>(), expected);
}

}  // namespace

nlohmann::json parse_json_bounded(std::string_view text) {
    // Too deep a text gets the same discarded mark as a syntax error, so callers need one test for
    // both.
    if (!nesting_within(text, kMaxDepth)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

ServiceResponse parse_response_json(std::string_view text) {
    ServiceResponse r;
    nlohmann::json answer = parse_json_bounded(text);
    // Anything but an object carries none of the members and reads like an unreadable answer.
    if (answer.is_discarded() || !answer.is_object()) return r;
    auto sig = answer.find("signature");
    if (sig != answer.end() && sig->is_string() && !signature_holds(answer)) return r;
    // A missing code keeps the default, while one that is present but no fitting integer, such as
    // "200" in quotes, becomes -1.
    if (auto c = answer.find("code"); c != answer.end()) r.code = fitting_int(*c).value_or(-1);
    if (auto m = answer.find("message"); m != answer.end() && m->is_string())
        r.message = m->get<std::string>();
    if (auto e = answer.find("error_code"); e != answer.end() && e->is_string())
        r.error_code = e->get<std::string>();
    if (auto d = answer.find("data"); d != answer.end()) r.data = *d;
    if (r.data.is_string()) {
        auto plain = decrypt_data(api_secret(), r.data.get<std::string>());
        if (auto* text = std::get_if<std::string>(&plain)) {
            nlohmann::json parsed = parse_json_bounded(*text);
            // Decrypted text that is not JSON becomes null. If decryption itself fails, the string
            // stays as received.
            r.data = parsed.is_discarded() ? nlohmann::json() : std::move(parsed);
        }
    }
    return r;
}

ServiceResponse read_service_answer(long status, std::string_view text) {
    ServiceResponse r = parse_response_json(text);
    // A 502 whose body claims 200 is reported as 502; any other code in the body is kept.
    if ((status < 200 || status > 299) && r.code == 200) r.code = status;
    return r;
}

}  // namespace korvane::online
