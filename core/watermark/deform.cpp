// Text deformation and fragmentation: bending a coverage mask (arch, wave, rotation, fan swirl, fisheye,
// twist) and breaking it into filled fragments (random polygons, jittered grid, ovals, strips).
#include "watermark/deform.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "image/raster.hpp"

namespace korvane::watermark {

using namespace korvane::image;

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Radians in one degree, π / 180.
constexpr double kDegree = 0.017453292519943295;

using patterns::MaskBuf;

// Copies as many bytes as both sides hold: a short mask leaves the tail zero and a long one is
// cut, so the result has the requested size in either case.
MaskBuf copy_of(std::span<const uint8_t> mask, uint32_t width, uint32_t height) {
    MaskBuf out = MaskBuf::zeros(width, height);
    std::copy_n(mask.begin(), std::min(mask.size(), out.data.size()), out.data.begin());
    return out;
}

// Truncates a target coordinate toward zero; false when it falls outside 0..limit − 1.
bool target_index(double v, uint32_t limit, uint32_t& out) {
    // Written as negated comparisons so that NaN fails too and never reaches the cast, which is
    // undefined for it. With limit 100, −0.4 gives 0, 99.9 gives 99, and 100.0 is refused.
    if (!(v > -1.0) || !(v < static_cast<double>(limit))) return false;
    out = static_cast<uint32_t>(v);  // (−1, 0) truncates to 0
    return true;
}

// Visits the non-zero source pixels row by row and writes each at the target the mapping gives;
// later writes win, targets outside the mask are dropped.
template <class Map>
MaskBuf forward_map(std::span<const uint8_t> mask, uint32_t width, uint32_t height, Map&& map) {
    MaskBuf out = MaskBuf::zeros(width, height);
    // The loop below indexes the mask unchecked, so a mask shorter than width × height gives a
    // blank result.
    if (mask.size() < out.data.size()) return out;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t v = mask[static_cast<size_t>(y) * width + x];
            // Skipping zeros is more than a saving: a zero pixel mapped onto a painted target
            // would otherwise erase it.
            if (v == 0) continue;
            double tx, ty;
            if (!map(x, y, tx, ty)) continue;
            uint32_t ix, iy;
            if (!target_index(tx, width, ix) || !target_index(ty, height, iy)) continue;
            // Where several pixels meet, the one from the lowest row, then the rightmost column,
            // wins. Targets that no pixel maps to stay zero, so a stretching map leaves gaps.
            out.data[static_cast<size_t>(iy) * width + ix] = v;
        }
    }
    return out;
}

enum class Dir { Up, Down, Left, Right };

// Text other than the first three names means Right, including empty or unknown text.
Dir direction_of(std::string_view d) {
    if (d == "向上") return Dir::Up;
    if (d == "向下") return Dir::Down;
    if (d == "向左") return Dir::Left;
    return Dir::Right;
}

// Shifts each column (Up, Down) or row (Left, Right) by an amount that grows with the square of
// its distance from the centre, which itself stays put. For Up the outer columns therefore move
// towards row 0 while the middle one keeps its place.
MaskBuf arch(std::span<const uint8_t> mask, uint32_t w, uint32_t h, double s, Dir dir) {
    const int64_t cx = w / 2, cy = h / 2;
    // This is (w / 2)², so the shift reaches s·150 pixels at the outer edge. With w = 400 and s =
    // 0.3, column 0 has dx = −200 and moves 45 pixels, while column 100 moves 11.25.
    const double ww = (static_cast<double>(w) * static_cast<double>(w)) * 0.25;
    const double hh = (static_cast<double>(h) * static_cast<double>(h)) * 0.25;
    return forward_map(mask, w, h, [&](uint32_t x, uint32_t y, double& tx, double& ty) {
        const int64_t dx = static_cast<int64_t>(x) - cx;
        const int64_t dy = static_cast<int64_t>(y) - cy;
        const auto dx2 = static_cast<double>(dx * dx);
        const auto dy2 = static_cast<double>(dy * dy);
        const double xd = x, yd = y;
        switch (dir) {
            case Dir::Up:
                tx = xd;
                ty = yd - ((s * 150.0) * dx2) / ww;
                break;
            case Dir::Down:
                tx = xd;
                ty = ((s * 150.0) * dx2) / ww + yd;
                break;
            case Dir::Left:
                tx = xd - ((s * 150.0) * dy2) / hh;
                // The sideways bends also slide rows vertically, in proportion to their distance
                // from the middle and by at most about s·15 pixels at the top and bottom. With h =
                // 200 and s = 0.3, row 0 moves up by 4.5 here, and down by as much for Right.
                ty = yd - ((s * 30.0) * static_cast<double>(std::abs(dy))) / static_cast<double>(h);
                break;
            case Dir::Right:
                tx = ((s * 150.0) * dy2) / hh + xd;
                ty = ((s * 30.0) * static_cast<double>(std::abs(dy))) / static_cast<double>(h) + yd;
                break;
        }
        return true;
    });
}

// Moves pixels along a sine, vertically for Up and Down and horizontally for Left and Right; each
// pair differs only in sign. The amplitude is s·60 pixels and `frequency` counts full waves across
// the mask. With s = 0.3, frequency 2 and w = 1200, column 150 sits at a quarter wave and moves
// the full 18 pixels.
MaskBuf wave(std::span<const uint8_t> mask, uint32_t w, uint32_t h, double s, double frequency, Dir dir) {
    const double a = s * 60.0;
    const double b = frequency * kTwoPi;
    const double wd = w, hd = h;
    return forward_map(mask, w, h, [&](uint32_t x, uint32_t y, double& tx, double& ty) {
        const double xd = x, yd = y;
        tx = xd;
        ty = yd;
        switch (dir) {
            case Dir::Up:
                ty = a * std::sin((b * xd) / wd) + yd;
                break;
            case Dir::Down:
                ty = -(a * std::sin((b * xd) / wd)) + yd;
                break;
            case Dir::Left:
                tx = -(a * std::sin((b * yd) / hd)) + xd;
                break;
            case Dir::Right:
                tx = a * std::sin((b * yd) / hd) + xd;
                break;
        }
        return true;
    });
}

// Rounds to 15 decimals so that quarter turns come out exact: the cosine of 90° computes to about
// 6e-17 and becomes 0 here. Without that, coordinates could fall just across a pixel boundary.
double round15(double v) {
    return std::round(v * 1e15) / 1e15;
}

// Works backwards, unlike forward_map: each output pixel looks up the source pixel it comes from,
// so the turned text has no gaps. Positive angles turn it counter-clockwise on the screen.
MaskBuf rotate(std::span<const uint8_t> mask, uint32_t w, uint32_t h, double angle) {
    double alpha = std::fmod(angle, 360.0);
    if (alpha < 0) alpha += 360.0;
    // fmod keeps the sign of its argument, hence the added 360 above: −90 becomes 270. An infinite
    // angle gives NaN, which is handled like no rotation.
    if (alpha == 0 || std::isnan(alpha)) return copy_of(mask, w, h);
    const double rad = alpha * -kDegree;
    const double sn = std::sin(rad), cs = std::cos(rad);
    const double a = round15(cs);
    const double b = round15(sn);
    const double d = std::round(sn * -1e15) / 1e15;
    const double e = a;
    const double hx = static_cast<double>(w) / 2.0;
    const double hy = static_cast<double>(h) / 2.0;
    // These offsets make the centre (w / 2, h / 2) map to itself, so the turn is about the middle
    // of the mask and not about its corner.
    const double c = hx + (-(hy * b) - hx * a);
    const double f = hy + (-(hy * e) - hx * d);
    MaskBuf out = MaskBuf::zeros(w, h);
    if (mask.size() < out.data.size()) return out;
    for (uint32_t y = 0; y < h; ++y) {
        const double yc = static_cast<double>(y) + 0.5;
        for (uint32_t x = 0; x < w; ++x) {
            // Sampling at pixel centres keeps turns aligned. For 180° and w = 4, column 0 gives u
            // = 4 − 0.5 = 3.5 and reads column 3; without the half it would give 4 and fall
            // outside.
            const double xc = static_cast<double>(x) + 0.5;
            const double u = c + (b * yc + a * xc);
            const double v = f + (e * yc + d * xc);
            // Tested before the casts, so both indices stay inside the source; output pixels whose
            // source lies outside remain zero.
            if (!(u >= 0) || !(v >= 0) || u >= static_cast<double>(w) || v >= static_cast<double>(h))
                continue;
            out.data[static_cast<size_t>(y) * w + x] =
                mask[static_cast<size_t>(static_cast<uint32_t>(v)) * w + static_cast<uint32_t>(u)];
        }
    }
    return out;
}

// Polar mappings around the centre (floor(W / 2), floor(H / 2)); the centre pixel itself is dropped.
template <class Polar>
MaskBuf polar_map(std::span<const uint8_t> mask, uint32_t w, uint32_t h, Polar&& polar) {
    const double cx = static_cast<double>(w / 2), cy = static_cast<double>(h / 2);
    return forward_map(mask, w, h, [&](uint32_t x, uint32_t y, double& tx, double& ty) {
        const double dx = static_cast<double>(x) - cx;
        const double dy = static_cast<double>(y) - cy;
        const double r2 = dy * dy + dx * dx;
        if (r2 <= 0) return false;
        const double r = std::sqrt(r2);
        const double theta = std::atan2(dy, dx);
        double radius, phi;
        // The mapping can refuse a pixel by returning false, which drops it; otherwise it must set
        // both radius and phi.
        if (!polar(r, theta, radius, phi)) return false;
        tx = radius * std::cos(phi) + cx;
        ty = radius * std::sin(phi) + cy;
        return true;
    });
}

// Half the shorter side, but at least 1 because callers divide by it: 1200 × 800 gives 400, and a
// mask one pixel wide gives 1 instead of 0.
double disc_radius(uint32_t w, uint32_t h) {
    return static_cast<double>(std::max<uint32_t>(std::min(w, h) / 2, 1));
}

}  // namespace

// Keeps each pixel's distance and turns it by an angle proportional to that distance: `strength`
// full turns at the disc radius. With 0.3 that is 108° at the radius and 54° halfway. Pixels
// beyond the disc are not excluded and turn further still.
MaskBuf twist(std::span<const uint8_t> mask, uint32_t width, uint32_t height, double strength) {
    const double big_r = disc_radius(width, height);
    return polar_map(mask, width, height, [&](double r, double theta, double& radius, double& phi) {
        radius = r;
        phi = (((strength + strength) * r) / big_r) * 3.141592653589793 + theta;
        return true;
    });
}

// Chooses the mapping by exact type name and returns an unchanged copy for an unknown one. The
// direction matters to arch and wave alone; the other mappings ignore it.
MaskBuf deform_mask(std::span<const uint8_t> mask, uint32_t width, uint32_t height, const DeformParams& p) {
    const std::string_view type = p.deform_type;
    const double s = p.strength;
    const Dir dir = direction_of(p.direction);
    if (type == "拱形") return arch(mask, width, height, s, dir);
    if (type == "波浪") return wave(mask, width, height, s, p.wave_frequency, dir);
    if (type == "旋转") return rotate(mask, width, height, p.rotation_angle);
    if (type == "扇形") {
        const double span = static_cast<double>(std::max(width, height));
        return polar_map(mask, width, height, [&](double r, double theta, double& radius, double& phi) {
            radius = r;
            // The turn is s·3 radians at a distance equal to the longer side. With s = 0.3 and a
            // span of 1200, a pixel 600 from the centre turns by 0.45 radians, about 26°.
            phi = ((s * 3.0) * r) / span + theta;
            return true;
        });
    }
    if (type == "鱼眼") {
        const double big_r = disc_radius(width, height);
        return polar_map(mask, width, height, [&](double r, double theta, double& radius, double& phi) {
            // Pixels on or outside the disc are dropped, not left in place. Inside it the radius
            // is multiplied by 1 + 2.5·s·t²: with s = 0.3 and a disc of 400, a pixel at 200 has t
            // = 0.5 and moves out to 237.5.
            if (r >= big_r) return false;
            const double t = r / big_r;
            radius = r * (t * ((s * 2.5) * t) + 1.0);
            phi = theta;
            return true;
        });
    }
    if (type == "扭曲") return twist(mask, width, height, s);
    return copy_of(mask, width, height);
}

namespace {

// Sizes and steps from settings as integers; far beyond any mask they are pinned, not wrapped.
int64_t trunc_i64(double v) {
    if (std::isnan(v)) return 0;
    // The limit is below half the int64_t maximum, so two pinned values, such as a strip height
    // and a spacing, can still be added without overflow.
    return static_cast<int64_t>(std::clamp(v, -4.0e18, 4.0e18));
}

// Mean of the non-zero bytes of columns [x0, x1) × rows [y0, y1); none when all are zero.
std::optional<uint8_t> region_mean(std::span<const uint8_t> mask, uint32_t width, int64_t x0, int64_t y0,
                                   int64_t x1, int64_t y1) {
    double sum = 0;
    uint64_t count = 0;
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* row = mask.data() + static_cast<size_t>(y) * width;
        for (int64_t x = x0; x < x1; ++x) {
            if (row[x]) {
                sum += row[x];
                ++count;
            }
        }
    }
    if (count == 0) return std::nullopt;
    // Zero pixels are not counted, so a tile barely touched by a glyph keeps that glyph's full
    // strength instead of fading. Each counted byte is at least 1, so the mean is too; 200 and 201
    // give 200.
    const double q = std::trunc(sum / static_cast<double>(std::max<uint64_t>(count, 1)));
    return static_cast<uint8_t>(std::clamp(q, 0.0, 255.0));
}

// The draw over {0, 1, 2} from the top two bits of raw outputs.
uint32_t top_bits_below_3(base::Mt19937& rng) {
    // Two bits give 0 to 3; drawing again on 3 keeps the three results equally likely. The number
    // of generator outputs used therefore varies, which shifts the draws that follow.
    for (;;) {
        const uint32_t v = rng.next_u32() >> 30;
        if (v <= 2) return v;
    }
}

// The non-zero sums and counts of each column over a band of rows that only moves down: every row enters
// and leaves once, so the tiles of a pitch far below their extent cost no more than the mask itself.
class BandColumns {
  public:
    // The prefix arrays have one entry more than there are columns, with entry 0 staying zero, so
    // the total of [x0, x1) is entry x1 minus entry x0 even when x1 equals the width.
    BandColumns(std::span<const uint8_t> mask, uint32_t width)
        : mask_(mask), width_(width), sum_(width + size_t{1}), count_(width + size_t{1}) {}

    // Moves the band to rows [y0, y1) (both never smaller than before) and forms the column prefixes.
    void set_rows(int64_t y0, int64_t y1) {
        while (lo_ < y0 && lo_ < hi_) add_row(lo_++, -1);
        // When the pitch exceeds the extent, the band jumps over rows that were never added. Going
        // from rows [0, 12) to [14, 26), the loop above takes out rows 0 to 11 and stops at 12;
        // both ends then restart at 14.
        if (lo_ < y0) lo_ = hi_ = y0;
        while (hi_ < y1) add_row(hi_++, +1);
        for (size_t x = 0; x < width_; ++x) {
            sum_[x + 1] = sum_[x] + col_sum_[x];
            count_[x + 1] = count_[x] + col_count_[x];
        }
    }
    // Mean of the non-zero bytes of columns [x0, x1) in the band, as region_mean gives it.
    std::optional<uint8_t> mean(int64_t x0, int64_t x1) const {
        // Needs x0 ≤ x1 ≤ width and a preceding set_rows. Any number of tiles of a band can then
        // be answered by two subtractions each, without another look at the mask.
        const uint64_t count = count_[static_cast<size_t>(x1)] - count_[static_cast<size_t>(x0)];
        if (count == 0) return std::nullopt;
        const auto sum = static_cast<double>(sum_[static_cast<size_t>(x1)] - sum_[static_cast<size_t>(x0)]);
        const double q = std::trunc(sum / static_cast<double>(count));
        return static_cast<uint8_t>(std::clamp(q, 0.0, 255.0));
    }

  private:
    void add_row(int64_t y, int sign) {
        // The column totals are allocated with the first row added, so the first band passed to
        // set_rows has to contain at least one row before the prefixes are formed.
        if (col_sum_.empty()) col_sum_.assign(width_, 0), col_count_.assign(width_, 0);
        const uint8_t* row = mask_.data() + static_cast<size_t>(y) * width_;
        for (size_t x = 0; x < width_; ++x) {
            if (row[x]) {
                col_sum_[x] += sign > 0 ? row[x] : -int64_t{row[x]};
                col_count_[x] += sign;
            }
        }
    }

    std::span<const uint8_t> mask_;
    size_t width_;
    // Totals per column for the rows now in the band; sum_ and count_ are running sums over them,
    // rebuilt by each set_rows.
    std::vector<int64_t> col_sum_, col_count_;
    std::vector<uint64_t> sum_, count_;
    // The band is [lo_, hi_), and the column totals must cover exactly these rows.
    int64_t lo_ = 0, hi_ = 0;
};

// Lays a grid of square tiles over the mask and makes one shape for each tile that holds a
// non-zero pixel, with that tile's mean as its value. Empty tiles draw nothing from the generator,
// so for a given seed the result depends on the mask and on the exact order of the draws.
void tile_shapes(std::span<const uint8_t> mask, uint32_t width, uint32_t height, const FragmentParams& p,
                 base::Mt19937& rng, std::string_view type, std::vector<FragmentShape>& out) {
    const double size = p.fragment_size;
    int64_t pitch = trunc_i64(size + p.fragment_spacing);
    // Keeps both loops advancing when size and spacing add up to less than 1. Size 12 with spacing
    // 2 gives 14; spacing −12 gives 0 and so falls back to 10.
    if (pitch < 1) pitch = 10;
    const int64_t extent = trunc_i64(size);
    const double w = size * 0.5;
    const bool grid = type == "规则网格";
    const double ks = grid ? 0.6 : 1.0;
    const double kr = grid ? 0.8 : 1.0;
    // jo is the lowest offset and ji the width of the range, so jo + r·ji is spread over
    // ±ks·scatter·size. Size 12 and scatter 0.45 give ±5.4 pixels, or ±3.24 for the grid type.
    const double jo = ks * -(p.fragment_scatter * size);
    const double ji = ks * (size * p.fragment_scatter) - jo;
    // Same scheme for the angle in degrees: a rotation of 25 gives −25 to 25, and −20 to 20 for
    // the grid type.
    const double go = -(p.fragment_rotation * kr);
    const double gspan = (kr * p.fragment_rotation) - go;
    const double fw = std::floor(w);
    // Tiles of no extent contain no pixels; leaving here also upholds the rule that the first band
    // has at least one row.
    if (extent < 1) return;

    BandColumns band(mask, width);
    for (int64_t ty = 0; ty < static_cast<int64_t>(height); ty += pitch) {
        band.set_rows(ty, std::min<int64_t>(ty + extent, height));
        for (int64_t tx = 0; tx < static_cast<int64_t>(width); tx += pitch) {
            const auto q = band.mean(tx, std::min<int64_t>(tx + extent, width));
            if (!q) continue;
            // These three draws are made for each type. Ovals ignore the angle formed from r3, but
            // its draw still moves the generator on, so skipping it would change the ovals after
            // it.
            const double r1 = rng.next_f64();
            const double r2 = rng.next_f64();
            const double r3 = rng.next_f64();
            const double cx = (fw + static_cast<double>(tx)) + (jo + r1 * ji);
            const double cy = (fw + static_cast<double>(ty)) + (jo + r2 * ji);
            const double beta = (go + gspan * r3) * kDegree;
            FragmentShape shape;
            shape.value = *q;
            if (type == "随机碎片") {
                // Five to seven corners, evenly spaced by angle and then shifted by up to 0.7
                // radians either way. Neighbours can change order, so the polygon may cross
                // itself.
                const uint32_t n = 5 + top_bits_below_3(rng);
                for (uint32_t m = 0; m < n; ++m) {
                    const double pa = rng.next_f64();
                    const double qa = rng.next_f64();
                    const double angle = beta + ((static_cast<double>(m) * kTwoPi) / static_cast<double>(n) +
                                                 (pa * 1.4 + (-0.7)));
                    // The distance runs from 0.4 to 1.4 times half the size: 2.4 to 8.4 pixels for
                    // size 12.
                    const double radius = w * (qa * 0.9999999999999999 + 0.4);
                    shape.points.emplace_back(cx + std::cos(angle) * radius, cy + std::sin(angle) * radius);
                }
            } else if (grid) {
                double u[8];
                // Each corner coordinate gets its own factor between 0.8 and 1.2, so the square
                // becomes an uneven quadrilateral before it is turned about its centre.
                for (double& ui : u) ui = rng.next_f64() * 0.3999999999999999 + 0.8;
                const double cb = std::cos(beta), sb = std::sin(beta);
                const std::pair<double, double> local[4] = {{-w * u[0], -w * u[1]},
                                                            {w * u[2], -w * u[3]},
                                                            {w * u[4], w * u[5]},
                                                            {-w * u[6], w * u[7]}};
                for (const auto& [lx, ly] : local) {
                    shape.points.emplace_back(cx + (lx * cb - ly * sb), cy + (ly * cb + lx * sb));
                }
            } else {
                shape.ellipse = true;
                // For an ellipse the points are the top left and bottom right of its box, not an
                // outline. Size 12 gives a box of 9.6 × 7.2.
                shape.points = {{cx - size * 0.4, cy - size * 0.3}, {size * 0.4 + cx, size * 0.3 + cy}};
            }
            // The list order is the painting order: later shapes cover earlier ones where they
            // overlap.
            out.push_back(std::move(shape));
        }
    }
}

// Cuts the mask into rows of strips twice as long as they are high, each filled with the mean
// under it. Size 12 and spacing 2 give strips of 24 × 12 with a new row every 14 pixels; there is
// no spacing along a row.
void strip_shapes(std::span<const uint8_t> mask, uint32_t width, uint32_t height, const FragmentParams& p,
                  base::Mt19937& rng, std::vector<FragmentShape>& out) {
    const double size = p.fragment_size;
    // The minimum of 1 for height and length, with negative spacing counted as 0, guarantees that
    // both loops advance.
    const int64_t ph = std::max<int64_t>(trunc_i64(size), 1);
    const int64_t len = std::max<int64_t>(trunc_i64(size + size), 1);
    const int64_t row_pitch = ph + std::max<int64_t>(trunc_i64(p.fragment_spacing), 0);
    const double sc = p.fragment_scatter;
    // Sideways offsets reach half the length times the scatter, vertical ones the full height
    // times it. As the length is about twice the height, both come to ±5.4 pixels for size 12 and
    // scatter 0.45.
    const double ox = (-(sc * static_cast<double>(len))) * 0.5;
    const double ix = (sc * static_cast<double>(len)) * 0.5 - ox;
    const double oy = -(sc * static_cast<double>(ph));
    const double iy = sc * static_cast<double>(ph) - oy;
    const double rho = p.fragment_rotation;
    // Half extents of 0.4 draw a strip at 80 percent of its cell, 19.2 × 9.6 for a cell of 24 ×
    // 12, which leaves gaps between unscattered neighbours.
    const double hl = static_cast<double>(len) * 0.4, hp = static_cast<double>(ph) * 0.4;

    for (int64_t v = 0; v < static_cast<int64_t>(height); v += row_pitch) {
        const int64_t v1 = std::min<int64_t>(v + ph, height);
        // Purely a shortcut: in an empty row each strip would be skipped below anyway, before any
        // draw, so the generator's sequence is the same.
        if (!region_mean(mask, width, 0, v, width, v1)) continue;
        for (int64_t sx = 0; sx < static_cast<int64_t>(width); sx += len) {
            const auto q = region_mean(mask, width, sx, v, std::min<int64_t>(sx + len, width), v1);
            if (!q) continue;
            const double r1 = rng.next_f64();
            const double r2 = rng.next_f64();
            const double r3 = rng.next_f64();
            const double cx = (static_cast<double>(len / 2 + sx)) + (ox + ix * r1);
            const double cy = (static_cast<double>(ph / 2 + v)) + (oy + iy * r2);
            const double angle = ((rho + rho) * r3 - rho) * kDegree;
            const double ca = std::cos(angle), sa = std::sin(angle);
            FragmentShape shape;
            shape.value = *q;
            const std::pair<double, double> local[4] = {{-hl, -hp}, {hl, -hp}, {hl, hp}, {-hl, hp}};
            for (const auto& [lx, ly] : local)
                shape.points.emplace_back(cx + (lx * ca - ly * sa), cy + (lx * sa + ly * ca));
            out.push_back(std::move(shape));
        }
    }
}

}  // namespace

std::vector<FragmentShape> fragment_shapes(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                           const FragmentParams& params, base::Mt19937& rng) {
    std::vector<FragmentShape> out;
    const size_t n = static_cast<size_t>(width) * height;
    if (mask.size() < n) return out;
    // A mask of zero width or height also ends here, because all_of over no pixels is true. The
    // generator is left untouched.
    if (std::all_of(mask.begin(), mask.begin() + static_cast<ptrdiff_t>(n),
                    [](uint8_t v) { return v == 0; })) {
        return out;
    }
    const std::string_view type = params.fragmentation_type;
    if (type == "随机碎片" || type == "规则网格" || type == "有机形状") {
        tile_shapes(mask, width, height, params, rng, type, out);
    } else if (type == "条状碎片") {
        strip_shapes(mask, width, height, params, rng, out);
    }
    return out;
}

namespace {

// Columns x0..x1 of the mask that a shape's corners reach, widened by the rounding of the fill's crossings;
// none for a shape wholly left or right of the mask.
std::optional<std::pair<uint32_t, uint32_t>> shape_columns(const FragmentShape& s, uint32_t width) {
    double lo = s.points.front().first, hi = lo;
    for (const auto& [x, y] : s.points) lo = std::min(lo, x), hi = std::max(hi, x);
    // Bounds that are not finite cannot be turned into columns, so the whole width is taken; too
    // wide a range costs time, while too narrow a one would lose pixels.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return std::pair<uint32_t, uint32_t>{0, width - 1};
    if (hi + 2.0 < 0.0 || lo - 2.0 > static_cast<double>(width) - 1.0) return std::nullopt;
    // With width 100 and corners from 10.3 to 20.6 the range is 8 to 23.
    const double a = std::clamp(std::floor(lo) - 2.0, 0.0, static_cast<double>(width) - 1.0);
    const double b = std::clamp(std::ceil(hi) + 2.0, 0.0, static_cast<double>(width) - 1.0);
    return std::pair{static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
}

// Sum of the areas the shapes' boxes cover on the mask: how often an average pixel is painted over.
double painted_area(const std::vector<FragmentShape>& shapes, uint32_t width, uint32_t height) {
    double total = 0;
    for (const FragmentShape& s : shapes) {
        double x0 = s.points.front().first, x1 = x0, y0 = s.points.front().second, y1 = y0;
        for (const auto& [x, y] : s.points) {
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
        const double w =
            std::clamp(x1, 0.0, static_cast<double>(width)) - std::clamp(x0, 0.0, static_cast<double>(width));
        const double h = std::clamp(y1, 0.0, static_cast<double>(height)) -
                         std::clamp(y0, 0.0, static_cast<double>(height));
        // The added 1 counts the pixels at both ends of a side. A box outside the mask still adds
        // a little, which is acceptable because the total merely decides how the shapes are
        // painted.
        if (std::isfinite(w) && std::isfinite(h)) total += (w + 1.0) * (h + 1.0);
    }
    return total;
}

// Paints the shapes last to first, a pixel keeping the first value that reaches it: the same bytes as
// painting first to last over one another, but each pixel is written once, and a shape passes over every
// row whose columns under it are already written. Fragments far larger than their pitch, which pile up
// hundreds deep, so cost little more than the mask and one look per row.
struct EllipseSpan {
    // Offsets from the box's top left pixel; dx0 and dx1 are both included.
    int64_t dy, dx0, dx1;
};
using EllipseTemplates = std::vector<std::pair<std::pair<int64_t, int64_t>, std::vector<EllipseSpan>>>;

// The spans of an ellipse inscribed in a box of a × b (pixels minus one) relative to the box's corner, kept
// for the few box sizes that the fragments of one mask share; null for a box too tall to keep.
const std::vector<EllipseSpan>* ellipse_template(EllipseTemplates& kept, int64_t a, int64_t b,
                                                 uint32_t height) {
    // An inverted box, or one where a and b are both 0, gets an empty span list, so nothing is
    // painted for it.
    if (a < 0 || b < 0 || a + b < 1)
        return &kept.emplace_back(std::pair{a, b}, std::vector<EllipseSpan>{}).second;
    for (auto& [box, spans] : kept) {
        // The pointer leads into a vector that may move its entries when it grows, so the caller
        // must finish with it before asking for another box.
        if (box == std::pair{a, b}) return &spans;
    }
    // Bounds the memory kept: with height 800, boxes over 3264 tall are not stored, and neither
    // are new sizes once 17 are held. The caller then paints from ellipse_spans directly.
    if (b > 4 * static_cast<int64_t>(height) + 64 || a > (int64_t{1} << 24) || kept.size() > 16)
        return nullptr;
    std::vector<EllipseSpan> spans;
    EllipseWalk walk(a, b);
    while (auto p = ellipse_next(walk)) spans.push_back({(p->y + b) / 2, (p->x0 + a) / 2, (p->x1 + a) / 2});
    return &kept.emplace_back(std::pair{a, b}, std::move(spans)).second;
}

void paint_last_first(const std::vector<FragmentShape>& shapes, uint32_t width, uint32_t height,
                      MaskBuf& out) {
    EllipseTemplates templates;
    // The extra column at index width is never written, so each search ends there at the latest,
    // and searching from x + 1 stays in range after the last pixel.
    const size_t stride = static_cast<size_t>(width) + 1;
    // For each row, the first column at or after x that is still unwritten (width when none).
    std::vector<uint32_t> next(stride * height);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < stride; ++x) next[y * stride + x] = static_cast<uint32_t>(x);
    }
    uint64_t unwritten = static_cast<uint64_t>(width) * height;
    const auto find = [&](int64_t y, uint32_t x) {
        uint32_t* n = next.data() + static_cast<size_t>(y) * stride;
        while (n[x] != x) {
            // Shortens the chain while following it, so long written runs are crossed in a few
            // steps on later searches. With columns 3 to 5 written, a search from 3 returns 6.
            n[x] = n[n[x]];
            x = n[x];
        }
        return x;
    };
    // Stops as soon as no unwritten pixel is left, since the remaining shapes lie under the others
    // and could change nothing.
    for (auto it = shapes.rbegin(); it != shapes.rend() && unwritten > 0; ++it) {
        const uint8_t value = it->value;
        const auto paint = [&](int64_t y, int64_t xa, int64_t xb) {
            // Spans wholly off the mask leave before the casts to unsigned, and before a row
            // outside the mask is used to index `next`.
            if (y < 0 || y >= static_cast<int64_t>(height) || xb < 0 || xa >= static_cast<int64_t>(width))
                return;
            const auto last = static_cast<uint32_t>(std::min<int64_t>(xb, width - 1));
            uint32_t* n = next.data() + static_cast<size_t>(y) * stride;
            uint8_t* row = out.data.data() + static_cast<size_t>(y) * width;
            for (uint32_t x = find(y, static_cast<uint32_t>(std::max<int64_t>(xa, 0))); x <= last;
                 x = find(y, x + 1)) {
                row[x] = value;
                // Linking a written column to its right neighbour is what protects it from shapes
                // painted afterwards, which are earlier in the list.
                n[x] = x + 1;
                --unwritten;
            }
        };
        if (it->ellipse) {
            // With corners as whole pixels, ovals of equal box size share one template wherever
            // they lie; the template is then shifted by x0 and y0.
            const int64_t x0 = ellipse_coord(it->points[0].first), y0 = ellipse_coord(it->points[0].second);
            const int64_t x1 = ellipse_coord(it->points[1].first), y1 = ellipse_coord(it->points[1].second);
            const auto* shape = ellipse_template(templates, x1 - x0, y1 - y0, height);
            if (shape == nullptr) {
                ellipse_spans(width, height, it->points[0].first, it->points[0].second, it->points[1].first,
                              it->points[1].second, paint);
                continue;
            }
            for (const EllipseSpan& e : *shape) {
                const int64_t y = y0 + e.dy;
                if (y < 0 || y >= static_cast<int64_t>(height)) continue;
                const int64_t xa = std::max<int64_t>(x0 + e.dx0, 0);
                // Skips a span whose columns are already written. The test against the width has
                // to come first, as find cannot start beyond the extra column.
                if (xa >= static_cast<int64_t>(width) || find(y, static_cast<uint32_t>(xa)) > x0 + e.dx1)
                    continue;
                paint(y, xa, x0 + e.dx1);
            }
            continue;
        }
        const auto columns = shape_columns(*it, width);
        if (!columns) continue;
        const uint32_t c0 = columns->first, c1 = columns->second;
        // The first callback lets the fill pass over rows with nothing left to write between c0
        // and c1. In a full row find returns the width, which is above c1. The range must not be
        // narrower than what the fill can paint, or pixels would be lost.
        polygon_spans(
            it->points, width, height, [&](int64_t y) { return find(y, c0) <= c1; }, paint);
    }
}

}  // namespace

// Replaces the mask by its fragments, each in one flat value, on a blank image, so gaps between
// fragments become zero. An unknown type or a blank or short mask is returned as a copy, with no
// draws taken from the generator.
MaskBuf fragment_mask(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                      const FragmentParams& params, base::Mt19937& rng) {
    const std::string_view type = params.fragmentation_type;
    // These names have to match those in fragment_shapes: one known here but not there would yield
    // no shapes and so a blank mask instead of a copy.
    const bool known = type == "随机碎片" || type == "规则网格" || type == "有机形状" || type == "条状碎片";
    const size_t n = static_cast<size_t>(width) * height;
    const bool empty = mask.size() < n || std::all_of(mask.begin(), mask.begin() + static_cast<ptrdiff_t>(n),
                                                      [](uint8_t v) { return v == 0; });
    if (!known || empty) return copy_of(mask, width, height);
    const auto shapes = fragment_shapes(mask, width, height, params, rng);
    MaskBuf out = MaskBuf::zeros(width, height);
    // Shapes that cover the mask several times over are painted last to first.
    if (painted_area(shapes, width, height) > 4.0 * static_cast<double>(n)) {
        paint_last_first(shapes, width, height, out);
        return out;
    }
    // Painted in list order, so the last shape wins a shared pixel, the same result that the
    // reversed pass above reaches by letting the first writer keep it.
    for (const FragmentShape& s : shapes) {
        if (s.ellipse) {
            ellipse_fill(out.data, width, height, s.value, s.points[0].first, s.points[0].second,
                         s.points[1].first, s.points[1].second);
        } else {
            polygon_fill_value(s.points, width, height, s.value, out.data);
        }
    }
    return out;
}

}  // namespace korvane::watermark
