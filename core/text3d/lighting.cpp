// Lighting of the 3D text: the three-light rig, preset and material tables, the brightness formula and
// the ambient-occlusion map; the per-voxel normals and brightness feed only the stage record.
#include "text3d/lighting.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace korvane::text3d {

namespace {

// Turns the light settings into numbers and evaluates them for surface directions. lighting_params
// and compute_lights prepare the inputs; brightness then works out one direction in double
// precision, while lighting_and_ao applies the same formula in float to a list of voxel normals
// and multiplies in the occlusion. ao_map_grid and estimate_normals sample the filled grid. The
// normals are a compact list in surface cell order, which lighting_and_ao has to walk in the same
// order to pair them up again.
constexpr double kDegToRad = 0.017453292519943295;

struct Preset {
    std::string_view name;
    LightingParams p;
};

// Any other preset name lights as the first row.
constexpr Preset kPresets[] = {
    {"写实", {0.06, 0.3, 0.14, 0.95, 0.35, 0.25, 0.35, 0.45, 48, 1.0}},
    {"柔和", {0.08, 0.36, 0.2, 0.8, 0.3, 0.2, 0.25, 0.35, 24, 0.92}},
    {"平面", {0.1, 0.28, 0.18, 0.9, 0.4, 0.25, 0.05, 0.08, 8, 1.0}},
};

// Multipliers applied on top of a preset. A material name with no row, such as the default 塑料,
// leaves the preset as it is.
struct Material {
    std::string_view name;
    // The order here is key, rim, fill, while LightingParams has key, fill, rim. The rows below
    // are filled by position, so a new row must follow this order.
    double key, rim, fill, key_highlight, rim_highlight, shininess;
};

constexpr Material kMaterials[] = {
    {"金属", 0.95, 0.95, 0.9, 1.6, 1.8, 1.4},
    {"哑光", 1.05, 1.05, 1.05, 0.25, 0.25, 0.6},
};

struct FixedDirection {
    std::string_view name;
    Vec3f dir;
};

// Any other value uses the first row.
constexpr FixedDirection kDirections[] = {
    {"右下", {1.0f, 0.5f, -0.5f}},  {"右上", {1.0f, 0.5f, 1.0f}}, {"左上", {-1.0f, 0.5f, 1.0f}},
    {"左下", {-1.0f, 0.5f, -0.5f}}, {"正上", {0.0f, 0.3f, 1.2f}}, {"正前", {0.0f, 1.0f, 0.3f}},
    {"正左", {-1.0f, 0.3f, 0.5f}},  {"正右", {1.0f, 0.3f, 0.5f}},
};

// A vector of almost no length reports 1, so dividing by the result leaves it near zero instead of
// giving infinity or NaN.
float length(const Vec3f& v) {
    const float l = std::sqrt(v[2] * v[2] + (v[0] * v[0] + v[1] * v[1]));
    return l <= 0.000001f ? 1.0f : l;
}

Vec3f normalise(const Vec3f& v) {
    const float l = length(v);
    return {v[0] / l, v[1] / l, v[2] / l};
}

float dot(const Vec3f& a, const Vec3f& n) {
    return (a[0] * n[0] + a[1] * n[1]) + a[2] * n[2];
}

}  // namespace

LightingParams lighting_params(const Text3dConfig& cfg) {
    LightingParams p = kPresets[0].p;
    for (const Preset& preset : kPresets) {
        if (preset.name == cfg.lightingPreset) p = preset.p;
    }
    for (const Material& m : kMaterials) {
        if (m.name != cfg.material) continue;
        // Example: 写实 with 金属 gives key 0.95 × 0.95 = 0.9025, key highlight 0.35 × 1.6 = 0.56 and
        // shininess 48 × 1.4 = 67.2.
        p.key *= m.key;
        p.rim *= m.rim;
        p.fill *= m.fill;
        p.key_highlight *= m.key_highlight;
        p.rim_highlight *= m.rim_highlight;
        p.shininess *= m.shininess;
    }
    return p;
}

LightRig compute_lights(const Text3dConfig& cfg) {
    const double e = cfg.viewElevation * kDegToRad;
    // The azimuth is negated. The defaults, elevation 30 and azimuth 45, therefore give a view of
    // about (0.61, -0.61, 0.5).
    const double a = cfg.viewAzimuth * -kDegToRad;
    LightRig rig;
    const Vec3f v =
        normalise({static_cast<float>(std::cos(e) * std::cos(a)),
                   static_cast<float>(std::cos(e) * std::sin(a)), static_cast<float>(std::sin(e))});
    rig.view = v;
    // This is the cross product of v with the z axis, written out with its zero terms. When the
    // view runs along z the product is almost zero, length returns 1, and the sideways shift of
    // the key light below vanishes.
    rig.right = normalise({v[1] - 0.0f * v[2], 0.0f * v[2] - v[0], 0.0f * v[0] - 0.0f * v[1]});
    const Vec3f& r = rig.right;
    Vec3f light;  // the direction the key light comes from
    if (cfg.lightFollowView) {
        // The following key light is the view direction raised by 0.35 in z and shifted by 0.2
        // along right.
        light = normalise({(0.9f * v[0] + 0.0f) + 0.2f * r[0], (0.9f * v[1] + 0.0f) + 0.2f * r[1],
                           (0.9f * v[2] + 0.35f) + 0.2f * r[2]});
        rig.key = light;
        const float lv = length(v);
        rig.eye = {-v[0] / lv, -v[1] / lv, -v[2] / lv};
        // Fill and rim below start from the plain view direction here, not from the shifted key;
        // with a fixed direction they start from the key itself.
        light = v;
    } else {
        Vec3f dir = kDirections[0].dir;
        for (const FixedDirection& d : kDirections) {
            if (d.name == cfg.lightDirection) dir = d.dir;
        }
        rig.key = normalise(dir);
        light = rig.key;
        const float lk = length(light);
        rig.eye = {-light[0] / lk, -light[1] / lk, -light[2] / lk};
    }
    // Fill and rim both come from the side opposite to light, raised by different amounts: for a
    // light z of 0.5 their z is -0.05 and -0.45 before normalising.
    rig.fill = normalise({-0.6f * light[0] + 0.0f, -0.6f * light[1] + 0.0f, -0.6f * light[2] + 0.25f});
    rig.rim = normalise({0.0f - light[0], 0.0f - light[1], 0.05f - light[2]});
    const Vec3f& d = rig.eye;
    rig.key_half = normalise({d[0] + rig.key[0], d[1] + rig.key[1], d[2] + rig.key[2]});
    rig.rim_half = normalise({d[0] + rig.rim[0], d[1] + rig.rim[1], d[2] + rig.rim[2]});
    return rig;
}

double brightness(const LightRig& rig, const LightingParams& p, const Vec3f& direction) {
    const Vec3f n = normalise(direction);
    const auto nz = static_cast<double>(n[2]);
    // A face turned away from a light gets 0 from it rather than a negative share.
    auto lit = [&](const Vec3f& l) { return std::max(static_cast<double>(dot(l, n)), 0.0); };
    // The base is held at 0 or more because a negative number to the power 0.6 is NaN. At most one
    // of the top and bottom terms is non-zero. Under 写实 a +z face starts from 0.06 + 0.3 = 0.36
    // before the lights, an upright side from 0.06.
    double b = p.ambient + p.top * std::pow(std::max(nz, 0.0), 0.6);
    b = p.bottom * std::pow(std::max(-nz, 0.0), 0.6) + b;
    b = b + p.key * lit(rig.key);
    b = p.fill * lit(rig.fill) + b;
    b = p.rim * lit(rig.rim) + b;
    b = p.key_highlight * std::pow(lit(rig.key_half), p.shininess) + b;
    b = p.rim_highlight * std::pow(lit(rig.rim_half), p.shininess) + b;
    b = std::clamp(b, 0.0, 1.35);
    return p.gamma == 1.0 ? b : std::pow(b, p.gamma);
}

std::vector<float> ao_map_grid(const VoxelGrid& grid) {
    const int64_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
    std::vector<float> occ(grid.cells.size(), 0.0f);
    // Positions outside the grid count as empty, so cells at the border collect less occlusion.
    auto set = [&](int64_t x, int64_t y, int64_t z) {
        return x >= 0 && x < nx && y >= 0 && y < ny && z >= 0 && z < nz && grid.at(x, y, z);
    };
    for (int64_t x = 0; x < nx; ++x) {
        for (int64_t y = 0; y < ny; ++y) {
            for (int64_t z = 0; z < nz; ++z) {
                const int count = set(x + 1, y, z) + set(x - 1, y, z) + set(x, y + 1, z) + set(x, y - 1, z) +
                                  set(x, y, z + 1) + set(x, y, z - 1);
                // A voxel in the middle of a flat face has five set neighbours and gets about
                // 0.83; the corner of a solid block has three and gets 0.5. Empty cells get a
                // value too.
                occ[grid.index(x, y, z)] = std::clamp(static_cast<float>(count) / 6.0f, 0.0f, 1.0f);
            }
        }
    }
    return occ;
}

std::vector<Vec3f> estimate_normals(const VoxelGrid& grid, const VoxelGrid& surface,
                                    const std::string& style) {
    const int64_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
    // The remainder of a negative number is negative in C++, so the size is added before the
    // second remainder: x = -1 with nx = 10 gives -1, then 9.
    auto o = [&](int64_t x, int64_t y, int64_t z) {
        // Shifts wrap around each axis.
        x = (x % nx + nx) % nx;
        y = (y % ny + ny) % ny;
        z = (z % nz + nz) % nz;
        return grid.at(x, y, z) ? 1.0f : 0.0f;
    };
    std::vector<float> s(grid.cells.size());
    for (int64_t x = 0; x < nx; ++x) {
        for (int64_t y = 0; y < ny; ++y) {
            for (int64_t z = 0; z < nz; ++z) {
                const float sum =
                    ((o(x, y, z) + (o(x - 1, y, z) + o(x + 1, y, z))) + (o(x, y - 1, z) + o(x, y + 1, z))) +
                    (o(x, y, z - 1) + o(x, y, z + 1));
                // The factor is one seventh, the mean over the cell and its six neighbours.
                s[grid.index(x, y, z)] = sum * 0.14285715f;
            }
        }
    }
    auto at = [&](int64_t x, int64_t y, int64_t z) { return s[grid.index(x, y, z)]; };
    const bool snap = style == "圆润光滑";
    std::vector<Vec3f> normals;
    for (int64_t x = 0; x < nx; ++x) {
        for (int64_t y = 0; y < ny; ++y) {
            for (int64_t z = 0; z < nz; ++z) {
                if (!surface.at(x, y, z)) continue;
                // Central difference of the smoothed occupancy. The first and last index of an
                // axis give 0, since one of the two neighbours would lie outside the grid.
                const float gx = (x >= 1 && x <= nx - 2) ? at(x + 1, y, z) - at(x - 1, y, z) : 0.0f;
                const float gy = (y >= 1 && y <= ny - 2) ? at(x, y + 1, z) - at(x, y - 1, z) : 0.0f;
                const float gz = (z >= 1 && z <= nz - 2) ? at(x, y, z + 1) - at(x, y, z - 1) : 0.0f;
                // Occupancy grows towards the inside, so the negated gradient points out of the
                // solid.
                const float nx_ = -gx, ny_ = -gy, nz_ = -gz;
                // The small addend avoids a division by zero; a voxel without any gradient keeps a
                // zero normal.
                const float len = std::sqrt((nx_ * nx_ + ny_ * ny_) + nz_ * nz_) + 0.000001f;
                Vec3f n{nx_ / len, ny_ / len, nz_ / len};
                if (snap) {
                    const float ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
                    // Ties go to z first, then to x. A zero normal also lands here and becomes (0,
                    // 0, -1).
                    if (az >= ax && az >= ay) {
                        n = {0.0f, 0.0f, n[2] > 0 ? 1.0f : -1.0f};
                    } else if (ax >= ay && ax >= az) {
                        n = {n[0] > 0 ? 1.0f : -1.0f, 0.0f, 0.0f};
                    } else if (ay >= ax && ay >= az) {
                        n = {0.0f, n[1] > 0 ? 1.0f : -1.0f, 0.0f};
                    }
                }
                normals.push_back(n);
            }
        }
    }
    return normals;
}

std::vector<float> lighting_and_ao(const std::vector<Vec3f>& normals, const VoxelGrid& surface,
                                   const std::vector<float>& occlusion, const Text3dConfig& cfg) {
    const LightRig rig = compute_lights(cfg);
    const LightingParams p = lighting_params(cfg);
    const auto f = [](double v) { return static_cast<float>(v); };
    const double strength_d = std::isnan(cfg.aoStrength) ? 0.0 : std::clamp(cfg.aoStrength, 0.0, 0.9);
    const float strength = f(strength_d);
    std::vector<float> out;
    out.reserve(normals.size());
    size_t k = 0;
    // k advances only on set surface cells, matching the order in which estimate_normals pushed
    // its results. Occlusion is indexed by cell instead, as it covers the whole grid.
    for (size_t cell = 0; cell < surface.cells.size() && k < normals.size(); ++cell) {
        if (!surface.cells[cell]) continue;
        const Vec3f n = normalise(normals[k]);
        auto lit = [&](const Vec3f& l) { return std::max(dot(l, n), 0.0f); };
        float b = f(p.ambient) + f(p.top) * std::pow(std::max(n[2], 0.0f), 0.6f);
        b = f(p.bottom) * std::pow(std::max(-n[2], 0.0f), 0.6f) + b;
        b = b + f(p.key) * lit(rig.key);
        b = f(p.fill) * lit(rig.fill) + b;
        b = f(p.rim) * lit(rig.rim) + b;
        b = f(p.key_highlight) * std::pow(lit(rig.key_half), f(p.shininess)) + b;
        b = f(p.rim_highlight) * std::pow(lit(rig.rim_half), f(p.shininess)) + b;
        b = std::clamp(b, 0.0f, 1.35f);
        if (p.gamma != 1.0) b = std::pow(b, f(p.gamma));
        // Occlusion is applied after the clamp and gamma, so it scales the finished brightness.
        if (cfg.aoEnabled) b *= 1.0f - occlusion[cell] * strength;
        out.push_back(b);
        ++k;
    }
    return out;
}

}  // namespace korvane::text3d
