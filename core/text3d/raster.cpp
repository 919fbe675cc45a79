// Projection and rasterisation of the 3D text: view box, camera chain, back-to-front face order and the
// supersampled scan conversion, run in bands of output rows on the worker pool.
#include "text3d/raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/parallel.hpp"

namespace korvane::text3d {

namespace {

constexpr double kDegToRad = 0.017453292519943295;

double clamp_or_low(double v, double lo, double hi) {
    return std::isnan(v) ? lo : std::clamp(v, lo, hi);
}

// Screen position and depth term of one corner.
struct Projected {
    double sx, sy, zw;
};

Projected project(const Mat4& m, const Mat3& t, double x, double y, double z) {
    const Vec4 p{x, y, z, 1.0};
    const double px = dot4_fma_desc(m[0], p);
    const double py = dot4_fma_desc(m[1], p);
    const double pz = dot4_fma_desc(m[2], p);
    const double pw = dot4_fma_desc(m[3], p);
    const double xw = px / pw, yw = py / pw;
    return {t[0][2] + (yw * t[0][1] + xw * t[0][0]), t[1][2] + (xw * t[1][0] + yw * t[1][1]), pz / pw};
}

template <class Corners>
RasterFace make_face(const Mat4& m, const Mat3& t, const Corners& c, const Vec3f& colour) {
    RasterFace f;
    double zsum = 0.0;
    for (size_t i = 0; i < 4; ++i) {
        const Projected p = project(m, t, c[i][0], c[i][1], c[i][2]);
        f.corners[i] = {p.sx, p.sy};
        zsum = i == 0 ? p.zw : zsum + p.zw;
    }
    f.depth = zsum * 0.25;
    f.colour = colour;
    return f;
}

// Far to near, equal depths in their given order: the (depth, index) keys are sorted, then the faces
// gathered once, rather than moving whole faces through every merge pass.
void sort_far_to_near(std::vector<RasterFace>& faces) {
    std::vector<std::pair<double, uint32_t>> keys(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) keys[i] = {faces[i].depth, static_cast<uint32_t>(i)};
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<RasterFace> sorted(faces.size());
    for (size_t i = 0; i < keys.size(); ++i) sorted[i] = faces[keys[i].second];
    faces = std::move(sorted);
}

// Smallest depth of a group, NaN ignored; none when every depth is NaN.
double nearest(const std::vector<RasterFace>& faces) {
    double m = std::numeric_limits<double>::quiet_NaN();
    for (const RasterFace& f : faces) {
        if (std::isnan(f.depth)) continue;
        if (std::isnan(m) || f.depth < m) m = f.depth;
    }
    return m;
}

uint8_t quantise(double v) {
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return static_cast<uint8_t>(std::min(std::trunc(v + 0.5), 255.0));
}

// One face in subsample coordinates (rows run downwards) with its inclusive row range.
struct SubFace {
    double x[4], y[4];
    int64_t r0 = 0, r1 = -1;
};

SubFace to_subsamples(const RasterFace& f, uint32_t s, uint64_t height, uint64_t sub_rows) {
    SubFace q;
    const auto sd = static_cast<double>(s);
    double lo = std::numeric_limits<double>::quiet_NaN(), hi = lo;
    for (size_t i = 0; i < 4; ++i) {
        q.x[i] = f.corners[i][0] * sd;
        q.y[i] = (static_cast<double>(height) - f.corners[i][1]) * sd;
        if (std::isnan(q.y[i])) continue;
        if (std::isnan(lo) || q.y[i] < lo) lo = q.y[i];
        if (std::isnan(hi) || q.y[i] > hi) hi = q.y[i];
    }
    if (std::isnan(lo)) return q;
    const double top = std::max(std::floor(lo), 0.0);
    const double bottom = std::min(std::ceil(hi), static_cast<double>(sub_rows) - 0.000000001);
    if (!(top <= bottom)) return q;
    q.r0 = static_cast<int64_t>(top);
    q.r1 = static_cast<int64_t>(bottom);
    return q;
}

// The subsample buffer of one band: per subsample the number of the face drawn last there, plus one
// (0: not covered). A face's colour is the same over all its subsamples, so its number stands for it and
// the fill writes four bytes a subsample instead of a colour and a flag. The numbers are all 0 between
// bands; the subsample columns [lo, hi) hold every number a band has written, so only they are
// resolved and cleared again (the letters cover a small part of the canvas).
struct BandBuffer {
    std::vector<uint32_t> face;
    size_t lo = SIZE_MAX, hi = 0;

    void reserve(size_t n) {
        if (n > face.size()) face.assign(n, 0);
    }
};

// Scan-converts the rows [row_lo, row_hi] of one face into a band starting at subsample row `base`.
void fill_face(const SubFace& q, uint32_t number, int64_t row_lo, int64_t row_hi, int64_t base,
               uint64_t sub_cols, BandBuffer& buf) {
    const double right_limit = static_cast<double>(sub_cols) - 0.000000001;
    for (int64_t r = row_lo; r <= row_hi; ++r) {
        const double yc = static_cast<double>(r) + 0.5;
        double cross[4];
        int n = 0;
        for (int e = 0; e < 4; ++e) {
            const int b = (e + 1) & 3;
            const double ya = q.y[e], yb = q.y[b];
            if ((ya <= yc && yc < yb) || (yb <= yc && yc < ya)) {
                const double xa = q.x[e], xb = q.x[b];
                cross[n++] = xa + (xb - xa) * ((yc - ya) / (yb - ya));
            }
        }
        if (n < 2) continue;
        for (int i = 1; i < n; ++i) {  // stable insertion sort of at most four values
            const double v = cross[i];
            int j = i;
            while (j > 0 && v < cross[j - 1]) {
                cross[j] = cross[j - 1];
                --j;
            }
            cross[j] = v;
        }
        const size_t row_at = static_cast<size_t>(r - base) * sub_cols;
        for (int p = 0; p + 1 < n && p < 4; p += 2) {
            const double left = std::max(std::ceil(cross[p]), 0.0);
            const double right = std::min(std::floor(cross[p + 1]), right_limit);
            if (!(left <= right)) continue;
            const auto c0 = static_cast<size_t>(left);
            const auto c1 = static_cast<size_t>(right);
            buf.lo = std::min(buf.lo, c0);
            buf.hi = std::max(buf.hi, c1 + 1);
            std::fill(buf.face.begin() + static_cast<ptrdiff_t>(row_at + c0),
                      buf.face.begin() + static_cast<ptrdiff_t>(row_at + c1 + 1), number);
        }
    }
}

}  // namespace

ViewBox view_bounds(const VoxelGrid& surface, const Text3dConfig& cfg) {
    int64_t lo[3] = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(),
                     std::numeric_limits<int64_t>::max()};
    int64_t hi[3] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(),
                     std::numeric_limits<int64_t>::min()};
    for (int64_t x = 0; x < surface.nx; ++x) {
        for (int64_t y = 0; y < surface.ny; ++y) {
            for (int64_t z = 0; z < surface.nz; ++z) {
                if (!surface.at(x, y, z)) continue;
                const int64_t p[3] = {x, y, z};
                for (int i = 0; i < 3; ++i) {
                    lo[i] = std::min(lo[i], p[i]);
                    hi[i] = std::max(hi[i], p[i]);
                }
            }
        }
    }
    if (lo[0] > hi[0]) {
        // No surface cell (points that were all NaN): a box of one cell at the origin keeps the
        // arithmetic defined; nothing is drawn anyway.
        for (int i = 0; i < 3; ++i) lo[i] = hi[i] = 0;
    }
    ViewBox box;
    box.cx = static_cast<double>(lo[0] + hi[0]) * 0.5;
    box.cy = static_cast<double>(lo[1] + hi[1]) * 0.5;
    box.cz = static_cast<double>(lo[2] + hi[2]) / 2;
    const int64_t ex = hi[0] - lo[0] + 1, ey = hi[1] - lo[1] + 1, ez = hi[2] - lo[2] + 1;
    box.span = std::max({ex, ey, ez});
    const int64_t d = cfg.extrudeDepth;
    const double depth_factor = d < 51 ? 1.0 : d < 151 ? 0.8 : d < 301 ? 0.6 : 0.5;
    const double fit = cfg.previewFast ? 0.52 : 0.54;
    const double t = clamp_or_low(cfg.textScale, 0.5, 4.0);
    box.half = static_cast<double>(std::max(ex, ey)) * fit / t;
    box.zhalf = std::max(box.half * depth_factor, static_cast<double>(box.span) * 0.4);
    return box;
}

double view_growth(const std::vector<RasterFace>& faces, const ViewBox& box, const Projection& proj,
                   const Mat3& t, double width, double height, double margin) {
    double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    double hi[2] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const RasterFace& f : faces) {
        for (const auto& c : f.corners) {
            for (int i = 0; i < 2; ++i) {
                if (std::isnan(c[i])) continue;
                lo[i] = std::min(lo[i], c[i]);
                hi[i] = std::max(hi[i], c[i]);
            }
        }
    }
    const double extent[2] = {width, height};
    if (lo[0] >= 0 && lo[1] >= 0 && hi[0] <= width && hi[1] <= height) return 1.0;
    const Projected centre = project(proj.m, t, box.cx, box.cy, box.cz);
    const double c[2] = {centre.sx, centre.sy};
    double grow = 1.0;
    for (int i = 0; i < 2; ++i) {
        // Each side asks for the factor that brings its farthest corner to the margin; a centre that
        // lies outside the margin itself cannot be helped by growing and asks for nothing.
        const double low_room = c[i] - margin, high_room = extent[i] - margin - c[i];
        if (lo[i] < margin && low_room > 0) grow = std::max(grow, (c[i] - lo[i]) / low_room);
        if (hi[i] > extent[i] - margin && high_room > 0) grow = std::max(grow, (hi[i] - c[i]) / high_room);
    }
    return grow;
}

Projection projection_chain(const ViewBox& box, const Text3dConfig& cfg) {
    Projection pr;
    const double hb = clamp_or_low(cfg.heightBoost, 0.5, 4.0);
    const Vec3 a{1.0, 1.0, hb * (box.zhalf / box.half)};
    const double k = 1.9056917418354617 / std::sqrt(dot3_fma_desc(a, a));
    pr.aspect = {k, k, a[2] * k};
    const double xmin = box.cx - box.half, xmax = box.cx + box.half;
    const double ymin = box.cy - box.half, ymax = box.cy + box.half;
    const double zmin = box.cz - box.zhalf, zmax = box.cz + box.zhalf;
    const double dx = (xmax - xmin) / pr.aspect[0];
    const double dy = (ymax - ymin) / pr.aspect[1];
    const double dz = (zmax - zmin) / pr.aspect[2];
    const Mat4 world{
        {{1 / dx, 0, 0, -xmin / dx}, {0, 1 / dy, 0, -ymin / dy}, {0, 0, 1 / dz, -zmin / dz}, {0, 0, 0, 1}}};

    const double e = cfg.viewElevation * kDegToRad;
    const double az = cfg.viewAzimuth * -kDegToRad;
    const Vec3 p{std::cos(e) * std::cos(az) * 10, std::cos(e) * std::sin(az) * 10, std::sin(e) * 10};
    pr.eye = {0.5 * pr.aspect[0] + p[0], 0.5 * pr.aspect[0] + p[1], 0.5 * pr.aspect[2] + p[2]};
    const double pl = std::sqrt(dot3_fma_desc(p, p));
    const Vec3 w{p[0] / pl, p[1] / pl, p[2] / pl};
    Vec3 u{0 * w[2] - w[1], w[0] - 0 * w[2], 0 * w[1] - 0 * w[0]};
    const double ul = std::sqrt(dot3_fma_desc(u, u));
    u = {u[0] / ul, u[1] / ul, u[2] / ul};
    const Vec3 v{w[1] * u[2] - w[2] * u[1], w[2] * u[0] - w[0] * u[2], w[0] * u[1] - w[1] * u[0]};
    pr.u = u;
    pr.v = v;
    pr.w = w;
    const Mat4 rot{{{u[0], u[1], u[2], 0}, {v[0], v[1], v[2], 0}, {w[0], w[1], w[2], 0}, {0, 0, 0, 1}}};
    const Mat4 move{{{1, 0, 0, -pr.eye[0]}, {0, 1, 0, -pr.eye[1]}, {0, 0, 1, -pr.eye[2]}, {0, 0, 0, 1}}};
    const Mat4 ortho{{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, -2, 0}, {0, 0, 0, 20}}};
    pr.m = matmul44_fma_desc(ortho, matmul44_fma_desc(matmul44_fma_desc(rot, move), world));
    return pr;
}

std::vector<RasterFace> build_raster_faces(const Faces& faces, const Projection& proj, const Mat3& t) {
    // Each face is projected on its own, so the worker pool may share them out.
    std::vector<RasterFace> sides(faces.side_quads.size());
    base::parallel_items(sides.size(), [&](uint64_t i) {
        const SideQuad& q = faces.side_quads[i];
        std::array<std::array<double, 3>, 4> c{};
        for (size_t k = 0; k < 4; ++k) {
            c[k] = {static_cast<double>(q[k * 3]), static_cast<double>(q[k * 3 + 1]),
                    static_cast<double>(q[k * 3 + 2])};
        }
        sides[i] = make_face(proj.m, t, c, faces.side_colours[i]);
    });
    std::vector<RasterFace> tops(faces.top_quads.size());
    base::parallel_items(tops.size(), [&](uint64_t i) {
        tops[i] = make_face(proj.m, t, faces.top_quads[i], faces.top_colours[i]);
    });
    sort_far_to_near(sides);
    sort_far_to_near(tops);
    if (tops.empty()) return sides;
    if (sides.empty()) return tops;
    const double near_sides = nearest(sides), near_tops = nearest(tops);
    std::vector<RasterFace> out;
    out.reserve(sides.size() + tops.size());
    const bool tops_last = near_tops <= near_sides;
    auto& first = tops_last ? sides : tops;
    auto& second = tops_last ? tops : sides;
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

image::ImageBuf rasterize_faces(const std::vector<RasterFace>& faces, uint32_t width, uint32_t height,
                                uint32_t s, uint32_t band_rows) {
    image::ImageBuf out = image::ImageBuf::make(width, height, 4);
    if (width == 0 || height == 0 || s == 0) return out;
    const uint64_t sub_cols = uint64_t{s} * width;
    const uint64_t sub_rows = uint64_t{s} * height;
    if (band_rows == 0) band_rows = 1;
    band_rows = std::min(band_rows, height);
    const uint64_t band_sub = uint64_t{band_rows} * s;
    const auto bands = static_cast<uint32_t>((height + uint64_t{band_rows} - 1) / band_rows);

    // Faces bucketed by the bands their rows touch, in drawing order.
    std::vector<SubFace> sub(faces.size());
    std::vector<uint32_t> counts(bands + 1, 0);
    for (size_t i = 0; i < faces.size(); ++i) {
        sub[i] = to_subsamples(faces[i], s, height, sub_rows);
        if (sub[i].r1 < sub[i].r0) continue;
        for (uint64_t b = static_cast<uint64_t>(sub[i].r0) / band_sub;
             b <= static_cast<uint64_t>(sub[i].r1) / band_sub; ++b)
            ++counts[b + 1];
    }
    for (uint32_t b = 0; b < bands; ++b) counts[b + 1] += counts[b];
    std::vector<uint32_t> order(counts[bands]);
    {
        std::vector<uint32_t> next(counts.begin(), counts.end() - 1);
        for (size_t i = 0; i < faces.size(); ++i) {
            if (sub[i].r1 < sub[i].r0) continue;
            for (uint64_t b = static_cast<uint64_t>(sub[i].r0) / band_sub;
                 b <= static_cast<uint64_t>(sub[i].r1) / band_sub; ++b)
                order[next[b]++] = static_cast<uint32_t>(i);
        }
    }

    base::PerWorker<BandBuffer> buffers;
    const auto area = static_cast<double>(uint64_t{s} * s);
    base::parallel_rows(bands, [&](uint32_t b) {
        BandBuffer& buf = buffers.local();
        const uint32_t y0 = b * band_rows;
        const uint32_t y1 = std::min(height, y0 + band_rows);
        const auto base_row = static_cast<int64_t>(uint64_t{y0} * s);
        const auto last_row = static_cast<int64_t>(uint64_t{y1} * s) - 1;
        if (counts[b] == counts[b + 1]) return;
        buf.reserve(static_cast<size_t>(uint64_t{y1 - y0} * s * sub_cols));
        for (uint32_t k = counts[b]; k < counts[b + 1]; ++k) {
            const uint32_t i = order[k];
            const SubFace& q = sub[i];
            fill_face(q, i + 1, std::max(q.r0, base_row), std::min(q.r1, last_row), base_row, sub_cols, buf);
        }
        if (buf.lo >= buf.hi) return;
        const auto x_from = static_cast<uint32_t>(buf.lo / s);
        const auto x_to = static_cast<uint32_t>((buf.hi + s - 1) / s);
        for (uint32_t y = y0; y < y1; ++y) {
            uint8_t* dst = out.row(y);
            const size_t band_y = static_cast<size_t>(y - y0) * s;
            for (uint32_t x = x_from; x < x_to; ++x) {
                uint32_t n = 0;
                double sum[3] = {0.0, 0.0, 0.0};
                for (uint32_t sy = 0; sy < s; ++sy) {
                    const size_t at = (band_y + sy) * sub_cols + static_cast<size_t>(x) * s;
                    for (uint32_t sx = 0; sx < s; ++sx) {
                        const uint32_t f = buf.face[at + sx];
                        if (f == 0) continue;
                        ++n;
                        const Vec3f& c = faces[f - 1].colour;
                        sum[0] += static_cast<double>(c[0]);
                        sum[1] += static_cast<double>(c[1]);
                        sum[2] += static_cast<double>(c[2]);
                    }
                }
                if (n == 0) continue;
                const double inv = 1.0 / static_cast<double>(n);
                dst[x * 4 + 0] = quantise((inv * sum[0]) * 255.0);
                dst[x * 4 + 1] = quantise((inv * sum[1]) * 255.0);
                dst[x * 4 + 2] = quantise((inv * sum[2]) * 255.0);
                dst[x * 4 + 3] = quantise((static_cast<double>(n) / area) * 255.0);
            }
        }
        const size_t band_sub_rows = static_cast<size_t>(y1 - y0) * s;
        for (size_t r = 0; r < band_sub_rows; ++r) {
            std::fill_n(&buf.face[r * sub_cols + buf.lo], buf.hi - buf.lo, 0u);
        }
        buf.lo = SIZE_MAX;
        buf.hi = 0;
    });
    return out;
}

}  // namespace korvane::text3d
