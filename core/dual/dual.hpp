// Dual-layer images: one grey RGBA picture that shows one picture over a white background and another
// picture, or a QR code, over a black one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "image/compose.hpp"

namespace korvane::dual {

using image::ImageBuf;

// A one-byte-per-pixel plane, rows from the top.
struct Gray {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> data;

    // Filled with one value.
    static Gray filled(uint32_t width, uint32_t height, uint8_t value);
    // The luma of a picture of at least 3 channels: round(0.299 R + 0.587 G + 0.114 B), halves away
    // from zero; channels past the third are ignored.
    static Gray from_rgb(const ImageBuf& picture);
};

// Opens a picture (format from the extension) as 8-bit RGB. Error: "读取图片失败: {}".
std::variant<ImageBuf, std::string> load_rgb_path(const std::string& path, uint64_t max_pixels);

// The size two planes share once fitted: the larger width by the larger height.
std::pair<uint32_t, uint32_t> common_size(uint32_t width_a, uint32_t height_a, uint32_t width_b,
                                          uint32_t height_b);

// Brings two planes to their common size: each is scaled (Lanczos3) to fit inside it and centred on
// white (255). Planes of equal size come back unchanged. The caller bounds the common size.
std::pair<Gray, Gray> make_same_size(Gray a, Gray b);

// Per pixel the grey and alpha that give `light` over white and `dark` over black. The planes must
// have one size (anything else is a broken invariant and stops the program).
ImageBuf generate_phantom_tank(const Gray& light, const Gray& dark);

// generate_phantom_tank writing into width × height × 4 bytes the caller owns (a reply frame), so a
// large picture is not built twice.
void combine_into(const Gray& light, const Gray& dark, uint8_t* rgba);

// The light picture lifted to 128..255, the dark one pressed to 0..127, both at their common size.
ImageBuf dual_image(const ImageBuf& light, const ImageBuf& dark);
// The two planes dual_image combines.
std::pair<Gray, Gray> dual_image_planes(const ImageBuf& light, const ImageBuf& dark);

// The QR code of a text's bytes at error-correction level H, one byte per module (dark 0, light 255),
// no quiet zone. Error: "QR 生成失败: {}" with the encoder's text.
std::variant<Gray, std::string> qr_binary(std::string_view text);

// A width × height white plane with the code scaled by nearest neighbour to `ratio` of the shorter
// side (at least two pixels per module, at most the shorter side less 8) and centred.
Gray compose_qr_canvas(const Gray& code, uint32_t width, uint32_t height, double ratio);

// The shortest photo side that holds the code at two pixels per module with 4 pixels of white around.
uint32_t qr_min_photo_side(const Gray& code);

// The photo over white and its QR code over black, at the photo's size. A photo whose shorter side is
// below qr_min_photo_side is refused: "图片太小，放不下可识别的二维码：短边至少需要 {} 像素".
std::variant<ImageBuf, std::string> dual_qr(const ImageBuf& photo, std::string_view text, double ratio);
// The two planes dual_qr combines.
std::variant<std::pair<Gray, Gray>, std::string> dual_qr_planes(const ImageBuf& photo, std::string_view text,
                                                                double ratio);

}  // namespace korvane::dual
