// The catalogue of the 71 pattern keys and the dispatch from a key to its generator.
#include "patterns/patterns.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace korvane::patterns {

namespace {

using F = Family;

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
    return {};
}

template <class T>
std::string shortest_positional(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The shortest round-trip digits come in scientific form; they are then laid out positionally, so
    // large values end in zeros rather than in the digits of their exact binary value.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exp = 0;
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exp);
    // value = 0.d1d2d3... × 10^(exp + 1)
    const int point = exp + 1;
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    }
    return out;
}

}  // namespace

uint8_t on_threshold(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return 0;
    auto [mn, mx] = std::minmax_element(bytes.begin(), bytes.end());
    if (*mn == *mx) return 0;
    return static_cast<uint8_t>((static_cast<unsigned>(*mn) + *mx) / 2);
}

std::span<const CatalogueEntry> catalogue() {
    return kCatalogue;
}

GeneratorFn find_generator(std::string_view key) {
    // Keys are 2 to 6 Chinese characters of 3 bytes each; any other length is unknown at once.
    if (key.size() < 6 || key.size() > 18 || key.size() % 3 != 0) return nullptr;
    for (const auto& e : kCatalogue) {
        if (e.key.size() != key.size() || e.key != key) continue;
        for (const auto& g : family_generators(e.family)) {
            if (g.name == e.generator) return g.fn;
        }
        return nullptr;
    }
    return nullptr;
}

std::optional<MaskBuf> generate_by_key(std::string_view key, const GenParams& params, uint32_t width,
                                       uint32_t height) {
    if (width == 0 || height == 0 || !params.pattern_enabled) return MaskBuf::zeros(width, height);
    GeneratorFn fn = find_generator(key);
    if (fn == nullptr) return std::nullopt;
    return fn(params, width, height);
}

std::string py_float_str(double value) {
    return shortest_positional(value);
}
std::string py_f32_str(float value) {
    return shortest_positional(value);
}

uint32_t crc32_text(std::string_view text) {
    return static_cast<uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

}  // namespace korvane::patterns
