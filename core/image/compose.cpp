// Images and colours: value types, colour parsing and lumas, the preview scale, the halving downscale
// and the neighbour shift.
#include "image/compose.hpp"

#include <algorithm>

#include "base/textcodec.hpp"
#include "image/resample.hpp"

namespace korvane::image {

using namespace korvane::base;

ImageBuf ImageBuf::make(uint32_t width, uint32_t height, uint8_t channels) {
    ImageBuf img = for_overwrite(width, height, channels);
    base::fill_bytes(img.data.data(), img.data.size(), 0);
    return img;
}

// The product is formed in 64 bits because 65536 × 65536 alone would already wrap to 0 in 32.
ImageBuf ImageBuf::for_overwrite(uint32_t width, uint32_t height, uint8_t channels) {
    ImageBuf img;
    img.width = width;
    img.height = height;
    img.channels = channels;
    img.data.resize(static_cast<size_t>(static_cast<uint64_t>(width) * height * channels));
    return img;
}

namespace {

// One channel pair by the unsigned-integer text rule: two digits, or "+" and one digit.
std::optional<uint8_t> parse_pair(char a, char b) {
    // The sign counts only in first place, so "+A" gives 10 while "A+" fails at its second digit.
    if (a == '+') {
        const int d = korvane::base::hex_digit(b);
        if (d < 0) return std::nullopt;
        return static_cast<uint8_t>(d);
    }
    const int hi = korvane::base::hex_digit(a), lo = korvane::base::hex_digit(b);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<uint8_t>(hi * 16 + lo);
}

}  // namespace

// Strips every leading '#', so "##102030" parses like "102030"; empty text fails the length test.
std::optional<Rgb> Rgb::hex(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    // The length counts bytes, so two three-byte characters would pass it; they are turned away
    // here before the digit lookup.
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    }
    auto r = parse_pair(text[0], text[1]);
    auto g = parse_pair(text[2], text[3]);
    auto b = parse_pair(text[4], text[5]);
    if (!r || !g || !b) return std::nullopt;
    return Rgb{*r, *g, *b};
}

uint8_t Rgb::integer_luma() const {
    // The weights sum to 65536, so white stays exactly 255, and the largest sum fits in 32 bits.
    return static_cast<uint8_t>((19595u * r + 38470u * g + 7471u * b + 32768u) >> 16);
}

double Rgb::weighted_luma() const {
    // Red and green are added first; regrouping the sum could change its last bit.
    const double rg = r * 0.299 + g * 0.587;
    return rg + b * 0.114;
}

double preview_scale(uint32_t width, double target) {
    if (width == 0) return 1.0;
    const double w = static_cast<double>(width);
    double s = target / w;
    // Width 1000 with target 3000 gives 3, cut here to 2.048. The clamp comes last, so its 0.05
    // floor outranks this cap on very wide images.
    if (s * w > 2048.0) s = 2048.0 / w;
    return std::clamp(s, 0.05, 8.0);
}

ImageBuf aa_downscale_rgba(const ImageBuf& image, uint32_t target_width, uint32_t target_height) {
    if (image.channels != 4 || target_width == 0 || target_height == 0) return image;
    if (image.width == target_width && image.height == target_height) return image;
    ImageBuf current = image;
    // 1000×600 to 300×200 goes through 500×300. Each side stops at its target; a side already
    // below it is enlarged to it in the first pass, but if neither side exceeds its target the
    // image keeps its size.
    while (current.width > target_width || current.height > target_height) {
        const uint32_t w = std::max(current.width / 2, target_width);
        const uint32_t h = std::max(current.height / 2, target_height);
        current = resize(current, w, h, ResizeFilter::Triangle);
    }
    return current;
}

std::vector<uint8_t> shift(std::span<const uint8_t> mask, uint32_t width, uint32_t height, int32_t dy,
                           int32_t dx) {
    std::vector<uint8_t> out(mask.size(), 0);
    // Signed 64-bit counters let a source row or column go negative and be skipped instead of
    // wrapping. With dy = 1 row 0 takes row 1, and the last row stays 0.
    for (int64_t y = 0; y < height; ++y) {
        const int64_t sy = y + dy;
        if (sy < 0 || sy >= height) continue;
        for (int64_t x = 0; x < width; ++x) {
            const int64_t sx = x + dx;
            if (sx < 0 || sx >= width) continue;
            out[static_cast<size_t>(y * width + x)] = mask[static_cast<size_t>(sy * width + sx)];
        }
    }
    return out;
}

}  // namespace korvane::image
