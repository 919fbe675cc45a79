// File commands: load_image_bytes hands a picked file to the page, get_image_size reads a header,
// write_bytes writes a raw body to the path carried hex-encoded in "x-path-hex".
#include "commands/files.hpp"

#include <unicode/utf8.h>

#include "base/messages.hpp"
#include "base/textcodec.hpp"
#include "commands/args.hpp"
#include "commands/save.hpp"
#include "image/imageio.hpp"

namespace korvane::commands {

using namespace korvane::base;
using namespace korvane::image;

namespace {

constexpr const char* kMissingPath = "缺少文件路径（x-path-hex 头）";

bool valid_utf8(const std::string& s) {
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> decode_path_hex(std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return std::nullopt;
    }
    if (value.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(value.size() / 2);
    for (size_t i = 0; i < value.size(); i += 2) {
        const int hi = korvane::base::hex_digit(value[i]), lo = korvane::base::hex_digit(value[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    if (!valid_utf8(out)) return std::nullopt;
    return out;
}

namespace {

// The page shows a picture's file as it stands (a photo to cut out, a screenshot); no feature takes a picture
// of more than 2^26 pixels, so no file longer than such a picture's limit is handed over.
constexpr uint64_t kMaxShownPixels = uint64_t{1} << 26;

}  // namespace

Answer load_image_bytes(const Request& request, Host&) {
    Args args(request);
    const std::string path = args.text("path");
    if (args.failed()) return args.error_answer();
    auto r = read_regular_file(path, image::picture_file_limit(kMaxShownPixels));
    if (auto* e = std::get_if<std::string>(&r)) return Answer::error(base::message::kReadPictureFailed + *e);
    return Answer::raw(std::move(std::get<std::vector<uint8_t>>(r)));
}

Answer get_image_size(const Request& request, Host&) {
    Args args(request);
    const std::string path = args.text("path");
    if (args.failed()) return args.error_answer();
    auto r = image_size(path);
    if (auto* e = std::get_if<std::string>(&r)) return Answer::error(*e);
    const auto [w, h] = std::get<std::pair<uint32_t, uint32_t>>(r);
    return Answer::json("[" + std::to_string(w) + "," + std::to_string(h) + "]");
}

Answer write_bytes(const Request& request, Host&) {
    auto header = request.headers.find("x-path-hex");
    if (header == request.headers.end()) return Answer::error(kMissingPath);
    auto path = decode_path_hex(header->second);
    if (!path) return Answer::error(kMissingPath);
    if (!request.raw) return Answer::error(base::message::kBodyNotRaw);
    if (auto e = write_file(*path, request.bytes)) return Answer::error(*e);
    return Answer::null();
}

}  // namespace korvane::commands
