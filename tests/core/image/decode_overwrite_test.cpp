// Decoders and the upright turn leave their output's bytes unset before writing them: every byte they hand
// back must be one they wrote. Each picture is decoded into a pooled block left full of one byte and then
// of another; the two results must be equal (and, for a lossless file, the picture encoded).
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/buffer.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"
#include "image/orientation.hpp"
#include "support/support.hpp"

using namespace korvane;
using namespace korvane::image;

namespace {

// Large enough that its RGB and RGBA forms both come from the block pool.
constexpr uint32_t kWidth = 1300, kHeight = 1100;
static_assert(size_t{kWidth} * kHeight * 3 >= base::kPooledBytes);

// Leaves the pool holding one block of `bytes` bytes, every one of them `fill`, for the next take.
void leave_block(size_t bytes, uint8_t fill) {
    base::release_idle_memory();
    void* block = base::take_block(bytes);
    std::memset(block, fill, bytes);
    base::give_block(block, bytes);
}

// Runs make(0) after leaving a block of `bytes` full of 0x00, and make(1) after leaving one full of 0xFF.
std::pair<ImageBuf, ImageBuf> made_over_two_fills(size_t bytes, const std::function<ImageBuf(int)>& make) {
    leave_block(bytes, 0x00);
    ImageBuf a = make(0);
    leave_block(bytes, 0xFF);
    ImageBuf b = make(1);
    return {std::move(a), std::move(b)};
}

std::vector<uint8_t> lossless_webp(const ImageBuf& image) {
    uint8_t* data = nullptr;
    const size_t n =
        WebPEncodeLosslessRGBA(image.data.data(), static_cast<int>(image.width),
                               static_cast<int>(image.height), static_cast<int>(image.width * 4), &data);
    std::vector<uint8_t> out(data, data + n);
    WebPFree(data);
    return out;
}

// An 8-bit bitmap, top row first, over a palette of two colours, with indices 0, 1 and past the palette.
std::vector<uint8_t> palette_bmp(std::vector<uint8_t>& want_rgba) {
    const uint32_t stride = (kWidth + 3) / 4 * 4, offset = 14 + 40 + 2 * 4;
    std::vector<uint8_t> b(offset + size_t{stride} * kHeight, 0);
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, offset);
    put32(14, 40);
    put32(18, kWidth);
    put32(22, static_cast<uint32_t>(-static_cast<int32_t>(kHeight)));
    b[26] = 1, b[28] = 8;
    put32(46, 2);
    const uint8_t palette[2][3] = {{10, 20, 30}, {200, 150, 100}};  // R, G, B
    for (int i = 0; i < 2; ++i) {
        b[54 + 4 * i] = palette[i][2], b[55 + 4 * i] = palette[i][1], b[56 + 4 * i] = palette[i][0];
    }
    want_rgba.clear();
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint8_t index = static_cast<uint8_t>((x * 7 + y * 3) % 5);
            b[offset + size_t{y} * stride + x] = index;
            const uint8_t* c = index < 2 ? palette[index] : nullptr;
            want_rgba.insert(want_rgba.end(),
                             {c ? c[0] : uint8_t{0}, c ? c[1] : uint8_t{0}, c ? c[2] : uint8_t{0}, 255});
        }
    }
    return b;
}

std::vector<uint8_t> without_alpha(const base::Bytes& rgba) {
    std::vector<uint8_t> rgb;
    rgb.reserve(rgba.size() / 4 * 3);
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i] + 3);
    return rgb;
}

}  // namespace

TEST(DecodeOverwrite, EveryByteOfADecodedPictureIsWritten) {
    const ImageBuf source = korvane::testing::noise_image(kWidth, kHeight, 4);
    // The WebP encoder may change the colour of a transparent pixel, so its picture is opaque.
    ImageBuf opaque = source;
    for (size_t i = 3; i < opaque.data.size(); i += 4) opaque.data[i] = 255;
    std::vector<uint8_t> bmp_rgba;
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<uint8_t> rgba;  // empty for a lossy file
    };
    const Case cases[] = {
        {"png", std::get<std::vector<uint8_t>>(encode_png(source)), std::vector<uint8_t>(source.data)},
        {"interlaced png", korvane::testing::libpng_encode(source, true), std::vector<uint8_t>(source.data)},
        {"jpeg", std::get<std::vector<uint8_t>>(encode_jpeg(source, 90)), {}},
        {"webp", lossless_webp(opaque), std::vector<uint8_t>(opaque.data)},
        {"bmp", palette_bmp(bmp_rgba), bmp_rgba},
    };
    for (const Case& c : cases) {
        for (const bool alpha : {true, false}) {
            const size_t bytes = size_t{kWidth} * kHeight * (alpha ? 4 : 3);
            const auto [a, b] = made_over_two_fills(bytes, [&](int) {
                auto r = decode_image_bytes(c.file, alpha);
                EXPECT_TRUE(std::holds_alternative<ImageBuf>(r)) << c.name;
                return std::holds_alternative<ImageBuf>(r) ? std::get<ImageBuf>(std::move(r)) : ImageBuf{};
            });
            ASSERT_EQ(a.data.size(), bytes) << c.name;
            EXPECT_TRUE(a.data == std::vector<uint8_t>(b.data)) << c.name << (alpha ? " rgba" : " rgb");
            if (c.rgba.empty()) continue;
            const base::Bytes want =
                alpha ? base::Bytes(c.rgba) : base::Bytes(without_alpha(base::Bytes(c.rgba)));
            EXPECT_TRUE(a.data == std::vector<uint8_t>(want)) << c.name << (alpha ? " rgba" : " rgb");
        }
    }
}

TEST(DecodeOverwrite, EveryByteOfAnUprightTurnIsWritten) {
    const ImageBuf source = korvane::testing::noise_image(kWidth, kHeight, 3);
    const size_t bytes = source.data.size();
    for (uint8_t orientation = 2; orientation <= 8; ++orientation) {
        // The copies turned are made first, so that the block left is the one the turn takes.
        ImageBuf copies[2] = {source, source};
        const auto [a, b] = made_over_two_fills(
            bytes, [&](int i) { return turn_upright(std::move(copies[i]), orientation); });
        EXPECT_TRUE(a.data == std::vector<uint8_t>(b.data)) << int{orientation};
    }
}
