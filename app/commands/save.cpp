// Saving what a command made, with the messages of a failed encoding and a failed write.
#include "commands/save.hpp"

#include <vector>

#include "base/messages.hpp"
#include "base/textcodec.hpp"
#include "commands/frame.hpp"
#include "image/export.hpp"
#include "save/file_write.hpp"

namespace korvane::commands {

// Turns a picture into PNG or JPEG bytes, writes them to disk and answers the picture's frame.
// Each step passes its failure up as text, and the render ending turns that text into an error
// answer.
base::Fault write_file(const std::string& path, std::span<const uint8_t> bytes) {
    if (auto e = save::write_file_bytes(path, bytes)) return base::message::kWriteFailed + *e;
    return std::nullopt;
}

std::optional<Encoding> encoding_named(std::string_view format, std::optional<uint8_t> quality) {
    const std::string name = base::lower_ascii(std::string(format));
    if (name == "png") return Encoding{};
    // The quality is used only here; a PNG request ignores it.
    if (name == "jpg" || name == "jpeg") return Encoding{true, quality.value_or(92)};
    return std::nullopt;
}

base::Fault save_picture(const image::ImageBuf& picture, const std::string& path,
                         std::string_view encode_error_prefix, Encoding encoding) {
    // Encoding finishes in memory before the path is touched, so a failed encoding leaves an
    // existing file as it was.
    auto encoded = encoding.jpeg ? image::encode_jpeg(picture, encoding.quality) : image::encode_png(picture);
    if (auto* e = std::get_if<std::string>(&encoded)) return std::string(encode_error_prefix) + *e;
    return write_file(path, std::get<std::vector<uint8_t>>(encoded));
}

Answer save_and_answer(const image::ImageBuf& picture, const std::optional<std::string>& save_path,
                       std::string_view encode_error_prefix, Encoding encoding) {
    // Without a path nothing is encoded; the frame is built from the picture itself, not from the
    // saved file.
    if (save_path) {
        if (auto e = save_picture(picture, *save_path, encode_error_prefix, encoding))
            return Answer::error(*e);
    }
    return Answer::raw(rgba_response(picture));
}

}  // namespace korvane::commands
