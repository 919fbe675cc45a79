// Text layout, glyph masks and the plain text image: every line measured with a parsed font, the block
// centred on the canvas, glyph coverage drawn into a text mask and a background-box mask.
#include "text/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/messages.hpp"
#include "base/parallel.hpp"
#include "base/textcodec.hpp"
#include "text/coverage.hpp"

namespace korvane::text {

using namespace korvane::base;
using namespace korvane::image;

namespace {

// UTF-8 to code points; a malformed sequence reads as U+FFFD, one byte at a time.
std::vector<char32_t> decode_line(std::string_view s) {
    const std::u32string cps = decode_utf8(s);
    return std::vector<char32_t>(cps.begin(), cps.end());
}

std::vector<std::vector<char32_t>> split_lines(std::string_view text) {
    std::vector<std::vector<char32_t>> lines;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        lines.push_back(decode_line(text.substr(start, nl == std::string_view::npos ? nl : nl - start)));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// Glyph lookups of one render, so repeated characters are parsed once.
struct GlyphCache {
    const FontFace& font;
    std::unordered_map<char32_t, uint32_t> glyphs;
    std::unordered_map<uint32_t, std::optional<GlyphOutline>> outlines;

    uint32_t glyph(char32_t c) {
        auto it = glyphs.find(c);
        if (it == glyphs.end()) it = glyphs.emplace(c, font.glyph_index(c)).first;
        return it->second;
    }
    const std::optional<GlyphOutline>& outline(uint32_t g) {
        auto it = outlines.find(g);
        if (it == outlines.end()) it = outlines.emplace(g, font.outline(g)).first;
        return it->second;
    }
};

float font_scale(const FontFace& font, float size) {
    return size / static_cast<float>(static_cast<int64_t>(font.ascent) - font.descent);
}

float line_size(std::optional<std::span<const float>> sizes, size_t i, float size) {
    const float v = (sizes && i < sizes->size()) ? (*sizes)[i] : size;
    return v > 0 ? v : 0.0f;
}

// Largest magnitude of a glyph-box bound, 2^24: up to it every glyph-box column is a whole float, so the
// visible window of a glyph stays about as wide as the canvas. Larger glyphs are not drawn.
constexpr float kGlyphLimit = 16777216.0f;

// First n in [lo, hi) with round(offset + n) ≥ target (hi when none); round(offset + n) never decreases.
int64_t first_reaching(float offset, int64_t lo, int64_t hi, float target) {
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (std::round(offset + static_cast<float>(mid)) >= target) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// A glyph's coverage over the part of its box that lands on the canvas, ready to be laid onto the masks:
// the window holds each pixel's coverage (the running sums of its rows, taken as magnitudes).
struct GlyphCoverage {
    CoverageWindow win;
    float off_x = 0.0f;
    float off_y = 0.0f;
};

// The part of a glyph's box that lands on the canvas: box columns [gx0, gx1) and rows [gy0, gy1), which
// land on canvas column round(off_x + gx) and row round(off_y + gy).
struct GlyphWindow {
    float left, top, off_x, off_y;
    int64_t gx0, gx1, gy0, gy1;
    // The first and last canvas rows it lands on.
    int64_t first_row() const { return static_cast<int64_t>(std::round(off_y + static_cast<float>(gy0))); }
    int64_t last_row() const { return static_cast<int64_t>(std::round(off_y + static_cast<float>(gy1 - 1))); }
};

std::optional<GlyphWindow> glyph_window(const GlyphOutline& g, float k, float pen_x, float baseline,
                                        uint32_t width, uint32_t height) {
    const float left = std::floor(k * g.x_min);
    const float right = std::ceil(k * g.x_max);
    const float top = std::floor(0.0f - k * g.y_max);
    const float bottom = std::ceil(0.0f - k * g.y_min);
    for (float v : {left, right, top, bottom}) {
        if (!(std::fabs(v) <= kGlyphLimit)) return std::nullopt;
    }
    const auto cols = static_cast<int64_t>(right - left);
    const auto rows = static_cast<int64_t>(bottom - top);
    if (cols <= 0 || rows <= 0) return std::nullopt;
    const float off_x = pen_x + left;
    const float off_y = baseline + top;
    // Only the glyph-box pixels that land on the canvas are rasterised.
    const int64_t gx0 = first_reaching(off_x, 0, cols, 0.0f);
    const int64_t gx1 = first_reaching(off_x, gx0, cols, static_cast<float>(width));
    const int64_t gy0 = first_reaching(off_y, 0, rows, 0.0f);
    const int64_t gy1 = first_reaching(off_y, gy0, rows, static_cast<float>(height));
    if (gx0 >= gx1 || gy0 >= gy1) return std::nullopt;
    return GlyphWindow{left, top, off_x, off_y, gx0, gx1, gy0, gy1};
}

GlyphCoverage glyph_coverage(const GlyphOutline& g, float k, const GlyphWindow& gw) {
    GlyphCoverage out{CoverageWindow(gw.gx0, gw.gy0, static_cast<uint32_t>(gw.gx1 - gw.gx0),
                                     static_cast<uint32_t>(gw.gy1 - gw.gy0)),
                      gw.off_x, gw.off_y};
    CoverageWindow& win = out.win;
    win.outline(g, k, gw.left, gw.top);
    for (uint32_t r = 0; r < win.h; ++r) {
        float* row = win.acc.data() + static_cast<size_t>(r) * win.w;
        float acc = 0.0f;
        for (uint32_t c = 0; c < win.w; ++c) {
            acc += row[c];
            row[c] = std::fabs(acc);
        }
    }
    return out;
}

// std::round (halves away from zero) of a float, inline: below 2^23 the integer part and the remainder are
// exact; from there on every float is whole. (A zero may come out unsigned where std::round signs it.)
inline float round_float(float v) {
    if (!(std::fabs(v) < 8388608.0f)) return v;
    const float t = static_cast<float>(static_cast<int32_t>(v));
    const float d = v - t;
    if (d >= 0.5f) return t + 1.0f;
    if (d <= -0.5f) return t - 1.0f;
    return t;
}

// Lays a glyph's coverage over both masks (coverage over what is there, rounded), on canvas rows
// [y_from, y_to) only; the masks hold the canvas rows from first_row on.
void lay_glyph_rows(const GlyphCoverage& gc, uint32_t y_from, uint32_t y_to, uint32_t first_row,
                    image::MaskBuf& box, image::MaskBuf& text) {
    const CoverageWindow& win = gc.win;
    const uint32_t width = text.width;
    for (uint32_t r = 0; r < win.h; ++r) {
        const float yf = round_float(gc.off_y + static_cast<float>(win.y0 + r));
        if (!(yf >= static_cast<float>(y_from) && yf < static_cast<float>(y_to))) continue;
        const auto y = static_cast<size_t>(yf) - first_row;
        const float* cov_row = win.acc.data() + static_cast<size_t>(r) * win.w;
        for (uint32_t c = 0; c < win.w; ++c) {
            const float cov = cov_row[c];
            const float xf = round_float(gc.off_x + static_cast<float>(win.x0 + c));
            if (xf < 0 || xf >= static_cast<float>(width)) continue;
            const size_t at = y * width + static_cast<size_t>(xf);
            for (image::MaskBuf* m : {&box, &text}) {
                if (m->data.empty()) continue;
                uint8_t& px = m->data[at];
                const float v =
                    round_float((cov + (1.0f - cov) * (static_cast<float>(px) / 255.0f)) * 255.0f);
                px = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
        }
    }
}

// Draws the glyphs in order. Each glyph's coverage is found on the workers, a batch at a time, and the
// batch is laid onto the masks by bands of rows on the workers, every band taking the glyphs in order:
// each pixel sees the glyphs in the order a single pass would lay them.
struct GlyphPlacement {
    const GlyphOutline* outline;
    float k;
    GlyphWindow window;
};

void draw_glyphs(std::span<const GlyphPlacement> glyphs, uint32_t first_row, image::MaskBuf& box,
                 image::MaskBuf& text) {
    // Coverage windows of a batch stay within this many pixels (a glyph larger than that goes alone).
    constexpr uint64_t kBatchPixels = uint64_t{1} << 23;
    constexpr uint32_t kBandRows = 16;
    size_t first = 0;
    while (first < glyphs.size()) {
        size_t last = first;
        uint64_t pixels = 0;
        while (last < glyphs.size()) {
            const GlyphPlacement& p = glyphs[last];
            const GlyphOutline& g = *p.outline;
            const double area = (static_cast<double>(g.x_max) - g.x_min) *
                                (static_cast<double>(g.y_max) - g.y_min) * static_cast<double>(p.k) * p.k;
            const uint64_t a = area > 0 ? static_cast<uint64_t>(std::min(area, 1e18)) : 0;
            if (last > first && pixels + a > kBatchPixels) break;
            pixels += a;
            ++last;
        }
        std::vector<std::optional<GlyphCoverage>> cov(last - first);
        base::parallel_items(cov.size(), [&](uint64_t i) {
            const GlyphPlacement& p = glyphs[first + i];
            cov[i] = glyph_coverage(*p.outline, p.k, p.window);
        });
        const uint32_t bands = (text.height + kBandRows - 1) / kBandRows;
        base::parallel_rows(bands, [&](uint32_t b) {
            const uint32_t y0 = first_row + b * kBandRows,
                           y1 = std::min(first_row + text.height, y0 + kBandRows);
            for (size_t i = 0; i < cov.size(); ++i) {
                const GlyphWindow& gw = glyphs[first + i].window;
                if (!cov[i] || gw.first_row() >= int64_t{y1} || gw.last_row() < int64_t{y0}) continue;
                lay_glyph_rows(*cov[i], y0, y1, first_row, box, text);
            }
        });
        first = last;
    }
}

// A float bound as a row or column index pinned to [0, limit].
int64_t pin_index(float v, uint32_t limit) {
    if (!(v > 0)) return 0;
    if (v >= static_cast<float>(limit)) return limit;
    return static_cast<int64_t>(v);
}

}  // namespace

TextLayout layout_text_ex(std::string_view text, const FontFace& font, uint32_t width, uint32_t height,
                          bool with_box, std::optional<std::span<const float>> line_sizes, float size) {
    GlyphCache cache{font, {}, {}};
    const auto lines = split_lines(text);
    TextLayout layout;
    float sum_sizes = 0.0f;
    for (size_t i = 0; i < lines.size(); ++i) {
        LineLayout l;
        l.size = line_size(line_sizes, i, size);
        const float k = font_scale(font, l.size);
        l.ascent = k * static_cast<float>(font.ascent);
        if (!lines[i].empty()) {
            l.bearing_offset = 0.0f - k * font.left_side_bearing(cache.glyph(lines[i].front()));
            float w = -0.0f;
            for (char32_t c : lines[i]) w += k * font.advance(cache.glyph(c));
            l.width = w;
        }
        sum_sizes += l.size;
        layout.lines.push_back(l);
    }
    float total_width = 0.0f;
    for (const LineLayout& l : layout.lines) total_width = std::max(total_width, l.width);
    layout.total_width = total_width;
    layout.total_height = lines.size() == 1 ? size : sum_sizes;
    layout.origin_x = std::floor((static_cast<float>(width) - layout.total_width) * 0.5f);
    layout.origin_y = std::floor((static_cast<float>(height) - layout.total_height) * 0.5f);
    if (with_box) {
        const float pad = std::max(size * 0.15f, 8.0f);
        const float cx = layout.total_width * 0.5f + layout.origin_x;
        const float cy = layout.total_height * 0.5f + layout.origin_y;
        const float hw = (layout.total_width + (pad + pad)) * 0.5f;
        const float hh = (layout.total_height + (pad + pad)) * 0.5f;
        layout.box = TextBox{cx - hw, cy - hh, cx + hw, cy + hh};
    }
    return layout;
}

namespace {

// The masks of the laid-out text; with `crop`, only the rows from the first to the last one drawn on.
TextMasks render_text(std::string_view text, const FontFace& font, uint32_t width, uint32_t height,
                      bool with_box, std::optional<std::span<const float>> line_sizes, float size,
                      bool box_mask, bool crop) {
    const auto whole = [&] {
        return TextMasks{box_mask ? image::MaskBuf::zeros(width, height) : image::MaskBuf{},
                         image::MaskBuf::zeros(width, height)};
    };
    if (width == 0 || height == 0) return whole();
    const TextLayout layout = layout_text_ex(text, font, width, height, with_box, line_sizes, size);

    GlyphCache cache{font, {}, {}};
    const auto lines = split_lines(text);
    std::vector<GlyphPlacement> placed;
    float pen_y = layout.origin_y;
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineLayout& l = layout.lines[i];
        if (lines[i].empty()) {
            pen_y += l.size;
            continue;
        }
        const float baseline = pen_y + l.ascent;
        float pen_x = (layout.origin_x + (layout.total_width - l.width) * 0.5f) - l.bearing_offset;
        const float k = font_scale(font, l.size);
        for (char32_t c : lines[i]) {
            const uint32_t g = cache.glyph(c);
            if (const auto& outline = cache.outline(g)) {
                if (auto gw = glyph_window(*outline, k, pen_x, baseline, width, height))
                    placed.push_back({&*outline, k, *gw});
            }
            pen_x += k * font.advance(g);
        }
        pen_y += l.size;
    }

    struct Span {
        int64_t y_from = 0, y_to = 0, x_from = 0, x_to = 0;
    } box;
    if (layout.box && box_mask) {
        box.y_from = pin_index(std::round(layout.box->y0), height);
        box.y_to = pin_index(std::round(layout.box->y1), height);
        box.x_from = pin_index(std::round(layout.box->x0), width);
        box.x_to = pin_index(std::round(layout.box->x1), width);
    }
    const bool any_box = box.y_to > box.y_from && box.x_to > box.x_from;
    TextMasks masks;
    if (!crop) {
        masks = whole();
    } else {
        int64_t lo = height, hi = 0;  // rows [lo, hi) drawn on
        if (any_box) lo = box.y_from, hi = box.y_to;
        for (const auto& p : placed) {
            lo = std::min(lo, p.window.first_row());
            hi = std::max(hi, p.window.last_row() + 1);
        }
        if (lo >= hi) lo = hi = 0;
        const auto rows = static_cast<uint32_t>(hi - lo);
        masks.first_row = static_cast<uint32_t>(lo);
        if (box_mask) masks.box = image::MaskBuf::zeros(width, rows);
        masks.text = image::MaskBuf::zeros(width, rows);
    }
    if (any_box) {
        base::parallel_rows(static_cast<uint32_t>(box.y_to - box.y_from), [&](uint32_t r) {
            uint8_t* row = masks.box.row(static_cast<uint32_t>(box.y_from + r - masks.first_row));
            std::memset(row + box.x_from, 255, static_cast<size_t>(box.x_to - box.x_from));
        });
    }
    draw_glyphs(placed, masks.first_row, masks.box, masks.text);
    return masks;
}

}  // namespace

TextMasks render_text_mask_ex(std::string_view text, const FontFace& font, uint32_t width, uint32_t height,
                              bool with_box, std::optional<std::span<const float>> line_sizes, float size,
                              bool box_mask) {
    return render_text(text, font, width, height, with_box, line_sizes, size, box_mask, false);
}

TextMasks render_text_rows(std::string_view text, const FontFace& font, uint32_t width, uint32_t height,
                           std::optional<std::span<const float>> line_sizes, float size) {
    return render_text(text, font, width, height, false, line_sizes, size, false, true);
}

std::variant<ImageBuf, std::string> render_text_rgba(std::string_view text, std::string_view font_path,
                                                     Rgb colour, uint32_t width, uint32_t height,
                                                     float size) {
    const FontHandle font = load_font(font_path);
    if (!font) return std::string(base::message::kFontLoadFailed);
    const TextMasks masks = render_text_mask_ex(text, *font, width, height, false, std::nullopt, size);
    ImageBuf out = ImageBuf::for_overwrite(width, height, 4);
    base::parallel_rows(height, [&](uint32_t y) {
        uint8_t* p = out.row(y);
        const uint8_t* a = masks.text.row(y);
        for (uint32_t x = 0; x < width; ++x, p += 4) {
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
            p[3] = a[x];
        }
    });
    return out;
}

}  // namespace korvane::text