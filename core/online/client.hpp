// The service client every online command shares: a JSON POST sent plain or inside the envelope, and
// the timestamp the envelope carries.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "online/http.hpp"

namespace korvane::online {

inline constexpr const char* kUnreachable = "无法连接服务器，请检查网络后重试";
inline constexpr const char* kBadAnswer = "服务器响应异常，请稍后重试";
inline constexpr const char* kSecretMisconfigured = "API_SECRET 配置错误（需 64 位十六进制）";

// The status and the body text of an answer (invalid UTF-8 replaced by U+FFFD).
struct ServiceAnswer {
    long status = 0;
    std::string text;
};

// "HTTP 客户端初始化失败: {}" for a client failure, else the fixed connection or reading message.
std::string failure_message(const HttpError& e, const char* unreachable, const char* unreadable);

// POST of a JSON body to the service address, plain or as an envelope. Refuses before any traffic when the
// service is not configured or (enveloped) the secret is not 32 bytes. The status is handed back, not
// judged: callers read the answer with read_service_answer.
std::variant<ServiceAnswer, std::string> post_json(const std::string& url, const nlohmann::json& body,
                                                   bool plain, long timeout_ms = 20000);

// Unix seconds from the time service (milliseconds above 10^12 are divided down); the local clock when no
// time service is configured or it fails, answers outside 2xx, or says nonsense.
std::variant<int64_t, std::string> network_timestamp(long timeout_ms = 3000);

}  // namespace korvane::online
