// Building the pixel reply frame in one allocation of its final length.
#include "commands/frame.hpp"

#include <cstring>

namespace korvane::commands {

using namespace korvane::image;

namespace {
// Bytes are stored lowest first whatever the host's byte order, and p needs no alignment: 0x0102
// is written as 02 01 00 00.
void put_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
}  // namespace

std::vector<uint8_t> rgba_frame(const ImageBuf& image, uint32_t source_width, uint32_t source_height) {
    uint8_t header[16];
    put_le32(header, image.width);
    put_le32(header + 4, image.height);
    put_le32(header + 8, source_width);
    put_le32(header + 12, source_height);
    // One copy of the pixels, without clearing the frame first.
    std::vector<uint8_t> out;
    // Reserving the full length up front means the insert below never reallocates, so neither the
    // header nor the pixels are copied twice.
    out.reserve(16 + image.data.size());
    out.assign(header, header + 16);
    out.insert(out.end(), image.data.data(), image.data.data() + image.data.size());
    return out;
}

std::vector<uint8_t> empty_rgba_frame(uint32_t width, uint32_t height) {
    // The cast makes the whole product run in size_t rather than in 32 bits, where 65536 × 65536
    // would wrap to 0 and leave no room for the pixels.
    std::vector<uint8_t> out(16 + static_cast<size_t>(width) * height * 4);
    put_le32(out.data(), width);
    put_le32(out.data() + 4, height);
    put_le32(out.data() + 8, width);
    put_le32(out.data() + 12, height);
    return out;
}

std::vector<uint8_t> rgba_response(const ImageBuf& image) {
    return rgba_frame(image, image.width, image.height);
}

}  // namespace korvane::commands
