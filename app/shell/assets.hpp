// The embedded page: its brotli-compressed files, the script hashes of its security policy, and how a
// request path of the app origin is answered from them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::shell {

struct PageAsset {
    std::string_view key;  // "/index.html"
    const uint8_t* data;   // one brotli stream
    size_t size;
};

// The hashes of one document's inline script elements.
struct DocumentHashes {
    std::string_view key;
    std::span<const std::string_view> hashes;
};

struct EmbeddedPage {
    std::span<const PageAsset> assets;
    std::span<const std::string_view> global_script_hashes;  // one per script file
    std::span<const DocumentHashes> inline_script_hashes;
    std::span<const uint8_t> window_icon;  // the logo's PNG bytes, uncompressed
};

// The page built into this executable (generated source).
const EmbeddedPage& embedded_page();

struct ServedAsset {
    std::string key;
    std::vector<uint8_t> bytes;
    std::string mime_type;
    std::string content_security_policy;  // empty: no policy header
};

// Answers a request path of the app origin ("/", "/logo.png", "/some/route"): the first asset of the
// path, the path with ".html", the path with "/index.html", and last the start document. Every value is
// decompressed anew. Absent only when the start document itself cannot be served.
std::optional<ServedAsset> serve_asset(const EmbeddedPage& page, std::string_view path,
                                       std::string_view policy);

// The policy of an HTML answer: the configured policy with the document's script hashes added to
// script-src (which keeps or receives 'self').
std::string policy_for_document(const EmbeddedPage& page, std::string_view key, std::string_view policy);

// Decodes %XX escapes; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view s);

// Decompresses one brotli stream; absent when it is not a valid stream.
std::optional<std::vector<uint8_t>> brotli_decompress(const uint8_t* data, size_t size);

}  // namespace korvane::shell
