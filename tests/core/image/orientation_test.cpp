// The orientation tag of EXIF blocks, and where the header reader finds it.
#include "image/orientation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/export.hpp"
#include "image/imageio.hpp"

using namespace korvane::image;

namespace {

using Bytes = std::vector<uint8_t>;

// A TIFF block whose first directory holds the given 12-byte entries (tag, type, count, value).
struct Entry {
    // `count` is written as given while `tiff` emits a single value whatever it says, so a count
    // of 2 still carries just one number.
    uint16_t tag, type;
    uint32_t count, value;
};

// `ifd` changes just the offset stored in the header. The directory itself is laid down at byte 8
// regardless, so passing 4000 yields a block whose header points past its end.
Bytes tiff(bool big, const std::vector<Entry>& entries, uint32_t ifd = 8) {
    Bytes b;
    auto put16 = [&](uint32_t v) {
        if (big) b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
        if (!big) b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) { big ? (put16(v >> 16), put16(v)) : (put16(v), put16(v >> 16)); };
    b.push_back(big ? 'M' : 'I'), b.push_back(big ? 'M' : 'I');
    put16(42), put32(ifd);
    put16(static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        put16(e.tag), put16(e.type), put32(e.count);
        // A short fills the first two of the four value bytes in either byte order. Writing 8 with
        // `put32` in a big-endian block would give 00 00 00 08, and a reader taking the first two
        // bytes would see 0.
        if (e.type == 3)
            put16(e.value), put16(0);
        else
            put32(e.value);
    }
    put32(0);
    return b;
}

Bytes with_prefix(Bytes b) {
    b.insert(b.begin(), {'E', 'x', 'i', 'f', 0, 0});
    return b;
}

}  // namespace

TEST(Orientation, TheTagIsReadFromTheFirstDirectory) {
    struct Case {
        const char* name;
        Bytes block;
        uint8_t want;
    };
    const Entry width{0x0100, 3, 1, 640};
    const Case cases[] = {
        {"little-endian short", tiff(false, {width, {0x0112, 3, 1, 6}}), 6},
        {"big-endian short", tiff(true, {{0x0112, 3, 1, 8}}), 8},
        {"long", tiff(false, {{0x0112, 4, 1, 3}}), 3},
        {"with the JPEG prefix", with_prefix(tiff(true, {{0x0112, 3, 1, 5}})), 5},
        {"a repeated tag counts as its last", tiff(false, {{0x0112, 3, 1, 6}, {0x0112, 3, 1, 2}}), 2},
        {"two values are no orientation", tiff(false, {{0x0112, 3, 2, 6}}), 1},
        {"a text is no orientation", tiff(false, {{0x0112, 2, 1, 6}}), 1},
        {"9 is no orientation", tiff(false, {{0x0112, 3, 1, 9}}), 1},
        {"0 is no orientation", tiff(false, {{0x0112, 3, 1, 0}}), 1},
        {"no tag", tiff(false, {width}), 1},
        {"directory past the end", tiff(false, {{0x0112, 3, 1, 6}}, 4000), 1},
        {"not TIFF", Bytes{'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}, 1},
        {"empty", Bytes{}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(exif_orientation(c.block), c.want) << c.name;
    // An entry cut off by the end of the block is not there; the ones before it are.
    Bytes cut = tiff(false, {width, {0x0112, 3, 1, 6}});
    // The block is 8 + 2 + 2 × 12 + 4 = 38 bytes. Dropping the 4-byte terminator and 6 more leaves
    // 28, so the second entry, which starts at byte 22, keeps 6 of its 12 bytes while the
    // directory still counts two.
    cut.resize(cut.size() - 4 - 6);
    EXPECT_EQ(exif_orientation(cut), 1);
    Bytes kept = tiff(false, {{0x0112, 3, 1, 7}, width});
    kept.resize(kept.size() - 4 - 6);
    EXPECT_EQ(exif_orientation(kept), 7);
}

TEST(Orientation, UprightSizesSwapForTheQuarterTurns) {
    for (uint8_t o = 0; o <= 9; ++o) {
        // 0 and 9 lie outside the valid range 1 to 8 and must leave the size as it is, like 1 to
        // 4.
        const bool turned = o >= 5 && o <= 8;
        EXPECT_EQ(upright_size(30, 20, o), turned ? std::pair(20u, 30u) : std::pair(30u, 20u)) << int(o);
    }
}

TEST(Orientation, JpegExifSegmentAfterTheFrameHeaderStillCounts) {
    ImageBuf img = ImageBuf::make(16, 8, 3);
    Bytes jpeg = std::get<std::vector<uint8_t>>(encode_jpeg(img, 90));
    // An APP1 segment holding orientation 6, put just before the first scan.
    Bytes block = with_prefix(tiff(false, {{0x0112, 3, 1, 6}}));
    // The segment length is big-endian and counts its own two bytes but not the marker: a 32-byte
    // block gives 34, stored as 00 22.
    Bytes app1 = {0xFF, 0xE1, static_cast<uint8_t>((block.size() + 2) >> 8),
                  static_cast<uint8_t>(block.size() + 2)};
    app1.insert(app1.end(), block.begin(), block.end());
    // The walk starts after the two-byte SOI marker and hops from segment to segment by stored
    // length, so an FF DA pair inside a segment's payload is not mistaken for the scan.
    size_t sos = 2;
    while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) sos += 2 + ((jpeg[sos + 2] << 8) | jpeg[sos + 3]);
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(sos), app1.begin(), app1.end());
    // Orientation 6 is a quarter turn, so the stored 16 × 8 is reported as 8 × 16. A size reader
    // that stopped at the frame header would miss the tag and disagree with the decoder.
    EXPECT_EQ(std::get<0>(image_size_of_bytes(jpeg, "jpg")), std::pair(8u, 16u));
    auto decoded = decode_image_bytes(jpeg, "jpg", false);
    ASSERT_EQ(decoded.index(), 0u);
    EXPECT_EQ(std::get<ImageBuf>(decoded).width, 8u);
}
