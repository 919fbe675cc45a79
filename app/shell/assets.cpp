// Serving the embedded page: path fallbacks, brotli decompression per request, and the per-document
// security policy carrying the script hashes.
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include "base/textcodec.hpp"

namespace korvane::shell {

using namespace korvane::base;

namespace {

// Answers page requests from files embedded in the executable. A request path is trimmed and
// decoded, then tried as a series of keys; the first one found that decompresses is served with a
// MIME type and, for HTML, a policy extended with that document's script hashes. Lookup is a
// linear search for an exact, case-sensitive key, and null means no such file. Nothing is cached
// or changed between requests, so each answer owns its bytes.
const PageAsset* find_asset(const EmbeddedPage& page, std::string_view key) {
    for (const auto& a : page.assets) {
        if (a.key == key) return &a;
    }
    return nullptr;
}

bool ends_with(std::string_view s, std::string_view tail) {
    // The length test must come first: with a shorter string the subtraction would wrap and substr
    // would throw.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

struct MimeRule {
    std::string_view extension;
    std::string_view type;
};

// The dot is part of each extension, so "app.mjs" does not match ".js" and the order of the rules
// does not matter.
constexpr MimeRule kMimeTypes[] = {
    {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
    {".css", "text/css"},          {".json", "application/json"}, {".png", "image/png"},
    {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},       {".svg", "image/svg+xml"},
    {".webp", "image/webp"},       {".gif", "image/gif"},         {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},      {".woff", "font/woff"},        {".ttf", "font/ttf"},
    {".wasm", "application/wasm"}, {".txt", "text/plain"},
};

std::string mime_for(std::string_view key, const std::vector<uint8_t>& bytes) {
    for (const auto& rule : kMimeTypes) {
        if (ends_with(key, rule.extension)) return std::string(rule.type);
    }
    // Reached only when no extension matched, so a PNG stored under a bare name is still typed as
    // an image.
    static constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G'};
    if (bytes.size() >= 4 && std::equal(kPngSignature, kPngSignature + 4, bytes.begin())) return "image/png";
    return "application/octet-stream";
}

}  // namespace

// Decodes in a single pass, so "%2541" becomes "%41" and is not decoded again. A cut-off escape
// such as "%4" at the end is copied through, and a plus sign stays a plus sign.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = korvane::base::hex_digit(s[i + 1]);
            const int lo = korvane::base::hex_digit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::optional<std::vector<uint8_t>> brotli_decompress(const uint8_t* data, size_t size) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::vector<uint8_t> out;
    size_t avail_in = size;
    const uint8_t* next_in = data;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    uint8_t chunk[64 * 1024];
    // Each round drains up to 64 KiB. A truncated stream asks for more input, which also ends the
    // loop and is then refused below as not successful.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        size_t avail_out = sizeof chunk;
        uint8_t* next_out = chunk;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.insert(out.end(), chunk, next_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Bytes left over after a complete stream also count as failure, so the stored size must match
    // the stream exactly.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

std::string policy_for_document(const EmbeddedPage& page, std::string_view key, std::string_view policy) {
    // Script files' hashes apply to every document, inline hashes only to the document with this
    // key. They are appended to the policy as stored, so they must already carry the quotes the
    // policy syntax requires.
    std::vector<std::string_view> sources(page.global_script_hashes.begin(), page.global_script_hashes.end());
    for (const auto& doc : page.inline_script_hashes) {
        if (doc.key == key) sources.insert(sources.end(), doc.hashes.begin(), doc.hashes.end());
    }
    std::string out;
    bool script_src_seen = false;
    size_t pos = 0;
    // When the last directive ends at the end of the text, pos becomes size + 1 and the loop
    // stops. Empty directives are dropped, so "a;;b" comes out as "a; b".
    while (pos <= policy.size()) {
        size_t end = policy.find(';', pos);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = policy.substr(pos, end - pos);
        while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
        while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
        if (!directive.empty()) {
            std::string d(directive);
            // The trailing space keeps longer names such as "script-src-elem" from matching.
            if (directive == "script-src" || directive.starts_with("script-src ")) {
                script_src_seen = true;
                if (d.find("'self'") == std::string::npos) d += " 'self'";
                for (auto s : sources) {
                    d += ' ';
                    d += s;
                }
            }
            if (!out.empty()) out += "; ";
            out += d;
        }
        pos = end + 1;
    }
    // Without a script-src of its own the policy would leave scripts to default-src and the hashes
    // would have no place, so the directive is added.
    if (!script_src_seen) {
        if (!out.empty()) out += "; ";
        out += "script-src 'self'";
        for (auto s : sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

std::optional<ServedAsset> serve_asset(const EmbeddedPage& page, std::string_view raw_path,
                                       std::string_view policy) {
    std::string_view trimmed = raw_path;
    // One trailing slash is removed before decoding, so an escaped "%2F" at the end survives as
    // part of the path.
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // "/some/route" tries "/some/route", "/some/route.html", "/some/route/index.html" and then
    // "/index.html". An unknown path therefore gets the start document instead of an error.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                      "/index.html"};
    for (const auto& key : candidates) {
        const PageAsset* asset = find_asset(page, key);
        if (asset == nullptr) continue;
        auto bytes = brotli_decompress(asset->data, asset->size);
        if (!bytes) continue;  // a corrupt value counts as missing
        ServedAsset served{key, std::move(*bytes), {}, {}};
        // The type follows the key that matched, not the requested path, so a route that falls
        // back to the start document is typed as HTML.
        served.mime_type = mime_for(key, served.bytes);
        if (ends_with(key, ".html") && !policy.empty()) {
            served.content_security_policy = policy_for_document(page, key, policy);
        }
        return served;
    }
    return std::nullopt;
}

}  // namespace korvane::shell
