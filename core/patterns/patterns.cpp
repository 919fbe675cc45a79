// The catalogue of the 71 pattern keys and the dispatch from a key to its generator.
#include "patterns/patterns.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "base/parallel.hpp"

namespace korvane::patterns {

namespace {

using F = Family;

// Resolves a pattern key to a drawing function in two steps and runs it. The key selects an entry
// in this table; the entry's family selects a generator list, which is searched for the entry's
// generator name. That name must therefore match the one in the family's list exactly, or the key
// counts as unknown. The threshold and checksum helpers stand apart from this lookup and keep no
// state.
constexpr std::array<CatalogueEntry, 71> kCatalogue{{
    {"条纹", "stripe", F::Stripe},
    {"网格", "grid", F::Grid},
    {"迷宫", "maze", F::Advanced},
    {"织物", "fabric", F::Texture},
    {"条码", "barcode", F::Texture},
    {"抖动", "dither", F::Texture},
    {"横条纹", "horizontal_stripe", F::Stripe},
    {"斜条纹", "diagonal_stripe", F::Stripe},
    {"六边形", "hexagon", F::Grid},
    {"干涉环", "interference_ring", F::Moire},
    {"棋盘格", "checkerboard", F::Advanced},
    {"龟裂纹", "craquelure", F::Advanced},
    {"同心圆", "concentric", F::Advanced},
    {"圆点阵", "dot_array", F::Advanced},
    {"流动波", "flow_wave", F::Advanced},
    {"扫描线", "scanline", F::Texture},
    {"像素化", "pixelated", F::Texture},
    {"随机点", "random_dots", F::Texture},
    {"人字纹", "chevron", F::Geometric},
    {"鱼骨纹", "herringbone", F::Geometric},
    {"菱形纹", "diamond", F::Geometric},
    {"交叉线", "crosshatch", F::Geometric},
    {"准晶纹", "quasicrystal", F::Geometric},
    {"砖块纹", "brick", F::Geometric},
    {"三角波", "triangle_wave", F::Wave},
    {"锯齿波", "sawtooth_wave", F::Wave},
    {"剪切波", "shear_wave", F::Wave},
    {"双螺旋", "double_spiral", F::Wave},
    {"星爆纹", "starburst", F::Extra},
    {"声波纹", "sound_wave", F::Extra},
    {"鱼鳞纹", "fish_scale", F::Extra},
    {"蜂窝纹", "honeycomb", F::Extra},
    {"千鸟格", "houndstooth", F::Extra},
    {"链环纹", "chain_link", F::Extra},
    {"指纹纹", "fingerprint", F::Extra},
    {"锯齿条纹", "zigzag_stripe", F::Stripe},
    {"扭曲网格", "warped_grid", F::Grid},
    {"旋转网格", "rotating_grid", F::Grid},
    {"鱼眼网格", "fisheye_grid", F::Grid},
    {"透视网格", "perspective_grid", F::Grid},
    {"莫尔条纹", "moire_stripe", F::Moire},
    {"旋涡扭曲", "swirl", F::Advanced},
    {"故障效果", "glitch", F::Texture},
    {"五向干涉", "pentad_interference", F::Wave},
    {"斜网点屏", "halftone_angle", F::Wave},
    {"等高线纹", "contour_line", F::Commercial},
    {"编织网纹", "woven_mesh", F::Commercial},
    {"电路板纹", "circuit_trace", F::Commercial},
    {"细密格纹", "fine_plaid", F::Commercial},
    {"玫瑰网纹", "rosette_mesh", F::Commercial},
    {"波点渐变", "gradient_dot", F::Commercial},
    {"放射波纹", "radial_wave", F::Extra},
    {"菱形干涉", "diamond_interference", F::Extra},
    {"编织篮纹", "basket_weave", F::Extra},
    {"麦凯射线", "mackay", F::Extra},
    {"颤动波纹", "vibration", F::Extra},
    {"摩尔纹方格", "moire_square", F::Moire},
    {"摩尔纹圆形", "moire_circle", F::Moire},
    {"摩尔纹斜线", "moire_diagonal", F::Moire},
    {"摩尔纹交叉", "moire_cross", F::Moire},
    {"咖啡墙错觉", "cafe_wall", F::Advanced},
    {"李萨如波纹", "lissajous", F::Advanced},
    {"钞票雕刻纹", "banknote_engraving", F::Commercial},
    {"微缩文字纹", "micro_text", F::Commercial},
    {"票券安全纹", "ticket_security", F::Commercial},
    {"螺旋防伪纹", "spiral_guilloche", F::Extra},
    {"赫尔曼网格", "hermann", F::Extra},
    {"佐尔纳错觉", "zollner", F::Extra},
    {"摩尔纹六边形", "moire_hexagon", F::Moire},
    {"奢侈品防伪纹", "guilloche", F::Commercial},
    {"海报颗粒半调", "poster_halftone", F::Commercial},
}};

// The switch has no default label, so a compiler can warn when a new family is not handled.
std::span<const NamedGenerator> family_generators(Family f) {
    switch (f) {
        case F::Stripe:
            return stripe_generators();
        case F::Grid:
            return grid_generators();
        case F::Moire:
            return moire_generators();
        case F::Wave:
            return wave_generators();
        case F::Texture:
            return texture_generators();
        case F::Geometric:
            return geometric_generators();
        case F::Advanced:
            return advanced_generators();
        case F::Extra:
            return extra_generators();
        case F::Commercial:
            return commercial_generators();
    }
    // Reached for a value outside the enumeration; the empty list makes the search find nothing.
    return {};
}

}  // namespace

uint8_t on_threshold(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return 0;
    // The least and greatest byte, in chunks on the workers.
    constexpr size_t kChunk = size_t{1} << 16;
    // Rounds up so that a short tail gets a chunk of its own: 65536 bytes make one chunk, 65537
    // make two.
    const auto chunks = static_cast<uint32_t>((bytes.size() + kChunk - 1) / kChunk);
    // One slot per chunk, so workers write separate elements and need no lock.
    std::vector<std::pair<uint8_t, uint8_t>> part(chunks);
    base::parallel_rows(chunks, [&](uint32_t c) {
        const uint8_t* p = bytes.data() + size_t{c} * kChunk;
        // The last chunk may be shorter; without this limit its loop would run past the end.
        const size_t n = std::min(kChunk, bytes.size() - size_t{c} * kChunk);
        // Starting from the opposite extremes lets the first byte set both.
        uint8_t lo = 255, hi = 0;
        for (size_t i = 0; i < n; ++i) {
            lo = std::min(lo, p[i]);
            hi = std::max(hi, p[i]);
        }
        part[c] = {lo, hi};
    });
    // Merged after the parallel part; minimum and maximum do not depend on the order in which
    // chunks finish.
    uint8_t mn = 255, mx = 0;
    for (const auto& [lo, hi] : part) mn = std::min(mn, lo), mx = std::max(mx, hi);
    // With the midpoint, a uniform mask of 255 would not exceed its own level and would count as
    // off. Level 0 makes it wholly on, while a mask of zeros stays off.
    if (mn == mx) return 0;
    // Rounds down, so the level is at least mn and below mx: 0 and 255 give 127, 10 and 11 give
    // 10. A strict comparison then leaves pixels on both sides.
    return static_cast<uint8_t>((static_cast<unsigned>(mn) + mx) / 2);
}

std::span<const CatalogueEntry> catalogue() {
    return kCatalogue;
}

GeneratorFn find_generator(std::string_view key) {
    // Keys are 2 to 6 Chinese characters of 3 bytes each; any other length is unknown at once.
    if (key.size() < 6 || key.size() > 18 || key.size() % 3 != 0) return nullptr;
    for (const auto& e : kCatalogue) {
        // The length test is a cheap first filter; the comparison that follows decides on exact
        // bytes.
        if (e.key.size() != key.size() || e.key != key) continue;
        for (const auto& g : family_generators(e.family)) {
            if (g.name == e.generator) return g.fn;
        }
        // The key is listed but its family has no generator of that name. Callers get the same
        // answer as for an unlisted key.
        return nullptr;
    }
    return nullptr;
}

std::optional<MaskBuf> generate_by_key(std::string_view key, const GenParams& params, uint32_t width,
                                       uint32_t height) {
    // Tested before the lookup, so an unknown key also gets a zero mask when the pattern is
    // disabled or a side is 0.
    if (width == 0 || height == 0 || !params.pattern_enabled) return MaskBuf::zeros(width, height);
    GeneratorFn fn = find_generator(key);
    // An empty result means that no generator was found, which callers can tell apart from a blank
    // mask.
    if (fn == nullptr) return std::nullopt;
    return fn(params, width, height);
}

// Hashes the raw bytes, not the characters, so the same text in another encoding gives another
// number. Empty text gives 0.
uint32_t crc32_text(std::string_view text) {
    return static_cast<uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

}  // namespace korvane::patterns
