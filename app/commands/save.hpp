// Saving what a command made: a file written whole, a picture encoded and written, and the ending every
// render command shares (saved when asked, then the picture's frame answered).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "commands/table.hpp"
#include "image/compose.hpp"

namespace korvane::commands {

// Writes the whole file at `path`, created or truncated; folders on the way are not created.
// Error: "写入失败: {}" with the system's text.
base::Fault write_file(const std::string& path, std::span<const uint8_t> bytes);

// How a picture is saved: PNG, or JPEG at a quality (0 counts as 1, above 100 as 100).
struct Encoding {
    bool jpeg = false;
    uint8_t quality = 92;
};

// The encoding a format names, in any case: "png", or "jpg" and "jpeg" at `quality` (92 when absent); none
// for any other name.
std::optional<Encoding> encoding_named(std::string_view format, std::optional<uint8_t> quality);

// Encodes the picture and writes it at `path`. Error: the encoder's message after `encode_error_prefix`
// (empty where a command passes the encoder's message on unchanged), or the write's.
base::Fault save_picture(const image::ImageBuf& picture, const std::string& path,
                         std::string_view encode_error_prefix, Encoding encoding = {});

// The ending of a render command: with a `save_path` the picture is saved first, and a failure ends the
// command with its message; then the picture's frame is the answer.
Answer save_and_answer(const image::ImageBuf& picture, const std::optional<std::string>& save_path,
                       std::string_view encode_error_prefix = "", Encoding encoding = {});

}  // namespace korvane::commands
