// Text layout, glyph masks and the plain text image: every line measured with a parsed font, the block
// centred on the canvas, glyph coverage drawn into a text mask and a background-box mask.
#include "text/text.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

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

void draw_glyph(const GlyphOutline& g, float k, float pen_x, float baseline, image::MaskBuf& box,
                image::MaskBuf& text) {
    const float left = std::floor(k * g.x_min);
    const float right = std::ceil(k * g.x_max);
    const float top = std::floor(0.0f - k * g.y_max);
    const float bottom = std::ceil(0.0f - k * g.y_min);
    for (float v : {left, right, top, bottom}) {
        if (!(std::fabs(v) <= kGlyphLimit)) return;
    }
    const auto cols = static_cast<int64_t>(right - left);
    const auto rows = static_cast<int64_t>(bottom - top);
    if (cols <= 0 || rows <= 0) return;
    const float off_x = pen_x + left;
    const float off_y = baseline + top;
    const uint32_t width = text.width;
    const uint32_t height = text.height;
    // Only the glyph-box pixels that land on the canvas are rasterised.
    const int64_t gx0 = first_reaching(off_x, 0, cols, 0.0f);
    const int64_t gx1 = first_reaching(off_x, gx0, cols, static_cast<float>(width));
    const int64_t gy0 = first_reaching(off_y, 0, rows, 0.0f);
    const int64_t gy1 = first_reaching(off_y, gy0, rows, static_cast<float>(height));
    if (gx0 >= gx1 || gy0 >= gy1) return;

    CoverageWindow win(gx0, gy0, static_cast<uint32_t>(gx1 - gx0), static_cast<uint32_t>(gy1 - gy0));
    win.outline(g, k, left, top);

    for (uint32_t r = 0; r < win.h; ++r) {
        const int64_t gy = gy0 + r;
        const float yf = std::round(off_y + static_cast<float>(gy));
        if (yf < 0 || yf >= static_cast<float>(height)) continue;
        const auto y = static_cast<size_t>(yf);
        float acc = 0.0f;
        for (uint32_t c = 0; c < win.w; ++c) {
            acc += win.acc[static_cast<size_t>(r) * win.w + c];
            const float cov = std::fabs(acc);
            const int64_t gx = gx0 + c;
            const float xf = std::round(off_x + static_cast<float>(gx));
            if (xf < 0 || xf >= static_cast<float>(width)) continue;
            const size_t at = y * width + static_cast<size_t>(xf);
            for (image::MaskBuf* m : {&box, &text}) {
                uint8_t& px = m->data[at];
                const float v = std::round((cov + (1.0f - cov) * (static_cast<float>(px) / 255.0f)) * 255.0f);
                px = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
        }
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

TextMasks render_text_mask_ex(std::string_view text, const FontFace& font, uint32_t width, uint32_t height,
                              bool with_box, std::optional<std::span<const float>> line_sizes, float size) {
    TextMasks masks{image::MaskBuf::zeros(width, height), image::MaskBuf::zeros(width, height)};
    if (width == 0 || height == 0) return masks;
    const TextLayout layout = layout_text_ex(text, font, width, height, with_box, line_sizes, size);

    if (layout.box) {
        const int64_t y_from = pin_index(std::round(layout.box->y0), height);
        const int64_t y_to = pin_index(std::round(layout.box->y1), height);
        const int64_t x_from = pin_index(std::round(layout.box->x0), width);
        const int64_t x_to = pin_index(std::round(layout.box->x1), width);
        for (int64_t y = y_from; y < y_to; ++y) {
            uint8_t* row = masks.box.row(static_cast<uint32_t>(y));
            for (int64_t x = x_from; x < x_to; ++x) row[x] = 255;
        }
    }

    GlyphCache cache{font, {}, {}};
    const auto lines = split_lines(text);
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
            if (const auto& outline = cache.outline(g))
                draw_glyph(*outline, k, pen_x, baseline, masks.box, masks.text);
            pen_x += k * font.advance(g);
        }
        pen_y += l.size;
    }
    return masks;
}

std::variant<ImageBuf, std::string> render_text_rgba(std::string_view text, std::string_view font_path,
                                                     Rgb colour, uint32_t width, uint32_t height,
                                                     float size) {
    const FontHandle font = load_font(font_path);
    if (!font) return std::string("加载字体失败");
    const TextMasks masks = render_text_mask_ex(text, *font, width, height, false, std::nullopt, size);
    ImageBuf out = ImageBuf::make(width, height, 4);
    const uint64_t n = out.pixel_count();
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t* p = &out.data[i * 4];
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
        p[3] = masks.text.data[i];
    }
    return out;
}

}  // namespace korvane::text