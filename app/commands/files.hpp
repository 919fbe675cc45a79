// The file commands: the bytes of a picked file, an image's size from its header, and writing a raw body.
#pragma once

#include "commands/table.hpp"

namespace korvane::commands {

Answer load_image_bytes(const Request& request, Host& host);
Answer get_image_size(const Request& request, Host& host);
Answer write_bytes(const Request& request, Host& host);

// Decodes the "x-path-hex" header value into a UTF-8 path; absent when the value is not usable.
std::optional<std::string> decode_path_hex(std::string_view value);

}  // namespace korvane::commands
