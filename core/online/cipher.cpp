// AES-256-GCM and HMAC-SHA256 through OpenSSL's EVP interface.
#include "online/cipher.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

#include "online/codec.hpp"

namespace korvane::online {

namespace {

// Both directions take their offsets from these two sizes: the nonce fills bytes 0 to 11, the tag
// the last 16, and the ciphertext between them is as long as the plaintext. 100 bytes of plaintext
// make 128 bytes, or 172 Base64 characters.
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;

// Empty means OpenSSL's generator. Being per thread, a replacement on one thread leaves the others
// alone.
thread_local RandomSource current_source;

// The text of the newest OpenSSL error of this thread, or a plain word when it queued none.
std::string openssl_error() {
    const unsigned long code = ERR_get_error();
    // Empties the queue so that a later failure on this thread does not report leftovers of this
    // one.
    ERR_clear_error();
    if (code == 0) return "cipher operation failed";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

bool random_bytes(std::span<uint8_t> out) {
    // An installed source has the final word: when it returns false, OpenSSL is not tried instead.
    if (current_source) return current_source(out);
    // OpenSSL keeps one generator per thread, seeded from the system's random source.
    return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

// Keeps the replaced source in the object, so nested scopes unwind correctly only when destroyed
// in reverse order and on the thread that created them.
ScopedRandomSource::ScopedRandomSource(RandomSource source) : previous_(std::move(current_source)) {
    current_source = std::move(source);
}

ScopedRandomSource::~ScopedRandomSource() {
    current_source = std::move(previous_);
}

CipherResult encrypt_data(std::span<const uint8_t> key, std::span<const uint8_t> plaintext) {
    // Checked first because OpenSSL receives only a pointer to the key and would read 32 bytes
    // whatever its length.
    if (key.size() != 32) return CipherError{"API_SECRET 必须是 32 字节（64 位十六进制）"};
    std::vector<uint8_t> out(kNonce + plaintext.size() + kTag);
    // The nonce is written straight to the head of the output. GCM loses its protection when a
    // nonce repeats under one key, so each call draws a new one.
    if (!random_bytes(std::span(out.data(), kNonce))) {
        return CipherError{kEncryptFailed + openssl_error()};
    }
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order is fixed: choose the cipher, set the nonce length, load key and nonce, encrypt,
    // finish, and only then fetch the tag. GCM output is as long as its input and the final step
    // adds no bytes, so `len` is ignored and the tag can go right behind the ciphertext.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonce), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) == 1 &&
        (plaintext.empty() || EVP_EncryptUpdate(ctx.get(), out.data() + kNonce, &len, plaintext.data(),
                                                static_cast<int>(plaintext.size())) == 1) &&
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonce + plaintext.size(), &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag),
                            out.data() + kNonce + plaintext.size()) == 1;
    if (!ok) return CipherError{kEncryptFailed + openssl_error()};
    return base64_encode(out);
}

CipherResult decrypt_data(std::span<const uint8_t> key, std::string_view text) {
    if (key.size() != 32) return CipherError{"API_SECRET 必须是 32 字节"};
    auto decoded = base64_decode(text);
    if (auto* e = std::get_if<std::string>(&decoded)) return CipherError{"密文 Base64 解码失败: " + *e};
    const auto& raw = std::get<std::vector<uint8_t>>(decoded);
    // Exactly 28 bytes is allowed and stands for an empty plaintext.
    if (raw.size() < kNonce + kTag) return CipherError{"密文长度不足"};
    const size_t n = raw.size() - kNonce - kTag;
    std::string plain(n, '\0');
    // Copied because the control call takes a non-const pointer while `raw` is const.
    std::vector<uint8_t> tag(raw.end() - kTag, raw.end());
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The expected tag must be set before the final step. Until that step succeeds, `plain` holds
    // unauthenticated bytes and must not leave this function.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonce), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), raw.data()) == 1 &&
        (n == 0 || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()), &len,
                                     raw.data() + kNonce, static_cast<int>(n)) == 1) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag.data()) == 1;
    if (!ok) return CipherError{"响应解密失败: " + openssl_error()};
    // The tag is checked by the final step; a mismatch queues no error of its own.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()) + n, &len) != 1) {
        ERR_clear_error();
        return CipherError{"响应解密失败: aead::Error (authentication tag mismatch)"};
    }
    if (!valid_utf8(plain)) return CipherError{"响应明文非 UTF-8: invalid utf-8 sequence"};
    return plain;
}

std::string hmac_sha256_hex(std::span<const uint8_t> key, std::string_view message) {
    uint8_t mac[EVP_MAX_MD_SIZE];
    size_t mac_len = 0;
    EVP_MAC* alg = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = alg ? EVP_MAC_CTX_new(alg) : nullptr;
    // A writable array, as the parameter constructor takes a non-const char pointer; the size 0
    // passed with it makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
    static const uint8_t kEmpty = 0;
    const bool ok =
        ctx && EVP_MAC_init(ctx, key.empty() ? &kEmpty : key.data(), key.size(), params) == 1 &&
        EVP_MAC_update(ctx, reinterpret_cast<const uint8_t*>(message.data()), message.size()) == 1 &&
        EVP_MAC_final(ctx, mac, &mac_len, sizeof mac) == 1;
    // Both calls accept null, so a failed fetch or context passes through here too.
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(alg);
    // Failure is an empty string, while success is always 64 characters; a caller has to tell them
    // apart.
    if (!ok) return {};
    return to_hex(std::span<const uint8_t>(mac, mac_len));
}

bool same_text(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp needs equal lengths, hence the size test first. Two empty texts are equal
    // without handing over their pointers, which may be null.
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace korvane::online
