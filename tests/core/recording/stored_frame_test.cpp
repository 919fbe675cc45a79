// The recorder's stored frames: lossless round trip, sizes from the header, damaged bytes refused.
#include "recording/stored_frame.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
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

// A stored frame whose header claims 16384 × 16384 over 100 bytes of data: a zstd frame that declares the
// whole content size, then a few blocks that each repeat one byte. It is found short without allocating
// what the header claims: here in a child whose address space has no room for it.
TEST(StoredFrame, AHeaderClaimingMoreThanItsDataAllocatesNothingOfIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
    GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#endif
#endif
    const uint32_t side = 16384;
    std::vector<uint8_t> frame = {'K', 'V', 'R', 'F', 0, 0x40, 0, 0, 0, 0x40, 0, 0};
    const uint32_t content = side * side * 3;
    frame.insert(frame.end(), {0x28, 0xB5, 0x2F, 0xFD, 0xA0});  // magic; single segment, 4-byte size
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(content >> (8 * i)));
    const uint32_t rle_block = (uint32_t{131072} << 3) | (1u << 1);  // not the last block
    while (frame.size() + 4 <= 100) {
        for (int i = 0; i < 3; ++i) frame.push_back(static_cast<uint8_t>(rle_block >> (8 * i)));
        frame.push_back(7);
    }
    ASSERT_EQ(frame_size_of(frame), std::optional(std::pair{side, side}));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            long pages = 0;
            if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
                std::fclose(f);
            }
            limit.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (rlim_t{256} << 20);
            setrlimit(RLIMIT_AS, &limit);
            const auto r = load_stored_frame(frame);
            std::_Exit(r.index() == 1 && std::get<std::string>(r) == "帧解码失败: 录制帧已损坏" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
