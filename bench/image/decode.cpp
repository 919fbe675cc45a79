// Decoding pictures as the features load them: a photograph-sized JPEG, PNG (RGB and RGBA) and BMP from
// memory, and the size query on a file's header. The plain files are the cost every user pays; the
// others show what a file with a rarer property (turned by its orientation tag, 16-bit samples, CMYK
// ink) adds to it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/compose.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"
#include "save/file_write.hpp"

namespace {

using namespace korvane;

constexpr uint32_t kWidth = 3000;
constexpr uint32_t kHeight = 2000;

// A photograph stand-in: smooth gradients with a fine texture.
image::ImageBuf photo(uint8_t channels) {
    image::ImageBuf img = image::ImageBuf::make(kWidth, kHeight, channels);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = img.row(y) + static_cast<size_t>(x) * channels;
            p[0] = static_cast<uint8_t>((x * 255u) / kWidth);
            p[1] = static_cast<uint8_t>((y * 255u) / kHeight);
            p[2] = static_cast<uint8_t>((x * 7u + y * 13u) & 255u);
            if (channels == 4) p[3] = static_cast<uint8_t>(128 + ((x ^ y) & 127u));
        }
    }
    return img;
}

const std::vector<uint8_t>& plain_jpeg() {
    static const std::vector<uint8_t> bytes =
        std::get<std::vector<uint8_t>>(image::encode_jpeg(photo(3), 90));
    return bytes;
}

const std::vector<uint8_t>& plain_png(uint8_t channels) {
    static const std::vector<uint8_t> rgb = std::get<std::vector<uint8_t>>(image::encode_png(photo(3)));
    static const std::vector<uint8_t> rgba = std::get<std::vector<uint8_t>>(image::encode_png(photo(4)));
    return channels == 3 ? rgb : rgba;
}

// A bottom-up 24-bit Windows bitmap of the photograph.
const std::vector<uint8_t>& plain_bmp() {
    static const std::vector<uint8_t> bytes = [] {
        const image::ImageBuf img = photo(3);
        const uint32_t stride = (kWidth * 3 + 3) / 4 * 4;
        const uint32_t size = 54 + stride * kHeight;
        std::vector<uint8_t> b(size, 0);
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        b[0] = 'B', b[1] = 'M';
        put32(2, size), put32(10, 54), put32(14, 40), put32(18, kWidth), put32(22, kHeight);
        b[26] = 1, b[28] = 24;
        for (uint32_t y = 0; y < kHeight; ++y) {
            const uint8_t* src = img.row(kHeight - 1 - y);
            uint8_t* dst = b.data() + 54 + static_cast<size_t>(y) * stride;
            for (uint32_t x = 0; x < kWidth; ++x) {
                dst[x * 3] = src[x * 3 + 2], dst[x * 3 + 1] = src[x * 3 + 1], dst[x * 3 + 2] = src[x * 3];
            }
        }
        return b;
    }();
    return bytes;
}

void decode(benchmark::State& state, const std::vector<uint8_t>& bytes, const char* ext) {
    for (auto _ : state) {
        auto r = image::decode_image_bytes(bytes, ext, true);
        if (!std::holds_alternative<image::ImageBuf>(r))
            state.SkipWithError(std::get<std::string>(r).c_str());
        benchmark::DoNotOptimize(r);
    }
}

void BM_DecodeJpeg(benchmark::State& state) {
    decode(state, plain_jpeg(), "jpg");
}
BENCHMARK(BM_DecodeJpeg)->Name("decode/jpeg_3000x2000")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodePngRgb(benchmark::State& state) {
    decode(state, plain_png(3), "png");
}
BENCHMARK(BM_DecodePngRgb)->Name("decode/png_rgb_3000x2000")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodePngRgba(benchmark::State& state) {
    decode(state, plain_png(4), "png");
}
BENCHMARK(BM_DecodePngRgba)->Name("decode/png_rgba_3000x2000")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeBmp(benchmark::State& state) {
    decode(state, plain_bmp(), "bmp");
}
BENCHMARK(BM_DecodeBmp)->Name("decode/bmp_3000x2000")->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain JPEG with an EXIF segment asking for a quarter turn, as a phone stores a portrait.
const std::vector<uint8_t>& turned_jpeg() {
    static const std::vector<uint8_t> bytes = [] {
        const std::vector<uint8_t>& plain = plain_jpeg();
        const uint8_t app1[] = {0xFF, 0xE1, 0,    34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                1,    0,    0x12, 1,  3,   0,   1,   0,   0, 0, 6,   0,   0,  0, 0, 0, 0, 0};
        std::vector<uint8_t> b = plain;
        b.insert(b.begin() + 2, std::begin(app1), std::end(app1));
        return b;
    }();
    return bytes;
}

void BM_DecodeJpegTurned(benchmark::State& state) {
    decode(state, turned_jpeg(), "jpg");
}
BENCHMARK(BM_DecodeJpegTurned)
    ->Name("decode/jpeg_orientation6_3000x2000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The size query reads the header of a file on disk: a JPEG's markers up to its first scan, a PNG's
// chunks (the PNG is written with libpng's usual 8 KiB data chunks, so this walks about a hundred).
void size_query(benchmark::State& state, const std::vector<uint8_t>& bytes, const char* ext) {
    const std::string path = "/tmp/korvane_bench_size_" + std::to_string(::getpid()) + "." + ext;
    (void)save::write_file_bytes(path, bytes);
    for (auto _ : state) benchmark::DoNotOptimize(image::image_size(path));
    std::remove(path.c_str());
}

void BM_SizeJpeg(benchmark::State& state) {
    size_query(state, plain_jpeg(), "jpg");
}
BENCHMARK(BM_SizeJpeg)->Name("decode/size_query_jpeg")->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SizePng(benchmark::State& state) {
    size_query(state, plain_png(3), "png");
}
BENCHMARK(BM_SizePng)->Name("decode/size_query_png")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
