// Fonts: loading a font file (a chosen one, else the first usable system font), the installed system
// fonts for the font picker, and the few measures of a parsed face that text layout reads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::text {

// One outline segment in font units, y upwards: a line (2 points), a quadratic (3) or a cubic (4).
struct OutlineSegment {
    uint8_t count = 2;
    std::array<std::pair<float, float>, 4> points{};
};

struct GlyphOutline {
    std::vector<OutlineSegment> segments;
    float x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // bounding box of every outline point
};

// A parsed, read-only face (face 0 of its file). Safe to share between threads: glyph queries take the
// face's own lock.
struct FontFace {
    // Vertical extent in font units from the horizontal header (hhea, as FreeType reports it; FreeType
    // falls back to OS/2 only when hhea holds zeros). Descent is negative.
    int32_t ascent = 0;
    int32_t descent = 0;

    // Glyph of a character; 0 when the font does not map it.
    uint32_t glyph_index(char32_t c) const;
    // Horizontal advance and left side bearing from the horizontal metrics, in font units.
    float advance(uint32_t glyph) const;
    float left_side_bearing(uint32_t glyph) const;
    // The glyph's outline; none for a glyph without contours (a space).
    std::optional<GlyphOutline> outline(uint32_t glyph) const;

    struct Impl;
    std::unique_ptr<Impl> impl;
    FontFace();
    ~FontFace();
};

using FontHandle = std::shared_ptr<const FontFace>;

// The largest font file the user may pick: room for the largest collections published (every weight of a
// pan-CJK family in one file), while the few faces kept in the cache stay far from filling memory.
inline constexpr uint64_t kMaxFontFileBytes = uint64_t{256} << 20;

// A non-empty path loads that file only; an empty path tries the fallback list in order. Unreadable or
// unparsable files, and files over `kMaxFontFileBytes`, give no font (nullptr), without a message.
FontHandle load_font(std::string_view path);

struct SystemFont {
    std::string_view name;
    std::string_view path;
};

// The built-in list of system fonts tried by an empty font path, in order.
std::span<const std::string_view> fallback_font_paths();

// Entries of the built-in system font table whose file exists, in table order.
std::vector<std::pair<std::string, std::string>> system_fonts();

}  // namespace korvane::text