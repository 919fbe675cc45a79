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
    std::array<double, 3> tone{};
    double g = 0.0;
    double dk = 0.0;
    bool light = false;
    int64_t width = 0;
    int64_t height = 0;

    // Band: a non-stroke pixel within city-block distance 2 of a stroke (two four-neighbour dilations).
    // Asked only where the blurred text is positive, so it is looked up there rather than stored.
    bool near_stroke(int64_t x, int64_t y) const {
        for (int64_t dy = -2; dy <= 2; ++dy) {
            const int64_t yy = y + dy;
            if (yy < 0 || yy >= height) continue;
            const int64_t reach = 2 - (dy < 0 ? -dy : dy);
            const uint8_t* row = stroke.data() + yy * width;
            for (int64_t dx = -reach; dx <= reach; ++dx) {
                const int64_t xx = x + dx;
                if (xx >= 0 && xx < width && row[xx]) return true;
            }
        }
        return false;
    }
};

// Only colour layers whose sizes agree carry strokes.
bool toning_applies(const ImageBuf& layer, std::span<const float> blurred_text) {
    return layer.channels >= 3 && layer.channels <= 4 && blurred_text.size() == layer.pixel_count() &&
           layer.data.size() == layer.pixel_count() * layer.channels;
}

// Takes the strokes from the layer before any pixel changes.
Toning prepare_toning(const ImageBuf& layer, bool light_pattern, Rgb pattern, Rgb background, double strength,
                      double darken) {
    Toning t;
    const uint8_t n = layer.channels;
    t.g = std::pow(std::fmin(std::fmax(strength, 0.1), 1.0), 0.55);
    t.dk = clamp01(darken);
    t.light = light_pattern;
    t.tone = {static_cast<double>(pattern.r), static_cast<double>(pattern.g), static_cast<double>(pattern.b)};
    t.width = layer.width;
    t.height = layer.height;

    // Stroke: any colour channel more than 2 away from the background (and not transparent).
    t.stroke.resize(static_cast<size_t>(layer.pixel_count()));
    parallel_rows(layer.height, [&](uint32_t y) {
        const uint64_t first = static_cast<uint64_t>(y) * layer.width;
        for (uint64_t i = first; i < first + layer.width; ++i) {
            const uint8_t* p = layer.data.data() + i * n;
            const bool differs = std::abs(p[0] - background.r) > 2 || std::abs(p[1] - background.g) > 2 ||
                                 std::abs(p[2] - background.b) > 2;
            t.stroke[i] = (differs && (n == 3 || p[3] != 0)) ? 1 : 0;
        }
    });
    return t;
}

// The toned colour channels of pixel (x, y) (blurred text value tv > 0) from its bytes src into dst.
void tone_pixel(const Toning& tn, int64_t x, int64_t y, double tv, const uint8_t* src, uint8_t* dst) {
    const double g = tn.g, dk = tn.dk;
    const double t = tv;
    const size_t i = static_cast<size_t>(y * tn.width + x);
    const double s = tn.stroke[i] ? 1.0 : 0.0;
    const double rb = (!tn.stroke[i] && tn.near_stroke(x, y)) ? 1.0 : 0.0;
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
    const uint32_t w = layer.width;
    parallel_rows(layer.height, [&](uint32_t y) {
        for (uint32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const double t = static_cast<double>(blurred_text[i]);
            if (t <= 0.0) continue;
            tone_pixel(tn, x, y, t, layer.data.data() + i * n, out.data.data() + i * n);
        }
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

namespace {

// Tones and mixes row y of the layer in place from that row's blurred text values.
void tone_and_mix_row(ImageBuf& layer, const Toning& tn, uint32_t y, const float* blurred_row, double h) {
    const uint8_t n = layer.channels;
    uint8_t* px = layer.row(y);
    for (uint32_t x = 0; x < layer.width; ++x, px += n) {
        uint8_t src[4], toned[4];
        for (uint8_t c = 0; c < n; ++c) src[c] = toned[c] = px[c];
        const double t = static_cast<double>(blurred_row[x]);
        if (t > 0.0) tone_pixel(tn, x, y, t, src, toned);
        for (uint8_t c = 0; c < n; ++c) px[c] = mix_byte(h, toned[c], src[c]);
    }
}

void mix_with_itself(ImageBuf& layer, double h) {
    parallel_items(layer.data.size(),
                   [&](uint64_t i) { layer.data[i] = mix_byte(h, layer.data[i], layer.data[i]); });
}

}  // namespace

void line_embed_in_place(ImageBuf& layer, std::span<const float> blurred_text, bool light_pattern,
                         Rgb pattern, Rgb background, double strength, double darken, float hide_strength) {
    const double h = static_cast<double>(hide_strength);
    // Nothing is toned on other layers, yet every byte still goes through the mix with itself.
    if (!toning_applies(layer, blurred_text)) return mix_with_itself(layer, h);
    const Toning tn = prepare_toning(layer, light_pattern, pattern, background, strength, darken);
    parallel_rows(layer.height, [&](uint32_t y) {
        tone_and_mix_row(layer, tn, y, blurred_text.data() + static_cast<size_t>(y) * layer.width, h);
    });
}

void line_embed_text_in_place(ImageBuf& layer, std::span<const uint8_t> text_mask, uint32_t text_width,
                              uint32_t text_height, float blur_size, bool light_pattern, Rgb pattern,
                              Rgb background, double strength, double darken, float hide_strength) {
    const uint32_t width = layer.width, height = layer.height;
    const uint64_t count = layer.pixel_count();
    const std::vector<float> k = blur_size > 0.0f ? blur_kernel(blur_size) : std::vector<float>{};
    const int64_t r = static_cast<int64_t>(k.size() / 2);
    // Bands of this many rows each hold their own horizontal pass with r rows of margin either side.
    constexpr int64_t kBand = 32;
    if (width == 0 || height == 0 || blur_size <= 0.0f || text_width != width || text_height != height ||
        text_mask.size() != count || r > 2 * kBand || layer.channels < 3 || layer.channels > 4 ||
        layer.data.size() != count * layer.channels) {
        const std::vector<float> blurred = gaussian_blur(text_mask, text_width, text_height, blur_size);
        line_embed_in_place(layer, blurred, light_pattern, pattern, background, strength, darken,
                            hide_strength);
        return;
    }
    const double h = static_cast<double>(hide_strength);
    const Toning tn = prepare_toning(layer, light_pattern, pattern, background, strength, darken);

    // The same sums as gaussian_blur, band by band: no canvas-sized float planes.
    std::vector<uint32_t> text_rows_before(static_cast<size_t>(height) + 1, 0);
    {
        std::vector<uint8_t> row_has_text(height, 0);
        parallel_rows(height, [&](uint32_t y) {
            const uint8_t* src = text_mask.data() + static_cast<size_t>(y) * width;
            row_has_text[y] = std::any_of(src, src + width, [](uint8_t v) { return v != 0; }) ? 1 : 0;
        });
        for (uint32_t y = 0; y < height; ++y) text_rows_before[y + 1] = text_rows_before[y] + row_has_text[y];
    }
    auto any_text = [&](int64_t lo, int64_t hi) {  // rows lo..hi inclusive
        return text_rows_before[static_cast<size_t>(hi) + 1] != text_rows_before[static_cast<size_t>(lo)];
    };
    const int64_t w = width, hh = height;
    const size_t taps = k.size();
    const uint32_t bands = static_cast<uint32_t>((hh + kBand - 1) / kBand);
    parallel_rows(bands, [&](uint32_t band) {
        const int64_t y0 = int64_t{band} * kBand, y1 = std::min(hh, y0 + kBand);
        const int64_t hs = std::max<int64_t>(y0 - r, 0), he = std::min<int64_t>(y1 - 1 + r, hh - 1);
        std::vector<float> row(static_cast<size_t>(w));
        if (!any_text(hs, he)) {
            for (int64_t y = y0; y < y1; ++y)
                tone_and_mix_row(layer, tn, static_cast<uint32_t>(y), row.data(), h);
            return;
        }
        std::vector<float> horiz(static_cast<size_t>((he - hs + 1) * w));
        std::vector<float> padded(static_cast<size_t>(w + 2 * r));
        for (int64_t sy = hs; sy <= he; ++sy) {
            const uint8_t* src = text_mask.data() + static_cast<size_t>(sy) * width;
            float* dst = horiz.data() + static_cast<size_t>((sy - hs) * w);
            if (!any_text(sy, sy)) continue;  // stays zero
            for (int64_t i = 0; i < w + 2 * r; ++i) {
                padded[static_cast<size_t>(i)] =
                    static_cast<float>(src[std::clamp<int64_t>(i - r, 0, w - 1)]) / 255.0f;
            }
            for (size_t j = 0; j < taps; ++j) {
                const float kj = k[j];
                const float* p = padded.data() + j;
                for (int64_t x = 0; x < w; ++x) dst[x] = dst[x] + p[x] * kj;
            }
        }
        for (int64_t y = y0; y < y1; ++y) {
            std::fill(row.begin(), row.end(), 0.0f);
            const int64_t lo = std::clamp<int64_t>(y - r, 0, hh - 1),
                          hi = std::clamp<int64_t>(y + r, 0, hh - 1);
            if (any_text(lo, hi)) {
                for (size_t j = 0; j < taps; ++j) {
                    const int64_t sy = std::clamp<int64_t>(y - r + static_cast<int64_t>(j), 0, hh - 1);
                    const float* src = horiz.data() + static_cast<size_t>((sy - hs) * w);
                    const float kj = k[j];
                    for (int64_t x = 0; x < w; ++x) row[x] = row[x] + src[x] * kj;
                }
            }
            tone_and_mix_row(layer, tn, static_cast<uint32_t>(y), row.data(), h);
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
    apply_text_fill_into(out, text_mask, box_mask, text_bg_enabled, box_color, text_color, background,
                         bg_enabled, blend_mode, hide_strength);
    return out;
}

void apply_text_fill_into(ImageBuf& out, std::span<const uint8_t> text_mask,
                          std::span<const uint8_t> box_mask, bool text_bg_enabled, Rgb box_color,
                          Rgb text_color, Rgb background, bool bg_enabled, int blend_mode,
                          float hide_strength) {
    // Each pixel is read and written by itself alone, so the layer is painted where it lies.
    const ImageBuf& layer = out;
    const uint8_t n = layer.channels;
    const uint64_t count = layer.pixel_count();
    if (n < 3 || n > 4 || layer.data.size() != count * n || text_mask.size() != count) return;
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
}

}  // namespace korvane::watermark