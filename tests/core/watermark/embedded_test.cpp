// Photo embedding: photographs of each format, the placement roads, preview scaling and the photo cache.
#include "watermark/embedded.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <webp/encode.h>

#include <fstream>

#include "image/export.hpp"
#include "support/support.hpp"
#include "watermark/document.hpp"

using namespace korvane::base;
using namespace korvane::image;
using namespace korvane::watermark;

using namespace korvane;

namespace {

// The directory is made on the first call and shared by the tests in this file, so two tests that
// use the same file name would overwrite each other's picture.
std::string temp_path(const std::string& name) {
    static const std::string dir = korvane::testing::scratch_dir("embed");
    return dir + "/" + name;
}

// Red carries the column and green the row, so a pixel that moved shows up as a wrong colour. Both
// wrap at 256: without a shift, column 300 has red 44. A shift of 100 turns the red of column 30
// into 130, which gives a second picture of the same size.
ImageBuf photo_pixels(uint32_t w, uint32_t h, uint8_t shift = 0) {
    ImageBuf img = ImageBuf::make(w, h, 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.row(y) + x * 3;
            p[0] = static_cast<uint8_t>(x + shift), p[1] = static_cast<uint8_t>(y), p[2] = 128;
        }
    }
    return img;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a render opens it. Truncation lets a test replace a picture at the same path.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string write_png(const std::string& name, const ImageBuf& img) {
    const std::string path = temp_path(name);
    // If encoding gives anything but bytes, std::get throws and the test fails here and not later
    // on a bad file.
    write_file(path, std::get<std::vector<uint8_t>>(encode_png(img)));
    return path;
}

DocumentConfig embedded_doc(const std::string& photo) {
    DocumentConfig c = default_document_config();
    c.embedded_mode = true;
    c.background_image_path = photo;
    // Without text, the pattern is what can alter the photograph.
    c.text = "";
    c.pattern_type = "横条纹";
    // Left, top, width and height: the region covers columns 40 to 159 and rows 30 to 109. Tests
    // that sample "outside" pixels rely on these bounds.
    c.pattern_rect = {40, 30, 120, 80};
    return c;
}

// For four-channel images only, with x and y inside the image; neither is checked.
uint8_t alpha_at(const ImageBuf& img, uint32_t x, uint32_t y) {
    return img.data[(y * img.width + x) * 4 + 3];
}
// Steps four bytes a pixel, so a three-channel result must be indexed by hand, as the texture cut
// test does.
const uint8_t* px(const ImageBuf& img, uint32_t x, uint32_t y) {
    return img.data.data() + (y * img.width + x) * 4;
}

// The first argument may point into an RGB or RGBA image, as its alpha is not looked at; the photo
// must have three channels.
bool same_rgb(const uint8_t* a, const ImageBuf& photo, uint32_t x, uint32_t y) {
    const uint8_t* p = photo.data.data() + (y * photo.width + x) * 3;
    return a[0] == p[0] && a[1] == p[1] && a[2] == p[2];
}

}  // namespace

TEST(Embedded, EveryPhotoFormatGivesThePhotosSize) {
    const ImageBuf photo = photo_pixels(200, 150);
    const std::string png = write_png("p.png", photo);
    const std::string jpg = temp_path("p.jpg");
    write_file(jpg, std::get<std::vector<uint8_t>>(encode_jpeg(photo, 90)));
    const std::string webp = temp_path("p.webp");
    uint8_t* encoded = nullptr;
    // The stride is 200 * 3 = 600 bytes a row. libwebp allocates the output and returns 0 on
    // failure, so the size is checked before the buffer is used.
    const size_t size = WebPEncodeLosslessRGB(photo.data.data(), 200, 150, 600, &encoded);
    ASSERT_GT(size, 0u);
    write_file(webp, std::vector<uint8_t>(encoded, encoded + size));
    // The buffer belongs to libwebp's allocator and goes back through WebPFree; the bytes were
    // already copied into the vector above.
    WebPFree(encoded);
    for (const std::string& path : {png, jpg, webp}) {
        const ImageBuf out = render_document(embedded_doc(path));
        EXPECT_EQ(out.width, 200u) << path;
        EXPECT_EQ(out.height, 150u);
        EXPECT_EQ(out.channels, 4);
        // Outside the region the photograph shows unchanged (lossless formats exactly).
        if (path != jpg) {
            // Pixel (5, 5) lies left of and above the region, which starts at (40, 30). JPEG is
            // lossy, so for it the size and channel checks have to do.
            EXPECT_TRUE(same_rgb(px(out, 5, 5), photo, 5, 5)) << path;
        }
    }
}

TEST(Embedded, APhonePortraitIsEmbeddedUpright) {
    // Stored 64 × 32 on its side: the document is the upright 32 × 64, red above blue outside the region.
    DocumentConfig c = embedded_doc(korvane::testing::phone_portrait_file("embed-portrait"));
    // The default region starts at column 40, beyond this 32 pixel wide picture. Rows 24 to 39
    // leave both ends of the portrait uncovered for the samples below.
    c.pattern_rect = {8, 24, 16, 16};
    const ImageBuf out = render_document(c);
    ASSERT_EQ(std::pair(out.width, out.height), std::pair(32u, 64u));
    // Thresholds instead of exact values leave room for colours that are not quite pure after
    // decoding.
    EXPECT_GT(px(out, 2, 2)[0], 200);
    EXPECT_GT(px(out, 2, 61)[2], 200);
}

TEST(Embedded, MissingPhotoFallsBackToTheCanvas) {
    DocumentConfig c = embedded_doc(temp_path("absent.png"));
    // With no photograph to give the size, the result takes these canvas dimensions and the
    // background colour.
    c.canvas_width = 300;
    c.canvas_height = 200;
    c.bg_color = "#102030";
    ImageBuf out = render_document(c);
    EXPECT_EQ(out.width, 300u);
    EXPECT_EQ(px(out, 1, 1)[0], 0x10);
    EXPECT_EQ(alpha_at(out, 1, 1), 255);
    c.bg_enabled = true;
    out = render_document(c);
    // The same pixel outside the region was opaque background above; now it is fully clear.
    EXPECT_EQ(alpha_at(out, 1, 1), 0);
    // Inside the region the pattern's strokes are opaque.
    bool stroke = false;
    // The stripes run horizontally, so walking down one column of the region's rows 30 to 109
    // crosses them wherever they happen to lie.
    for (uint32_t y = 30; y < 110; ++y) stroke = stroke || alpha_at(out, 100, y) == 255;
    EXPECT_TRUE(stroke);
}

// At strength 0 the blend must give back the photograph's exact bytes, even where a warp resamples
// the pattern, so rounding has no room to shift a channel by one.
TEST(Embedded, ZeroOpacityLeavesTheCanvasOnEveryRoad) {
    const ImageBuf photo = photo_pixels(200, 150);
    const std::string path = write_png("zero.png", photo);
    const std::vector<std::function<void(DocumentConfig&)>> roads = {
        [](DocumentConfig&) {},
        [](DocumentConfig& c) {
            // The corners run clockwise from the top left. They are not a rectangle, so a true
            // perspective mapping is needed.
            c.perspective_points = {{30, 20}, {170, 30}, {160, 120}, {20, 110}};
        },
        [](DocumentConfig& c) { c.cylindrical_enabled = true, c.cylindrical_strength = 0.5f; },
        [](DocumentConfig& c) {
            c.perspective_points = {{30, 20}, {170, 30}, {160, 120}, {20, 110}};
            c.arc_enabled = true;
            c.arc_strength = {0.3f, 0, -0.2f, 0};
        },
    };
    for (size_t r = 0; r < roads.size(); ++r) {
        DocumentConfig c = embedded_doc(path);
        // Set before the road's own edit; no road touches the strength.
        c.blend_strength = 0;
        roads[r](c);
        const ImageBuf out = render_document(c);
        // A grid of every seventh pixel samples inside and outside the region without testing all
        // 30000.
        for (uint32_t y = 0; y < 150; y += 7) {
            for (uint32_t x = 0; x < 200; x += 7) ASSERT_TRUE(same_rgb(px(out, x, y), photo, x, y)) << r;
        }
    }
}

TEST(Embedded, WarpsChangeTheRegionOnlyAndMultiplyDarkens) {
    const ImageBuf photo = photo_pixels(240, 180);
    const std::string path = write_png("warp.png", photo);
    struct Road {
        const char* name;
        std::function<void(DocumentConfig&)> set;
    };
    const Road roads[] = {
        {"flat", [](DocumentConfig&) {}},
        {"perspective",
         [](DocumentConfig& c) {
             // This quadrilateral reaches column 200, so the sample at column 235 stays outside on
             // each road.
             c.perspective_points = {{30, 20}, {200, 40}, {190, 150}, {20, 140}};
         }},
        {"cylinder", [](DocumentConfig& c) { c.cylindrical_enabled = true, c.cylindrical_strength = 0.4f; }},
        {"bulge",
         [](DocumentConfig& c) { c.concave_convex_enabled = true, c.concave_convex_strength = 0.8f; }},
        {"bowed",
         [](DocumentConfig& c) {
             c.perspective_points = {{30, 20}, {200, 40}, {190, 150}, {20, 140}};
             c.arc_enabled = true;
             c.arc_strength = {0.4f, -0.2f, 0.3f, 0.1f};
         }},
    };
    std::vector<std::vector<uint8_t>> results;
    for (const auto& road : roads) {
        DocumentConfig c = embedded_doc(path);
        road.set(c);
        const ImageBuf out = render_document(c);
        ASSERT_EQ(out.width, 240u) << road.name;
        // Row 5 and column 235 are clear of both the plain region and the warped shapes.
        EXPECT_TRUE(same_rgb(px(out, 235, 5), photo, 235, 5)) << road.name;
        // Two rows are read because one alone could fall in a gap between the horizontal stripes.
        // The check fails only if both still show the photograph.
        EXPECT_FALSE(same_rgb(px(out, 100, 70), photo, 100, 70) && same_rgb(px(out, 100, 72), photo, 100, 72))
            << road.name;
        results.push_back(std::vector<uint8_t>(out.data));
        // Switches the same warped document to multiply. The normal result was stored just before,
        // so the comparison at the end is between warps and not between blend modes.
        c.overlay_blend_mode = "正片叠底";
        const ImageBuf mul = render_document(c);
        for (uint32_t y = 0; y < 180; y += 5) {
            for (uint32_t x = 0; x < 240; x += 5) {
                const uint8_t* p = photo.data.data() + (y * 240 + x) * 3;
                // Multiplying by a factor of at most 1 cannot raise a channel, so no sampled red
                // may exceed the photograph's, inside the region or out.
                ASSERT_LE(px(mul, x, y)[0], p[0]) << road.name;
            }
        }
    }
    // Starts at 1 because entry 0 is the flat road that the others are measured against; a warp
    // that was silently skipped would equal it.
    for (size_t i = 1; i < results.size(); ++i) EXPECT_NE(results[i], results[0]) << roads[i].name;
}

TEST(Embedded, TextureCutRoadShowsPhotoOnlyUnderStrokes) {
    const ImageBuf photo = photo_pixels(160, 120);
    DocumentConfig c = embedded_doc(write_png("cut.png", photo));
    c.bg_texture_embed_enabled = true;
    c.bg_color = "#FFFFFF";
    c.text_bg_enabled = false;
    // With line embedding and the text box both off, the stroke cut is left as the thing that
    // decides where the photograph shows.
    c.line_embed_enabled = false;
    const ImageBuf out = render_document(c);
    EXPECT_EQ(out.width, 160u);
    EXPECT_EQ(out.channels, 3);  // no alpha without rounded corners
    size_t photo_px = 0, white_px = 0;
    for (uint32_t y = 0; y < 120; ++y) {
        for (uint32_t x = 0; x < 160; ++x) {
            const uint8_t* p = out.data.data() + (y * 160 + x) * 3;
            // The photograph's blue is 128 throughout, so none of its pixels can be mistaken for
            // white background.
            if (p[0] == 255 && p[1] == 255 && p[2] == 255)
                ++white_px;
            else if (same_rgb(p, photo, x, y))
                ++photo_px;
        }
    }
    EXPECT_GT(photo_px, 0u);
    EXPECT_GT(white_px, 0u);
    // The two counts must add up to 19200: each pixel is exactly the photograph or exactly white,
    // with no blended edge between them.
    EXPECT_EQ(photo_px + white_px, 160u * 120u);
}

TEST(Embedded, PreviewScalesOnceAndReusesTheCachedPhoto) {
    // The photo cache outlives a single test, so exact entry counts need an empty start.
    bg_cache::clear();
    const std::string path = write_png("big.png", photo_pixels(1000, 750));
    DocumentConfig c = embedded_doc(path);
    c.pattern_rect = {100, 75, 500, 250};
    // A target of 250 for a 1000 pixel wide photograph is a scale of 0.25, which makes the height
    // 750 * 0.25 = 187.5.
    const ImageBuf first = render_document_with_target(c, 250.0);
    EXPECT_EQ(first.width, 250u);
    EXPECT_EQ(first.height, 188u);  // 187.5 rounds away from zero
    // One file leaves two entries after a render at a target size. The second render must add none
    // and give the same bytes.
    EXPECT_EQ(bg_cache::entry_count(), 2u);
    const ImageBuf again = render_document_with_target(c, 250.0);
    EXPECT_EQ(bg_cache::entry_count(), 2u);
    EXPECT_EQ(again.data, first.data);
    // Export uses the photograph at its own size.
    EXPECT_EQ(render_document(c).width, 1000u);
}

TEST(Embedded, PhotoCacheIsBoundedAndNoticesAChangedFile) {
    bg_cache::clear();
    const std::string path = write_png("changing.png", photo_pixels(64, 48, 0));
    DocumentConfig c = embedded_doc(path);
    // Shrinks the region to the pixel at the origin, so the sample at (30, 30) shows the bare
    // photograph.
    c.pattern_rect = {0, 0, 1, 1};
    const ImageBuf before = render_document(c);
    // Rewrite the file with other pixels and a different modification time.
    write_file(path, std::get<std::vector<uint8_t>>(encode_png(photo_pixels(64, 48, 100))));
    // The order is access time, then modification time. Setting the second to a fixed old moment
    // makes it differ for certain; two quick writes could otherwise fall within one tick of the
    // file system's clock.
    struct timespec times[2] = {{0, UTIME_NOW}, {1000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    const ImageBuf after = render_document(c);
    EXPECT_NE(before.data, after.data);
    // Column 30 with the shift of 100 gives red 130, so the new file was decoded; the old picture
    // had 30 there.
    EXPECT_EQ(px(after, 30, 30)[0], static_cast<uint8_t>(30 + 100));

    // Each pass uses its own path and so needs its own entry. If kCapacity grows beyond what this
    // loop fills, the loop must grow too, or the bound is not reached.
    for (int i = 0; i < 12; ++i) {
        DocumentConfig d = embedded_doc(write_png("many" + std::to_string(i) + ".png", photo_pixels(16, 16)));
        render_document(d);
    }
    EXPECT_LE(bg_cache::entry_count(), bg_cache::kCapacity);
}

TEST(Embedded, RegionFarBeyondTheCanvasIsDropped) {
    // Corners at or past 2^32 pixels convert to the largest offset, never wrap to the canvas origin.
    const ImageBuf photo = photo_pixels(200, 150);
    const std::string path = write_png("far.png", photo);
    for (const std::array<float, 4> rect :
         {std::array<float, 4>{4294967296.0f, 0, 50, 50}, std::array<float, 4>{0, 4294967296.0f, 50, 50},
          std::array<float, 4>{5e9f, 1e30f, 50, 50}}) {
        DocumentConfig c = embedded_doc(path);
        // Converting a float as large as 1e30 straight to an integer type is undefined in C++, so
        // the value has to be limited before the conversion.
        c.pattern_rect = rect;
        const ImageBuf out = render_embedded(c, std::nullopt);
        ASSERT_EQ(out.width, 200u);
        // Checks every pixel, since a wrapped offset could put the 50 by 50 region anywhere on the
        // photograph.
        for (uint32_t y = 0; y < 150; ++y) {
            for (uint32_t x = 0; x < 200; ++x) {
                ASSERT_TRUE(same_rgb(px(out, x, y), photo, x, y)) << rect[0] << " " << x << "," << y;
                ASSERT_EQ(alpha_at(out, x, y), 255);
            }
        }
    }
}

TEST(Embedded, PhotoThatFailsIsRememberedUntilTheFileChanges) {
    bg_cache::clear();
    const std::string path = temp_path("bad.png");
    // Four bytes are too few even for the eight-byte PNG signature, so decoding fails at the
    // header.
    write_file(path, {1, 2, 3, 4});
    DocumentConfig c = embedded_doc(path);
    // A file that exists but cannot be decoded falls back to the canvas size, just as an absent
    // one does.
    EXPECT_EQ(render_document(c).width, c.canvas_width);
    EXPECT_EQ(bg_cache::entry_count(), 1u);  // the failure, holding no pixels
    EXPECT_EQ(bg_cache::byte_count(), 0u);
    // Rendering again must find the remembered failure and not add a second entry.
    render_document(c);
    EXPECT_EQ(bg_cache::entry_count(), 1u);
    // The remembered failure still says why.
    EXPECT_EQ(std::get<std::string>(bg_cache::load(path)), "图片解码失败: 不是有效的 PNG 文件头");
    // A good picture at the same path (another size and time) is decoded.
    write_file(path, std::get<std::vector<uint8_t>>(encode_png(photo_pixels(64, 48))));
    struct timespec times[2] = {{0, UTIME_NOW}, {2000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    EXPECT_EQ(render_document(c).width, 64u);
    // Holds exactly one decoded RGB picture, 64 * 48 * 3 = 9216 bytes. This relies on the clear at
    // the start, as any other cached photograph would add to the sum.
    EXPECT_EQ(bg_cache::byte_count(), 64u * 48u * 3u);
}
