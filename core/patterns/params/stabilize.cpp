// Post-effects, mask measures, the emergency mask and plus-shaped morphology.
//
// None of these draws random numbers inside a parallel kernel: the drop-out and the dither noise are
// drawn on the calling thread in pixel order, one draw per pixel, so the same key and values always
// thin the same pixels.
#include "patterns/params/stabilize.hpp"

#include <algorithm>
#include <cmath>

#include "base/parallel.hpp"
#include "base/rng.hpp"
#include "base/rng_pcg64.hpp"
#include "patterns/params/defaults.hpp"
#include "patterns/params/unified.hpp"
#include "patterns/patterns.hpp"

namespace korvane::patterns::params {

using namespace korvane::base;

namespace {

// Turns a pattern's raw mask and three parameter values into a final 0/255 mask, or draws a simple
// substitute without any input mask. The main path splits the mask into 0/1 bytes, may resample it
// for density, thickens or thins it for size and then for intensity, and widens it to 0/255 at the
// end; the steps in between rely on the 0/1 form. The table here names the keys that skip the
// resampling. The measures split a mask the same way before counting. No mutable state is shared
// between calls.
constexpr std::string_view kNativeDensity[] = {
    "条纹",         "网格",       "迷宫",       "条码",       "横条纹",     "斜条纹",       "六边形",
    "干涉环",       "棋盘格",     "同心圆",     "圆点阵",     "流动波",     "扫描线",       "像素化",
    "人字纹",       "鱼骨纹",     "菱形纹",     "交叉线",     "砖块纹",     "三角波",       "锯齿波",
    "剪切波",       "双螺旋",     "星爆纹",     "声波纹",     "鱼鳞纹",     "蜂窝纹",       "千鸟格",
    "链环纹",       "指纹纹",     "扭曲网格",   "旋转网格",   "鱼眼网格",   "透视网格",     "莫尔条纹",
    "旋涡扭曲",     "五向干涉",   "斜网点屏",   "等高线纹",   "编织网纹",   "电路板纹",     "细密格纹",
    "玫瑰网纹",     "波点渐变",   "放射波纹",   "菱形干涉",   "编织篮纹",   "麦凯射线",     "颤动波纹",
    "摩尔纹方格",   "摩尔纹圆形", "摩尔纹斜线", "摩尔纹交叉", "咖啡墙错觉", "李萨如波纹",   "钞票雕刻纹",
    "微缩文字纹",   "票券安全纹", "螺旋防伪纹", "赫尔曼网格", "佐尔纳错觉", "摩尔纹六边形", "奢侈品防伪纹",
    "海报颗粒半调", "斜线条纹",   "二维码",     "方形同心环", "双向干涉波", "径向网点屏",   "径向波纹",
    "阿基米德螺旋", "星芒放射"};

constexpr std::string_view kZigzag = "锯齿条纹";
constexpr std::string_view kChecker = "棋盘格";
constexpr std::string_view kDither = "抖动";

// Raise to lo first, then lower to hi.
double clamp_lo_hi(double v, double lo, double hi) {
    return std::min(std::max(v, lo), hi);
}

// Half away from zero.
double round_away(double v) {
    // std::round ignores the rounding mode: 2.5 becomes 3 and −2.5 becomes −3, unlike the
    // nearbyint in zoom, which takes 2.5 to 2 in the default mode.
    return std::round(v);
}

// Remainder in 0 … n − 1, also for negative a.
int64_t floor_mod(int64_t a, int64_t n) {
    // The % operator truncates towards zero, so −14 % 101 is −14, and adding n gives 87. n must be
    // positive.
    const int64_t r = a % n;
    return r < 0 ? r + n : r;
}

// Pass count of a morphology step: RA(magnitude), at least 1, at most `most`.
uint32_t pass_count(double magnitude, uint32_t most) {
    // The cap is compared as a double before the cast, so a huge magnitude cannot overflow
    // uint32_t. A magnitude of 0.4 rounds to 0 and still yields one pass.
    const double r = round_away(magnitude);
    uint32_t n = r >= static_cast<double>(most) ? most : static_cast<uint32_t>(std::max(r, 0.0));
    return n == 0 ? 1 : n;
}

// Sum of the key's Unicode code points. A malformed sequence counts as one U+FFFD per byte, as a lossy
// decode reads it.
uint32_t code_point_sum(std::string_view text) {
    uint32_t sum = 0;
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<uint8_t>(text[i]);
        size_t need = 0;
        uint32_t cp = b0;
        uint32_t lowest = 0;
        // 0xC0 and 0xC1 could lead only overlong forms, so they fall to the last branch and count
        // as U+FFFD, as do stray continuation bytes and bytes above 0xF4.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1, cp = b0 & 0x1Fu, lowest = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2, cp = b0 & 0x0Fu, lowest = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3, cp = b0 & 0x07u, lowest = 0x10000;
        } else if (b0 >= 0x80) {
            cp = 0xFFFD;
        }
        // The sequence must end inside the text; testing this first keeps the loop below from
        // reading past the end.
        bool ok = i + need < text.size() || need == 0;
        for (size_t k = 1; ok && k <= need; ++k) {
            const auto bk = static_cast<uint8_t>(text[i + k]);
            if ((bk & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (bk & 0x3Fu);
        }
        // Rejects truncated and overlong sequences, surrogates and values past U+10FFFF. Just the
        // lead byte is skipped, so the bytes after it are read again on their own: a text of E4 BD
        // adds U+FFFD twice.
        if (need > 0 && (!ok || cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            sum += 0xFFFD;
            i += 1;
            continue;
        }
        sum += cp;
        i += need + 1;
    }
    return sum;
}

// Taken by value so that a caller can move its buffer in and have it rewritten in place.
std::vector<uint8_t> to_255(std::vector<uint8_t> b) {
    for (auto& v : b) v = v ? 255 : 0;
    return b;
}

// Plus-shaped morphology over rows: each output pixel combines the five bytes of the previous pass.
template <bool kDilate>
std::vector<uint8_t> morph(std::span<const uint8_t> mask, uint32_t width, uint32_t height, uint32_t passes) {
    std::vector<uint8_t> cur(mask.begin(), mask.end());
    if (passes == 0 || width == 0 || height == 0) return cur;
    std::vector<uint8_t> next(cur.size());
    for (uint32_t pass = 0; pass < passes; ++pass) {
        // Rows read cur and write their own part of next, so their order does not matter. Working
        // in place would let one pass carry a pixel further than one step.
        parallel_rows(height, [&](uint32_t y) {
            const size_t w = width;
            const uint8_t* row = cur.data() + y * w;
            const uint8_t* up = y > 0 ? row - w : nullptr;
            const uint8_t* down = y + 1 < height ? row + w : nullptr;
            uint8_t* out = next.data() + y * w;
            for (size_t x = 0; x < w; ++x) {
                // Neighbours outside the mask are 0, so erosion also eats the border: one pass
                // over a full 5 × 5 mask leaves the inner 3 × 3.
                const uint8_t l = x > 0 ? row[x - 1] : 0;
                const uint8_t r = x + 1 < w ? row[x + 1] : 0;
                const uint8_t u = up ? up[x] : 0;
                const uint8_t d = down ? down[x] : 0;
                if constexpr (kDilate) {
                    out[x] = (row[x] | l | r | u | d) & 1;
                } else {
                    out[x] = row[x] & l & r & u & d;
                }
            }
        });
        // This pass's output becomes the next one's input, so all rows must be finished before the
        // swap.
        cur.swap(next);
    }
    return cur;
}

// Density zoom about the centre with wrap-around at the edges (below 1 magnifies, above 1 shrinks).
std::vector<uint8_t> zoom(const std::vector<uint8_t>& b, uint32_t width, uint32_t height, double d,
                          double dd) {
    // A density 20 above the default gives 1 − 0.11 = 0.89 and larger features; 20 below gives
    // 1.11 and smaller ones. The clamp takes hold about 47 above or 51 below.
    const float z = static_cast<float>(clamp_lo_hi((d - dd) * (-0.0055) + 1.0, 0.74, 1.28));
    const float cy = static_cast<float>((static_cast<double>(height) - 1.0) * 0.5);
    const float cx = static_cast<float>((static_cast<double>(width) - 1.0) * 0.5);
    // Source columns are the same on every row.
    std::vector<size_t> src_x(width);
    for (uint32_t x = 0; x < width; ++x) {
        // Maps an output column back to its source. With width 101 and z = 1.28, x = 0 gives 50 −
        // 64 = −14, which wraps to column 87.
        const float tx = (static_cast<float>(x) - cx) * z + cx;
        src_x[x] = static_cast<size_t>(
            floor_mod(static_cast<int64_t>(std::nearbyint(static_cast<double>(tx))), width));
    }
    std::vector<uint8_t> out(b.size());
    parallel_rows(height, [&](uint32_t y) {
        const float ty = (static_cast<float>(y) - cy) * z + cy;
        const size_t sy = static_cast<size_t>(
            floor_mod(static_cast<int64_t>(std::nearbyint(static_cast<double>(ty))), height));
        const uint8_t* src = b.data() + sy * width;
        uint8_t* dst = out.data() + static_cast<size_t>(y) * width;
        // Pixels are copied without blending, so a 0/1 mask stays 0/1.
        for (uint32_t x = 0; x < width; ++x) dst[x] = src[src_x[x]];
    });
    return out;
}

// Random drop-out for an intensity below the default: every pixel draws once, in index order.
void drop_out(std::vector<uint8_t>& b, std::string_view key, double p) {
    // The seed depends on the key alone: "AB" gives 42 + 65 + 66 = 173. The sum ignores order, so
    // keys made of the same characters share a seed.
    Pcg64 rng = Pcg64::from_u32_seed(42u + code_point_sum(key));
    for (auto& v : b) {
        // Off pixels draw too. Skipping them would tie later draws to the mask's content; as it
        // is, for masks of one size, the pixels dropped at a small p are also dropped at a larger
        // one.
        const double u = rng.next_f64();
        if (u < p) v = 0;
    }
}

constexpr float kDither2[4] = {0, 2, 3, 1};
// Holds the ranks 0 to 15 once each, row by row, so dividing by 15 spreads the thresholds evenly
// over 0 to 1; the 2 × 2 matrix does the same with 3.
constexpr float kDither4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

std::vector<uint8_t> emergency_dither(uint32_t width, uint32_t height, double d, double i, double s) {
    const double a = clamp_lo_hi(d, 8, 78);
    const double b = clamp_lo_hi(i, 18, 82);
    const double c = clamp_lo_hi(s, 20, 72);
    const bool big = c >= 45;
    const uint32_t n = big ? 4 : 2;
    const float* matrix = big ? kDither4 : kDither2;
    const float divisor = big ? 15.0f : 3.0f;
    // The multiplier is the double nearest 0.28 − 0.72, not −0.44.
    const float level = static_cast<float>(b / 100.0 * (-0.43999999999999995) + 0.72);
    // Between 0.0096 and 0.0936, as a lies in 8 to 78. The level above falls as intensity rises: b
    // = 50 gives 0.5, which turns on ranks 8 to 15, half of the 4 × 4 tile, before noise.
    const double noise = a / 100.0 * 0.12;
    // Density and size choose the noise sequence, intensity does not: a = 50 and c = 50 give 850 +
    // 450 + 42 = 1342.
    const uint32_t seed = static_cast<uint32_t>(static_cast<int64_t>(round_away(a * 17))) +
                          static_cast<uint32_t>(static_cast<int64_t>(round_away(c * 9))) + 42u;
    Mt19937 rng = Mt19937::init_genrand(seed);
    std::vector<uint8_t> out(static_cast<size_t>(static_cast<uint64_t>(width) * height));
    size_t idx = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x, ++idx) {
            // The bit masks stand in for a remainder, which works because n is a power of two.
            const float v = matrix[(y & (n - 1)) * n + (x & (n - 1))] / divisor;
            const double u = rng.next_f64();
            // The dither is inverted with probability `noise`.
            const bool on = (v >= level && u >= noise) || (v < level && u < noise);
            out[idx] = on ? 255 : 0;
        }
    }
    return out;
}

std::vector<uint8_t> emergency_checker(uint32_t width, uint32_t height, double d, double i, double s) {
    uint32_t g = std::min(width, height);
    if (g < 2) g = 1;
    const uint32_t hmax = std::max<uint32_t>(g / 2, 2);
    // The cell shrinks with density and grows with size. A 512 × 512 mask at density 55 and size
    // 50 gives 512 / 35.5 × 0.96 ≈ 13.85, so 14 pixels.
    const double raw =
        round_away(static_cast<double>(g) / std::max(clamp_lo_hi(d, 0, 100) / 100.0 * 50.0 + 8.0, 1.0) *
                   (clamp_lo_hi(s, 0, 100) / 100.0 * 0.52 + 0.7));
    const uint32_t cell = raw < 2.0 ? 2 : static_cast<uint32_t>(std::min(raw, static_cast<double>(hmax)));
    const double f = clamp_lo_hi(clamp_lo_hi(i, 0, 100) / 100.0 * 0.6599999999999999 + 0.34, 0.34, 1.0);
    const double traw = round_away(f * cell);
    const uint32_t t = traw < 1.0 ? 1 : static_cast<uint32_t>(std::min(traw, static_cast<double>(cell)));
    // Centres the square in its cell. With cell 14 and intensity 50, t is 9, the inset 2 and hi
    // 12, so 10 pixels are lit: an odd remainder makes the square one wider than t.
    const uint32_t inset = (cell - t) / 2;
    const uint32_t hi = cell - inset;
    std::vector<uint8_t> out(static_cast<size_t>(static_cast<uint64_t>(width) * height));
    parallel_rows(height, [&](uint32_t y) {
        const uint32_t my = y % cell;
        // Leaves this row at its initial zeros; the other rows go on.
        if (my < inset || my >= hi) return;
        uint8_t* row = out.data() + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t mx = x % cell;
            if (mx >= inset && mx < hi && ((x / cell + y / cell) & 1u)) row[x] = 255;
        }
    });
    return out;
}

std::vector<uint8_t> emergency_dots(uint32_t width, uint32_t height, double d, double i, double s) {
    // The dot radius as a fraction of the cell, growing with both density and intensity.
    const double r = clamp_lo_hi(
        (clamp_lo_hi(d, 18, 82) / 100.0 * 0.08 + 0.18) + clamp_lo_hi(i, 20, 80) / 100.0 * 0.06, 0.18, 0.34);
    // The clamped size gives cells of 10 to 17 pixels; size 50 gives 13.5, rounded to 14.
    const uint32_t cell =
        std::max<uint32_t>(static_cast<uint32_t>(round_away(clamp_lo_hi(s, 24, 74) / 100.0 * 13.0 + 7.0)), 6);
    const double radius = std::max(r * cell, 1.5);
    const double r2 = radius * radius;
    const uint32_t half = cell / 2;
    // The centre in pixel coordinates: 6.5 for a cell of 14, midway between pixels 6 and 7, which
    // keeps the dot symmetric.
    const double u = (cell - 1) * 0.5;
    std::vector<uint8_t> out(static_cast<size_t>(static_cast<uint64_t>(width) * height));
    parallel_rows(height, [&](uint32_t y) {
        // Odd rows of cells are staggered by half a cell.
        const uint64_t stagger = ((y / cell) & 1u) ? half : 0;
        const double dy = static_cast<double>(y % cell) - u;
        const double dy2 = dy * dy;
        uint8_t* row = out.data() + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const double dx = static_cast<double>((x + stagger) % cell) - u;
            if (dx * dx + dy2 <= r2) row[x] = 255;
        }
    });
    return out;
}

}  // namespace

double round_hundredths(double value) {
    return round_away(value * 100.0) / 100.0;
}

std::array<double, 3> read_effective(std::string_view key, const std::array<double, 3>& user) {
    const ParamTriple defaults = default_params(key);
    std::array<double, 3> out{};
    for (uint8_t k = 0; k < 3; ++k) {
        // A value equal to its default comes back as that default, limited to the key's range, so
        // untouched settings trigger no effect while the default lies in range.
        const double x = effective_param(key, k, user[k], static_cast<double>(defaults[k]));
        out[k] = round_hundredths(x);
    }
    return out;
}

std::span<const std::string_view> native_density_keys() {
    return kNativeDensity;
}

bool has_native_density(std::string_view key) {
    return std::find(std::begin(kNativeDensity), std::end(kNativeDensity), key) != std::end(kNativeDensity);
}

std::vector<uint8_t> binarize(std::span<const uint8_t> mask) {
    // The comparison is strict: bytes 0 and 255 give level 127, and 0/1 bytes give level 0, so
    // splitting a second time changes nothing. A mask of one nonzero value is wholly on.
    const uint8_t level = on_threshold(mask);
    std::vector<uint8_t> b(mask.size());
    for (size_t k = 0; k < mask.size(); ++k) b[k] = mask[k] > level ? 1 : 0;
    return b;
}

std::vector<uint8_t> apply_param_effects(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                         std::string_view key, const std::array<double, 3>& defaults,
                                         double density, double intensity, double size) {
    // The zigzag stripes keep their anti-aliased edges: no effect at all.
    if (key == kZigzag) return {mask.begin(), mask.end()};
    if (mask.empty()) return {};
    std::vector<uint8_t> b = binarize(mask);

    if (std::abs(density - defaults[kDensity]) >= 0.8 && !has_native_density(key)) {
        b = zoom(b, width, height, density, defaults[kDensity]);
    }
    // Size and intensity do not reach this key. It is also in kNativeDensity, so its mask is just
    // split and widened.
    if (key == kChecker) return to_255(std::move(b));

    const double ds = size - defaults[kSize];
    if (std::abs(ds) >= 6.0) {
        // A difference of 6 gives 0.5, rounded to one pass; 30 gives 2.5, so three; from 42 on it
        // is four.
        const uint32_t n = pass_count(std::abs(ds) / 12.0, 4);
        b = ds > 0 ? dilate(b, width, height, n) : erode(b, width, height, n);
    }

    // Differences from −2 to 8 change nothing. Intensity comes after size, so a size dilation
    // cannot close the holes that the drop-out makes.
    const double di = intensity - defaults[kIntensity];
    if (di < -2.0) {
        // 19 below the default drops each pixel with probability 0.2; the cap of 0.55 is reached
        // 52.25 below.
        drop_out(b, key, std::min(di / -95.0, 0.55));
    } else if (di > 8.0) {
        b = dilate(b, width, height, pass_count(di / 22.0, 3));
    }
    return to_255(std::move(b));
}

std::vector<uint8_t> erode(std::span<const uint8_t> mask, uint32_t width, uint32_t height, uint32_t passes) {
    return morph<false>(mask, width, height, passes);
}

std::vector<uint8_t> dilate(std::span<const uint8_t> mask, uint32_t width, uint32_t height, uint32_t passes) {
    return morph<true>(mask, width, height, passes);
}

MaskStats analyze(std::span<const uint8_t> mask, uint32_t width, uint32_t height) {
    // Returns zero measures and avoids a division by zero below. For other masks, width × height
    // must match the byte count.
    if (mask.empty()) return {};
    const std::vector<uint8_t> b = binarize(mask);
    const uint64_t total = static_cast<uint64_t>(width) * height;
    uint64_t on = 0, h_diff = 0, v_diff = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = b.data() + static_cast<size_t>(y) * width;
        const uint8_t* below = y + 1 < height ? row + width : nullptr;
        for (uint32_t x = 0; x < width; ++x) {
            on += row[x];
            if (x + 1 < width) h_diff += row[x] != row[x + 1];
            if (below) v_diff += row[x] != below[x];
        }
    }
    MaskStats s;
    s.coverage = static_cast<double>(on) / static_cast<double>(total);
    // A single column has no horizontal pairs, so its rate is 0. A 2 × 2 checkerboard differs in
    // both pairs each way, giving an edge rate of 1 and a coverage of 0.5.
    const double h_rate = width < 2 ? 0.0
                                    : static_cast<double>(h_diff) /
                                          static_cast<double>(static_cast<uint64_t>(height) * (width - 1));
    const double v_rate = height < 2 ? 0.0
                                     : static_cast<double>(v_diff) /
                                           static_cast<double>(static_cast<uint64_t>(width) * (height - 1));
    s.edge_rate = (h_rate + v_rate) * 0.5;
    return s;
}

std::vector<uint8_t> emergency_mask(std::string_view key, uint32_t width, uint32_t height, double density,
                                    double intensity, double size) {
    // The values go in as given, because each helper clamps them to its own limits.
    if (key == kDither) return emergency_dither(width, height, density, intensity, size);
    if (key == kChecker) return emergency_checker(width, height, density, intensity, size);
    return emergency_dots(width, height, density, intensity, size);
}

}  // namespace korvane::patterns::params
