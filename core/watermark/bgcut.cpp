// Background texture cut: pattern flags, the photo's texture under the strokes, optional shading along the
// blurred text, the text outline, the text paint and rounded corners.
#include "watermark/bgcut.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/blur.hpp"
#include "image/raster.hpp"

namespace korvane::watermark {

using namespace korvane::image;

// Fills a pattern with a photo's texture: layer pixels that differ from the background colour show
// the photo, the others the plain background. Colours are kept as floats until one conversion to
// bytes. Text takes one of two exclusive routes: line embedding shades and outlines the float
// image before that conversion, while the ordinary route paints outline and text onto the bytes
// after it. Both get their outline by growing the mask and removing the original strokes. Corner
// rounding comes last because it may add an alpha channel.
std::vector<uint8_t> text_outline_mask(std::span<const uint8_t> mask, uint32_t w, uint32_t h,
                                       uint32_t steps) {
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<uint8_t> m(n, 0);
    bool any = false;
    // Values are reduced to 0 or 1, and pixels beyond the end of a short mask count as unset.
    for (size_t j = 0; j < n && j < mask.size(); ++j) {
        m[j] = mask[j] != 0;
        any = any || m[j];
    }
    std::vector<uint8_t> out(n, 0);
    if (!any) return out;
    // A step count of 0 still gives a one-pixel outline, and anything above 12 acts as 12.
    const uint32_t k = std::clamp<uint32_t>(steps, 1, 12);
    std::vector<uint8_t> cur = m, next(n);
    for (uint32_t s = 0; s < k; ++s) {
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const size_t j = static_cast<size_t>(y) * w + x;
                // Reading cur and writing next limits growth to one pixel per pass; in place, a
                // set pixel would spread along the whole row at once. Only the four direct
                // neighbours count, so a single pixel grows to a diamond of 13 after two passes.
                next[j] = cur[j] || (y > 0 && cur[j - w]) || (y + 1 < h && cur[j + w]) ||
                          (x > 0 && cur[j - 1]) || (x + 1 < w && cur[j + 1]);
            }
        }
        cur.swap(next);
    }
    // Strokes are taken out again, so the outline lies wholly outside them and cannot cover the
    // text.
    for (size_t j = 0; j < n; ++j) out[j] = (cur[j] && !m[j]) ? 1 : 0;
    return out;
}

// Layer and photo are read with the same pixel index, so they need equal dimensions, and both need
// at least three channels.
ImageBuf render_bg_texture_embed(const ImageBuf& layer, const ImageBuf& photo,
                                 std::span<const uint8_t> box_mask, std::span<const uint8_t> text_mask,
                                 const BgCutOptions& o) {
    const uint32_t w = layer.width, h = layer.height;
    const size_t n = static_cast<size_t>(w) * h;
    const uint32_t lc = layer.channels, pc = photo.channels;
    const auto& K = o.background;

    // 1. Pattern flags.
    std::vector<uint8_t> flag(n, 0);
    for (size_t j = 0; j < n; ++j) {
        const uint8_t* p = layer.data.data() + j * lc;
        // A difference of up to 2 in each channel still counts as background: against 255, a value
        // of 253 is background and 252 is pattern.
        bool on = std::abs(p[0] - K[0]) > 2 || std::abs(p[1] - K[1]) > 2 || std::abs(p[2] - K[2]) > 2;
        if (lc == 4) on = on && p[3] != 0;
        flag[j] = on;
    }
    // 2-4. Texture, colour image and alpha.
    std::vector<float> C(n * 3);
    const bool scale = std::fabs(o.brightness - 1.0) > 0.001;
    const float b32 = static_cast<float>(o.brightness);
    for (size_t j = 0; j < n; ++j) {
        const uint8_t* p = photo.data.data() + j * pc;
        for (int c = 0; c < 3; ++c) {
            float t = static_cast<float>(p[c]);
            if (scale) t = std::clamp(t * b32, 0.0f, 255.0f);
            // Brightness affects the photo texture only; background pixels keep their exact
            // colour.
            C[j * 3 + c] = flag[j] ? t : static_cast<float>(K[c]);
        }
    }
    // Output alpha comes from the photo. The layer's own alpha only decides which pixels are
    // pattern.
    const bool has_alpha = pc >= 4;
    std::vector<float> A;
    if (has_alpha) {
        A.resize(n);
        for (size_t j = 0; j < n; ++j) A[j] = static_cast<float>(photo.data[j * pc + 3]);
    }
    // 5. Cut mask.
    const bool text_any = std::any_of(text_mask.begin(), text_mask.end(), [](uint8_t v) { return v != 0; });
    // The box mask stands in when no text pixel is set, but only line embedding uses it, since the
    // ordinary text stage requires text_any.
    const std::span<const uint8_t> M = text_any ? text_mask : box_mask;

    // 6. Line-embed stage.
    if (o.line_embed) {
        const double s = std::clamp(o.line_strength, 0.1, 1.0);
        // Stronger embedding blurs wider: sigma is 1.78 at strength 0.1, 2.5 at 0.5 and 3.4 at
        // 1.0.
        const float sigma = static_cast<float>(std::max(1.8 * s + 1.6, 1.2));
        const float rho = three_pass_box_radius(sigma);
        ImageBuf plane = ImageBuf::make(w, h, 1);
        std::copy(M.begin(), M.begin() + std::min(M.size(), n), plane.data.begin());
        const ImageBuf blurred = box_blur_8(plane, 3, rho, rho);
        std::vector<float> b(n);
        bool any = false;
        for (size_t j = 0; j < n; ++j) {
            b[j] = static_cast<float>(blurred.data[j]) / 255.0f;
            any = any || b[j] > 0.0f;
        }
        if (any) {
            double sr = 0, sg = 0, sb = 0;
            for (size_t j = 0; j < n; ++j) {
                const uint8_t* p = photo.data.data() + j * pc;
                sr += p[0], sg += p[1], sb += p[2];
            }
            const double cnt = static_cast<double>(n);
            // Weighted mean brightness of the photo as supplied, before the brightness option is
            // applied.
            const double Y = (sr / cnt) * 0.299 + (sg / cnt) * 0.587 + (sb / cnt) * 0.114;
            const double base = std::pow(s, 0.78);
            // Dark photos are lightened and others darkened, so the text stands out either way. At
            // s = 1 delta is +110 or −110.
            const double delta = Y < 96.0 ? 96.0 * base + 14.0 : -(96.0 * base + 14.0);
            const double delta32 = static_cast<double>(static_cast<float>(delta));
            for (uint32_t y = 0; y < h; ++y) {
                // Neighbours wrap round: above the first row is the last row, and left of the
                // first column is the last column.
                const uint32_t ya = y == 0 ? h - 1 : y - 1;
                for (uint32_t x = 0; x < w; ++x) {
                    const uint32_t xl = x == 0 ? w - 1 : x - 1;
                    const size_t j = static_cast<size_t>(y) * w + x;
                    const float bj = b[j];
                    // Edge strength from the blurred mask's change upwards and to the left. The
                    // gain of 8 saturates it once both differences total 0.125.
                    const float e = std::min((std::fabs(b[static_cast<size_t>(ya) * w + x] - bj) +
                                              std::fabs(b[static_cast<size_t>(y) * w + xl] - bj)) *
                                                 8.0f,
                                             1.0f);
                    for (int c = 0; c < 3; ++c) {
                        const double cv = C[j * 3 + c];
                        // An edge term plus a body term, both with the sign of delta. At s = 1 on
                        // a dark photo, the flat inside of a wide stroke (bj = 1, e = 0) gains
                        // 0.75 · 110 = 82.5, and a full edge adds another 0.8 · 110 · 0.9 = 79.2.
                        const double v = (0.8 * delta) * ((0.55 * base + 0.35) * e) +
                                         (((0.5 * base + 0.25) * bj) * delta32 + cv);
                        C[j * 3 + c] = static_cast<float>(std::clamp(v, 0.0, 255.0));
                    }
                }
            }
        }
        if (o.outline) {
            const auto O = text_outline_mask(M, w, h, o.outline_width);
            for (size_t j = 0; j < n; ++j) {
                if (!O[j]) continue;
                // Drawn after the shading, so the outline keeps its exact colour, and it is made
                // opaque even where the photo is transparent.
                for (int c = 0; c < 3; ++c) C[j * 3 + c] = o.outline_color[c];
                if (has_alpha) A[j] = 255.0f;
            }
        }
    }
    // 7. Conversion.
    const uint8_t oc = has_alpha ? 4 : 3;
    ImageBuf out = ImageBuf::make(w, h, oc);
    for (size_t j = 0; j < n; ++j) {
        for (int c = 0; c < 3; ++c)
            out.data[j * oc + c] = static_cast<uint8_t>(std::clamp(C[j * 3 + c], 0.0f, 255.0f));
        if (has_alpha) out.data[j * oc + 3] = static_cast<uint8_t>(std::clamp(A[j], 0.0f, 255.0f));
    }
    // 8. Text stage.
    if (!o.line_embed && text_any) {
        const double a = std::clamp(o.text_opacity, 0.0, 1.0);
        if (o.outline) {
            const auto O = text_outline_mask(M, w, h, o.outline_width);
            for (size_t j = 0; j < n; ++j) {
                if (!O[j]) continue;
                for (int c = 0; c < 3; ++c) out.data[j * oc + c] = o.outline_color[c];
                if (has_alpha) out.data[j * oc + 3] = 255;
            }
        }
        for (size_t j = 0; j < n; ++j) {
            if (text_mask[j] == 0) continue;
            for (int c = 0; c < 3; ++c) {
                uint8_t& x = out.data[j * oc + c];
                // From 0.99 up the text colour is copied exactly, and up to 0.01 the pixel stays
                // untouched. In between the blend is truncated: opacity 0.5 with text 255 over 100
                // gives 177. The outline above ignores this opacity.
                if (a >= 0.99) {
                    x = o.text_color[c];
                } else if (a > 0.01) {
                    x = static_cast<uint8_t>(
                        std::min(std::trunc(a * o.text_color[c] + (1.0 - a) * x), 255.0));
                }
            }
        }
    }
    // 9. Rounded corners.
    if (o.corner_radius > 1.0) {
        const int64_t half = static_cast<int64_t>(std::min(w, h) / 2);
        // Maps 1 to 100 onto 0 to half the shorter side. For a 400 × 300 image, a setting of 50
        // gives trunc(49 / 99 · 150) = 74 pixels.
        const double m = std::trunc((o.corner_radius - 1.0) / 99.0 * static_cast<double>(half));
        if (m >= 1.0) {
            // Radii past half the image all draw one ellipse; pinning keeps the integer maths in range.
            const int64_t r = static_cast<int64_t>(std::min(m, 4.0e18));
            // Cut corners need alpha, so a three-channel result is widened first; the loop below
            // relies on four bytes per pixel. Without rounding the output stays at three channels.
            if (out.channels == 3) {
                ImageBuf wide = ImageBuf::make(w, h, 4);
                for (size_t j = 0; j < n; ++j) {
                    for (int c = 0; c < 3; ++c) wide.data[j * 4 + c] = out.data[j * 3 + c];
                    wide.data[j * 4 + 3] = 255;
                }
                out = std::move(wide);
            }
            std::vector<uint8_t> mask(n, 0);
            rounded_rect_fill(mask, w, h, 0, 0, static_cast<int64_t>(w) - 1, static_cast<int64_t>(h) - 1, r,
                              Corners{}, 255);
            for (size_t j = 0; j < n; ++j) {
                if (mask[j] == 0) out.data[j * 4 + 3] = 0;
            }
        }
    }
    return out;
}

}  // namespace korvane::watermark
