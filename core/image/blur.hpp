// Corner radius, box blur and edge fade: rounding an image's corners, fading its edges (smoothly or with a
// noisy outline), the fractional-radius box blur on one-byte planes and the box radius of a Gaussian.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/rng.hpp"
#include "image/compose.hpp"
#include "image/mask.hpp"

namespace korvane::image {

// Corner radius in pixels of the 1..100 setting on a width × height image: 0 means square corners.
int64_t corner_radius_px(double corner_radius, uint32_t width, uint32_t height);

// The mask of an image's rounded corners (a rounded rectangle over the whole image, 255 inside, as drawn by
// rounded_rect_fill), kept only for the rows it does not cover whole.
class CornerRows {
  public:
    CornerRows(uint32_t width, uint32_t height, int64_t radius_px);
    // Row y of the mask, or null where the row is covered whole (or the radius is below one pixel).
    const uint8_t* row(uint32_t y) const;
    // Paints the pixels of RGBA row y outside the mask in the opaque background colour.
    void paint_row(uint32_t y, uint8_t* rgba, uint32_t width, Rgb background) const;

  private:
    MaskBuf mask_;
    uint32_t height_ = 0;
    uint32_t top_ = 0;    // rows of the mask that are the image's first rows, and its last ones
    uint32_t shift_ = 0;  // image row − mask row for the last rows
};

// Rounds the corners of a 3- or 4-channel image, filling them with the background colour (RGBA out).
// A setting that gives a radius below one pixel returns the image unchanged.
ImageBuf apply_corner_radius(const ImageBuf& image, Rgb background, double corner_radius);

// apply_corner_radius on an RGBA image in place: the same bytes without a second image.
void apply_corner_radius_into(ImageBuf& image, Rgb background, double corner_radius);

// Rounds the corners by making them transparent (RGBA out); unchanged below one pixel as above.
ImageBuf apply_corner_radius_alpha(const ImageBuf& image, double corner_radius);

// Smoothstep alpha ramp over `radius` pixels from every border: width × height values in [0, 1].
std::vector<float> edge_fade_alpha(uint32_t width, uint32_t height, double radius);

// Row y of that ramp into row (width values).
void edge_fade_alpha_row(uint32_t width, uint32_t height, double radius, uint32_t y, float* row);

// Multiplies the alpha of RGBA row y of a width × height image by that ramp, rounding.
void fade_alpha_row(uint8_t* rgba, uint32_t width, uint32_t height, double radius, uint32_t y);

// One box-blur pass of fractional radius over every row of a plane, in place.
void box_blur_h8(std::span<uint8_t> plane, uint32_t row_length, uint32_t rows, float radius);
// The same with a caller's row buffer, so repeated small blurs do not allocate once it has grown.
void box_blur_h8(std::span<uint8_t> plane, uint32_t row_length, uint32_t rows, float radius,
                 std::vector<uint8_t>& scratch);

// out[x × height + y] = in[y × width + x].
std::vector<uint8_t> transpose8(std::span<const uint8_t> plane, uint32_t width, uint32_t height);

// Box blur of a 1-channel image: `passes` row passes with radius_x, then `passes` column passes with
// radius_y; a zero radius leaves its direction alone.
ImageBuf box_blur_8(const ImageBuf& image, uint32_t passes, float radius_x, float radius_y);

// Radius of three box passes that approximate a Gaussian of standard deviation sigma.
float three_pass_box_radius(float sigma);

// Normal deviates by the polar method, one held back between calls (the legacy numpy stream).
struct GaussianStream {
    base::Mt19937& rng;
    bool held = false;
    double held_value = 0.0;
    double next();
};

// Blurs a float field through a byte plane quantised over its own range.
std::vector<float> smooth_noise(std::span<const float> field, uint32_t width, uint32_t height,
                                uint32_t sigma);

// Edge fade with a noisy outline: 0 at the displaced border, 255 from `radius` pixels inward.
MaskBuf edge_fade_mask(uint32_t width, uint32_t height, uint32_t seed, double radius);

// Multiplies the alpha of a 3- or 4-channel image (RGBA out) by the noisy edge fade.
ImageBuf apply_edge_fade(const ImageBuf& image, uint32_t seed, double radius);

}  // namespace korvane::image