// Per-pattern default density, intensity and size, kept as two tables: complete entries first, then a
// list whose values may each be missing and are then filled from the fallback triple.
#include "patterns/params/defaults.hpp"

#include <optional>

namespace korvane::patterns::params {

namespace {

// Looks up the starting slider values for a pattern by its key. default_params scans the complete
// table, then the partial one, and ends at the shared fallback triple, so a key present in both
// tables would take its complete entry. The tables are constant data, which lets lookups run
// without any setup or locking. The two count functions report table lengths.
struct FullEntry {
    std::string_view key;
    ParamTriple values;
};

// An empty optional means the value is missing, which is different from zero: a stored 0.0f would
// be kept, not replaced by the fallback.
struct PartialEntry {
    std::string_view key;
    std::optional<float> density;
    std::optional<float> intensity;
    std::optional<float> size;
};

// Each triple is ordered density, intensity, size. Keys must match the caller's text exactly, and
// if a key were repeated the first entry would win.
constexpr FullEntry kFull[] = {
    {"条纹", {55.0f, 100.0f, 50.0f}},        {"横条纹", {55.0f, 100.0f, 50.0f}},
    {"斜线条纹", {69.0f, 30.0f, 80.0f}},     {"斜条纹", {62.0f, 78.0f, 48.0f}},
    {"网格", {64.0f, 68.0f, 34.0f}},         {"六边形", {68.0f, 80.0f, 18.0f}},
    {"旋转网格", {40.0f, 80.0f, 60.0f}},     {"鱼眼网格", {60.0f, 85.0f, 40.0f}},
    {"透视网格", {40.0f, 92.0f, 30.0f}},     {"棋盘格", {56.0f, 72.0f, 48.0f}},
    {"抖动", {25.0f, 40.0f, 15.0f}},         {"织物", {55.0f, 75.0f, 32.0f}},
    {"随机点", {60.0f, 40.0f, 20.0f}},       {"扫描线", {32.0f, 73.0f, 69.0f}},
    {"像素化", {76.0f, 82.0f, 64.0f}},       {"条码", {40.0f, 62.0f, 28.0f}},
    {"二维码", {25.0f, 90.0f, 40.0f}},       {"迷宫", {25.0f, 80.0f, 45.0f}},
    {"混沌", {45.0f, 65.0f, 35.0f}},         {"同心圆", {84.0f, 92.0f, 48.0f}},
    {"龟裂纹", {74.0f, 94.0f, 76.0f}},       {"故障效果", {45.0f, 72.0f, 56.0f}},
    {"莫尔条纹", {35.0f, 100.0f, 30.0f}},    {"旋涡扭曲", {75.0f, 80.0f, 30.0f}},
    {"阿基米德螺旋", {72.0f, 78.0f, 42.0f}}, {"双螺旋", {72.0f, 90.0f, 50.0f}},
    {"星芒放射", {66.0f, 78.0f, 48.0f}},     {"人字纹", {30.0f, 85.0f, 60.0f}},
    {"鱼骨纹", {35.0f, 70.0f, 35.0f}},       {"砖块纹", {35.0f, 70.0f, 45.0f}},
    {"三角波", {40.0f, 75.0f, 30.0f}},       {"锯齿波", {45.0f, 80.0f, 25.0f}},
    {"菱形纹", {25.0f, 85.0f, 40.0f}},       {"交叉线", {64.0f, 88.0f, 76.0f}},
    {"斜网点屏", {62.0f, 74.0f, 42.0f}},     {"方形同心环", {68.0f, 84.0f, 62.0f}},
    {"奢侈品防伪纹", {58.0f, 78.0f, 42.0f}}, {"钞票雕刻纹", {78.0f, 88.0f, 44.0f}},
    {"微缩文字纹", {86.0f, 82.0f, 70.0f}},   {"票券安全纹", {52.0f, 76.0f, 48.0f}},
    {"海报颗粒半调", {62.0f, 82.0f, 60.0f}}, {"等高线纹", {58.0f, 76.0f, 44.0f}},
    {"编织网纹", {54.0f, 78.0f, 38.0f}},     {"电路板纹", {68.0f, 86.0f, 50.0f}},
    {"细密格纹", {62.0f, 74.0f, 34.0f}},     {"玫瑰网纹", {64.0f, 80.0f, 54.0f}},
    {"波点渐变", {72.0f, 84.0f, 78.0f}},     {"螺旋防伪纹", {54.0f, 20.0f, 46.0f}},
    {"星爆纹", {52.0f, 72.0f, 44.0f}},       {"放射波纹", {48.0f, 70.0f, 50.0f}},
    {"声波纹", {58.0f, 80.0f, 58.0f}},       {"菱形干涉", {52.0f, 45.0f, 50.0f}},
    {"鱼鳞纹", {72.0f, 82.0f, 60.0f}},       {"蜂窝纹", {54.0f, 78.0f, 60.0f}},
    {"编织篮纹", {40.0f, 70.0f, 46.0f}},     {"千鸟格", {46.0f, 68.0f, 44.0f}},
    {"链环纹", {44.0f, 72.0f, 52.0f}},       {"指纹纹", {48.0f, 66.0f, 42.0f}},
    {"赫尔曼网格", {46.0f, 76.0f, 36.0f}},   {"佐尔纳错觉", {80.0f, 96.0f, 60.0f}},
    {"麦凯射线", {72.0f, 78.0f, 46.0f}},     {"颤动波纹", {60.0f, 72.0f, 48.0f}},
};

// The moiré keys give no size of their own: theirs is the fallback.
constexpr PartialEntry kPartial[] = {
    {"锯齿条纹", 50.0f, 100.0f, 50.0f},        {"摩尔纹方格", 5.0f, 50.0f, std::nullopt},
    {"摩尔纹圆形", 5.0f, 50.0f, std::nullopt}, {"摩尔纹六边形", 5.0f, 50.0f, std::nullopt},
    {"摩尔纹斜线", 5.0f, 50.0f, std::nullopt}, {"摩尔纹交叉", 5.0f, 50.0f, std::nullopt},
    {"干涉环", 50.0f, 70.0f, 40.0f},           {"扭曲网格", 35.0f, 70.0f, 40.0f},
    {"咖啡墙错觉", 30.0f, 80.0f, 30.0f},       {"圆点阵", 35.0f, 70.0f, 40.0f},
    {"流动波", 45.0f, 60.0f, 35.0f},           {"李萨如波纹", 40.0f, 65.0f, 40.0f},
    {"剪切波", 42.0f, 65.0f, 40.0f},           {"五向干涉", 55.0f, 65.0f, 40.0f},
    {"准晶纹", 70.0f, 45.0f, 40.0f},
};

}  // namespace

// Returns a usable triple for every key and never reports failure. For example, "网格" stops in the
// first table with 64, 68, 34.
ParamTriple default_params(std::string_view key) {
    for (const auto& e : kFull) {
        if (e.key == key) return e.values;
    }
    for (const auto& e : kPartial) {
        if (e.key != key) continue;
        // Each value falls back on its own, so "摩尔纹方格" gives density 5, intensity 50 and the
        // fallback size. The order in the braces must stay the order of the triple.
        return {e.density.value_or(kFallbackDefaults[kDensity]),
                e.intensity.value_or(kFallbackDefaults[kIntensity]),
                e.size.value_or(kFallbackDefaults[kSize])};
    }
    // An unknown or empty key ends here, and the result carries no sign that nothing matched.
    return kFallbackDefaults;
}

// The length comes from the array itself, so it follows when entries are added or removed.
size_t complete_default_count() {
    return std::size(kFull);
}
// Counts the entries of the second table, not the missing values: "干涉环" has all three values and
// is still counted.
size_t partial_default_count() {
    return std::size(kPartial);
}

}  // namespace korvane::patterns::params
