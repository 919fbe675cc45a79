// The texture family: random dots, ordered dither with noise, woven fabric, glitch bands, barcode bars,
// scanlines and pixel blocks.
//
// Every generator seeds one Mt19937 from the size-dependent render seed of its own key and draws all its
// random numbers from that stream in a fixed order, so the family runs on the calling thread: splitting the
// work over rows would change which pixel gets which draw.
#include "patterns/texture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/rng.hpp"
#include "patterns/numeric.hpp"

namespace korvane::patterns {

using namespace korvane::base;

namespace {

// Marks in this family are written with this value alone, so dither can invert a pixel as kOn - b
// and swap 0 and 255 exactly.
constexpr uint8_t kOn = 255;

// Sets the rectangle of columns [x0, x1) and rows [y0, y1), clipped to the mask.
void fill_rect(MaskBuf& m, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
    // Coordinates are signed 64-bit so that callers may pass starts left of or above the mask and
    // ends beyond it, as pixelated does with a negative inset.
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, m.width);
    y1 = std::min<int64_t>(y1, m.height);
    // A rectangle wholly outside the mask inverts when clipped: columns 12 to 15 on a mask 10 wide
    // become 12 to 10. Without this return std::fill would get a reversed range.
    if (x0 >= x1 || y0 >= y1) return;
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* row = m.row(static_cast<uint32_t>(y));
        std::fill(row + x0, row + x1, kOn);
    }
}

void fill_rows(MaskBuf& m, int64_t y0, int64_t y1) {
    fill_rect(m, 0, m.width, y0, y1);
}
void fill_cols(MaskBuf& m, int64_t x0, int64_t x1) {
    fill_rect(m, x0, x1, 0, m.height);
}

// The mask size and the caller's literal key both go into the seed, and each call returns a new
// stream. Changing a key literal or drawing once more or less than before changes the resulting
// image.
Mt19937 stream_for(const GenParams& params, std::string_view key, uint32_t width, uint32_t height) {
    return Mt19937::init_genrand(GenParams::render_seed_for(params, key, width, height));
}

}  // namespace

// Tries area × density / 1000 dots: a 200 × 100 mask at density 50 makes 1000 attempts. A size of
// 50 gives a radius of 50 / 20 + 1 = 3, and the smallest radius is 1.
MaskBuf random_dots(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    const double area = static_cast<double>(width) * static_cast<double>(height);
    const int64_t count = trunc_i64_saturating(area * (static_cast<double>(params.density) / 1000.0));
    // An empty mask has area 0 and leaves here, so the bounded draws below never get a width or
    // height of 0.
    if (count < 1) return mask;
    Mt19937 rng = stream_for(params, "随机点", width, height);
    // A radius beyond the mask's own extent covers the same pixels; the cap keeps squares in range.
    const int64_t radius = std::min<int64_t>(std::max<int64_t>(half_even(params.size) / 20, 0) + 1,
                                             int64_t{width} + int64_t{height});
    // The radius can reach width + height, whose square may not fit in 64 bits for extreme sizes,
    // hence the 128-bit products here and in the disc test.
    const __int128 r2 = static_cast<__int128>(radius) * radius;
    const double p = static_cast<double>(params.intensity) / 100.0;
    for (int64_t n = 0; n < count; ++n) {
        // All three draws happen before the intensity test. With the same seed, a lower intensity
        // therefore drops some dots but leaves the others where they were.
        const int64_t cx = rng.next_bounded_u32(width);
        const int64_t cy = rng.next_bounded_u32(height);
        const double u = rng.next_f64();
        if (!(u < p)) continue;
        // The offsets are clipped instead of testing each pixel. With cx = 2 and radius 3, dx
        // starts at -2, so the loops stay within the mask even for a huge radius.
        const int64_t dy0 = std::max(-radius, -cy);
        const int64_t dy1 = std::min(radius, int64_t{height} - 1 - cy);
        const int64_t dx0 = std::max(-radius, -cx);
        const int64_t dx1 = std::min(radius, int64_t{width} - 1 - cx);
        for (int64_t dy = dy0; dy <= dy1; ++dy) {
            uint8_t* row = mask.row(static_cast<uint32_t>(cy + dy));
            for (int64_t dx = dx0; dx <= dx1; ++dx) {
                // The edge is inclusive, so radius 1 gives a plus of five pixels.
                if (static_cast<__int128>(dx) * dx + static_cast<__int128>(dy) * dy <= r2) row[cx + dx] = kOn;
            }
        }
    }
    return mask;
}

// Compares each pixel's matrix cell with a level that falls as intensity rises: 0.75 at intensity
// 0, 0.5 at 50 and 0.25 at 100. Either matrix then turns on a quarter, a half or three quarters of
// the pixels.
MaskBuf dither(const GenParams& params, uint32_t width, uint32_t height) {
    static constexpr uint8_t kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    static constexpr uint8_t kBayer2[2][2] = {{0, 2}, {3, 1}};
    MaskBuf mask = MaskBuf::zeros(width, height);
    // Only sizes from 40 up to, but not including, 60 select the 4 × 4 matrix; smaller and larger
    // sizes both use the 2 × 2 one.
    const bool four = std::floor(static_cast<double>(params.size) / 20.0) == 2.0;
    const uint32_t n = four ? 4 : 2;
    // The divisor is the largest matrix entry, which scales the cells to 0..1.
    const float divisor = four ? 15.0f : 3.0f;
    const float t = static_cast<float>((static_cast<double>(params.intensity) + -50.0) / -200.0 + 0.5);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = mask.row(y);
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t cell = four ? kBayer4[y % n][x % n] : kBayer2[y % n][x % n];
            if (static_cast<float>(cell) / divisor > t) row[x] = kOn;
        }
    }
    if (!(params.density > 0.0f)) return mask;
    // Noise is drawn for every pixel in row-major order, flipped or not.
    Mt19937 rng = stream_for(params, "抖动", width, height);
    const double p = static_cast<double>(params.density) / 100.0;
    // The flip turns background on as well as marks off, so density 50 inverts about half of the
    // pixels, whatever the dither level.
    for (uint8_t& b : mask.data) {
        if (rng.next_f64() < p) b = static_cast<uint8_t>(kOn - b);
    }
    return mask;
}

MaskBuf fabric(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    Mt19937 rng = stream_for(params, "织物", width, height);
    const double r = params.randomness ? static_cast<double>(*params.randomness) : 60.0;
    const double threads = std::max(30.0 - std::floor(static_cast<double>(params.density) / 3.0), 2.0);
    // Density 30 gives 20 for threads, and size 50 scales it by 0.8 to a spacing of 16. The floor
    // of 1 keeps the loops below advancing.
    const int64_t spacing = clamp_step(std::max<int64_t>(
        trunc_i64_saturating((static_cast<double>(params.size) / 100.0 + 0.3) * threads), 1));
    // An unset randomness counts as 60, so jitter is on by default. At 50 or less no jitter draws
    // are taken, which also changes the draws that the knots receive.
    const bool jitter = r > 50.0;
    auto jittered = [&](int64_t a, uint32_t limit) {
        const int64_t j = jitter ? static_cast<int64_t>(rng.next_bounded_u32(5)) - 2 : 0;
        // Clamping keeps edge threads visible: the thread at 0 with a jitter of -2 stays at 0.
        return std::clamp<int64_t>(a + j, 0, int64_t{limit} - 1);
    };
    // Columns, rows and knots share one stream, so these three loops must keep their order.
    for (int64_t a = 0; a < width; a += spacing) {
        const int64_t x = jittered(a, width);
        fill_cols(mask, x, x + 1);
    }
    for (int64_t a = 0; a < height; a += spacing) {
        const int64_t y = jittered(a, height);
        fill_rows(mask, y, y + 1);
    }
    // One draw per knot position whether or not a knot is tied there.
    const double knot_p = r / 200.0;
    // Knots sit on every second unjittered position and may therefore lie beside a shifted thread.
    // The default randomness of 60 ties about 30 percent of them.
    for (int64_t y0 = 0; y0 < height; y0 += 2 * spacing) {
        for (int64_t x0 = 0; x0 < width; x0 += 2 * spacing) {
            if (rng.next_f64() < knot_p) fill_rect(mask, x0, x0 + 3, y0, y0 + 3);
        }
    }
    return mask;
}

MaskBuf glitch(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    Mt19937 rng = stream_for(params, "故障效果", width, height);
    int64_t y = 1 + static_cast<int64_t>(rng.next_bounded_u32(4));
    const int64_t level = half_even(std::clamp(params.intensity, 0.0f, 100.0f));
    // Full-width bands need an explicit randomness of 30 or less; an unset value gives random band
    // ends.
    const bool full_width = params.randomness && *params.randomness <= 30.0f;
    if (y < height) {
        const double size01 = static_cast<double>(std::clamp(params.size, 0.0f, 100.0f)) / 100.0;
        const auto hmax = static_cast<uint32_t>(half_away(size01 * 9.0));
        const double d =
            std::clamp(static_cast<double>(std::clamp(params.density, 0.0f, 100.0f)) / 100.0, 0.1, 0.85);
        // The gap factor is the ratio of empty to filled rows: 1 at density 50, 9 at density 0.
        // The random multiplier below averages 1, so bands cover roughly the share d.
        const double gap = 1.0 / d - 1.0;
        const uint32_t third = width / 3;
        while (y < height) {
            const int64_t bh = 1 + static_cast<int64_t>(rng.next_bounded_u32(hmax + 1));
            int64_t x0 = 0;
            int64_t x1 = width;
            if (!full_width) {
                // Each end moves in by less than a third, so the middle third is covered: at width
                // 90 the band starts at 0 to 29 and ends at 61 to 90.
                x0 = rng.next_bounded_u32(third);
                x1 = int64_t{width} - rng.next_bounded_u32(third);
            }
            fill_rect(mask, x0, x1, y, y + bh);
            const double u = rng.next_f64();
            // At least one empty row follows each band, so bands do not touch and y moves on.
            y += bh + trunc_i64_saturating(std::max(gap * static_cast<double>(bh) * (u * 0.9 + 0.55), 1.0));
        }
    }
    // Above level 60, level / 20 full-height columns are laid over the bands, for example four at
    // level 80.
    if (level > 60) {
        for (int64_t k = level / 20; k > 0; --k) {
            const int64_t cx = rng.next_bounded_u32(width);
            const int64_t cw = 1 + static_cast<int64_t>(rng.next_bounded_u32(2));
            fill_cols(mask, cx, cx + cw);
        }
    }
    return mask;
}

// Splits the width into segments of random width and inks some of them. Density 60 and size 60
// give widest = 4 and bound = 3, hence segments of 1 to 3 pixels.
MaskBuf barcode(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    Mt19937 rng = stream_for(params, "条码", width, height);
    const double factor = std::max(14.0 - std::floor(static_cast<double>(params.density) / 6.0), 2.0);
    const int64_t widest = trunc_i64_saturating((static_cast<double>(params.size) / 100.0 + 0.4) * factor);
    const auto bound = static_cast<uint32_t>(
        std::min<int64_t>(std::max<int64_t>(widest, 2) - 1, std::numeric_limits<uint32_t>::max()));
    const double p = static_cast<double>(params.intensity) / 100.0;
    int64_t x = 0;
    while (x < width) {
        // Both draws are taken for each segment, inked or not, so intensity decides which segments
        // are filled without moving their boundaries. Inked neighbours merge into one wider bar.
        const int64_t bw = rng.next_bounded_u32(bound);
        const double u = rng.next_f64();
        const int64_t end = x + bw + 1;
        if (u < p) fill_cols(mask, x, end);
        x = end;
    }
    return mask;
}

// Density shortens the period from 10 rows down to 2: density 30 gives 7. Size and intensity set
// the thickness: size 50 and intensity 75 give 3 rows. A line as thick as the period or thicker
// fills the whole mask.
MaskBuf scanline(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    const int64_t dl = half_even(params.density);
    const int64_t il = half_even(params.intensity);
    const int64_t period = clamp_step(10 + std::max<int64_t>(-(dl / 10), -8));
    const int64_t line =
        clamp_step(std::max<int64_t>(trunc_i64_saturating((static_cast<double>(params.size) / 100.0 + 0.5) *
                                                          static_cast<double>(std::max<int64_t>(il / 25, 1))),
                                     1));
    for (int64_t y0 = 0; y0 < height; y0 += period) fill_rows(mask, y0, y0 + line);
    // Higher intensities add one random line of one or two rows per 20 rows of height. Otherwise
    // no stream is created, and the result does not depend on the seed.
    if (il > 50 && height >= 20) {
        Mt19937 rng = stream_for(params, "扫描线", width, height);
        for (uint32_t k = height / 20; k > 0; --k) {
            const int64_t ry = rng.next_bounded_u32(height);
            const int64_t extra = rng.next_bounded_u32(2);
            fill_rows(mask, ry, ry + 1 + extra);
        }
    }
    return mask;
}

// Divides the shorter side into cells and centres a block in each chosen one. At 300 × 600 with
// density 40 and size 50, cells are 10 pixels, blocks 6 and the inset 2.
MaskBuf pixelated(const GenParams& params, uint32_t width, uint32_t height) {
    MaskBuf mask = MaskBuf::zeros(width, height);
    Mt19937 rng = stream_for(params, "像素化", width, height);
    const int64_t dl = half_even(params.density);
    const int64_t divisor = 10 + std::max<int64_t>(dl / 2, 0);
    const int64_t cell = std::max<int64_t>(int64_t{std::min(width, height)} / divisor, 1);
    const int64_t block =
        std::max<int64_t>(trunc_i64_saturating((static_cast<double>(params.size) * 0.6 / 100.0 + 0.3) *
                                               static_cast<double>(cell)),
                          1);
    // Sizes above the slider's range make the block wider than its cell; the inset then turns negative
    // and the block is clipped at the mask's edges.
    const int64_t inset = (cell - block) / 2;
    const double p = static_cast<double>(params.intensity) / 100.0;
    for (int64_t by = 0; by < height; by += cell) {
        for (int64_t bx = 0; bx < width; bx += cell) {
            // The draw comes before the bounds test, so cut-off cells at the right and bottom
            // edges use up a draw too.
            const double u = rng.next_f64();
            if (u < p && by + inset < height && bx + inset < width) {
                fill_rect(mask, bx + inset, bx + inset + block, by + inset, by + inset + block);
            }
        }
    }
    return mask;
}

std::span<const NamedGenerator> texture_generators() {
    // Static storage keeps the returned span valid after the call.
    static constexpr NamedGenerator kGenerators[] = {
        {"random_dots", random_dots}, {"dither", dither},     {"fabric", fabric},       {"glitch", glitch},
        {"barcode", barcode},         {"scanline", scanline}, {"pixelated", pixelated},
    };
    return kGenerators;
}

}  // namespace korvane::patterns
