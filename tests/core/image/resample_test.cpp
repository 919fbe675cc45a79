// Resizing a part of a picture: the pixels of any rectangle of the result, made from the source pixels it
// reads, equal those of the whole resize.
#include "image/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/support.hpp"

using namespace korvane::image;

namespace {

ImageBuf crop(const ImageBuf& im, PixelRect r) {
    ImageBuf out =
        ImageBuf::make(static_cast<uint32_t>(r.width()), static_cast<uint32_t>(r.height()), im.channels);
    for (uint32_t y = 0; y < out.height; ++y) {
        const uint8_t* from = im.row(static_cast<uint32_t>(r.y0 + y)) + r.x0 * im.channels;
        std::copy(from, from + static_cast<size_t>(out.width) * im.channels, out.row(y));
    }
    return out;
}

}  // namespace

TEST(ResizePart, AnyRectangleEqualsTheWholeResize) {
    struct Case {
        uint32_t sw, sh, w, h;
        ResizeFilter filter;
        uint8_t channels;
    };
    const Case cases[] = {
        {40, 30, 613, 457, ResizeFilter::Lanczos3, 4},  // far larger
        {300, 200, 37, 91, ResizeFilter::Lanczos3, 4},  // smaller, and larger on one axis
        {64, 48, 64, 48, ResizeFilter::Lanczos3, 4},    // unchanged: a copy
        {50, 70, 130, 20, ResizeFilter::Triangle, 3},
    };
    for (const Case& c : cases) {
        const ImageBuf source = korvane::testing::noise_image(c.sw, c.sh, c.channels);
        const ImageBuf whole = resize(source, c.w, c.h, c.filter);
        const PixelRect rects[] = {{0, 0, c.w, c.h},
                                   {1, 2, 9, 5},
                                   {c.w - 7, c.h - 3, c.w, c.h},
                                   {c.w / 3, c.h / 4, c.w / 2 + 1, c.h / 2 + 1}};
        for (const PixelRect& out : rects) {
            const PixelRect needed = resize_source_rect(c.sw, c.sh, c.w, c.h, out, c.filter);
            ASSERT_FALSE(needed.empty());
            // Only the pixels it reads are handed over.
            const PicturePart part{crop(source, needed), needed.x0, needed.y0, c.sw, c.sh};
            EXPECT_EQ(resize_part(part, c.w, c.h, out, c.filter).data, crop(whole, out).data)
                << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h << " at " << out.x0 << "," << out.y0;
        }
    }
}
