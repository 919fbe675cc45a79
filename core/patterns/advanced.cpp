// The advanced family: concentric rings, craquelure, an inset checkerboard, a maze, a swirl, the café-wall
// illusion, a dot array, a flowing wave and a Lissajous interference; and the size-dependent seed the
// random families share.
//
// Arithmetic is in double precision on the widened single-precision fields unless a generator says
// otherwise. The two random generators (craquelure, maze) run on the calling thread because their draws
// come from one stream in a fixed order; concentric and checkerboard hand their rows to the worker pool.
#include "patterns/advanced.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/float_text.hpp"
#include "base/parallel.hpp"
#include "base/rng.hpp"
#include "base/rng_pcg64.hpp"
#include "patterns/numeric.hpp"

namespace korvane::patterns {

using namespace korvane::base;

uint32_t GenParams::render_seed_for(const GenParams& params, std::string_view key, uint32_t width,
                                    uint32_t height) {
    // A non-empty seed_key replaces the whole text, so the generator key and the sliders no longer
    // count; params.seed and the picture size still do. Any change to the labels, their order or
    // the number format gives every picture seeded this way other draws.
    std::string text;
    if (!params.seed_key.empty()) {
        text = params.seed_key;
    } else {
        text.append(key);
        text += '|';
        text += std::to_string(params.seed);
        text += "|pattern_density=" + py_f32_str(params.density);
        text += "|pattern_intensity=" + py_f32_str(params.intensity);
        text += "|pattern_size=" + py_f32_str(params.size);
        text += "|pattern_randomness=";
        // An absent value leaves its label with nothing behind it, so it hashes differently from
        // an explicit number.
        if (params.randomness) text += py_f32_str(*params.randomness);
        text += "|pattern_complexity=";
        if (params.complexity) text += py_f32_str(*params.complexity);
    }
    // Unsigned arithmetic, meant to wrap modulo 2^32.
    const uint32_t base = params.seed * 1000003u + crc32_text(text);
    const std::string size_text = std::to_string(width) + "x" + std::to_string(height);
    return base ^ crc32_text(size_text);
}

namespace {

// A field clamped to the slider's range in single precision, then widened.
double clamp100(float v) {
    return static_cast<double>(std::clamp(v, 0.0f, 100.0f));
}

// Soft grey: a lighter stroke at low intensity, full from 80 on.
uint8_t soft_grey(float intensity) {
    // At 80 the formula below reaches 0.4 + 0.6 = 1, so the level meets 255 without a jump;
    // intensity 0 gives about 153.
    if (!(intensity < 80.0f)) return 255;
    return trunc_u8(255.0 * (static_cast<double>(intensity) / 200.0 + 0.6));
}

}  // namespace

MaskBuf concentric(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    const double d = clamp100(params.density);
    const double s = clamp100(params.size);
    const double i = clamp100(params.intensity);
    // Integer division comes before the widening, so the centre sits on a whole pixel: width 5
    // gives 2, not 2.5.
    const double cx = width / 2;
    const double cy = height / 2;
    // Rings move closer with density and apart with size. Density 100 with size 0 would give 7 *
    // 0.48 = 3.36 and is raised to 4.
    const double spacing = std::fmax((d * -0.67 + 74.0) * (s * 0.0094 + 0.48), 4.0);
    // The upper bound is at least 1.68, always above the lower one.
    const double line = std::clamp((i * 0.052 + 0.85) * (s * 0.0055 + 0.7), 0.55, spacing * 0.42);
    const double half_line = line * 0.5;
    // Runs from 150 at intensity 0 to 255 at 100, so it stays within a byte.
    const uint8_t level = trunc_u8(i * 1.05 + 150.0);
    parallel_rows(height, [&](uint32_t y) {
        uint8_t* row = mask.row(y);
        const double dy = static_cast<double>(y) - cy;
        const double dy2 = dy * dy;
        for (uint32_t x = 0; x < width; ++x) {
            const double dx = static_cast<double>(x) - cx;
            const double l = std::fmod(std::sqrt(dy2 + dx * dx), spacing);
            if (std::min(l, spacing - l) <= half_line) row[x] = level;
        }
    });
    return mask;
}

// Scatters one point in each cell of a grid and lights the pixels whose distance to the nearest
// point, folded by a period, is small. The draws are taken as x fractions, y fractions, then the
// survival flags; another order changes the picture for the same seed.
MaskBuf craquelure(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    // The craquelure stream is set apart from the other users of the same render seed.
    Pcg64 rng =
        Pcg64::from_u32_seed(GenParams::render_seed_for(params, "龟裂纹", width, height) ^ 0x58774F00u);
    // Density 0 gives cells of 48 pixels, density 100 cells of 18.
    const int64_t cell =
        std::clamp<int64_t>(trunc_i64_saturating(static_cast<double>(params.density) * -0.3 + 48.0), 8, 48);
    // Rounded up so that a partial cell at the edge gets a point too: height 100 with cell 48
    // makes 3 rows.
    const int64_t grid_rows = std::max<int64_t>((int64_t{height} + cell - 1) / cell, 1);
    const int64_t grid_cols = std::max<int64_t>((int64_t{width} + cell - 1) / cell, 1);
    const size_t n = static_cast<size_t>(grid_rows * grid_cols);

    // All x fractions first, then all y fractions, both in cell order.
    std::vector<double> fx(n);
    std::vector<double> fy(n);
    for (double& v : fx) v = rng.next_f64();
    for (double& v : fy) v = rng.next_f64();
    // Points and distances are kept in single precision from here on; widening them could flip
    // pixels that lie right at the crack threshold.
    const float e = static_cast<float>(cell);
    const float x_max = static_cast<float>(width - 1);
    const float y_max = static_cast<float>(height - 1);
    std::vector<float> px(n);
    std::vector<float> py(n);
    for (int64_t j = 0; j < grid_rows; ++j) {
        for (int64_t k = 0; k < grid_cols; ++k) {
            const size_t idx = static_cast<size_t>(j * grid_cols + k);
            // The last cells may reach past the picture, so a point that lands outside is pulled
            // back onto the border pixel.
            px[idx] = std::clamp(e * static_cast<float>(k) + e * static_cast<float>(fx[idx]), 0.0f, x_max);
            py[idx] = std::clamp(e * static_cast<float>(j) + e * static_cast<float>(fy[idx]), 0.0f, y_max);
        }
    }

    // Below full strength each crack pixel survives with probability intensity / 100, one draw per pixel.
    const bool thinned = params.intensity < 80.0f;
    std::vector<uint8_t> survives;
    if (thinned) {
        const double p = static_cast<double>(params.intensity) / 100.0;
        survives.resize(mask.data.size());
        // Drawn for every pixel ahead of the distance loop, so the flags do not depend on which
        // pixels turn out to be cracks. Intensity 79 keeps about 79 percent of them; from 80 on
        // nothing is drawn and all stay.
        for (uint8_t& b : survives) b = rng.next_f64() < p ? 1 : 0;
    }

    const double size = params.size;
    // Size 50 gives a period of 51 and a crack width of 2; small sizes are held at 8 and 1.
    const float period = static_cast<float>(std::max<int64_t>(trunc_i64_saturating(size) + 1, 8));
    const float crack = static_cast<float>(std::max<int64_t>(trunc_i64_saturating(size / 24.0), 1));
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = mask.row(y);
        const float fy32 = static_cast<float>(y);
        const int64_t cj = std::min<int64_t>(grid_rows - 1, y / cell);
        const int64_t j0 = std::max<int64_t>(cj - 1, 0);
        const int64_t j1 = std::min<int64_t>(cj + 1, grid_rows - 1);
        for (uint32_t x = 0; x < width; ++x) {
            const float fx32 = static_cast<float>(x);
            const int64_t ck = std::min<int64_t>(grid_cols - 1, x / cell);
            // Only the pixel's own cell and its direct neighbours are searched, at most nine
            // points, with the block cut off at the grid's edges.
            const int64_t k0 = std::max<int64_t>(ck - 1, 0);
            const int64_t k1 = std::min<int64_t>(ck + 1, grid_cols - 1);
            float best = std::numeric_limits<float>::infinity();
            for (int64_t j = j0; j <= j1; ++j) {
                for (int64_t k = k0; k <= k1; ++k) {
                    const size_t idx = static_cast<size_t>(j * grid_cols + k);
                    const float ddx = fx32 - px[idx];
                    const float ddy = fy32 - py[idx];
                    // Squares are enough to compare; the root is taken once, after the search.
                    best = std::min(best, ddx * ddx + ddy * ddy);
                }
            }
            // Folding the distance repeats the mark outwards from each point: with period 51 and
            // crack 2, distances from 0 up to 2 and from 51 up to 53 are lit.
            const float dd = std::fmod(std::sqrt(best), period);
            if (!(dd < crack)) continue;
            if (thinned && survives[static_cast<size_t>(y) * width + x] == 0) continue;
            row[x] = 255;
        }
    }
    return mask;
}

MaskBuf checkerboard(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    const double m = std::max<uint32_t>(std::min(width, height), 1);
    // At least 2, so the clamp of `cell` below keeps its bounds in order even for a picture one
    // pixel wide.
    const double cap = std::fmax(std::floor(m / 2.0), 2.0);
    const double d = clamp100(params.density);
    const double s = clamp100(params.size);
    const double i = clamp100(params.intensity);
    // For a shorter side of 1000 with density and size at 50 this is 0.96 * (1000 / 33), about
    // 29.1, so 29.
    const int64_t cell = std::clamp<int64_t>(
        half_even((s * 0.0052 + 0.7) * (m / std::fmax(d * 0.5 + 8.0, 1.0))), 2, static_cast<int64_t>(cap));
    const int64_t square =
        std::clamp<int64_t>(half_away((i / 100.0 * 0.6 + 0.3) * static_cast<double>(cell)), 1, cell);
    // Cell 29 at intensity 50 gives a square of 17 and an inset of 6, lighting offsets 6 to 22.
    // When the remainder is odd, the halving rounds down and the lit part is one pixel wider than
    // `square`.
    const int64_t inset = (cell - square) / 2;
    parallel_rows(height, [&](uint32_t y) {
        const int64_t ym = y % cell;
        if (ym < inset || ym >= cell - inset) return;
        uint8_t* row = mask.row(y);
        const int64_t band = y / cell;
        for (uint32_t x = 0; x < width; ++x) {
            const int64_t xm = x % cell;
            // Only cells whose column and row numbers add up to an odd number are lit, so the top
            // left cell stays dark.
            if (xm >= inset && xm < cell - inset && (x / cell + band) % 2 != 0) row[x] = 255;
        }
    });
    return mask;
}

// Starts with every block as wall, opens the blocks at odd rows and columns, and joins each to its
// right and lower neighbour by separate coin flips. Nothing enforces a connected maze, so loops
// and closed rooms can both occur.
MaskBuf maze(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    Mt19937 rng = Mt19937::init_genrand(GenParams::render_seed_for(params, "迷宫", width, height));
    // Density 50 gives 20 - 10 = 10, and size 50 scales that by 0.8 to blocks of 8 pixels.
    const double cells = std::fmax(20.0 - floordiv(params.density, 5.0), 4.0);
    const int64_t cs = std::clamp<int64_t>(
        trunc_i64_saturating((static_cast<double>(params.size) / 100.0 + 0.3) * cells), 3, kMaxStep);
    // Only whole blocks count; the strip left over at the right and bottom stays 0.
    const int64_t cols = width / cs;
    const int64_t rows = height / cs;
    std::vector<uint8_t> wall(static_cast<size_t>(cols * rows), 1);
    auto open = [&](int64_t r, int64_t c) { wall[static_cast<size_t>(r * cols + c)] = 0; };
    // With fewer than 3 blocks either way there is no inside to carve, and all blocks stay wall.
    if (rows >= 3 && cols >= 3) {
        // Stops short of the outer wall. With 8 rows, 1, 3 and 5 are carved, so rows 6 and 7 both
        // remain wall.
        for (int64_t r = 1; r <= rows - 2; r += 2) {
            for (int64_t c = 1; c <= cols - 2; c += 2) {
                open(r, c);
                // Both draws are made for every carved cell, used or not, so the stream stays aligned.
                const double right = rng.next_f64();
                // The link is opened only when another carved block lies beyond it; otherwise it
                // would cut into the border.
                if (c + 2 <= cols - 2 && right < 0.5) open(r, c + 1);
                const double down = rng.next_f64();
                if (r + 2 <= rows - 2 && down < 0.5) open(r + 1, c);
            }
        }
    }
    // A block larger than either side means no whole block fits, and the picture stays empty.
    if (cs > height || cs > width) return mask;
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t y = r * cs; y < (r + 1) * cs; ++y) {
            uint8_t* row = mask.row(static_cast<uint32_t>(y));
            for (int64_t c = 0; c < cols; ++c) {
                if (wall[static_cast<size_t>(r * cols + c)] != 0)
                    std::fill(row + c * cs, row + (c + 1) * cs, uint8_t{255});
            }
        }
    }
    return mask;
}

// Each pixel looks up a pattern of vertical stripes at a position turned about the centre, by an
// angle that grows with the distance from it; that bends the stripes into a swirl.
MaskBuf swirl(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    const double period = std::fmax(80.0 - static_cast<double>(std::floor(params.density)), 8.0);
    const double line = std::fmax(std::floor(period / 10.0), 2.0);
    const double cx = static_cast<double>(width) * 0.5;
    const double cy = static_cast<double>(height) * 0.5;
    // Half of width plus height is no less than the distance from the centre to a corner, so r /
    // reach stays at about 1 or below and `twist` is close to the largest turn in radians: 1 at
    // size 50, 2 at size 100.
    const double reach = std::fmax((static_cast<double>(width) + static_cast<double>(height)) * 0.5, 1.0);
    const double twist = static_cast<double>(params.size) / 50.0;
    const uint8_t level = soft_grey(params.intensity);
    parallel_rows(height, [&](uint32_t y) {
        uint8_t* row = mask.row(y);
        const double dy = static_cast<double>(y) - cy;
        for (uint32_t x = 0; x < width; ++x) {
            const double dx = static_cast<double>(x) - cx;
            const double theta = std::atan2(dy, dx);
            const double r = std::sqrt(dy * dy + dx * dx) + 0.001;
            const double sx = cx + r * std::cos(theta + twist * (r / reach));
            // sx can fall below 0 near the left edge. A plain fmod would return a negative
            // remainder there, which is below `line` and would light the whole area.
            if (floor_mod(sx, period) < line) row[x] = level;
        }
    });
    return mask;
}

// Works in three passes whose order matters: white tiles, then grey mortar over them, then one
// brightness shift for all pixels.
MaskBuf cafe_wall(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    const int64_t tile = std::clamp<int64_t>(40 - half_even(params.density), 8, kMaxStep);
    // The remainder keeps the shift under one tile: with tile 40, size 50 moves odd rows by 20,
    // while size 100 gives 40 and so no shift.
    const int64_t shift =
        half_away(static_cast<double>(half_even(params.size)) / 100.0 * static_cast<double>(tile)) % tile;
    const int64_t w = width;
    const int64_t h = height;
    for (int64_t y0 = 0; y0 < h; y0 += tile) {
        const int64_t ry = y0 / tile;
        const int64_t o = ry % 2 != 0 ? shift : 0;
        // Tiles end one pixel early, which leaves a dark line; their first row is later covered by
        // the mortar.
        const int64_t y1 = std::min(h, y0 + tile - 1);
        for (int64_t n = 0; n * tile < w + tile; ++n) {
            const int64_t x0 = o + n * tile;
            // Skips every other tile, starting on the opposite one in the next row, which makes
            // the checker pattern.
            if (x0 >= w || (n + ry) % 2 == 0) continue;
            const int64_t left = std::max<int64_t>(x0, 0);
            const int64_t right = std::min(w, x0 + tile - 1);
            for (int64_t y = y0; y < y1; ++y) {
                uint8_t* row = mask.row(static_cast<uint32_t>(y));
                if (left < right) std::fill(row + left, row + right, uint8_t{255});
            }
        }
    }
    // Mortar: grey rows follow the tile rows; grey columns stay put while the rows shift.
    for (int64_t y0 = 0; y0 < h; y0 += tile) {
        uint8_t* row = mask.row(static_cast<uint32_t>(y0));
        std::fill(row, row + w, uint8_t{128});
    }
    for (int64_t y = 0; y < h; ++y) {
        uint8_t* row = mask.row(static_cast<uint32_t>(y));
        // The maximum leaves white tile pixels white where a column crosses them, unlike the
        // mortar rows, which overwrite what is there.
        for (int64_t x = 0; x < w; x += tile) row[x] = std::max<uint8_t>(row[x], 128);
    }
    // Intensity 80 changes nothing. 50 shifts by -60, turning 255 into 195 and 128 into 68 while
    // black stays 0; 100 shifts by +40, so black rises to 40 and white stops at 255.
    const double lift = (static_cast<double>(params.intensity) - 80.0) * 2.0;
    for (uint8_t& b : mask.data) b = trunc_u8(std::clamp(static_cast<double>(b) + lift, 0.0, 255.0));
    return mask;
}

MaskBuf dot_array(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    // The pitch may be fractional, and the fmod calls below keep the fraction, so the dots do not
    // drift from their average spacing.
    const double pitch = std::fmax(60.0 - static_cast<double>(params.density), 6.0);
    const double half = pitch * 0.5;
    // The radius grows by one for every 8 units of size: 7 gives 1, 8 gives 2, 50 gives 7.
    const double rad = std::fmax(floordiv(params.size, 8.0) + 1.0, 1.0);
    const double r2 = rad * rad;
    const uint8_t level = soft_grey(params.intensity);
    // The column term depends on x alone; formed once, it is the same value for every row.
    std::vector<double> ex2(width);
    for (uint32_t x = 0; x < width; ++x) {
        const double ex = std::fmod(static_cast<double>(x), pitch) - half;
        ex2[x] = ex * ex;
    }
    parallel_rows(height, [&](uint32_t y) {
        uint8_t* row = mask.row(y);
        const double ey = std::fmod(static_cast<double>(y), pitch) - half;
        const double ey2 = ey * ey;
        for (uint32_t x = 0; x < width; ++x) {
            // Compares with the centre of the pixel's own cell only. At pitch 40 and radius 7 the
            // first dot is centred on 20 and spans 13 to 27; a radius above half the pitch makes
            // neighbouring dots run together.
            if (ey2 + ex2[x] <= r2) row[x] = level;
        }
    });
    return mask;
}

MaskBuf flow_wave(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    const double d = params.density;
    // Lines repeat whenever g grows by 1, not by a full turn, so their horizontal spacing is 1 /
    // kx: at density 40 that is 50 / 2π, about 8 pixels.
    const double kx = kTwoPi / std::fmax(90.0 - d, 10.0);
    const double ky = kTwoPi / std::fmax(d * -1.3 + 120.0, 14.0);
    const double band = static_cast<double>(params.intensity) / 100.0 * 0.1 + 0.04;
    // The line reaches `band` past each whole number and 0.6 of it before, so it covers 1.6 * band
    // of the period: 14.4 percent at intensity 50, where band is 0.09.
    const double upper = band * -0.6 + 1.0;
    const double drift = static_cast<double>(params.size) / 100.0 * 1.4 + 0.6;
    parallel_rows(height, [&](uint32_t y) {
        uint8_t* row = mask.row(y);
        const double fy = y;
        // Depends on y alone and moves a whole row sideways by up to 1.2 line periods, which makes
        // the lines wave.
        const double phase = std::sin(drift * (fy * 0.02)) * 1.2;
        const double ty = ky * fy;
        for (uint32_t x = 0; x < width; ++x) {
            const double g = phase + (ty + kx * static_cast<double>(x));
            const double frac = g - std::floor(g);
            if (frac < band || frac > upper) row[x] = 255;
        }
    });
    return mask;
}

MaskBuf lissajous(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    const double d = params.density;
    const double size = params.size;
    // The factors rise in whole steps with size: size 50 multiplies the column frequency by 3 and
    // the row frequency by 4.
    const double fx = (kTwoPi / std::fmax(80.0 - d, 10.0)) * (floordiv(size, 20.0) + 1.0);
    const double fy = (kTwoPi / std::fmax(d * -0.9 + 80.0, 10.0)) * (floordiv(size, 25.0) + 2.0);
    // Falls as intensity rises: about 0.27 at 0, 0.1 at 50, around 0 at 80. Above that it is
    // negative, so pixels with a zero product, such as column 0, are lit as well.
    const double threshold = (50.0 - static_cast<double>(params.intensity)) / 300.0 + 0.1;
    // The sine depends on x alone, so it is computed once here, before the workers start, and only
    // read by them.
    std::vector<double> column(width);
    for (uint32_t x = 0; x < width; ++x) column[x] = std::sin(fx * static_cast<double>(x));
    parallel_rows(height, [&](uint32_t y) {
        uint8_t* row = mask.row(y);
        const double row_factor = std::cos(fy * static_cast<double>(y));
        for (uint32_t x = 0; x < width; ++x) {
            if (row_factor * column[x] > threshold) row[x] = 255;
        }
    });
    return mask;
}

std::span<const NamedGenerator> advanced_generators() {
    // Static because the returned span only refers to the table; a local array would be gone once
    // the function returns.
    static constexpr NamedGenerator kGenerators[] = {
        {"concentric", concentric},
        {"craquelure", craquelure},
        {"checkerboard", checkerboard},
        {"maze", maze},
        {"swirl", swirl},
        {"cafe_wall", cafe_wall},
        {"dot_array", dot_array},
        {"flow_wave", flow_wave},
        {"lissajous", lissajous},
    };
    return kGenerators;
}

}  // namespace korvane::patterns
