// The collage caches: keys, sharing, all-at-once eviction, file identity, and the two resizers' sizes.
#include "collage/caches.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "image/export.hpp"
#include "image/imageio.hpp"
#include "save/file_write.hpp"
#include "support/support.hpp"

using namespace korvane;
using namespace korvane::collage;
using image::ImageBuf;

namespace {

ImageBuf solid(uint32_t w, uint32_t h, uint8_t v) {
    ImageBuf img = ImageBuf::make(w, h, 4);
    std::fill(img.data.begin(), img.data.end(), v);
    return img;
}

// The folder is made once per run and shared by the tests here, so a file name used twice means
// the same file being overwritten.
std::string temp_dir() {
    static const std::string dir = korvane::testing::scratch_dir("collage");
    return dir;
}

// The write reports an error as a value that tests true, hence EXPECT_FALSE for success. A failed
// encoding holds the other alternative, and std::get throws.
std::string write_png(const std::string& name, const ImageBuf& img) {
    const std::string path = temp_dir() + "/" + name;
    EXPECT_FALSE(save::write_file_bytes(path, std::get<std::vector<uint8_t>>(image::encode_png(img))));
    return path;
}

class CollageCaches : public ::testing::Test {
  protected:
    // The caches belong to the process, not to a test. Without this, entries left by an earlier
    // test would upset the exact entry counts below.
    void SetUp() override { clear_caches(); }
};

}  // namespace

TEST_F(CollageCaches, ScaleNearOneCopiesWithoutCaching) {
    const ImageBuf pic = solid(10, 10, 7);
    const auto before = cache_counters();
    // A scale within 0.0000005 of 1 gives a fresh copy: equal bytes at another address, and no
    // entry made for it.
    SharedImage a = resize_triangle_cached("p", pic, 1.0000005);
    EXPECT_EQ(a->data, pic.data);
    EXPECT_NE(a->data.data(), pic.data.data());
    EXPECT_EQ(cache_counters().resized_entries, 0u);
    // 1.00001 resizes (to the same size: a copy) and caches it under "p@1.0000".
    SharedImage b = resize_triangle_cached("p", pic, 1.00001);
    EXPECT_EQ(cache_counters().resized_entries, 1u);
    SharedImage c = resize_triangle_cached("p", pic, 1.00004);  // also "@1.0000"
    EXPECT_EQ(b.get(), c.get());
    EXPECT_EQ(cache_counters().resizes, before.resizes);
    EXPECT_EQ(fixed4(1.00001), "1.0000");
}

TEST_F(CollageCaches, ScalesPrintingAlikeShareTheFirstResult) {
    const ImageBuf pic = solid(1000, 10, 7);
    SharedImage a = resize_triangle_cached("q", pic, 0.50001);
    // Both scales print as "0.5000" and so form the same key. Comparing pointers tells a shared
    // result from an equal one computed again.
    SharedImage b = resize_triangle_cached("q", pic, 0.50004);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(b->width, 500u);  // round(0.50001 · 1000), the first scale's size
    EXPECT_EQ(fixed4(0.5), "0.5000");
    EXPECT_EQ(fixed4(0.00005), "0.0001");  // the binary value is just above the tie
    EXPECT_EQ(fixed4(0.125), "0.1250");
}

TEST_F(CollageCaches, EvictionEmptiesAFullCacheBeforeInserting) {
    const ImageBuf pic = solid(4, 4, 9);
    // The key text alone sets these entries apart, as picture and scale are the same. 48 fit
    // together; the 49th finds the cache full, drops all of them and is then the only entry.
    for (int i = 0; i < 48; ++i) resize_triangle_cached("k" + std::to_string(i), pic, 0.5);
    EXPECT_EQ(cache_counters().resized_entries, 48u);
    resize_triangle_cached("k48", pic, 0.5);
    EXPECT_EQ(cache_counters().resized_entries, 1u);

    std::vector<std::string> paths;
    // One file more than the 32 the decoded-file cache holds, each under its own path so that none
    // shares an entry.
    for (int i = 0; i < 33; ++i) paths.push_back(write_png("f" + std::to_string(i) + ".png", solid(2, 2, i)));
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(std::holds_alternative<CachedFile>(load_rgba_path_cached(paths[i])));
    EXPECT_EQ(cache_counters().image_entries, 32u);
    load_rgba_path_cached(paths[32]);
    EXPECT_EQ(cache_counters().image_entries, 1u);
}

TEST_F(CollageCaches, DecodedFilesAreSharedUntilTheFileChanges) {
    const std::string path = write_png("change.png", solid(3, 3, 10));
    const auto first = std::get<CachedFile>(load_rgba_path_cached(path));
    // Taken after the first load, so that only a second decoding could change it.
    const uint64_t decodes = cache_counters().decodes;
    const auto again = std::get<CachedFile>(load_rgba_path_cached(path));
    EXPECT_EQ(first.image.get(), again.image.get());
    EXPECT_EQ(cache_counters().decodes, decodes);
    // Rewritten in place with new content (and, on a coarse clock, perhaps the same time): a new
    // size or time makes a new identity, and the file is read again.
    write_png("change.png", solid(5, 4, 200));
    const auto changed = std::get<CachedFile>(load_rgba_path_cached(path));
    // The earlier result is still held here, so the old and the new identity can be compared after
    // the file has been replaced.
    EXPECT_NE(changed.identity, first.identity);
    EXPECT_EQ(changed.image->width, 5u);
    EXPECT_EQ(changed.image->data[0], 200);
}

TEST_F(CollageCaches, LoadFailureIsTheReadersMessageAndCachesNothing) {
    auto r = load_rgba_path_cached(temp_dir() + "/missing.png");
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    // rfind from position 0 finds the text only at the very start, so this checks the prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(std::get<std::string>(r).rfind("读取图片失败: ", 0), 0u);
    EXPECT_EQ(cache_counters().image_entries, 0u);
    // The bytes are a valid PNG, yet the size is refused under this name: the ending counts, not
    // only the content.
    auto size = image::image_size(write_png("odd.xyz", solid(2, 2, 1)));
    ASSERT_TRUE(std::holds_alternative<std::string>(size));
    EXPECT_EQ(std::get<std::string>(size).rfind("读取图片失败: ", 0), 0u);
}

TEST(CollageResize, SizesRoundAndNeverReachZero) {
    // 100 · 0.001 is 0.1, which rounds to 0 and is raised to one pixel.
    EXPECT_EQ(resize_triangle(solid(100, 100, 3), 0.001).width, 1u);
    EXPECT_EQ(resize_triangle(solid(100, 100, 3), 0.001).height, 1u);
    const ImageBuf r = resize_triangle(solid(5, 3, 3), 0.5);  // 2.5 → 3, 1.5 → 2 (halves away from zero)
    EXPECT_EQ(r.width, 3u);
    EXPECT_EQ(r.height, 2u);
    // Asking for the size the picture already has must give back the same bytes.
    EXPECT_EQ(resize_lanczos(solid(5, 3, 3), 5, 3).data, solid(5, 3, 3).data);
    // One axis grows while the other shrinks to a single row.
    EXPECT_EQ(resize_lanczos(solid(5, 3, 3), 9, 1).width, 9u);
}
