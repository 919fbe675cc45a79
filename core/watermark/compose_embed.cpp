// Line embedding and text fill: the two ways the text is worked into the pattern layer, and the Gaussian
// blur that turns the text mask into the soft field the line embedding follows.
#include "watermark/compose_embed.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// fmin(fmax(v, 0), 1) by comparisons, which the compiler keeps inline (a NaN gives 0 as there).
double clamp01(double v) {
    return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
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

// The tone curve of one render: everything the toning needs besides the pixels and their strokes.
struct Tone {
    std::array<double, 3> j{};  // the colour each channel is toned towards
    double g = 0.0;
    double dk = 0.0;
    bool light = false;
};

Tone make_tone(bool light_pattern, Rgb pattern, double strength, double darken) {
    Tone t;
    t.g = std::pow(std::fmin(std::fmax(strength, 0.1), 1.0), 0.55);
    t.dk = clamp01(darken);
    t.light = light_pattern;
    const std::array<double, 3> tone{static_cast<double>(pattern.r), static_cast<double>(pattern.g),
                                     static_cast<double>(pattern.b)};
    for (int ch = 0; ch < 3; ++ch) {
        const double a = tone[ch];
        const double a2 = t.light ? std::clamp(2.0 * a - 255.0, 0.0, 255.0) : a;
        t.j[ch] = std::clamp((a2 - a) * (0.6 * t.g + 0.28) + a, 0.0, 255.0);
    }
    return t;
}

// Stroke: any colour channel more than 2 away from the background (and not transparent).
bool is_stroke(const uint8_t* p, uint8_t n, Rgb background) {
    const bool differs = std::abs(p[0] - background.r) > 2 || std::abs(p[1] - background.g) > 2 ||
                         std::abs(p[2] - background.b) > 2;
    return differs && (n == 3 || p[3] != 0);
}

// The strokes of a stored layer, taken before any pixel changes.
struct PlaneStrokes {
    std::vector<uint8_t> plane;
    bool at(size_t k) const { return plane[k] != 0; }
};

// Band: a non-stroke pixel within city-block distance 2 of a stroke (two four-neighbour dilations).
// Asked only where the blurred text is positive, so it is looked up there rather than stored.
template <class Strokes>
bool near_stroke(const Strokes& s, int64_t x, int64_t y, int64_t width, int64_t height) {
    for (int64_t dy = -2; dy <= 2; ++dy) {
        const int64_t yy = y + dy;
        if (yy < 0 || yy >= height) continue;
        const int64_t reach = 2 - (dy < 0 ? -dy : dy);
        for (int64_t dx = -reach; dx <= reach; ++dx) {
            const int64_t xx = x + dx;
            if (xx >= 0 && xx < width && s.at(static_cast<size_t>(yy * width + xx))) return true;
        }
    }
    return false;
}

// The strokes of rows y − 2 … y + 2 of a layer given by classes, and the band of row y (non-stroke pixels
// within city-block distance 2 of a stroke), for the rows of one worker in turn: moving on by one row
// takes one new row of strokes.
class StrokeRows {
  public:
    void move_to(uint64_t render, uint32_t y, const LayerClasses& classes,
                 const std::array<uint8_t, 3>& stroke_of, uint32_t width, uint32_t height) {
        const bool next = render == render_ && width == width_ && int64_t{y} == y_ + 1;
        if (!next) {
            render_ = render;
            width_ = width;
            for (auto& r : rows_) r.assign(size_t{width} + 2 * kPad, 0);
            band_.assign(width, 0);
            for (int k = 0; k < 5; ++k) fill(k, int64_t{y} - 2 + k, classes, stroke_of, height);
        } else {
            std::rotate(rows_.begin(), rows_.begin() + 1, rows_.end());
            fill(4, int64_t{y} + 2, classes, stroke_of, height);
        }
        y_ = y;
        // Plus-shaped reach of two: the five rows OR-ed at their offsets.
        const uint8_t *a = rows_[0].data() + kPad, *b = rows_[1].data() + kPad, *c = rows_[2].data() + kPad,
                      *d = rows_[3].data() + kPad, *e = rows_[4].data() + kPad;
        for (ptrdiff_t x = 0; x < ptrdiff_t{width}; ++x) {
            const uint8_t near = a[x] | b[x - 1] | b[x] | b[x + 1] | c[x - 2] | c[x - 1] | c[x + 1] |
                                 c[x + 2] | d[x - 1] | d[x] | d[x + 1] | e[x];
            band_[static_cast<size_t>(x)] = static_cast<uint8_t>(near & (c[x] ^ 1));
        }
    }
    // Strokes of row y + dy (dy −2 … 2), 1 or 0, with zeros beyond both ends of the row.
    const uint8_t* row(int dy) const { return rows_[static_cast<size_t>(dy + 2)].data() + kPad; }
    const uint8_t* band() const { return band_.data(); }

  private:
    static constexpr size_t kPad = 2;

    void fill(int k, int64_t y, const LayerClasses& classes, const std::array<uint8_t, 3>& stroke_of,
              uint32_t height) {
        uint8_t* r = rows_[static_cast<size_t>(k)].data() + kPad;
        if (y < 0 || y >= int64_t{height}) {
            std::fill_n(r, width_, uint8_t{0});
            return;
        }
        const size_t base = static_cast<size_t>(y) * width_;
        for (uint32_t x = 0; x < width_; ++x) r[x] = stroke_of[classes.at(base + x)];
    }

    uint64_t render_ = 0;
    uint32_t width_ = 0;
    int64_t y_ = -10;
    std::array<std::vector<uint8_t>, 5> rows_;
    std::vector<uint8_t> band_;
};

// Tells the renders apart, so that a worker's rows of strokes are never taken from another render.
std::atomic<uint64_t> next_render{1};

// Only colour layers whose sizes agree carry strokes.
bool toning_applies(const ImageBuf& layer, std::span<const float> blurred_text) {
    return layer.channels >= 3 && layer.channels <= 4 && blurred_text.size() == layer.pixel_count() &&
           layer.data.size() == layer.pixel_count() * layer.channels;
}

// Takes the strokes from the layer before any pixel changes.
PlaneStrokes layer_strokes(const ImageBuf& layer, Rgb background) {
    PlaneStrokes s;
    const uint8_t n = layer.channels;
    s.plane.resize(static_cast<size_t>(layer.pixel_count()));
    parallel_rows(layer.height, [&](uint32_t y) {
        const uint64_t first = static_cast<uint64_t>(y) * layer.width;
        for (uint64_t i = first; i < first + layer.width; ++i)
            s.plane[i] = is_stroke(layer.data.data() + i * n, n, background) ? 1 : 0;
    });
    return s;
}

// The toned colour channels of a pixel (blurred text value tv > 0) from its bytes src into dst: a stroke,
// or in the band (not a stroke, near one), or neither.
void tone_pixel(const Tone& tn, bool stroke, bool band, double tv, const uint8_t* src, uint8_t* dst) {
    const double g = tn.g, dk = tn.dk;
    const double t = tv;
    const double s = stroke ? 1.0 : 0.0;
    const double rb = band ? 1.0 : 0.0;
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
        const double hv = static_cast<double>(src[ch]);
        const double j = tn.j[ch];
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

// Images from this size on are written past the caches.
constexpr size_t kStreamBytes = size_t{32} << 20;

// Row `base` … `base` + width of a layer where nothing is toned: each pixel its class's finished RGBA bytes.
// With `stream`, rows of an image too large for the caches are written past them (no read of the lines
// before they are overwritten, and no eviction of what the other workers read).
void plain_rgba_row(uint8_t* d, const LayerClasses& classes, size_t base, uint32_t width,
                    const std::array<std::array<uint8_t, 4>, 3>& plain, bool stream) {
    std::array<uint32_t, 3> word{};
    for (size_t c = 0; c < 3; ++c) std::memcpy(&word[c], plain[c].data(), 4);
    if (classes.band == nullptr) {
        // Two colours, chosen by the mask alone: a loop the vectoriser takes.
        const uint32_t on = word[LayerClasses::kPattern], off = word[LayerClasses::kBackground];
        const uint8_t* m = classes.mask == nullptr ? nullptr : classes.mask + base;
        const uint8_t level = classes.level;
        uint32_t x = 0;
#if defined(__SSE2__)
        if (stream) {
            for (; x < width && (reinterpret_cast<uintptr_t>(d + size_t{x} * 4) & 15) != 0; ++x) {
                const uint32_t v = m != nullptr && m[x] > level ? on : off;
                std::memcpy(d + size_t{x} * 4, &v, 4);
            }
            const __m128i von = _mm_set1_epi32(static_cast<int>(on)),
                          voff = _mm_set1_epi32(static_cast<int>(off));
            const __m128i vlevel = _mm_set1_epi32(level), zero = _mm_setzero_si128();
            for (; x + 4 <= width; x += 4) {
                __m128i sel = _mm_setzero_si128();
                if (m != nullptr) {
                    int32_t four;
                    std::memcpy(&four, m + x, 4);
                    const __m128i bytes =
                        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
                    sel = _mm_cmpgt_epi32(bytes, vlevel);
                }
                const __m128i v = _mm_or_si128(_mm_and_si128(sel, von), _mm_andnot_si128(sel, voff));
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + size_t{x} * 4), v);
            }
            _mm_sfence();
        }
#else
        (void)stream;
#endif
        for (; x < width; ++x) {
            const uint32_t v = m != nullptr && m[x] > level ? on : off;
            std::memcpy(d + size_t{x} * 4, &v, 4);
        }
        return;
    }
    (void)stream;
    for (uint32_t x = 0; x < width; ++x) std::memcpy(d + size_t{x} * 4, &word[classes.at(base + x)], 4);
}

uint8_t mix_byte(double h, uint8_t toned, uint8_t layer) {
    return to_byte(h * static_cast<double>(toned) + (1.0 - h) * static_cast<double>(layer));
}

// The hide-strength mix, with a byte mixed with itself (every byte the toning leaves) looked up.
struct HideMix {
    double h = 0.0;
    std::array<uint8_t, 256> self{};
    bool identity = true;
    explicit HideMix(double hide) : h(hide) {
        for (int v = 0; v < 256; ++v) {
            self[v] = mix_byte(h, static_cast<uint8_t>(v), static_cast<uint8_t>(v));
            identity = identity && self[v] == v;
        }
    }
    uint8_t operator()(uint8_t toned, uint8_t layer) const { return mix_byte(h, toned, layer); }
};

}  // namespace

ImageBuf apply_line_embed(const ImageBuf& layer, std::span<const float> blurred_text, bool light_pattern,
                          Rgb pattern, Rgb background, double strength, double darken) {
    ImageBuf out = layer;
    // Only colour layers carry strokes; anything else is handed back as it came.
    if (!toning_applies(layer, blurred_text)) return out;
    const Tone tn = make_tone(light_pattern, pattern, strength, darken);
    const PlaneStrokes strokes = layer_strokes(layer, background);
    const uint8_t n = layer.channels;
    const uint32_t w = layer.width, h = layer.height;
    parallel_rows(layer.height, [&](uint32_t y) {
        for (uint32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const double t = static_cast<double>(blurred_text[i]);
            if (t <= 0.0) continue;
            const bool stroke = strokes.at(i);
            tone_pixel(tn, stroke, !stroke && near_stroke(strokes, x, y, w, h), t, layer.data.data() + i * n,
                       out.data.data() + i * n);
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

// Tones and mixes row y of the layer in place from that row's blurred text values (null: all zero).
void tone_and_mix_row(ImageBuf& layer, const Tone& tn, const PlaneStrokes& strokes, uint32_t y,
                      const float* blurred_row, const HideMix& mix) {
    const uint8_t n = layer.channels;
    uint8_t* px = layer.row(y);
    if (blurred_row == nullptr) {
        if (mix.identity) return;
        for (size_t i = 0; i < size_t{layer.width} * n; ++i) px[i] = mix.self[px[i]];
        return;
    }
    for (uint32_t x = 0; x < layer.width; ++x, px += n) {
        const double t = static_cast<double>(blurred_row[x]);
        if (!(t > 0.0)) {
            for (uint8_t c = 0; c < n; ++c) px[c] = mix.self[px[c]];
            continue;
        }
        uint8_t src[4], toned[4];
        for (uint8_t c = 0; c < n; ++c) src[c] = toned[c] = px[c];
        const bool stroke = strokes.at(static_cast<size_t>(y) * layer.width + x);
        tone_pixel(tn, stroke, !stroke && near_stroke(strokes, x, y, layer.width, layer.height), t, src,
                   toned);
        for (uint8_t c = 0; c < n; ++c) px[c] = mix(toned[c], src[c]);
    }
}

void mix_with_itself(ImageBuf& layer, double h) {
    const HideMix mix(h);
    if (mix.identity) return;
    parallel_items(layer.data.size(), [&](uint64_t i) { layer.data[i] = mix.self[layer.data[i]]; });
}

// Bands of this many rows each hold their own horizontal pass of the text blur with r rows of margin
// either side.
constexpr int64_t kBand = 32;

// The text's Gaussian blur handed out row by row: the same sums as gaussian_blur, band by band, with no
// canvas-sized float planes.
class BlurredTextRows {
  public:
    // Absent where the band road does not apply (sizes that disagree, no blur, a reach beyond the margin).
    // The text mask holds the canvas rows [first_row, first_row + text_height); the others are zero.
    static std::optional<BlurredTextRows> plan(std::span<const uint8_t> text_mask, uint32_t text_width,
                                               uint32_t text_height, uint32_t width, uint32_t height,
                                               float blur_size, uint32_t first_row = 0) {
        const uint64_t count = static_cast<uint64_t>(width) * text_height;
        if (width == 0 || height == 0 || blur_size <= 0.0f || text_width != width ||
            uint64_t{first_row} + text_height > height || text_mask.size() != count) {
            return std::nullopt;
        }
        BlurredTextRows b;
        b.k_ = blur_kernel(blur_size);
        b.r_ = static_cast<int64_t>(b.k_.size() / 2);
        if (b.r_ > 2 * kBand) return std::nullopt;
        b.mask_ = text_mask;
        b.first_ = first_row;
        b.rows_ = text_height;
        b.w_ = width;
        b.h_ = height;
        return b;
    }

    // Calls row_fn(y, blurred) for every row on the workers, blurred holding the row's blurred text
    // values, or null where no text lies within reach of the row (every value zero).
    template <class RowFn>
    void for_each_row(RowFn&& row_fn) {
        const int64_t w = w_, hh = h_, r = r_;
        const uint32_t width = w_;
        text_rows_before_.assign(static_cast<size_t>(h_) + 1, 0);
        {
            std::vector<uint8_t> row_has_text(h_, 0);
            parallel_rows(rows_, [&](uint32_t r) {
                const uint32_t y = first_ + r;
                const uint8_t* src = mask_.data() + static_cast<size_t>(r) * width;
                uint8_t any = 0;  // no early exit: the loop stays one the vectoriser takes
                for (uint32_t x = 0; x < width; ++x) any |= src[x];
                row_has_text[y] = any != 0 ? 1 : 0;
            });
            for (uint32_t y = 0; y < h_; ++y)
                text_rows_before_[y + 1] = text_rows_before_[y] + row_has_text[y];
        }
        const size_t taps = k_.size();
        const uint32_t bands = static_cast<uint32_t>((hh + kBand - 1) / kBand);
        parallel_rows(bands, [&](uint32_t band) {
            const int64_t y0 = int64_t{band} * kBand, y1 = std::min(hh, y0 + kBand);
            const int64_t hs = std::max<int64_t>(y0 - r, 0), he = std::min<int64_t>(y1 - 1 + r, hh - 1);
            if (!any_text(hs, he)) {
                for (int64_t y = y0; y < y1; ++y) row_fn(static_cast<uint32_t>(y), nullptr);
                return;
            }
            std::vector<float> horiz(static_cast<size_t>((he - hs + 1) * w));
            std::vector<float> padded(static_cast<size_t>(w + 2 * r));
            for (int64_t sy = hs; sy <= he; ++sy) {
                float* dst = horiz.data() + static_cast<size_t>((sy - hs) * w);
                if (!any_text(sy, sy)) continue;  // stays zero
                const uint8_t* src = mask_.data() + static_cast<size_t>(sy - first_) * width;
                for (int64_t i = 0; i < w + 2 * r; ++i) {
                    padded[static_cast<size_t>(i)] =
                        static_cast<float>(src[std::clamp<int64_t>(i - r, 0, w - 1)]) / 255.0f;
                }
                for (size_t j = 0; j < taps; ++j) {
                    const float kj = k_[j];
                    const float* p = padded.data() + j;
                    for (int64_t x = 0; x < w; ++x) dst[x] = dst[x] + p[x] * kj;
                }
            }
            std::vector<float> row(static_cast<size_t>(w));
            for (int64_t y = y0; y < y1; ++y) {
                const int64_t lo = std::clamp<int64_t>(y - r, 0, hh - 1),
                              hi = std::clamp<int64_t>(y + r, 0, hh - 1);
                if (!any_text(lo, hi)) {
                    row_fn(static_cast<uint32_t>(y), nullptr);
                    continue;
                }
                std::fill(row.begin(), row.end(), 0.0f);
                for (size_t j = 0; j < taps; ++j) {
                    const int64_t sy = std::clamp<int64_t>(y - r + static_cast<int64_t>(j), 0, hh - 1);
                    const float* src = horiz.data() + static_cast<size_t>((sy - hs) * w);
                    const float kj = k_[j];
                    for (int64_t x = 0; x < w; ++x) row[x] = row[x] + src[x] * kj;
                }
                row_fn(static_cast<uint32_t>(y), static_cast<const float*>(row.data()));
            }
        });
    }

  private:
    bool any_text(int64_t lo, int64_t hi) const {  // rows lo..hi inclusive
        return text_rows_before_[static_cast<size_t>(hi) + 1] != text_rows_before_[static_cast<size_t>(lo)];
    }

    std::vector<float> k_;
    int64_t r_ = 0;
    std::span<const uint8_t> mask_;
    uint32_t first_ = 0, rows_ = 0;
    uint32_t w_ = 0, h_ = 0;
    std::vector<uint32_t> text_rows_before_;
};

}  // namespace

void line_embed_in_place(ImageBuf& layer, std::span<const float> blurred_text, bool light_pattern,
                         Rgb pattern, Rgb background, double strength, double darken, float hide_strength) {
    const double h = static_cast<double>(hide_strength);
    // Nothing is toned on other layers, yet every byte still goes through the mix with itself.
    if (!toning_applies(layer, blurred_text)) return mix_with_itself(layer, h);
    const Tone tn = make_tone(light_pattern, pattern, strength, darken);
    const PlaneStrokes strokes = layer_strokes(layer, background);
    const HideMix mix(h);
    parallel_rows(layer.height, [&](uint32_t y) {
        tone_and_mix_row(layer, tn, strokes, y, blurred_text.data() + static_cast<size_t>(y) * layer.width,
                         mix);
    });
}

void line_embed_text_in_place(ImageBuf& layer, std::span<const uint8_t> text_mask, uint32_t text_width,
                              uint32_t text_height, float blur_size, bool light_pattern, Rgb pattern,
                              Rgb background, double strength, double darken, float hide_strength) {
    const uint64_t count = layer.pixel_count();
    auto rows =
        BlurredTextRows::plan(text_mask, text_width, text_height, layer.width, layer.height, blur_size);
    if (!rows || layer.channels < 3 || layer.channels > 4 || layer.data.size() != count * layer.channels) {
        const std::vector<float> blurred = gaussian_blur(text_mask, text_width, text_height, blur_size);
        line_embed_in_place(layer, blurred, light_pattern, pattern, background, strength, darken,
                            hide_strength);
        return;
    }
    const Tone tn = make_tone(light_pattern, pattern, strength, darken);
    const PlaneStrokes strokes = layer_strokes(layer, background);
    const HideMix mix(static_cast<double>(hide_strength));
    rows->for_each_row(
        [&](uint32_t y, const float* blurred) { tone_and_mix_row(layer, tn, strokes, y, blurred, mix); });
}

bool line_embed_classes_into(ImageBuf& out, const LayerClasses& classes, const LayerColours& colours,
                             const image::MaskBuf& text_mask, uint32_t text_first_row, float blur_size,
                             bool light_pattern, Rgb pattern, Rgb background, double strength, double darken,
                             float hide_strength, const RowFinish& finish) {
    const uint32_t width = out.width, height = out.height;
    auto rows = BlurredTextRows::plan(text_mask.data, text_mask.width, text_mask.height, width, height,
                                      blur_size, text_first_row);
    const uint8_t n = colours.channels;
    if (!rows || out.channels != 4 || out.data.size() != out.pixel_count() * 4 || n < 3 || n > 4)
        return false;
    const Tone tn = make_tone(light_pattern, pattern, strength, darken);
    const HideMix mix(static_cast<double>(hide_strength));
    std::array<uint8_t, 3> stroke_of{};
    // What each class becomes where nothing is toned: its bytes mixed with themselves, alpha added.
    std::array<std::array<uint8_t, 4>, 3> plain{};
    for (size_t c = 0; c < 3; ++c) {
        stroke_of[c] = is_stroke(colours.of[c].data(), n, background) ? 1 : 0;
        for (uint8_t ch = 0; ch < n; ++ch) plain[c][ch] = mix.self[colours.of[c][ch]];
        if (n == 3) plain[c][3] = 255;
    }
    const bool stream = out.data.size() >= kStreamBytes;
    const uint64_t render = next_render.fetch_add(1);
    rows->for_each_row([&](uint32_t y, const float* blurred) {
        uint8_t* d = out.row(y);
        const size_t base = static_cast<size_t>(y) * width;
        if (blurred == nullptr) {
            plain_rgba_row(d, classes, base, width, plain, stream);
        } else {
            thread_local StrokeRows strokes;
            strokes.move_to(render, y, classes, stroke_of, width, height);
            const uint8_t* stroke_row = strokes.row(0);
            const uint8_t* band_row = strokes.band();
            for (uint32_t x = 0; x < width; ++x, d += 4) {
                const uint8_t c = classes.at(base + x);
                const double t = static_cast<double>(blurred[x]);
                if (!(t > 0.0)) {
                    std::memcpy(d, plain[c].data(), 4);
                    continue;
                }
                const uint8_t* src = colours.of[c].data();
                uint8_t toned[4] = {src[0], src[1], src[2], src[3]};
                tone_pixel(tn, stroke_row[x] != 0, band_row[x] != 0, t, src, toned);
                for (int ch = 0; ch < 3; ++ch) d[ch] = mix(toned[ch], src[ch]);
                d[3] = plain[c][3];
            }
        }
        if (finish) finish(y, out.row(y));
    });
    return true;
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

namespace {

// The text fill of one pixel: background pixels inside the glyphs take the text colour and, with the box
// on, those inside the text box the box colour, blended with the layer by the blend mode and the hide
// strength. Anti-aliased glyph edges stay as they are: only fully covered pixels are filled.
struct TextFill {
    bool use_box = false;
    Rgb box_color, text_color, background;
    bool bg_enabled = false;
    int blend_mode = 0;
    double w = 0.0;

    void operator()(uint8_t* p, uint8_t n, uint8_t text, uint8_t box) const {
        Rgb colour;
        if (text == 255) {
            colour = text_color;
        } else if (use_box && box == 255) {
            colour = box_color;
        } else {
            return;
        }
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
    }
};

// The fill of a canvas of `count` pixels, or none when the text mask is of another size (nothing is
// filled then).
std::optional<TextFill> text_fill_for(uint64_t count, std::span<const uint8_t> text_mask,
                                      std::span<const uint8_t> box_mask, bool text_bg_enabled, Rgb box_color,
                                      Rgb text_color, Rgb background, bool bg_enabled, int blend_mode,
                                      float hide_strength) {
    if (text_mask.size() != count) return std::nullopt;
    return TextFill{text_bg_enabled && box_mask.size() == count,
                    box_color,
                    text_color,
                    background,
                    bg_enabled,
                    blend_mode,
                    static_cast<double>(hide_strength)};
}

}  // namespace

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
    const uint8_t n = out.channels;
    const uint64_t count = out.pixel_count();
    if (n < 3 || n > 4 || out.data.size() != count * n) return;
    const auto fill = text_fill_for(count, text_mask, box_mask, text_bg_enabled, box_color, text_color,
                                    background, bg_enabled, blend_mode, hide_strength);
    if (!fill) return;
    parallel_rows(out.height, [&](uint32_t y) {
        const size_t base = static_cast<size_t>(y) * out.width;
        uint8_t* p = out.row(y);
        for (uint32_t x = 0; x < out.width; ++x, p += n)
            (*fill)(p, n, text_mask[base + x], fill->use_box ? box_mask[base + x] : 0);
    });
}

void text_fill_classes_into(ImageBuf& out, const LayerClasses& classes, const LayerColours& colours,
                            std::span<const uint8_t> text_mask, std::span<const uint8_t> box_mask,
                            bool text_bg_enabled, Rgb box_color, Rgb text_color, Rgb background,
                            bool bg_enabled, int blend_mode, float hide_strength, const RowFinish& finish) {
    const uint8_t n = colours.channels;
    const uint32_t width = out.width;
    const auto fill = text_fill_for(out.pixel_count(), text_mask, box_mask, text_bg_enabled, box_color,
                                    text_color, background, bg_enabled, blend_mode, hide_strength);
    std::array<std::array<uint8_t, 4>, 3> plain = colours.of;
    if (n == 3) {
        for (auto& c : plain) c[3] = 255;
    }
    parallel_rows(out.height, [&](uint32_t y) {
        const size_t base = static_cast<size_t>(y) * width;
        uint8_t* d = out.row(y);
        for (uint32_t x = 0; x < width; ++x, d += 4) {
            const uint8_t c = classes.at(base + x);
            std::memcpy(d, plain[c].data(), 4);
            if (fill) (*fill)(d, n, text_mask[base + x], fill->use_box ? box_mask[base + x] : 0);
        }
        if (finish) finish(y, out.row(y));
    });
}

}  // namespace korvane::watermark
