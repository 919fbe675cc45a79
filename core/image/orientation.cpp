// Pictures turned upright: a phone stores a portrait as a landscape picture and an orientation tag that
// says how to turn it; every picture is shown turned, so it is decoded turned.
#include "image/orientation.hpp"

#include <cstddef>
#include <cstring>

#include "base/parallel.hpp"

namespace korvane::image {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;

// TIFF field types that hold one whole number in the entry itself.
enum FieldType : uint16_t { kShort = 3, kLong = 4, kSignedShort = 8, kSignedLong = 9 };

struct TiffReader {
    std::span<const uint8_t> bytes;
    bool little;

    bool has(size_t at, size_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
    uint32_t u16(size_t at) const {
        return little ? (uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8))
                      : ((uint32_t{bytes[at]} << 8) | bytes[at + 1]);
    }
    uint32_t u32(size_t at) const {
        return little ? (u16(at) | (u16(at + 2) << 16)) : ((u16(at) << 16) | u16(at + 2));
    }
};

// One row of a turned picture: `count` pixels of CH bytes taken `step` bytes apart from `from + at`.
// Eight at a time, so that a walk down a column reads each cache line of eight source rows in one go.
template <size_t CH>
void gather_row(uint8_t* d, const uint8_t* from, ptrdiff_t at, ptrdiff_t step, uint32_t count) {
    uint32_t x = 0;
    for (; x + 8 <= count; x += 8) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k, d += CH, at += step) std::memcpy(d, from + at, CH);
    }
    for (; x < count; ++x, d += CH, at += step) std::memcpy(d, from + at, CH);
}

}  // namespace

uint8_t exif_orientation(std::span<const uint8_t> exif) {
    static const uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (exif.size() >= 6 && std::memcmp(exif.data(), kPrefix, 6) == 0) exif = exif.subspan(6);
    if (exif.size() < 8) return 1;
    TiffReader r{exif, exif[0] == 'I'};
    if (!((exif[0] == 'I' && exif[1] == 'I') || (exif[0] == 'M' && exif[1] == 'M')) || r.u16(2) != 42)
        return 1;
    const size_t ifd = r.u32(4);
    if (!r.has(ifd, 2)) return 1;
    const uint32_t count = r.u16(ifd);
    uint32_t value = 1;
    // Entries that lie past the end of a cut-off block are not there; a repeated tag counts as its last.
    for (uint32_t i = 0; i < count && r.has(ifd + 2 + size_t{i} * 12, 12); ++i) {
        const size_t e = ifd + 2 + size_t{i} * 12;
        if (r.u16(e) != kOrientationTag || r.u32(e + 4) != 1) continue;
        switch (r.u16(e + 2)) {
            case kShort:
            case kSignedShort:
                value = r.u16(e + 8);
                break;
            case kLong:
            case kSignedLong:
                value = r.u32(e + 8);
                break;
            default:
                break;
        }
    }
    return value >= 1 && value <= 8 ? static_cast<uint8_t>(value) : 1;
}

std::pair<uint32_t, uint32_t> upright_size(uint32_t width, uint32_t height, uint8_t orientation) {
    if (orientation >= 5 && orientation <= 8) return {height, width};
    return {width, height};
}

ImageBuf turn_upright(ImageBuf picture, uint8_t orientation) {
    if (orientation < 2 || orientation > 8) return picture;
    const std::pair<uint32_t, uint32_t> size = upright_size(picture.width, picture.height, orientation);
    const uint32_t w = size.first, h = size.second;
    const ImageBuf& src = picture;
    ImageBuf out = ImageBuf::make(w, h, src.channels);
    const uint8_t* from = src.data.data();
    const ptrdiff_t ch = src.channels;
    const ptrdiff_t line = static_cast<ptrdiff_t>(src.width) * ch;
    const ptrdiff_t last_x = src.width - 1, last_y = src.height - 1;
    // Each row of the result walks a row or a column of the source: where it starts and its step.
    base::parallel_rows(h, [&](uint32_t row) {
        const ptrdiff_t y = row;
        ptrdiff_t sx = 0, sy = 0, step = ch;
        switch (orientation) {
            case 2:
                sx = last_x, sy = y, step = -ch;
                break;
            case 3:
                sx = last_x, sy = last_y - y, step = -ch;
                break;
            case 4:
                sx = 0, sy = last_y - y;
                break;
            case 5:
                sx = y, sy = 0, step = line;
                break;
            case 6:
                sx = y, sy = last_y, step = -line;
                break;
            case 7:
                sx = last_x - y, sy = last_y, step = -line;
                break;
            default:
                sx = last_x - y, sy = 0, step = line;
                break;
        }
        const ptrdiff_t at = sy * line + sx * ch;
        uint8_t* d = out.row(row);
        if (step == ch) {
            std::memcpy(d, from + at, static_cast<size_t>(w) * static_cast<size_t>(ch));
            return;
        }
        switch (ch) {
            case 1:
                gather_row<1>(d, from, at, step, w);
                break;
            case 2:
                gather_row<2>(d, from, at, step, w);
                break;
            case 3:
                gather_row<3>(d, from, at, step, w);
                break;
            default:
                gather_row<4>(d, from, at, step, w);
                break;
        }
    });
    return out;
}

}  // namespace korvane::image
