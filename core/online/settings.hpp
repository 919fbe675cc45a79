// Service settings: the key material and addresses of the online services, read from the environment at
// every use (a changed environment counts from the next request) with the build's values behind them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::online {

// The application id written into the service's paths and into the update-check body.
inline constexpr uint32_t kAppId = 1002;

// "KORVANE_API_KEY" when set and not blank (unchanged, not trimmed), else the build's key.
std::string api_key();
// "KORVANE_API_SECRET" read as hex when set, not blank, of even length and valid hex; else the build's
// secret. Its length is not checked here.
std::vector<uint8_t> api_secret();
// "KORVANE_KEY_ID" trimmed, an optional "+" and decimal digits, no overflow, not 0.
std::optional<uint64_t> key_id();
// "KORVANE_SIG_KEY" read like the secret; else the API secret. The key that checks answer signatures.
std::vector<uint8_t> signature_key();

// The service's base address ("KORVANE_SERVICE_BASE_URL", else the build's), only when it is an https
// address; absent otherwise.
std::optional<std::string> service_base_url();
// The time service's address ("KORVANE_TIME_SERVICE_URL", else the build's), only when https.
std::optional<std::string> time_service_url();

// The message of every request made while the service is not configured.
inline constexpr const char* kNotConfigured = "在线服务未配置，暂不可用";
// True when a base address, an API key and an API secret are all present.
bool service_configured();
// base address + path, or kNotConfigured when the service is not configured.
std::optional<std::string> service_url(const std::string& path);

}  // namespace korvane::online
