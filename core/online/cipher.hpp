// The service's cipher text and signatures: AES-256-GCM under the shared secret (nonce ‖ ciphertext ‖ tag
// in Base64) and HMAC-SHA256 in lowercase hex.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane::online {

// Fills the bytes with cryptographically secure random data; false when the source fails.
using RandomSource = std::function<bool(std::span<uint8_t>)>;

// Draws from the current thread's source: the system's secure generator unless a test replaced it.
bool random_bytes(std::span<uint8_t> out);

// Replaces the current thread's random source for its lifetime (tests inject nonces this way).
class ScopedRandomSource {
  public:
    explicit ScopedRandomSource(RandomSource source);
    ~ScopedRandomSource();
    ScopedRandomSource(const ScopedRandomSource&) = delete;
    ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

  private:
    RandomSource previous_;
};

// Why a cipher step failed, the message as a type of its own: the step's value is a text too.
struct CipherError {
    std::string message;
};

// The prefix of a failure to seal a request; the cause follows.
inline constexpr const char* kEncryptFailed = "加密失败: ";

// A cipher step's text (the Base64 cipher text, or the plaintext), or why there is none.
using CipherResult = std::variant<std::string, CipherError>;

// Base64 of nonce ‖ ciphertext ‖ tag, or "API_SECRET 必须是 32 字节（64 位十六进制）" / "加密失败: {}".
CipherResult encrypt_data(std::span<const uint8_t> key, std::span<const uint8_t> plaintext);

// The UTF-8 plaintext of a cipher text; the checks run in the order of the messages: key length, Base64,
// length, authentication, UTF-8.
CipherResult decrypt_data(std::span<const uint8_t> key, std::string_view text);

// Lowercase hex of HMAC-SHA256(key, message).
std::string hmac_sha256_hex(std::span<const uint8_t> key, std::string_view message);

// Equal texts in time independent of where they differ.
bool same_text(std::string_view a, std::string_view b);

}  // namespace korvane::online
