// The recorder's stored frames: lossless round trip, sizes from the header, damaged bytes refused.
#include "recording/stored_frame.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "image/export.hpp"

using namespace korvane::recording;

namespace {

TEST(StoredFrame, RoundTripIsLossless) {
    const uint32_t w = 321, h = 200;
    std::vector<uint8_t> rgba(size_t{w} * h * 4);
    for (size_t i = 0; i < size_t{w} * h; ++i) {
        rgba[i * 4] = static_cast<uint8_t>(i % 7 == 0 ? 20 : 240);
        rgba[i * 4 + 1] = static_cast<uint8_t>(i / w);
        rgba[i * 4 + 2] = static_cast<uint8_t>(i % 251);
        rgba[i * 4 + 3] = 17;  // alpha is not kept: frames load opaque
    }
    const auto stored = store_frame(rgba, w, h);
    EXPECT_EQ(frame_size_of(stored), std::optional(std::pair{w, h}));
    auto loaded = decode_png_rgba(stored);
    ASSERT_EQ(loaded.index(), 0u) << std::get<1>(loaded);
    const auto& f = std::get<GifFrame>(loaded);
    ASSERT_EQ(f.rgba.size(), rgba.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        ASSERT_EQ(std::memcmp(&f.rgba[i], &rgba[i], 3), 0) << i / 4;
        ASSERT_EQ(f.rgba[i + 3], 255);
    }
}

TEST(StoredFrame, SizesOfImageFilesAndDamagedFrames) {
    auto img = korvane::image::ImageBuf::make(40, 30, 3);
    EXPECT_EQ(frame_size_of(std::get<std::vector<uint8_t>>(korvane::image::encode_jpeg(img, 90))),
              std::optional(std::pair{40u, 30u}));
    EXPECT_EQ(frame_size_of(std::vector<uint8_t>{1, 2, 3}), std::nullopt);

    auto stored = store_frame(std::vector<uint8_t>(64 * 4, 9), 8, 8);
    auto cut = stored;
    cut.resize(cut.size() - 3);
    auto wrong_size = stored;
    wrong_size[4] = 9;  // the header no longer matches the pixels
    auto huge = stored;
    huge[6] = huge[7] = huge[10] = huge[11] = 0x7F;
    for (const auto* bad : {&cut, &wrong_size, &huge}) {
        auto r = load_stored_frame(*bad);
        ASSERT_EQ(r.index(), 1u);
        EXPECT_EQ(std::get<std::string>(r).rfind("帧解码失败: ", 0), 0u) << std::get<std::string>(r);
    }
}

}  // namespace
