// The per-pattern response curve: effect categories, their span and exponent factors, the usable ranges,
// and the two-branch power curve through the default.
#include "patterns/params/unified.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvane::patterns::params {

namespace {

using C = EffectCategory;

// Bends a 0..100 value into the range a key can use. The key's bytes select a category from these
// lists; the category supplies curve factors and a default range, which a per-key entry may
// override. effective_param joins the two and evaluates one power curve below the default and
// another above it, meeting at the default. All tables are constants, so a result depends on the
// arguments alone.
constexpr std::string_view kStructured[] = {
    "条纹",     "横条纹",   "斜条纹",   "锯齿条纹",   "斜线条纹",  "网格",       "六边形",
    "扭曲网格", "旋转网格", "鱼眼网格", "透视网格",   "棋盘格",    "方形同心环", "条码",
    "二维码",   "扫描线",   "像素化",   "砖块纹",     "迷宫",      "电路板纹",   "蜂窝纹",
    "编织篮纹", "千鸟格",   "链环纹",   "赫尔曼网格", "佐尔纳错觉"};
constexpr std::string_view kTexture[] = {"织物", "抖动", "龟裂纹", "随机点", "故障效果", "波点渐变", "混沌"};
constexpr std::string_view kInterference[] = {
    "干涉环",     "莫尔条纹",   "五向干涉",   "斜网点屏",     "菱形干涉",   "麦凯射线",  "摩尔纹方格",
    "摩尔纹圆形", "摩尔纹斜线", "摩尔纹交叉", "摩尔纹六边形", "双向干涉波", "径向网点屏"};
constexpr std::string_view kWave[] = {"同心圆",   "流动波",       "三角波",   "锯齿波",     "剪切波",
                                      "双螺旋",   "星爆纹",       "声波纹",   "指纹纹",     "旋涡扭曲",
                                      "等高线纹", "放射波纹",     "颤动波纹", "李萨如波纹", "螺旋防伪纹",
                                      "径向波纹", "阿基米德螺旋", "星芒放射"};
constexpr std::string_view kGeometric[] = {"圆点阵", "人字纹", "鱼骨纹",   "菱形纹",   "交叉线",
                                           "准晶纹", "鱼鳞纹", "编织网纹", "细密格纹", "咖啡墙错觉"};
constexpr std::string_view kCommercial[] = {"玫瑰网纹",   "钞票雕刻纹",   "微缩文字纹",
                                            "票券安全纹", "奢侈品防伪纹", "海报颗粒半调"};

// Structured is scanned first; no key is in two lists.
struct CategoryList {
    EffectCategory category;
    std::span<const std::string_view> keys;
};
// Lookups in both directions go through this table, so a list that is not entered here has no
// effect and its keys are treated as Default.
constexpr CategoryList kCategoryLists[] = {
    {C::Structured, kStructured},     {C::Texture, kTexture},
    {C::Interference, kInterference}, {C::Wave, kWave},
    {C::Geometric, kGeometric},       {C::Commercial, kCommercial},
};

// Span above the default (A) and below it (B), by parameter index.
constexpr std::array<double, 3> kUpperSpan{32.0, 30.0, 28.0};
constexpr std::array<double, 3> kLowerSpan{28.0, 30.0, 28.0};

// Per category: t scales the span per parameter, o scales the exponent.
struct CurveFactors {
    // A larger t raises the span ratio in effective_param, which lowers the exponent; a larger o
    // raises it. Both act before the exponent is clamped to 0.7..1.45.
    std::array<double, 3> t;
    double o;
};

constexpr CurveFactors factors_of(EffectCategory c) {
    switch (c) {
        case C::Wave:
            return {{1.05, 1.0, 1.1}, 0.96};
        case C::Texture:
            return {{1.25, 1.15, 1.2}, 0.9};
        case C::Geometric:
            return {{1.05, 1.0, 1.0}, 1.0};
        case C::Structured:
            return {{0.85, 0.9, 0.85}, 1.08};
        case C::Commercial:
            return {{0.95, 0.95, 0.9}, 1.04};
        case C::Interference:
            return {{0.95, 1.0, 0.95}, 1.0};
        case C::Default:
            break;
    }
    // Neutral factors, reached through the Default case: span and exponent stay unscaled.
    return {{1.0, 1.0, 1.0}, 1.0};
}

// A range per parameter; a negative bound means "take the category's".
struct RangeEntry {
    std::string_view key;
    std::array<double, 3> max;
    std::array<double, 3> min;
};

// Negative because 0 is a real bound, used as the lowest density of "抖动".
constexpr double kCat = -1.0;

// Entries give the maxima first and then the minima, the reverse of ParamRange. The last one sets
// no density bounds, so its density keeps the Interference range 8..86.
constexpr RangeEntry kKeyRanges[] = {
    {"棋盘格", {92, 100, 92}, {14, 12, 18}},       {"抖动", {72, 92, 70}, {0, 14, 18}},
    {"像素化", {84, 96, 80}, {15, 18, 24}},        {"方形同心环", {96, 96, 92}, {10, 18, 6}},
    {"同心圆", {96, 100, 92}, {8, 14, 8}},         {"干涉环", {96, 100, 92}, {8, 14, 8}},
    {"阿基米德螺旋", {98, 96, 82}, {24, 18, 12}},  {"双螺旋", {98, 96, 82}, {24, 18, 12}},
    {"星芒放射", {96, 96, 84}, {22, 18, 18}},      {"故障效果", {82, 100, 76}, {12, 16, 20}},
    {"莫尔条纹", {kCat, 100, 76}, {kCat, 16, 18}},
};

struct CategoryRange {
    std::array<double, 3> max;
    std::array<double, 3> min;
};

constexpr CategoryRange category_range(EffectCategory c) {
    switch (c) {
        case C::Structured:
            return {{88, 100, 84}, {12, 12, 24}};
        case C::Texture:
            return {{82, 96, 78}, {4, 12, 12}};
        case C::Interference:
            return {{86, 100, 84}, {8, 14, 16}};
        case C::Wave:
            return {{88, 98, 86}, {10, 12, 14}};
        case C::Geometric:
            return {{88, 100, 86}, {10, 12, 18}};
        case C::Commercial:
            return {{86, 96, 82}, {12, 16, 18}};
        case C::Default:
            break;
    }
    // Applies to keys in none of the lists: density 8..90, intensity 12..100, size 16..86.
    return {{90, 100, 86}, {8, 12, 16}};
}

// Raise to lo first, then lower to hi (so a reversed pair yields hi).
double clamp_lo_hi(double v, double lo, double hi) {
    return std::min(std::max(v, lo), hi);
}

}  // namespace

std::string_view category_name(EffectCategory category) {
    switch (category) {
        case C::Structured:
            return "structured";
        case C::Texture:
            return "texture";
        case C::Interference:
            return "interference";
        case C::Wave:
            return "wave";
        case C::Geometric:
            return "geometric";
        case C::Commercial:
            return "commercial";
        case C::Default:
            break;
    }
    return "default";
}

EffectCategory effect_category_of(std::string_view key) {
    for (const auto& list : kCategoryLists) {
        for (std::string_view k : list.keys) {
            if (k == key) return list.category;
        }
    }
    return C::Default;
}

std::string_view effect_category(std::string_view key) {
    return category_name(effect_category_of(key));
}

std::span<const std::string_view> category_keys(EffectCategory category) {
    for (const auto& list : kCategoryLists) {
        if (list.category == category) return list.keys;
    }
    // Reached for Default, which has no list.
    return {};
}

ParamRange param_range(std::string_view key, uint8_t index) {
    // An index above 2 is treated as size rather than reading past the arrays.
    const size_t k = std::min<size_t>(index, 2);
    const CategoryRange cat = category_range(effect_category_of(key));
    ParamRange r{cat.min[k], cat.max[k]};
    for (const auto& e : kKeyRanges) {
        if (e.key != key) continue;
        // Each bound is replaced on its own, so an entry may override one and inherit the other.
        if (e.min[k] >= 0.0) r.min = e.min[k];
        if (e.max[k] >= 0.0) r.max = e.max[k];
        break;
    }
    return r;
}

double effective_param(std::string_view key, uint8_t index, double value, double default_value) {
    const size_t k = std::min<size_t>(index, 2);
    const double v = clamp_lo_hi(value, 0.0, 100.0);
    const double d = clamp_lo_hi(default_value, 0.0, 100.0);
    const CurveFactors f = factors_of(effect_category_of(key));
    const double t = f.t[k];
    const double o = f.o;
    const ParamRange range = param_range(key, index);
    const double lo = range.min;
    const double hi = range.max;
    // The default may lie outside the range, and the curve then pivots on the nearest bound: a
    // default of 100 in a range ending at 96 gives 96.
    const double p = clamp_lo_hi(d, lo, hi);

    double result;
    // Strictly below, so the default itself takes the upper branch with r = 0 and yields p. A
    // default of 0 cannot enter here, as v is at least 0.
    if (v < d) {
        // Near a default of 90 or more the lower branch bends towards the fixed exponent 0.45.
        const double g = clamp_lo_hi((d - 90.0) / 10.0, 0.0, 1.0);
        // The span relative to the room below the default. Unlisted key, density, default 50: c =
        // 28 / 50 = 0.56, so e = 0.44 × 0.55 + 1 = 1.242.
        const double c = clamp_lo_hi(kLowerSpan[k] * t / (d > 0.0 ? std::max(d, 1.0) : 100.0), 0.45, 1.45);
        const double e = clamp_lo_hi(o * ((1.0 - c) * 0.55 + 1.0), 0.7, 1.45);
        // A blend, not a switch: a default of 95 gives g = 0.5, halfway between e and 0.45, so the
        // curve does not jump as the default passes 90.
        const double x = g > 0.0 ? g * 0.45 + (1.0 - g) * e : e;
        const double r = clamp_lo_hi(v / std::max(d, 0.000001), 0.0, 1.0);
        // Continuing with value 25: r = 0.5, 0.5^1.242 ≈ 0.423, and 8 + 0.423 × 42 ≈ 25.8. A value
        // of 0 gives lo, and r near 1 approaches p.
        result = lo + std::pow(r, x) * (p - lo);
    } else {
        // Near a default of 10 or less the upper branch bends the same way.
        const double g = clamp_lo_hi((10.0 - d) / 10.0, 0.0, 1.0);
        // The room above the default takes the place of the default. The guards keep the divisor
        // positive at 100, where r is 0 and the result is p.
        const double c =
            clamp_lo_hi(kUpperSpan[k] * t / (d < 100.0 ? std::max(100.0 - d, 1.0) : 100.0), 0.45, 1.45);
        const double e = clamp_lo_hi(o * ((1.0 - c) * 0.55 + 1.0), 0.7, 1.45);
        const double x = g > 0.0 ? g * 0.45 + (1.0 - g) * e : e;
        const double r = clamp_lo_hi((v - d) / std::max(100.0 - d, 0.000001), 0.0, 1.0);
        // Same key and default, value 75: c = 0.64, e = 1.198, and 50 + 0.5^1.198 × 40 ≈ 67.4. A
        // value of 100 above a lower default reaches hi.
        result = p + std::pow(r, x) * (hi - p);
    }
    // Keeps floating-point rounding from pushing a result just past a bound.
    return clamp_lo_hi(result, lo, hi);
}

}  // namespace korvane::patterns::params
