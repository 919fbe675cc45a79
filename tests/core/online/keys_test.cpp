// Service settings, hex and Base64 texts, the cipher, the envelope and answer reading, against the
// reference values of tests/oracles/online.py (python3-cryptography, hmac, json).
#include <gtest/gtest.h>

#include <set>

#include "online/cipher.hpp"
#include "online/codec.hpp"
#include "online/envelope.hpp"
#include "online/response.hpp"
#include "online/settings.hpp"
#include "support/fake_service.hpp"
#include "support/support.hpp"

using namespace korvane::online;
using korvane::testing::ScopedEnv;

namespace {

// Decoding goes through the codec's own hex_bytes. On malformed text value() throws, so a bad
// fixture string cannot pass as empty data.
std::vector<uint8_t> unhex(const std::string& s) {
    return hex_bytes(s).value();
}

// The span only views the string's storage. A temporary argument lives until the end of the full
// expression, so the result may be passed straight into a call but not kept from a temporary.
std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A random source that hands out a fixed byte string in order.
RandomSource fixed(std::vector<uint8_t> bytes) {
    // The position is shared through a pointer, so copies of the returned callable go on from the
    // same place instead of each starting again.
    auto pos = std::make_shared<size_t>(0);
    return [bytes, pos](std::span<uint8_t> out) {
        // The modulo starts the byte string over when it runs out, and it needs at least one byte
        // to avoid a division by zero.
        for (auto& b : out) b = bytes[(*pos)++ % bytes.size()];
        return true;
    };
}

TEST(OnlineSettings, EnvironmentRulesAndBuiltInFallbacks) {
    {
        ScopedEnv key("KORVANE_API_KEY", "   ");
        EXPECT_EQ(api_key(), "");  // blank: the (empty) built-in key
    }
    {
        ScopedEnv key("KORVANE_API_KEY", " word ");
        // Blankness decides only whether the value counts as set. A value with content keeps its
        // outer spaces.
        EXPECT_EQ(api_key(), " word ");
    }
    {
        ScopedEnv key("KORVANE_API_KEY", "\xff\xfe");
        EXPECT_EQ(api_key(), "");  // not valid UTF-8 counts as not set
    }
    const std::string hex64(64, 'a');
    {
        // The secret is not trimmed: the newline makes 65 characters, which is not hex, and the
        // result is empty.
        ScopedEnv s("KORVANE_API_SECRET", (hex64 + "\n").c_str());
        EXPECT_TRUE(api_secret().empty());
    }
    {
        // 62 digits make 31 bytes. Reading the setting does not enforce the cipher's length of 32;
        // encrypt_data and decrypt_data check that themselves.
        ScopedEnv s("KORVANE_API_SECRET", std::string(62, 'b').c_str());
        EXPECT_EQ(api_secret().size(), 31u);
        EXPECT_EQ(signature_key().size(), 31u);  // the signature key follows the secret
        ScopedEnv k("KORVANE_SIG_KEY", "0aFF");
        // A signature key of its own takes precedence over the secret and may have another length,
        // here two bytes.
        EXPECT_EQ(signature_key(), (std::vector<uint8_t>{10, 255}));
    }
    // Outer spaces and a leading plus are accepted, while zero counts as no id.
    // 18446744073709551616 is 2^64, one past UINT64_MAX, and must be refused rather than wrapped
    // to 0.
    const std::pair<const char*, std::optional<uint64_t>> ids[] = {{" 42 ", 42},
                                                                   {"0", std::nullopt},
                                                                   {"-1", std::nullopt},
                                                                   {"+", std::nullopt},
                                                                   {"", std::nullopt},
                                                                   {"4x", std::nullopt},
                                                                   {"18446744073709551616", std::nullopt},
                                                                   {"+7", 7},
                                                                   {"18446744073709551615", UINT64_MAX}};
    for (const auto& [text, want] : ids) {
        ScopedEnv k("KORVANE_KEY_ID", text);
        EXPECT_EQ(key_id(), want) << text;
    }
    ScopedEnv none("KORVANE_KEY_ID", nullptr);
    EXPECT_EQ(key_id(), std::nullopt);
}

TEST(OnlineSettings, OnlyHttpsAddressesAndAllThreePiecesConfigure) {
    ScopedEnv key("KORVANE_API_KEY", "abcdefgh");
    ScopedEnv secret("KORVANE_API_SECRET", std::string(64, '1').c_str());
    {
        // Key and secret are both set here, so the http scheme alone keeps the service from being
        // configured.
        ScopedEnv base("KORVANE_SERVICE_BASE_URL", "http://127.0.0.1:1");
        EXPECT_FALSE(service_configured());
        EXPECT_EQ(service_url("/x"), std::nullopt);
    }
    ScopedEnv base("KORVANE_SERVICE_BASE_URL", "https://127.0.0.1:1");
    EXPECT_TRUE(service_configured());
    EXPECT_EQ(service_url("/api/x"), "https://127.0.0.1:1/api/x");
    // This second override of the same variable hides "abcdefgh" until the test ends. Locals are
    // destroyed in reverse order, so it is undone before the first one.
    ScopedEnv no_key("KORVANE_API_KEY", nullptr);
    EXPECT_FALSE(service_configured());  // the build's key is empty
}

TEST(OnlineCodec, HexReadingAndWriting) {
    EXPECT_EQ(hex_bytes("0aFF"), (std::vector<uint8_t>{10, 255}));
    // A plus is accepted as the first character of a pair and reads as a sign, so "+a" is 10. A
    // plus in second place and a minus are refused below.
    EXPECT_EQ(hex_bytes("+a"), (std::vector<uint8_t>{10}));
    for (const char* bad : {"a+", "-1", "abc", "0g", " 0a", "\xc3\xa9"})
        EXPECT_EQ(hex_bytes(bad), std::nullopt) << bad;
    // Each byte takes two digits, so 0 is written "00" and the length of the text is always twice
    // the data's.
    EXPECT_EQ(to_hex(std::vector<uint8_t>{0, 171, 255}), "00abff");
}

TEST(OnlineCodec, Base64IsStrict) {
    EXPECT_EQ(base64_encode(bytes_of("")), "");
    EXPECT_EQ(base64_encode(bytes_of("f")), "Zg==");
    EXPECT_EQ(base64_encode(bytes_of("foob")), "Zm9vYg==");
    auto ok = base64_decode("Zm9vYmFy");
    // Alternative 0 holds the decoded bytes and alternative 1 the error, which is what the index
    // checks in these tests tell apart.
    ASSERT_EQ(ok.index(), 0u);
    EXPECT_EQ(std::get<0>(ok), (std::vector<uint8_t>{'f', 'o', 'o', 'b', 'a', 'r'}));
    // In "Zg==" the g stands for 32, binary 100000: two bits finish the byte and the other four
    // are zero. The h in "Zh==" is 33 and leaves a one among those four, so it is refused below
    // although the byte would be the same.
    EXPECT_EQ(std::get<0>(base64_decode("Zg==")), std::vector<uint8_t>{'f'});
    // Refused: no padding, non-zero trailing bits, whitespace, inner "=", foreign characters.
    for (const char* bad :
         {"Zg", "Zm9vYg", "QR==", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zg==Zg==", "Z=g=", "Zm9-", "===="})
        EXPECT_EQ(base64_decode(bad).index(), 1u) << bad;
}

TEST(OnlineCodec, Utf8CheckAndReplacement) {
    // The last two texts are edge cases: U+10FFFF is the highest code point, and U+FFFD is valid
    // input even though it also serves as the replacement character.
    for (const char* good :
         {"", "abc", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\xef\xbf\xbd"})
        EXPECT_TRUE(valid_utf8(good)) << good;
    // Overlong forms, surrogates, past U+10FFFF, stray continuation, truncated sequences.
    for (const char* bad :
         {"\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80", "\xe4\xb8", "\xff"})
        EXPECT_FALSE(valid_utf8(bad)) << bad;
    // One invalid byte becomes one U+FFFD. The literals are split because a hex escape takes every
    // hex digit that follows, and "\xffb" would swallow the b.
    EXPECT_EQ(replace_invalid_utf8("a\xff"
                                   "b"),
              "a\xef\xbf\xbd"
              "b");
}

TEST(OnlineCipher, GcmReferenceVectorsWithInjectedNonce) {
    const auto fx = korvane::testing::load_fixture("online");
    for (const auto& c : fx["gcm"]) {
        // The source must be in place before encrypt_data draws its nonce, and a new one per
        // vector starts again at the first byte.
        ScopedRandomSource nonce(fixed(unhex(c["nonce"])));
        auto text = encrypt_data(unhex(c["key"]), unhex(c["plain"]));
        ASSERT_EQ(text.index(), 0u);
        EXPECT_EQ(std::get<0>(text), c["text"].get<std::string>());
    }
    // Case 14 decrypts to sixteen NUL bytes; case 15's plaintext is not UTF-8.
    auto plain = decrypt_data(unhex(fx["gcm"][1]["key"]), fx["gcm"][1]["text"].get<std::string>());
    // The expected string is built with an explicit length, because a comparison with a plain
    // literal would stop at the first NUL.
    EXPECT_EQ(std::get<0>(plain), std::string(16, '\0'));
    auto binary = decrypt_data(unhex(fx["gcm"][2]["key"]), fx["gcm"][2]["text"].get<std::string>());
    // rfind with position 0 returns 0 only when the message starts with the given text, so the
    // detail after the prefix is left open.
    EXPECT_EQ(std::get<CipherError>(binary).message.rfind("响应明文非 UTF-8: ", 0), 0u);
}

TEST(OnlineCipher, DecryptChecksInOrder) {
    const std::vector<uint8_t> key(32, 7);
    auto round = encrypt_data(key, bytes_of("你好, service"));
    ASSERT_EQ(round.index(), 0u);
    EXPECT_EQ(std::get<0>(decrypt_data(key, std::get<0>(round))), "你好, service");
    // A 28-byte cipher text of the empty plaintext verifies to the empty text.
    auto empty = encrypt_data(key, {});
    EXPECT_EQ(std::get<0>(decrypt_data(key, std::get<0>(empty))), "");

    // Sixteen bytes would be a valid AES key, but this service takes only 32. Encrypting and
    // decrypting report it with different messages.
    const std::vector<uint8_t> short_key(16, 7);
    EXPECT_EQ(std::get<CipherError>(encrypt_data(short_key, bytes_of("x"))).message,
              "API_SECRET 必须是 32 字节（64 位十六进制）");
    EXPECT_EQ(std::get<CipherError>(decrypt_data(short_key, std::get<0>(round))).message,
              "API_SECRET 必须是 32 字节");
    // A 12-byte nonce and a 16-byte tag make 28 bytes, so 27 is the longest input that is too
    // short even for an empty plaintext.
    EXPECT_EQ(std::get<CipherError>(decrypt_data(key, base64_encode(std::vector<uint8_t>(27, 1)))).message,
              "密文长度不足");
    // 28 bytes encode to 40 characters ending in two "=". Removing them makes the Base64 step fail
    // first, so the error names the encoding and not the length.
    std::string unpadded = std::get<0>(empty);
    while (unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(std::get<CipherError>(decrypt_data(key, unpadded)).message.rfind("密文 Base64 解码失败: ", 0),
              0u);
    // The change is made on the decoded bytes and encoded again, which keeps the Base64 well
    // formed and leaves the failure to the tag check.
    auto raw = std::get<0>(base64_decode(std::get<0>(round)));
    raw.back() ^= 1;  // a changed tag byte
    EXPECT_EQ(std::get<CipherError>(decrypt_data(key, base64_encode(raw))).message.rfind("响应解密失败: ", 0),
              0u);
}

TEST(OnlineEnvelope, ExactBytesWithAndWithoutKeyId) {
    const auto fx = korvane::testing::load_fixture("online");
    const auto secret = unhex(fx["secret"]);
    ScopedEnv no_id("KORVANE_KEY_ID", nullptr);
    for (const auto& e : fx["envelopes"]) {
        // The optional holds an override only for entries with a key id, and it ends with the
        // pass. Other entries see the outer setting without an id.
        std::optional<ScopedEnv> id;
        if (!e["key_id"].is_null())
            id.emplace("KORVANE_KEY_ID", std::to_string(e["key_id"].get<int>()).c_str());
        // Each pass starts the fixed bytes from the beginning. The expected text therefore depends
        // on the order and size of the random draws inside build_envelope, and reordering them
        // changes the result.
        ScopedRandomSource rnd(fixed(unhex(fx["random"])));
        auto env = build_envelope(secret, fx["body"], e["timestamp"].get<int64_t>());
        ASSERT_EQ(env.index(), 0u);
        // Comparing the serialized text also fixes the order of the members and the spacing, which
        // a comparison of JSON values would not.
        EXPECT_EQ(compact_json(std::get<0>(env)), e["text"].get<std::string>());
    }
    // Two envelopes of one body differ in every random part.
    auto a = std::get<0>(build_envelope(secret, fx["body"], 1));
    auto b = std::get<0>(build_envelope(secret, fx["body"], 1));
    for (const char* k : {"data", "nonce", "request_id", "signature"}) EXPECT_NE(a[k], b[k]) << k;
    EXPECT_FALSE(a.contains("key_id"));
}

TEST(OnlineAnswers, SignedEncryptedAndUnreadableAnswers) {
    const auto fx = korvane::testing::load_fixture("online");
    ScopedEnv secret("KORVANE_API_SECRET", fx["secret"].get<std::string>().c_str());
    ScopedEnv no_id("KORVANE_KEY_ID", nullptr);
    ScopedEnv no_sig("KORVANE_SIG_KEY", nullptr);
    for (const auto& a : fx["answers"]) {
        std::optional<ScopedEnv> id;
        if (!a["key_id"].is_null())
            id.emplace("KORVANE_KEY_ID", std::to_string(a["key_id"].get<int>()).c_str());
        std::optional<ScopedEnv> sig;
        if (a.contains("sig_key")) sig.emplace("KORVANE_SIG_KEY", a["sig_key"].get<std::string>().c_str());
        const std::string text = a["text"];
        const ServiceResponse r = parse_response_json(text);
        // Code -1 marks an answer that could not be read or verified, so anything else means that
        // the signature was accepted.
        EXPECT_NE(r.code, -1) << a["name"];
        // One changed character of the signature makes the answer unreadable.
        std::string forged = text;
        // The searched text is 13 characters long, so the sum points at the first character of the
        // signature. The answer has to be compact, without a space after the colon.
        const size_t at = forged.find("\"signature\":\"") + 13;
        // A "0" becomes "1" and anything else becomes "0", so the character is sure to change and
        // still is a hex digit.
        forged[at] = forged[at] == '0' ? '1' : '0';
        EXPECT_EQ(parse_response_json(forged).code, -1) << a["name"];
    }
    // Entries 1, 3 and 4 are picked by position here and below, so the order of answers in the
    // fixture matters.
    const auto enc = parse_response_json(fx["answers"][1]["text"].get<std::string>());
    EXPECT_EQ(enc.data, fx["encrypted_plain"]);
    {
        // The loop's override ended with its pass, so this entry's own signature key has to be set
        // again before the answer is read.
        ScopedEnv sig("KORVANE_SIG_KEY", fx["answers"][4]["sig_key"].get<std::string>().c_str());
        EXPECT_EQ(parse_response_json(fx["answers"][4]["text"].get<std::string>()).error_code,
                  "X_SIGNATURE_MISSING");
    }
    // Without the key id setting, the key-id answer's signature no longer covers it and fails.
    EXPECT_EQ(parse_response_json(fx["answers"][3]["text"].get<std::string>()).code, -1);

    struct Case {
        const char* text;
        int64_t code;
        const char* message;
        nlohmann::json data;
    };
    // The code must be an integer within int64_t: 200.0 and "200" are refused, as is
    // 9223372036854775808, one past the maximum. A refused code still keeps a readable message,
    // and a message that is not a string reads as empty. Data that does not decrypt stays as the
    // text it was.
    const Case cases[] = {
        {"not json", -1, "", nullptr},
        {R"({"code":200,"message":"ok","data":{"a":1}})", 200, "ok", {{"a", 1}}},
        {R"({"code":200.0,"message":"ok"})", -1, "ok", nullptr},
        {R"({"code":"200"})", -1, "", nullptr},
        {R"({"code":9223372036854775808})", -1, "", nullptr},
        {R"({"code":-7,"message":5,"error_code":["x"]})", -7, "", nullptr},
        {R"({"code":200,"signature":12,"data":"not cipher"})", 200, "", "not cipher"},
        {R"([200])", -1, "", nullptr},
    };
    for (const auto& c : cases) {
        const ServiceResponse r = parse_response_json(c.text);
        EXPECT_EQ(r.code, c.code) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
        EXPECT_EQ(r.data, c.data) << c.text;
    }
    // Encrypted data that is not JSON becomes null.
    std::string not_json;
    {
        // The text is encrypted with the configured secret, so decryption succeeds and only the
        // JSON step fails. That gives null, unlike "not cipher" above, which stays a string.
        auto ct = encrypt_data(unhex(fx["secret"]), bytes_of("plain words"));
        not_json = R"({"code":200,"data":")" + std::get<0>(ct) + "\"}";
    }
    EXPECT_TRUE(parse_response_json(not_json).data.is_null());
    // Nesting past the bound is unreadable rather than a deep recursion.
    EXPECT_EQ(parse_response_json(std::string(100000, '[')).code, -1);
    // A status outside 2xx never reads as a success.
    EXPECT_EQ(read_service_answer(500, R"({"code":200})").code, 500);
    // A failing status does not discard the body: its error_code is still passed on.
    EXPECT_EQ(read_service_answer(401, R"({"code":401,"error_code":"X_TIMESTAMP_MISSING"})").error_code,
              "X_TIMESTAMP_MISSING");
    // Any 2xx status lets the body's own code stand, so 201 with code 200 reads as 200.
    EXPECT_EQ(read_service_answer(201, R"({"code":200})").code, 200);
}

}  // namespace
