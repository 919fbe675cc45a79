// Face extraction and face colours: one pass over the surface voxels for the side quads and the column
// height map, then a greedy merge of equal-height columns into top rectangles.
#include "text3d/faces.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "text3d/arith.hpp"

namespace korvane::text3d {

namespace {

// Turns surface voxels into coloured geometry: unit quads for sides and undersides, merged
// rectangles for column tops. extract_faces first evaluates the light once for each of six axis
// directions, then scans the grid, which fills the side lists and a flag and height per column.
// The occlusion lookup and the rectangle merge read those column arrays, so they must come after
// the scan. A quad and its colour are pushed together, so one index serves both lists.
constexpr float kDefaultRed = 1.0f;
constexpr float kDefaultGreenBlue = 0.27058825f;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A two-character hexadecimal byte; a plus sign may stand before a single digit.
std::optional<int> parse_pair(char a, char b) {
    const int lo = hex_digit(b);
    if (lo < 0) return std::nullopt;
    // "+7" parses as 7, while "7+" has already failed on its low digit.
    if (a == '+') return lo;
    const int hi = hex_digit(a);
    if (hi < 0) return std::nullopt;
    return hi * 16 + lo;
}

Vec3f clamp01(Vec3f c) {
    for (float& v : c) v = std::clamp(v, 0.0f, 1.0f);
    return c;
}

}  // namespace

Vec3f hex_to_rgb01(std::string_view text) {
    const Vec3f fallback{kDefaultRed, kDefaultGreenBlue, kDefaultGreenBlue};
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    std::string hex(text);
    // The short form doubles each digit, so F80 becomes FF8800.
    if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    if (hex.size() != 6) return fallback;
    // A byte outside ASCII discards the whole colour, whereas an ASCII character that is no hex
    // digit costs only its own channel: 12GG56 keeps red 0x12 and blue 0x56 and takes the default
    // green.
    for (char c : hex) {
        if (static_cast<unsigned char>(c) >= 0x80) return fallback;
    }
    Vec3f out{};
    for (size_t i = 0; i < 3; ++i) {
        const auto v = parse_pair(hex[2 * i], hex[2 * i + 1]);
        out[i] = v ? static_cast<float>(*v) / 255.0f : fallback[i];
    }
    return out;
}

Faces extract_faces(const VoxelGrid& surface, const std::vector<float>& occlusion, const Text3dConfig& cfg) {
    Faces f;
    const int64_t nx = surface.nx, ny = surface.ny, nz = surface.nz;
    f.base = hex_to_rgb01(cfg.textColor);
    const LightRig rig = compute_lights(cfg);
    const LightingParams params = lighting_params(cfg);
    // The position in this table is the direction number passed to emit below and the index into
    // brightness; reordering it would light faces with another side's value.
    constexpr Vec3f kDirs[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (size_t d = 0; d < 6; ++d) f.brightness[d] = brightness(rig, params, kDirs[d]);
    const bool ao = cfg.aoEnabled;
    // NaN would pass through std::clamp unchanged, so it is turned into 0 first. The upper limit
    // of 0.9 keeps the darkening factor at 0.1 or more for occlusion within 0..1.
    const double strength = std::isnan(cfg.aoStrength) ? 0.0 : std::clamp(cfg.aoStrength, 0.0, 0.9);

    const size_t columns = static_cast<size_t>(nx * ny);
    f.column_flags.assign(columns, 0);
    f.column_heights.assign(columns, 0);
    f.column_occlusion.assign(columns, 0.0f);

    // Clear means not set in the surface grid. There is no bounds test here: each use below checks
    // the grid edge first, and the short-circuit skips this call there.
    auto clear = [&](int64_t x, int64_t y, int64_t z) { return !surface.at(x, y, z); };
    auto side_colour = [&](size_t dir, size_t cell) {
        const auto b = static_cast<float>(f.brightness[dir]);
        Vec3f c{};
        if (ao) {
            const auto h = static_cast<float>(1.0 - strength * static_cast<double>(occlusion[cell]));
            for (size_t i = 0; i < 3; ++i) c[i] = (f.base[i] * b) * h;
        } else {
            for (size_t i = 0; i < 3; ++i) c[i] = f.base[i] * b;
        }
        // Clamping comes last because brightness can exceed 1: base 1.0, brightness 1.2 and factor
        // 0.8 give 0.96, where an earlier clamp would give 0.8.
        return clamp01(c);
    };
    auto emit = [&](const SideQuad& q, size_t dir, size_t cell) {
        f.side_quads.push_back(q);
        f.side_colours.push_back(side_colour(dir, cell));
    };

    for (int64_t x = 0; x < nx; ++x) {
        for (int64_t y = 0; y < ny; ++y) {
            for (int64_t z = 0; z < nz; ++z) {
                const size_t cell = surface.index(x, y, z);
                if (!surface.cells[cell]) continue;
                // z rises within a column, so a later open top overwrites an earlier one and the
                // highest remains. Surface cells at z = 2 and z = 5, both open above, leave a
                // height of 6.
                if (z == nz - 1 || clear(x, y, z + 1)) {
                    f.column_flags[static_cast<size_t>(x * ny + y)] = 1;
                    f.column_heights[static_cast<size_t>(x * ny + y)] = static_cast<uint32_t>(z + 1);
                }
                const auto X = static_cast<int32_t>(x), Y = static_cast<int32_t>(y),
                           Z = static_cast<int32_t>(z);
                if (x == nx - 1 || clear(x + 1, y, z))
                    emit({X + 1, Y, Z, X + 1, Y + 1, Z, X + 1, Y + 1, Z + 1, X + 1, Y, Z + 1}, 2, cell);
                if (y == ny - 1 || clear(x, y + 1, z))
                    emit({X, Y + 1, Z, X, Y + 1, Z + 1, X + 1, Y + 1, Z + 1, X + 1, Y + 1, Z}, 4, cell);
                if (y == 0 || clear(x, y - 1, z))
                    emit({X, Y, Z, X + 1, Y, Z, X + 1, Y, Z + 1, X, Y, Z + 1}, 5, cell);
                if (x == 0 || clear(x - 1, y, z))
                    emit({X, Y, Z, X, Y, Z + 1, X, Y + 1, Z + 1, X, Y + 1, Z}, 3, cell);
                if (z == 0 || clear(x, y, z - 1))
                    emit({X, Y, Z, X + 1, Y, Z, X + 1, Y + 1, Z, X, Y + 1, Z}, 1, cell);
            }
        }
    }

    for (size_t col = 0; col < columns; ++col) {
        if (!f.column_flags[col]) continue;
        const int64_t z = std::max<int64_t>(static_cast<int64_t>(f.column_heights[col]) - 1, 0);
        // The lookup relies on z being the fastest-running index of the cell array, so a column's
        // cells start at col * nz.
        f.column_occlusion[col] = occlusion[col * static_cast<size_t>(nz) + static_cast<size_t>(z)];
    }

    Vec3f top{};
    const auto bz = static_cast<float>(f.brightness[0]);
    for (size_t i = 0; i < 3; ++i) top[i] = f.base[i] * bz;
    std::vector<uint8_t> visited(columns, 0);
    auto col = [&](int64_t x, int64_t y) { return static_cast<size_t>(x * ny + y); };
    // A column can join a rectangle only if it has a top, is not covered yet and has exactly
    // height h.
    auto open = [&](int64_t x, int64_t y, uint32_t h) {
        const size_t c = col(x, y);
        return f.column_flags[c] && !visited[c] && f.column_heights[c] == h;
    };
    std::vector<float> gathered;
    for (int64_t x = 0; x < nx; ++x) {
        int64_t y = 0;
        while (y < ny) {
            const size_t c = col(x, y);
            if (!f.column_flags[c] || visited[c]) {
                ++y;
                continue;
            }
            const uint32_t h = f.column_heights[c];
            // The run grows along y first. The start column passes the test itself, so y1 ends at
            // y + 1 or later and the scan is sure to advance.
            int64_t y1 = y;
            while (y1 < ny && open(x, y1, h)) ++y1;
            int64_t x1 = x + 1;
            // The rectangle then widens along x as long as the whole y range matches. With ny = 2
            // and heights 5 5, 5 5, 5 4 for x = 0, 1, 2, the first two rows become one quad, and
            // the remaining 5 and 4 become one quad each.
            while (x1 < nx) {
                bool all = true;
                for (int64_t yy = y; yy < y1 && all; ++yy) all = open(x1, yy, h);
                if (!all) break;
                ++x1;
            }
            // The side quads of the top voxel end at h; the top lies slightly beyond that, at 6.02
            // for a height of 6.
            const double z = static_cast<double>(h) + 0.02;
            const auto dx = static_cast<double>(x), dy = static_cast<double>(y);
            const auto dx1 = static_cast<double>(x1), dy1 = static_cast<double>(y1);
            f.top_quads.push_back({{{dx, dy, z}, {dx, dy1, z}, {dx1, dy1, z}, {dx1, dy, z}}});
            gathered.clear();
            for (int64_t xx = x; xx < x1; ++xx) {
                for (int64_t yy = y; yy < y1; ++yy) {
                    visited[col(xx, yy)] = 1;
                    gathered.push_back(f.column_occlusion[col(xx, yy)]);
                }
            }
            Vec3f colour = top;
            if (ao) {
                // At least the start column was gathered, so the divisor is never zero. The
                // rounding of the sum depends on the x-then-y gathering order.
                const float mean =
                    pairwise_sum_f32(gathered.data(), gathered.size()) / static_cast<float>(gathered.size());
                f.top_occlusion.push_back(static_cast<double>(mean));
                const auto factor = static_cast<float>(1.0 - strength * static_cast<double>(mean));
                for (float& v : colour) v *= factor;
            } else {
                // Keeps this list the same length as top_quads when occlusion is off.
                f.top_occlusion.push_back(0.0);
            }
            f.top_colours.push_back(clamp01(colour));
            y = y1;
        }
    }
    return f;
}

}  // namespace korvane::text3d
