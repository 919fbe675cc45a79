// Line embedding and text fill: the two ways the text is worked into the pattern layer, and the Gaussian
// blur that turns the text mask into the soft field the line embedding follows.
#include "watermark/compose_embed.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "base/parallel.hpp"
#include "image/compose.hpp"

namespace korvane::watermark {

using namespace korvane::base;
using namespace korvane::image;

namespace {

// Clamp to [0, 255] and truncate; a NaN counts as 0.
uint8_t to_byte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

double clamp01(double v) {
    return std::fmin(std::fmax(v, 0.0), 1.0);
}

// Wider kernels only repeat edge pixels many times over; the cap keeps an absurd blur size from
// allocating and summing billions of taps.
constexpr int64_t kMaxBlurRadius = 1024;

std::vector<float> blur_kernel(float size) {
    const float sigma = std::fmax(0.5f * size, 0.5f);
    const float reach = std::ceil(3.0f * sigma);
    const int64_t r =
        reach < static_cast<float>(kMaxBlurRadius) ? static_cast<int64_t>(reach) : kMaxBlurRadius;
    const double s = static_cast<double>(sigma);
    const double denom = (s + s) * s;
    std::vector<float> k(static_cast<size_t>(2 * r + 1));
    double sum = 0.0;
    for (int64_t v = -r; v <= r; ++v) {
        const double dv = static_cast<double>(v);
        const double w = std::exp(-(dv * dv) / denom);
        k[static_cast<size_t>(v + r)] = static_cast<float>(w);
        sum += w;
    }
    for (float& w : k) w = static_cast<float>(static_cast<double>(w) / sum);
    return k;
}

}  // namespace

std::vector<float> gaussian_blur(std::span<const uint8_t> mask, uint32_t width, uint32_t height, float size) {
    const uint64_t count = static_cast<uint64_t>(width) * height;
    if (width == 0 || height == 0 || size <= 0.0f || mask.size() != count) {
        std::vector<float> f(mask.size());
        for (size_t i = 0; i < mask.size(); ++i) f[i] = static_cast<float>(mask[i]) / 255.0f;
        return f;
    }

    const std::vector<float> k = blur_kernel(size);
    const size_t taps = k.size();
    const int64_t r = static_cast<int64_t>(taps / 2);
    const int64_t w = width, h = height;

    // Each sum adds its rounded products in tap order, in single precision, so that every pixel is the
    // same at any number of threads and on every machine. The intermediate buffer is left uninitialised
    // so that its pages are first touched by the workers that fill them.
    // Rows without any text stay zero in both passes (a sum of zero products is exactly zero), which
    // spares most of the canvas: text covers a band of it.
    std::unique_ptr<float[]> horiz(new float[static_cast<size_t>(count)]);
    std::vector<uint8_t> row_has_text(height, 0);
    parallel_rows(height, [&](uint32_t y) {
        const uint8_t* src = mask.data() + static_cast<size_t>(y) * width;
        float* row_out = horiz.get() + static_cast<size_t>(y) * width;
        if (std::all_of(src, src + width, [](uint8_t v) { return v == 0; })) {
            std::fill_n(row_out, width, 0.0f);
            return;
        }
        row_has_text[y] = 1;
        std::vector<float> padded(static_cast<size_t>(w + 2 * r));
        for (int64_t i = 0; i < w + 2 * r; ++i) {
            padded[static_cast<size_t>(i)] =
                static_cast<float>(src[std::clamp<int64_t>(i - r, 0, w - 1)]) / 255.0f;
        }
        float* dst = horiz.get() + static_cast<size_t>(y) * width;
        std::fill_n(dst, width, 0.0f);
        for (size_t j = 0; j < taps; ++j) {
            const float kj = k[j];
            const float* p = padded.data() + j;
            for (uint32_t x = 0; x < width; ++x) dst[x] = dst[x] + p[x] * kj;
        }
    });

    // Prefix counts of text rows, so a window of rows can be tested at once.
    std::vector<uint32_t> text_rows_before(static_cast<size_t>(height) + 1, 0);
    for (uint32_t y = 0; y < height; ++y) text_rows_before[y + 1] = text_rows_before[y] + row_has_text[y];
    std::vector<float> out(static_cast<size_t>(count));
    parallel_rows(height, [&](uint32_t y) {
        const int64_t lo = std::clamp<int64_t>(static_cast<int64_t>(y) - r, 0, h - 1);
        const int64_t hi = std::clamp<int64_t>(static_cast<int64_t>(y) + r, 0, h - 1);
        if (text_rows_before[static_cast<size_t>(hi) + 1] == text_rows_before[static_cast<size_t>(lo)])
            return;
        float* dst = out.data() + static_cast<size_t>(y) * width;
        for (size_t j = 0; j < taps; ++j) {
            const int64_t sy =
                std::clamp<int64_t>(static_cast<int64_t>(y) - r + static_cast<int64_t>(j), 0, h - 1);
            const float* src = horiz.get() + static_cast<size_t>(sy) * width;
            const float kj = k[j];
            for (uint32_t x = 0; x < width; ++x) dst[x] = dst[x] + src[x] * kj;
        }
    });
    return out;
}

namespace {

// Everything the toning of one layer needs besides its pixels: the stroke and band flags (taken from the
// layer before any pixel changes) and the constants of the tone curve.
struct Toning {
    std::vector<uint8_t> stroke;
    std::vector<uint8_t> grown;
    std::array<double, 3> tone{};
    double g = 0.0;
    double dk = 0.0;
    bool light = false;
};

// Only colour layers whose sizes agree carry strokes.
bool toning_applies(const ImageBuf& layer, std::span<const float> blurred_text) {
    const uint8_t n = layer.channels;
    const uint64_t count = layer.pixel_count();
    return n >= 3 && n <= 4 && blurred_text.size() == count && layer.data.size() == count * n;
}

Toning prepare_toning(const ImageBuf& layer, bool light_pattern, Rgb pattern, Rgb background, double strength,
                      double darken) {
    Toning t;
    const uint8_t n = layer.channels;
    const uint64_t count = layer.pixel_count();
    t.g = std::pow(std::fmin(std::fmax(strength, 0.1), 1.0), 0.55);
    t.dk = clamp01(darken);
    t.light = light_pattern;
    t.tone = {static_cast<double>(pattern.r), static_cast<double>(pattern.g), static_cast<double>(pattern.b)};

    // Stroke: any colour channel more than 2 away from the background (and not transparent).
    t.stroke.resize(static_cast<size_t>(count));
    parallel_rows(layer.height, [&](uint32_t y) {
        const uint64_t first = static_cast<uint64_t>(y) * layer.width;
        for (uint64_t i = first; i < first + layer.width; ++i) {
            const uint8_t* p = layer.data.data() + i * n;
            const bool differs = std::abs(p[0] - background.r) > 2 || std::abs(p[1] - background.g) > 2 ||
                                 std::abs(p[2] - background.b) > 2;
            t.stroke[i] = (differs && (n == 3 || p[3] != 0)) ? 1 : 0;
        }
    });

    // Band: the non-stroke pixels within city-block distance 2 (two four-neighbour dilations), found by
    // looking at the diamond of offsets around each pixel, one row per work item.
    const int64_t w = layer.width, h = layer.height;
    t.grown.resize(static_cast<size_t>(count));
    parallel_rows(layer.height, [&](uint32_t y) {
        for (int64_t x = 0; x < w; ++x) {
            bool near = false;
            for (int64_t dy = -2; dy <= 2 && !near; ++dy) {
                const int64_t yy = y + dy;
                if (yy < 0 || yy >= h) continue;
                const int64_t reach = 2 - (dy < 0 ? -dy : dy);
                const uint8_t* row = t.stroke.data() + yy * w;
                for (int64_t dx = -reach; dx <= reach; ++dx) {
                    const int64_t xx = x + dx;
                    if (xx >= 0 && xx < w && row[xx]) {
                        near = true;
                        break;
                    }
                }
            }
            t.grown[static_cast<size_t>(y * w + x)] = near;
        }
    });
    return t;
}

// The toned colour channels of pixel i (blurred text value tv > 0) from its bytes src into dst.
void tone_pixel(const Toning& tn, uint64_t i, double tv, const uint8_t* src, uint8_t* dst) {
    const double g = tn.g, dk = tn.dk;
    const double t = tv;
    const double s = tn.stroke[i] ? 1.0 : 0.0;
    const double rb = (tn.grown[i] && !tn.stroke[i]) ? 1.0 : 0.0;
    const double m = s * t;
    const double u = rb * t * (g + 0.22);
    const double t0 = (0.65 * g + 0.28) * (((1.0 - s) * t) * dk);
    const double c = clamp01(s + rb + t0);
    const double d = clamp01(m + 0.55 * u);
    const double w = 0.95 * t0;
    const double e = 1.0 - w;
    const double q_off = 0.18 * w;
    const double t1 = 0.2 * t0;
    const double f = 1.0 - t1;
    const double q_on = 0.84 * t1;
    const double gu = 1.0 - u;
    const double kk = d * dk;
    const double l = m * (0.78 * g + 0.1);
    for (int ch = 0; ch < 3; ++ch) {
        const double a = tn.tone[ch];
        const double hv = static_cast<double>(src[ch]);
        const double a2 = tn.light ? std::clamp(2.0 * a - 255.0, 0.0, 255.0) : a;
        const double j = std::clamp((a2 - a) * (0.6 * g + 0.28) + a, 0.0, 255.0);
        const double l2 = u * j + gu * ((1.0 - l) * hv + l * j);
        double p, q;
        if (tn.light) {
            p = f * ((0.76 * kk) * j + (1.0 - 0.08 * kk) * l2);
            q = q_on;
        } else {
            p = e * ((1.0 - 0.96 * kk) * l2);
            q = q_off;
        }
        dst[ch] = to_byte((1.0 - c) * hv + c * (j * q + p));
    }
}

uint8_t mix_byte(double h, uint8_t toned, uint8_t layer) {
    return to_byte(h * static_cast<double>(toned) + (1.0 - h) * static_cast<double>(layer));
}

}  // namespace

ImageBuf apply_line_embed(const ImageBuf& layer, std::span<const float> blurred_text, bool light_pattern,
                          Rgb pattern, Rgb background, double strength, double darken) {
    ImageBuf out = layer;
    // Only colour layers carry strokes; anything else is handed back as it came.
    if (!toning_applies(layer, blurred_text)) return out;
    const Toning tn = prepare_toning(layer, light_pattern, pattern, background, strength, darken);
    const uint8_t n = layer.channels;
    parallel_items(layer.pixel_count(), [&](uint64_t i) {
        const double t = static_cast<double>(blurred_text[i]);
        if (t <= 0.0) return;
        tone_pixel(tn, i, t, layer.data.data() + i * n, out.data.data() + i * n);
    });
    return out;
}

ImageBuf mix_hide_strength(const ImageBuf& layer, const ImageBuf& toned, float hide_strength) {
    ImageBuf out = layer;
    if (toned.data.size() != layer.data.size()) return out;
    const double h = static_cast<double>(hide_strength);
    parallel_items(layer.data.size(),
                   [&](uint64_t i) { out.data[i] = mix_byte(h, toned.data[i], layer.data[i]); });
    return out;
}

void line_embed_in_place(ImageBuf& layer, std::span<const float> blurred_text, bool light_pattern,
                         Rgb pattern, Rgb background, double strength, double darken, float hide_strength) {
    const double h = static_cast<double>(hide_strength);
    if (!toning_applies(layer, blurred_text)) {
        // Nothing is toned, yet every byte still goes through the mix with itself.
        parallel_items(layer.data.size(),
                       [&](uint64_t i) { layer.data[i] = mix_byte(h, layer.data[i], layer.data[i]); });
        return;
    }
    const Toning tn = prepare_toning(layer, light_pattern, pattern, background, strength, darken);
    const uint8_t n = layer.channels;
    const uint32_t w = layer.width;
    parallel_rows(layer.height, [&](uint32_t y) {
        const uint64_t first = static_cast<uint64_t>(y) * w;
        for (uint64_t i = first; i < first + w; ++i) {
            uint8_t* px = layer.data.data() + i * n;
            uint8_t src[4], toned[4];
            for (uint8_t c = 0; c < n; ++c) src[c] = toned[c] = px[c];
            const double t = static_cast<double>(blurred_text[i]);
            if (t > 0.0) tone_pixel(tn, i, t, src, toned);
            for (uint8_t c = 0; c < n; ++c) px[c] = mix_byte(h, toned[c], src[c]);
        }
    });
}

int blend_mode_number(std::string_view blend_mode) {
    struct Mode {
        std::string_view name;
        int number;
    };
    static constexpr std::array<Mode, 4> kModes{{
        {"亮度调制", 1},
        {"饱和度调制", 2},
        {"颜色反转", 3},
        {"彩色文字叠加", 4},
    }};
    for (const auto& m : kModes) {
        if (m.name == blend_mode) return m.number;
    }
    return 0;
}

ImageBuf apply_text_fill(const ImageBuf& layer, std::span<const uint8_t> text_mask,
                         std::span<const uint8_t> box_mask, bool text_bg_enabled, Rgb box_color,
                         Rgb text_color, Rgb background, bool bg_enabled, int blend_mode,
                         float hide_strength) {
    ImageBuf out = layer;
    const uint8_t n = layer.channels;
    const uint64_t count = layer.pixel_count();
    if (n < 3 || n > 4 || layer.data.size() != count * n || text_mask.size() != count) return out;
    const bool use_box = text_bg_enabled && box_mask.size() == count;
    const double w = static_cast<double>(hide_strength);

    parallel_items(count, [&](uint64_t i) {
        // Only fully covered pixels are filled; anti-aliased glyph edges stay as they are.
        Rgb colour;
        if (text_mask[i] == 255) {
            colour = text_color;
        } else if (use_box && box_mask[i] == 255) {
            colour = box_color;
        } else {
            return;
        }
        uint8_t* p = out.data.data() + i * n;
        const bool is_background = (n == 4 && bg_enabled) ? p[3] == 0
                                                          : (std::abs(p[0] - background.r) <= 2 &&
                                                             std::abs(p[1] - background.g) <= 2 &&
                                                             std::abs(p[2] - background.b) <= 2);
        if (!is_background) return;
        const std::array<uint8_t, 3> cs{colour.r, colour.g, colour.b};
        for (int ch = 0; ch < 3; ++ch) {
            const double c = static_cast<double>(cs[ch]);
            const double a = static_cast<double>(p[ch]);
            double v;
            switch (blend_mode) {
                case 1: {
                    const double wc = c / 255.0 * w;
                    v = wc * c + (1.0 - wc) * a;
                    break;
                }
                case 2: {
                    const double stretched = std::clamp((a - 128.0) * 1.5 + 128.0, 0.0, 255.0);
                    v = w * c + (1.0 - w) * stretched;
                    break;
                }
                case 3:
                    v = w * c + (255.0 - a) * (1.0 - w);
                    break;
                default:
                    v = w * c + (1.0 - w) * a;
                    break;
            }
            p[ch] = to_byte(v);
        }
        if (n == 4) p[3] = 255;
    });
    return out;
}

}  // namespace korvane::watermark