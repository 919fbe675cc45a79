// Stored frames: a 12-byte header and the zstd-compressed RGB rows.
#include "recording/stored_frame.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "image/imageio.hpp"
#include "image/orientation.hpp"

namespace korvane::recording {

namespace {

constexpr size_t kHeader = 12;

uint32_t read_u32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The zstd frame's content, which must be exactly `expected` bytes. The buffer grows only as content really
// comes out: a header that claims a large picture over a few bytes of data costs no more than those bytes
// can give before they are found short.
std::optional<std::vector<uint8_t>> decompress_exactly(std::span<const uint8_t> body, size_t expected) {
    constexpr size_t kFirstStep = size_t{1} << 20;
    const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!dctx) return std::nullopt;
    std::vector<uint8_t> out(std::min(expected, kFirstStep));
    ZSTD_inBuffer in{body.data(), body.size(), 0};
    size_t produced = 0;
    for (;;) {
        ZSTD_outBuffer dst{out.data(), out.size(), produced};
        const size_t in_before = in.pos;
        const size_t left = ZSTD_decompressStream(dctx.get(), &dst, &in);
        if (ZSTD_isError(left)) return std::nullopt;
        const bool moved = dst.pos != produced || in.pos != in_before;
        produced = dst.pos;
        if (left == 0) break;  // the frame is complete
        if (produced == out.size() && out.size() < expected) {
            out.resize(std::min(expected, out.size() * 2));
        } else if (!moved) {
            return std::nullopt;  // the data ended early, or holds more than the header says
        }
    }
    if (produced != expected || in.pos != in.size) return std::nullopt;
    return out;
}

}  // namespace

std::vector<uint8_t> store_frame(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
    const size_t pixels = static_cast<size_t>(uint64_t{width} * height);
    std::vector<uint8_t> rgb(pixels * 3);
    const size_t whole = std::min(pixels, rgba.size() / 4);
    for (size_t i = 0; i < whole; ++i) std::memcpy(&rgb[i * 3], &rgba[i * 4], 3);
    std::vector<uint8_t> out(kHeader + ZSTD_compressBound(rgb.size()));
    std::memcpy(out.data(), kStoredFrameMagic, 4);
    put_u32(out.data() + 4, width);
    put_u32(out.data() + 8, height);
    const size_t n = ZSTD_compress(out.data() + kHeader, out.size() - kHeader, rgb.data(), rgb.size(), 1);
    // The bound above always fits; an error here would be a broken library.
    out.resize(kHeader + (ZSTD_isError(n) ? 0 : n));
    out.shrink_to_fit();
    return out;
}

bool is_stored_frame(std::span<const uint8_t> bytes) {
    return bytes.size() >= kHeader && std::memcmp(bytes.data(), kStoredFrameMagic, 4) == 0;
}

std::optional<std::pair<uint32_t, uint32_t>> stored_frame_size(std::span<const uint8_t> bytes) {
    if (!is_stored_frame(bytes)) return std::nullopt;
    return std::pair{read_u32(bytes.data() + 4), read_u32(bytes.data() + 8)};
}

std::optional<std::pair<uint32_t, uint32_t>> frame_size_of(std::span<const uint8_t> bytes) {
    if (auto size = stored_frame_size(bytes)) return size;
    const std::string_view format = image::image_format_of(bytes);
    if (format.empty()) return std::nullopt;
    // A size of 0 is told as it stands: a session refuses such a frame as empty.
    const auto header = image::stated_header_of_bytes(bytes, format);
    if (const auto* h = std::get_if<image::ImageHeader>(&header))
        return image::upright_size(h->width, h->height, h->orientation);
    return std::nullopt;
}

std::variant<GifFrame, std::string> load_stored_frame(std::span<const uint8_t> bytes) {
    const auto size = stored_frame_size(bytes);
    if (!size) return std::string("帧解码失败: 不是录制帧");
    const auto [w, h] = *size;
    const uint64_t pixels = uint64_t{w} * h;
    if (pixels > image::kMaxDecodePixels) return std::string("帧解码失败: 图片尺寸过大");
    const auto body = bytes.subspan(kHeader);
    const unsigned long long content = ZSTD_getFrameContentSize(body.data(), body.size());
    if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN || content != pixels * 3)
        return std::string("帧解码失败: 录制帧已损坏");
    const auto inflated = decompress_exactly(body, static_cast<size_t>(content));
    if (!inflated) return std::string("帧解码失败: 录制帧已损坏");
    const std::vector<uint8_t>& rgb = *inflated;
    GifFrame frame;
    frame.width = w;
    frame.height = h;
    frame.rgba.resize(static_cast<size_t>(pixels * 4));
    for (size_t i = 0; i < pixels; ++i) {
        std::memcpy(&frame.rgba[i * 4], &rgb[i * 3], 3);
        frame.rgba[i * 4 + 3] = 255;
    }
    return frame;
}

}  // namespace korvane::recording
