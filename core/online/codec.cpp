// Hex and Base64 for the service's key material and cipher texts.
#include "online/codec.hpp"

#include <array>

#include "base/textcodec.hpp"

namespace korvane::online {

namespace {

// A character's position is its value. The padding sign is not in the list, so it counts as
// invalid in the table below.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each Base64 character, -1 for every other byte.
constexpr std::array<int8_t, 256> kSextet = [] {
    std::array<int8_t, 256> t{};
    // Zero is the value of 'A', so unused entries need −1 to be told apart from it.
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}();

int sextet(unsigned char c) {
    return kSextet[c];
}

// The byte is printed as a decimal number: '*' at offset 5 reads "Invalid byte 42, offset 5."
std::string byte_at(unsigned char c, size_t offset) {
    return "Invalid byte " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

// One bad pair or an odd length rejects the whole text; an empty text gives an empty vector, not a
// failure.
std::optional<std::vector<uint8_t>> hex_bytes(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        // A pair is read as an unsigned base-16 number: two digits, or a plus sign and one digit.
        const char a = text[i];
        const char b = text[i + 1];
        const int lo = base::hex_digit(b);
        if (lo < 0) return std::nullopt;
        // The plus sign counts only in first place: "+7" is 7, while "7+" has already failed on
        // its low digit.
        if (a == '+') {
            out.push_back(static_cast<uint8_t>(lo));
            continue;
        }
        const int hi = base::hex_digit(a);
        if (hi < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string to_hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Three bytes form 24 bits, cut into four groups of six from the top: "Man" becomes "TWFu".
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // Missing bytes count as zero bits, and padding fills the quad: a lone "M" (0x4D) gives the
    // values 19 and 16, hence "TQ==". The zero bits are what base64_decode requires of its last
    // symbol.
    if (rest > 0) {
        uint32_t v = uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A strict decoder in two stages: a fast loop over all quads but the last, where padding is an
// error, and a careful one for the last. Empty text decodes to an empty vector.
std::variant<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::string("Invalid padding");
    std::vector<uint8_t> out(text.size() / 4 * 3);
    size_t o = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    // Every quad but the last holds four alphabet characters and no padding.
    size_t i = 0;
    for (; i + 4 < text.size(); i += 4) {
        const int a = kSextet[p[i]], b = kSextet[p[i + 1]], c = kSextet[p[i + 2]], d = kSextet[p[i + 3]];
        // The OR is negative as soon as one value is −1, so a single test covers the quad; the
        // inner loop then names the first offender.
        if ((a | b | c | d) < 0) {
            for (size_t k = 0; k < 4; ++k)
                if (kSextet[p[i + k]] < 0) return byte_at(p[i + k], i + k);
        }
        const uint32_t w = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
        out[o++] = static_cast<uint8_t>(w >> 16);
        out[o++] = static_cast<uint8_t>((w >> 8) & 255);
        out[o++] = static_cast<uint8_t>(w & 255);
    }
    // Drops the unwritten end of the buffer. The capacity stays, so the bytes pushed below need no
    // new allocation.
    out.resize(o);
    for (; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            // Padding may fill only the last two places. "T===" fails at offset 1, and "TQ=A"
            // fails on the 'A' that follows a padding sign.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            // Padding is only allowed at the very end, and nothing but padding may follow it.
            if (pad > 0 || c == '=') return byte_at(c, i + k);
            v[k] = sextet(c);
            if (v[k] < 0) return byte_at(c, i + k);
        }
        const uint32_t w =
            (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out.push_back(static_cast<uint8_t>(w >> 16));
        // One padding sign leaves two bytes, two leave one.
        if (pad < 2) out.push_back(static_cast<uint8_t>((w >> 8) & 255));
        if (pad < 1) out.push_back(static_cast<uint8_t>(w & 255));
        // Canonical form: the bits that no output byte uses must be zero.
        const size_t lastpos = i + 3 - static_cast<size_t>(pad);
        // With two padding signs the second symbol has four unused bits, with one the third has
        // two. "TQ==" passes, but in "TR==" the 'R' is 17 and 17 & 15 = 1, so it reports symbol 82
        // at offset 1.
        if ((pad == 1 && (v[2] & 3) != 0) || (pad == 2 && (v[1] & 15) != 0)) {
            return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[lastpos])) +
                   ", offset " + std::to_string(lastpos) + ".";
        }
    }
    return out;
}

std::string replace_invalid_utf8(std::string_view text) {
    // Valid text is copied unchanged; only broken text pays for decoding and encoding again.
    if (valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (char32_t c : base::decode_utf8(text)) base::append_utf8(out, c);
    return out;
}

// Walks from lead byte to lead byte. The special cases of UTF-8 all sit in the permitted range of
// the second byte, so the bytes after it need only the plain continuation test.
bool valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // 0xC0 and 0xC1 could start only overlong forms, so they fall to the final branch, as does
        // a continuation byte in lead position.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            // A smaller second byte would encode a value below U+10000, which belongs in three
            // bytes or fewer.
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
        } else {
            return false;
        }
        // The length test comes first and guards the reads after it: a three-byte character cut
        // off after two bytes fails here without reading past the end.
        if (i + len > n || p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace korvane::online
