// Building the signed, encrypted request envelope.
#include "online/envelope.hpp"

#include <cstdio>

#include "online/cipher.hpp"
#include "online/settings.hpp"

namespace korvane::online {

namespace {

// 16 lowercase hex digits of a fresh random 64-bit number (first drawn byte lowest).
std::optional<std::string> random_hex64() {
    uint8_t b[8];
    if (!random_bytes(b)) return std::nullopt;
    uint64_t v = 0;
    // Starting with b[7] puts the last drawn byte on top: the bytes 01 00 00 00 00 00 00 00 give v
    // = 1, printed as "0000000000000001".
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return std::string(buf);
}

}  // namespace

std::string compact_json(const nlohmann::json& value) {
    // nlohmann keeps object members in a std::map, whose order is the byte order of the keys.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::variant<nlohmann::json, std::string> build_envelope(std::span<const uint8_t> secret,
                                                         const nlohmann::json& body, int64_t timestamp) {
    using R = std::variant<nlohmann::json, std::string>;
    const std::string text = compact_json(body);
    auto data = encrypt_data(secret, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (auto* e = std::get_if<CipherError>(&data)) return R(std::in_place_index<1>, e->message);
    auto nonce = random_hex64();
    // The second number is drawn only if the first succeeded, so testing `request` alone covers
    // both failures.
    auto request = nonce ? random_hex64() : std::nullopt;
    if (!request) return R(std::in_place_index<1>, kEncryptFailed + std::string("random source failed"));
    nlohmann::json env = nlohmann::json::object();
    env["data"] = std::get<std::string>(data);
    env["timestamp"] = timestamp;
    env["nonce"] = "nonce_" + *nonce;
    env["request_id"] = "req_" + *request;
    env["signature_method"] = "HMAC-SHA256";
    // The signed text has a fixed order, and the receiver must rebuild it byte for byte. It takes
    // the encrypted data, not the plain body, and the values with their prefixes, as in
    // "<data>|1700000000|nonce_<hex>|req_<hex>".
    std::string base = std::get<0>(data) + "|" + std::to_string(timestamp) + "|" +
                       env["nonce"].get<std::string>() + "|" + env["request_id"].get<std::string>();
    // With a key id of 7 the signed text ends in "|7"; without one, both the member and its
    // separator are left out.
    if (auto id = key_id()) {
        env["key_id"] = *id;
        base += "|" + std::to_string(*id);
    }
    // Computed last, once `base` has its optional key id.
    env["signature"] = hmac_sha256_hex(secret, base);
    return R(std::in_place_index<0>, std::move(env));
}

}  // namespace korvane::online
