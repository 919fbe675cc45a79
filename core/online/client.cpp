// Plain and enveloped JSON requests to the service, and the time lookup of the envelope.
#include "online/client.hpp"

#include <chrono>

#include "online/codec.hpp"
#include "online/envelope.hpp"
#include "online/response.hpp"
#include "online/settings.hpp"

namespace korvane::online {

namespace {

int64_t local_seconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // A clock set before 1970 gives 0 rather than a negative time.
    return s < 0 ? 0 : s;
}

}  // namespace

// Only a client failure shows its detail; the others use the caller's fixed texts. The return
// after the switch covers a value outside the enumerators.
std::string failure_message(const HttpError& e, const char* unreachable, const char* unreadable) {
    switch (e.kind) {
        case HttpFailure::Client:
            return "HTTP 客户端初始化失败: " + e.detail;
        case HttpFailure::Connect:
            return unreachable;
        case HttpFailure::Read:
        case HttpFailure::TooLarge:
            return unreadable;
    }
    return unreachable;
}

std::variant<int64_t, std::string> network_timestamp(long timeout_ms) {
    // Read once on entry, so every fallback below returns the time the call began, not the time
    // the request gave up.
    const int64_t local = local_seconds();
    const auto url = time_service_url();
    // Without a configured time service nothing is sent to anyone: the local clock stands.
    if (!url) return local;
    HttpRequest req;
    req.url = *url;
    req.timeout_ms = timeout_ms;
    req.max_body = 64 * 1024;
    auto r = http_request(req);
    if (auto* e = std::get_if<HttpError>(&r)) {
        // The one case that ends in an error text: the HTTP client itself could not be set up.
        // Connection, reading and size failures fall back to the local clock.
        if (e->kind == HttpFailure::Client) return failure_message(*e, kUnreachable, kBadAnswer);
        return local;
    }
    const auto& answer = std::get<HttpResponse>(r);
    if (answer.status < 200 || answer.status > 299) return local;
    const nlohmann::json v = parse_json_bounded(answer.body);
    if (v.is_discarded() || !v.is_object()) return local;
    auto t = v.find("server_time");
    // Unsigned numbers pass this test as well, but fractions and numbers in quotes do not and fall
    // back.
    if (t == v.end() || !t->is_number_integer()) return local;
    int64_t value = 0;
    if (t->is_number_unsigned()) {
        // A larger value would turn negative in the cast to a signed integer.
        if (t->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return local;
        value = static_cast<int64_t>(t->get<uint64_t>());
    } else {
        value = t->get<int64_t>();
    }
    // 1700000000123 is taken as milliseconds and becomes 1700000000, while 1700000000 stays as it
    // is. Exactly 10^12 is not divided.
    return value > 1000000000000LL ? value / 1000 : value;
}

std::variant<ServiceAnswer, std::string> post_json(const std::string& url, const nlohmann::json& body,
                                                   bool plain, long timeout_ms) {
    using R = std::variant<ServiceAnswer, std::string>;
    if (!service_configured()) return R(std::in_place_index<1>, kNotConfigured);
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.timeout_ms = timeout_ms;
    req.headers = {"Content-Type: application/json", "X-API-Key: " + api_key()};
    if (plain) {
        req.body = compact_json(body);
    } else {
        const auto secret = api_secret();
        // Tested before the time lookup, because that lookup may already send a request.
        if (secret.size() != 32) return R(std::in_place_index<1>, kSecretMisconfigured);
        // Runs under its own default of 3000 ms, separate from `timeout_ms`, so an enveloped call
        // may take longer than the caller's limit.
        auto ts = network_timestamp();
        if (auto* e = std::get_if<std::string>(&ts)) return R(std::in_place_index<1>, *e);
        auto env = build_envelope(secret, body, std::get<int64_t>(ts));
        if (auto* e = std::get_if<std::string>(&env)) return R(std::in_place_index<1>, *e);
        const auto& envelope = std::get<nlohmann::json>(env);
        req.body = compact_json(envelope);
        // The identifiers are read back from the finished envelope, so header and body agree. The
        // key header is sent only when the envelope has a `key_id`.
        req.headers.push_back("X-Request-ID: " + envelope["request_id"].get<std::string>());
        if (envelope.contains("key_id")) {
            req.headers.push_back("X-Encrypt-Key-ID: " + std::to_string(envelope["key_id"].get<uint64_t>()));
        }
    }
    auto r = http_request(req);
    if (auto* e = std::get_if<HttpError>(&r))
        return R(std::in_place_index<1>, failure_message(*e, kUnreachable, kBadAnswer));
    auto& answer = std::get<HttpResponse>(r);
    // A status such as 500 also arrives here as an answer; the string alternative is kept for
    // failures before a complete answer exists.
    return R(std::in_place_index<0>, ServiceAnswer{answer.status, replace_invalid_utf8(answer.body)});
}

}  // namespace korvane::online
