// Glyph sampling and the voxel grid: glyphs thresholded at half coverage into a mask, set pixels as
// points, the voxel size chosen against a cell budget, the points stacked into full-depth columns and
// the grid's surface.
#include "text3d/voxels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "base/textcodec.hpp"
#include "text/coverage.hpp"
#include "text/fonts.hpp"
#include "text3d/arith.hpp"

namespace korvane::text3d {

namespace {

constexpr double kDegToRad = 0.017453292519943295;

double quality_scale(const std::string& quality) {
    if (quality == "高清") return 2.5;
    if (quality == "快速") return 1.0;
    return 1.4;
}

std::vector<std::u32string> split_lines(std::string_view text) {
    std::vector<std::u32string> lines;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        lines.push_back(
            base::decode_utf8(text.substr(start, nl == std::string_view::npos ? nl : nl - start)));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

struct GlyphCache {
    const text::FontFace& font;
    std::unordered_map<char32_t, uint32_t> glyphs;
    std::unordered_map<uint32_t, std::optional<text::GlyphOutline>> outlines;

    uint32_t glyph(char32_t c) {
        auto it = glyphs.find(c);
        if (it == glyphs.end()) it = glyphs.emplace(c, font.glyph_index(c)).first;
        return it->second;
    }
    const std::optional<text::GlyphOutline>& outline(uint32_t g) {
        auto it = outlines.find(g);
        if (it == outlines.end()) it = outlines.emplace(g, font.outline(g)).first;
        return it->second;
    }
};

// Largest glyph-box window rasterised with all its columns; a larger one (a broken font) is cut to the
// mask's columns, which keeps its accumulation buffer within the mask's own bound.
constexpr int64_t kWholeBoxCells = int64_t{1} << 22;

// Smallest and largest of the values that are numbers; none when every value is NaN.
std::optional<std::pair<double, double>> finite_range(const std::vector<double>& v) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    bool any = false;
    for (double x : v) {
        if (std::isnan(x)) continue;
        any = true;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    if (!any) return std::nullopt;
    return std::pair{lo, hi};
}

// Truncation toward zero, pinned far inside the 64-bit range (values that large draw nothing anyway).
int64_t trunc_i64(double v) {
    constexpr double kLimit = 4.0e18;
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
}

bool has_ascii_alnum(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

}  // namespace

void sample_glyph(const text::GlyphOutline& g, float k, int64_t pen_x, int64_t baseline,
                  std::vector<uint8_t>& mask, int64_t mw, int64_t mh) {
    const float left = std::floor(g.x_min * k);
    const float right = std::ceil(g.x_max * k);
    const float top = std::floor(0.0f - g.y_max * k);
    const float bottom = std::ceil(0.0f - g.y_min * k);
    for (float v : {left, right, top, bottom}) {
        if (!(std::fabs(v) <= 1e9f)) return;
    }
    const auto cols = static_cast<int64_t>(right) - static_cast<int64_t>(left);
    const auto rows = static_cast<int64_t>(bottom) - static_cast<int64_t>(top);
    if (cols <= 0 || rows <= 0) return;
    const int64_t ox = pen_x + static_cast<int64_t>(left);
    const int64_t oy = baseline + static_cast<int64_t>(top);
    // Rows are independent, so only those on the mask are accumulated.
    const int64_t r0 = std::clamp<int64_t>(-oy, 0, rows);
    const int64_t r1 = std::clamp<int64_t>(mh - oy, 0, rows);
    int64_t c0 = 0, c1 = cols;
    if (static_cast<unsigned __int128>(cols) * static_cast<unsigned __int128>(r1 - r0) > kWholeBoxCells) {
        c0 = std::clamp<int64_t>(-ox, 0, cols);
        c1 = std::clamp<int64_t>(mw - ox, 0, cols);
    }
    if (r0 >= r1 || c0 >= c1) return;
    text::CoverageWindow win(c0, r0, static_cast<uint32_t>(c1 - c0), static_cast<uint32_t>(r1 - r0));
    win.outline(g, k, left, top);
    for (int64_t r = r0; r < r1; ++r) {
        const int64_t my = oy + r;
        float acc = 0.0f;
        const float* row = &win.acc[static_cast<size_t>(r - r0) * win.w];
        for (int64_t c = c0; c < c1; ++c) {
            acc += row[c - c0];
            const int64_t mx = ox + c;
            if (std::fabs(acc) > 0.5f && mx >= 0 && mx < mw) {
                mask[static_cast<size_t>(my * mw + mx)] = 1;
            }
        }
    }
}

std::variant<std::vector<GlyphPoint>, std::string> glyph_points(const Text3dConfig& cfg) {
    const text::FontHandle font = text::load_font(cfg.fontPath);
    if (!font) return std::string("无法加载字体");
    const int64_t em = static_cast<int64_t>(font->ascent) - font->descent;
    if (em <= 0) return std::string("无法加载字体");

    const double q = quality_scale(cfg.renderQuality);
    const auto qf = static_cast<float>(q);
    const auto fs = static_cast<float>(std::clamp<int64_t>(cfg.fontSize, 80, 300));
    const float px = qf * fs;
    const auto gap = static_cast<int64_t>((fs * 0.35f) * qf);
    const auto mg = static_cast<int64_t>(std::max((fs * 0.6f) * qf, 40.0f));
    const float k = px / static_cast<float>(em);

    GlyphCache cache{*font, {}, {}};
    const auto lines = split_lines(cfg.text);
    float widest = 0.0f;
    float height = 0.0f;
    for (size_t i = 0; i < lines.size(); ++i) {
        float w = 0.0f;
        for (char32_t c : lines[i]) w += k * font->advance(cache.glyph(c));
        widest = std::max(widest, w);
        height += px;
        if (i + 1 < lines.size()) height += static_cast<float>(gap);
    }
    // Past 2^40 the canvas is refused below anyway; pinning keeps the conversion defined.
    const int64_t mw = trunc_i64(std::min<double>(widest, 0x1p40)) + 2 * mg;
    const int64_t mh = trunc_i64(std::min<double>(height, 0x1p40)) + 2 * mg;
    if (static_cast<unsigned __int128>(mw) * static_cast<unsigned __int128>(mh) > kMaxSamplingPixels) {
        return "文字过长：采样画布 " + std::to_string(mw) + "x" + std::to_string(mh) + " 超出上限";
    }

    std::vector<uint8_t> mask(static_cast<size_t>(mw * mh), 0);
    const int64_t line_pitch = static_cast<int64_t>(px) + gap;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int64_t baseline = mg + static_cast<int64_t>(i) * line_pitch;
        int64_t pen_x = mg;
        for (char32_t c : lines[i]) {
            const uint32_t g = cache.glyph(c);
            if (const auto& outline = cache.outline(g))
                sample_glyph(*outline, k, pen_x, baseline, mask, mw, mh);
            pen_x += trunc_i64(k * font->advance(g));
        }
    }

    std::vector<GlyphPoint> points;
    const double cx = static_cast<double>(mw) / (q + q);
    const double cy = static_cast<double>(mh) / (q + q);
    for (int64_t r = 0; r < mh; ++r) {
        const uint8_t* row = &mask[static_cast<size_t>(r * mw)];
        for (int64_t c = 0; c < mw; ++c) {
            if (row[c]) points.emplace_back(static_cast<double>(c) / q - cx, cy - static_cast<double>(r) / q);
        }
    }
    return points;
}

VoxelParams select_voxel_params(const std::vector<double>& xs, const std::vector<double>& ys,
                                const Text3dConfig& cfg) {
    VoxelParams p;
    const int64_t depth = cfg.extrudeDepth;
    const auto xr = finite_range(xs);
    const auto yr = finite_range(ys);
    if (xs.empty() || ys.empty() || !xr || !yr) {
        p.d = std::max<int64_t>(depth, 1);
        return p;
    }
    int64_t w = trunc_i64(xr->second) - trunc_i64(xr->first);
    int64_t h = trunc_i64(yr->second) - trunc_i64(yr->first);
    const int64_t e = std::max(w, h);

    int64_t target = has_ascii_alnum(cfg.text) ? 220 : 180;
    const bool fast = cfg.previewFast;
    const bool hd = cfg.renderQuality == "高清";
    if (hd) {
        target *= 2;
    } else if (cfg.renderQuality == "快速") {
        target = trunc_i64(std::max(0.7 * static_cast<double>(target), 100.0));
        if (fast) target = trunc_i64(std::max(0.75 * static_cast<double>(target), 120.0));
    } else if (fast) {
        target = trunc_i64(std::max(0.75 * static_cast<double>(target), 120.0));
    }

    int64_t budget = 1600000;
    int64_t cap = 140;
    if (depth >= 400) {
        target = trunc_i64(std::max(0.8 * static_cast<double>(target), 120.0));
        budget = 900000;
        cap = 80;
    } else if (depth >= 250) {
        target = trunc_i64(std::max(0.9 * static_cast<double>(target), 140.0));
        budget = 1200000;
        cap = 100;
    }
    if (hd) budget = trunc_i64(1.4 * static_cast<double>(budget));
    if (fast) {
        budget = trunc_i64(0.55 * static_cast<double>(budget));
        cap = trunc_i64(std::max(0.6 * static_cast<double>(cap), 24.0));
    }

    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
    const int64_t d = std::max<int64_t>(depth, 1);
    const int64_t layers =
        std::min(cap, std::max<int64_t>(trunc_i64(std::round(0.4 * static_cast<double>(d))), 20));

    const double across = std::ceil(static_cast<double>(e) / static_cast<double>(target));
    const double volume = static_cast<double>(w) * static_cast<double>(h) * static_cast<double>(d) /
                          static_cast<double>(budget);
    const double cube = std::ceil(std::pow(volume, 0.3333333333333333));
    int64_t step = std::max<int64_t>({trunc_i64(across), trunc_i64(cube), 1});
    auto cells = [&](int64_t s) {
        return static_cast<unsigned __int128>(w / s + 2) * static_cast<unsigned __int128>(layers + 2) *
               static_cast<unsigned __int128>(h / s + 2);
    };
    while (cells(step) > static_cast<unsigned __int128>(budget)) ++step;

    p.step = step;
    p.layers = layers;
    p.w = w;
    p.h = h;
    p.d = d;
    p.budget = budget;
    p.layer_cap = cap;
    return p;
}

void apply_rotation(std::vector<double>& xs, std::vector<double>& ys, std::vector<double>& zs, double rx,
                    double ry, double rz) {
    const double cx = std::cos(rx * kDegToRad), sx = std::sin(rx * kDegToRad);
    const double cy = std::cos(ry * kDegToRad), sy = std::sin(ry * kDegToRad);
    const double cz = std::cos(rz * kDegToRad), sz = std::sin(rz * kDegToRad);
    const Mat3 mx{{{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}}};
    const Mat3 my{{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}};
    const Mat3 mz{{{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}}};
    const Mat3 r = matmul33_fma_desc(matmul33_fma_desc(mz, my), mx);
    for (size_t i = 0; i < xs.size(); ++i) {
        const Vec3 p{xs[i], ys[i], zs[i]};
        xs[i] = dot3_fma_desc(r[0], p);
        ys[i] = dot3_fma_desc(r[1], p);
        zs[i] = dot3_fma_desc(r[2], p);
    }
}

VoxelGrid fill_voxels(const std::vector<double>& xs, const std::vector<double>& ys, int64_t step,
                      int64_t layers) {
    VoxelGrid grid;
    grid.nz = layers + 2;
    const auto xr = finite_range(xs);
    const auto yr = finite_range(ys);
    if (xs.empty() || ys.empty() || !xr || !yr) {
        grid.nx = grid.ny = 1;
        grid.cells.assign(static_cast<size_t>(grid.nz), 0);
        return grid;
    }
    const int64_t x0 = trunc_i64(xr->first);
    const int64_t y0 = trunc_i64(yr->first);
    grid.nx = (trunc_i64(xr->second) - x0) / step + 2;
    grid.ny = (trunc_i64(yr->second) - y0) / step + 2;
    std::vector<uint8_t> columns(static_cast<size_t>(grid.nx * grid.ny), 0);
    const auto sd = static_cast<double>(step);
    const size_t n = std::min(xs.size(), ys.size());
    for (size_t i = 0; i < n; ++i) {
        const double fx = std::floor((xs[i] - static_cast<double>(x0)) / sd);
        const double fy = std::floor((ys[i] - static_cast<double>(y0)) / sd);
        if (!(fx >= 0 && fx < static_cast<double>(grid.nx) && fy >= 0 && fy < static_cast<double>(grid.ny)))
            continue;
        columns[static_cast<size_t>(static_cast<int64_t>(fx) * grid.ny + static_cast<int64_t>(fy))] = 1;
    }
    grid.cells.assign(static_cast<size_t>(grid.nx * grid.ny * grid.nz), 0);
    for (size_t col = 0; col < columns.size(); ++col) {
        if (!columns[col]) continue;
        std::fill_n(grid.cells.begin() + static_cast<ptrdiff_t>(col * static_cast<size_t>(grid.nz)), grid.nz,
                    1);
    }
    return grid;
}

VoxelGrid compute_surface(const VoxelGrid& grid) {
    VoxelGrid surface = grid;
    const int64_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
    if (nx <= 2 || ny <= 2 || nz <= 2) return surface;
    for (int64_t x = 1; x < nx - 1; ++x) {
        for (int64_t y = 1; y < ny - 1; ++y) {
            for (int64_t z = 1; z < nz - 1; ++z) {
                if (grid.at(x, y, z) && grid.at(x + 1, y, z) && grid.at(x - 1, y, z) &&
                    grid.at(x, y + 1, z) && grid.at(x, y - 1, z) && grid.at(x, y, z + 1) &&
                    grid.at(x, y, z - 1)) {
                    surface.cells[grid.index(x, y, z)] = 0;
                }
            }
        }
    }
    return surface;
}

}  // namespace korvane::text3d
