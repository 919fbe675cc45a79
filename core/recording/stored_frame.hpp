// How the recorder keeps a captured frame until it is encoded: the RGB pixels, lossless, compressed with
// zstd at its fastest level. Screen pictures (flat areas, text, repeated rows) shrink many times over,
// and nothing is lost before the GIF's own colour reduction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "recording/gifrec.hpp"

namespace korvane::recording {

// "KVRF", width and height (little-endian 32-bit), then the zstd frame of the RGB rows.
inline constexpr uint8_t kStoredFrameMagic[4] = {'K', 'V', 'R', 'F'};

// RGBA pixels (alpha dropped) as a stored frame.
std::vector<uint8_t> store_frame(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);
bool is_stored_frame(std::span<const uint8_t> bytes);
// Width and height of a stored frame or of an image file from its header, without decoding; a header that
// states a size of 0 is answered with it.
std::optional<std::pair<uint32_t, uint32_t>> frame_size_of(std::span<const uint8_t> bytes);
// Width and height from the header, or none when the bytes are not a stored frame.
std::optional<std::pair<uint32_t, uint32_t>> stored_frame_size(std::span<const uint8_t> bytes);
// The frame as opaque RGBA. Error: "帧解码失败: {}".
std::variant<GifFrame, std::string> load_stored_frame(std::span<const uint8_t> bytes);

}  // namespace korvane::recording
