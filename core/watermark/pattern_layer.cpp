// The pattern layer: mask, post-effects, usability check with retries and fallback, thickness, cache and
// colouring with an optional outline.
#include "watermark/pattern_layer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "base/float_text.hpp"
#include "base/parallel.hpp"
#include "patterns/params/defaults.hpp"
#include "patterns/params/unified.hpp"

namespace korvane::watermark {

using namespace korvane::base;
using namespace korvane::image;

namespace {

using patterns::GenParams;
using patterns::params::MaskStats;
namespace pp = patterns::params;

constexpr std::string_view kZigzag = "锯齿条纹";

double clamp_lo_hi(double v, double lo, double hi) {
    return std::min(std::max(v, lo), hi);
}

uint8_t luma_or_zero(const std::string& hex) {
    auto c = Rgb::hex(hex);
    return c ? c->integer_luma() : 0;
}

// The byte stream the cache key hashes.
struct KeyBytes {
    std::vector<uint8_t> bytes;
    void raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void u8(uint8_t v) { bytes.push_back(v); }
    void u32(uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void rgb(Rgb c) {
        u8(c.r);
        u8(c.g);
        u8(c.b);
    }
};

// Strokes to 1, background to 0, then `passes` plus-shaped dilations (thicker) or erosions (thinner).
std::vector<uint8_t> apply_thickness(const std::vector<uint8_t>& mask, uint32_t width, uint32_t height,
                                     float thickness) {
    if (std::abs(thickness - 0.5f) <= 0.005f) return mask;
    const float t = std::min(std::max(thickness, 0.0f), 1.0f);
    const float delta = t - 0.5f;
    uint32_t n = static_cast<uint32_t>(std::min(std::round(std::abs(delta) / 0.15f), 4.0f));
    if (n == 0) n = 1;
    const std::vector<uint8_t> on = pp::binarize(mask);
    std::vector<uint8_t> out = delta > 0 ? pp::dilate(on, width, height, n) : pp::erode(on, width, height, n);
    for (auto& v : out) v = v ? 255 : 0;
    return out;
}

// Generates and post-processes one retry candidate; absent when the key has no generator.
std::optional<std::vector<uint8_t>> candidate_mask(const DocumentConfig& cfg, uint32_t width, uint32_t height,
                                                   const std::array<double, 3>& raw_defaults,
                                                   const std::array<double, 3>& c) {
    const GenParams params = pattern_gen_params(cfg, c[0], c[1], c[2]);
    auto m = patterns::generate_by_key(cfg.pattern_type, params, width, height);
    if (!m) return std::nullopt;
    // Candidates compare with the raw defaults, not their effective values.
    return pp::apply_param_effects(m->data, width, height, cfg.pattern_type, raw_defaults, c[0], c[1], c[2]);
}

// The finished mask of a render: source, post-effects, usability check with retries and fallback, thickness.
std::vector<uint8_t> finished_mask(const DocumentConfig& cfg, uint32_t width, uint32_t height,
                                   const std::optional<CallerMask>& caller_mask) {
    const uint64_t count = static_cast<uint64_t>(width) * height;
    // A disabled pattern draws nothing at all: no retry and no emergency mask stands in for it.
    if (!cfg.pattern_enabled) return std::vector<uint8_t>(count, 0);

    const std::string& key = cfg.pattern_type;
    const pp::ParamTriple d0 = pp::default_params(key);
    const std::array<double, 3> raw{d0[0], d0[1], d0[2]};
    const std::array<double, 3> user{cfg.pattern_density, cfg.pattern_intensity, cfg.pattern_size};
    std::array<double, 3> eff{};
    std::array<double, 3> eff_defaults{};
    for (uint8_t k = 0; k < 3; ++k) {
        eff[k] = pp::round_hundredths(pp::effective_param(key, k, user[k], raw[k]));
        eff_defaults[k] = pp::effective_param(key, k, raw[k], raw[k]);
    }

    std::optional<patterns::MaskBuf> generated;
    std::vector<uint8_t> none;
    std::span<const uint8_t> source;
    if (caller_mask && caller_mask->width == width && caller_mask->height == height &&
        caller_mask->data.size() == count) {
        source = caller_mask->data;
    } else {
        generated =
            patterns::generate_by_key(key, pattern_gen_params(cfg, eff[0], eff[1], eff[2]), width, height);
        if (generated) {
            source = generated->data;
        } else {
            none.assign(count, 0);
            source = none;
        }
    }
    std::vector<uint8_t> mask =
        pp::apply_param_effects(source, width, height, key, eff_defaults, eff[0], eff[1], eff[2]);
    generated.reset();
    if (key == kZigzag) return mask;

    const MaskStats first = pp::analyze(mask, width, height);
    if (!mask_acceptable(first)) {
        bool accepted = false;
        std::optional<double> best_penalty;
        for (const auto& c : retry_candidates(raw, eff, first.coverage)) {
            auto m = candidate_mask(cfg, width, height, raw, c);
            if (!m) continue;
            const MaskStats s = pp::analyze(*m, width, height);
            if (mask_acceptable(s)) {
                mask = std::move(*m);
                accepted = true;
                break;
            }
            const double p = mask_penalty(s);
            if (!best_penalty || *best_penalty > p) best_penalty = p;
        }
        if (!accepted) {
            std::vector<uint8_t> em = pp::emergency_mask(key, width, height, eff[0], eff[1], eff[2]);
            const MaskStats es = pp::analyze(em, width, height);
            const double pe = mask_penalty(es);
            const double p0 = mask_penalty(first);
            // A failed candidate never replaces the first mask; it only competes with the emergency mask.
            if ((!best_penalty || *best_penalty > pe) && pe + 0.000001 < p0 && mask_acceptable(es)) {
                mask = std::move(em);
            }
        }
    }
    return apply_thickness(mask, width, height, cfg.pattern_thickness);
}

}  // namespace

namespace pattern_layer_cache {
Guarded& C() {
    static Guarded cache;
    return cache;
}
}  // namespace pattern_layer_cache

uint64_t siphash13(std::span<const uint8_t> bytes) {
    uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
             v3 = 0x7465646279746573ULL;  // keys are zero
    const auto round = [&] {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    };
    const size_t n = bytes.size();
    const size_t whole = n / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m = 0;
        for (int k = 7; k >= 0; --k) m = (m << 8) | bytes[i + static_cast<size_t>(k)];
        v3 ^= m;
        round();
        v0 ^= m;
    }
    uint64_t last = static_cast<uint64_t>(n & 0xFF) << 56;
    for (size_t k = whole; k < n; ++k) last |= static_cast<uint64_t>(bytes[k]) << (8 * (k - whole));
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xFF;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t pattern_cache_key(const DocumentConfig& cfg, uint32_t width, uint32_t height, Rgb background) {
    KeyBytes k;
    k.raw(cfg.pattern_type.data(), cfg.pattern_type.size());
    k.u8(0xFF);
    k.f32(cfg.pattern_density);
    k.f32(cfg.pattern_intensity);
    k.f32(cfg.pattern_size);
    k.u32(cfg.random_seed);
    k.f32(cfg.zigzag_density);
    k.f32(cfg.zigzag_height);
    k.f32(cfg.zigzag_width);
    k.f32(cfg.zigzag_gap);
    k.f32(cfg.preview_scale);
    k.rgb(background);
    k.rgb(Rgb::hex(cfg.pattern_color).value_or(Rgb{0, 0, 0}));
    k.f32(cfg.pattern_thickness);
    k.u8(cfg.pattern_enabled ? 1 : 0);
    k.u32(width);
    k.u32(height);
    // The lumas the generator receives: an unparsable `bg_color` reaches the generator as 0 while the
    // background above reads as white, so without them it would share an entry with "#FFFFFF".
    k.u8(luma_or_zero(cfg.pattern_color));
    k.u8(luma_or_zero(cfg.bg_color));
    return siphash13(k.bytes);
}

GenParams pattern_gen_params(const DocumentConfig& cfg, double density, double intensity, double size) {
    GenParams p;
    p.seed_key = cfg.pattern_type + "|" + std::to_string(cfg.random_seed) +
                 "|pattern_density=" + base::py_float_str(density) +
                 "|pattern_intensity=" + base::py_float_str(intensity) +
                 "|pattern_size=" + base::py_float_str(size) + "|pattern_randomness=|pattern_complexity=";
    p.density = static_cast<float>(density);
    p.intensity = static_cast<float>(intensity);
    p.size = static_cast<float>(size);
    p.seed = cfg.random_seed;
    p.offset_x = 0.0f;
    p.offset_y = 0.0f;
    p.zigzag_density = cfg.zigzag_density;
    p.zigzag_height = cfg.zigzag_height;
    p.zigzag_width = cfg.zigzag_width;
    p.zigzag_gap = cfg.zigzag_gap;
    // The document's thickness acts after the generator, on the finished mask.
    p.thickness = 0.5f;
    p.scale = cfg.preview_scale;
    p.pattern_luma = luma_or_zero(cfg.pattern_color);
    p.bg_luma = luma_or_zero(cfg.bg_color);
    p.pattern_enabled = cfg.pattern_enabled;
    return p;
}

bool mask_acceptable(const MaskStats& s) {
    const double c = s.coverage;
    return c > 0.03 && c < 0.97 && (s.edge_rate > 0.008 || (c > 0.1 && c < 0.9));
}

double mask_penalty(const MaskStats& s) {
    const double c = s.coverage;
    double p = 28.0 * std::max(0.04 - c, 0.0) + 28.0 * std::max(c - 0.96, 0.0);
    p += 70.0 * std::max(0.008 - s.edge_rate, 0.0);
    p += 0.35 * std::abs(c - 0.42);
    return p;
}

std::vector<std::array<double, 3>> retry_candidates(const std::array<double, 3>& raw_defaults,
                                                    const std::array<double, 3>& effective, double coverage) {
    std::vector<std::array<double, 3>> out;
    const double dd = effective[0] - raw_defaults[0];
    const double di = effective[1] - raw_defaults[1];
    const double ds = effective[2] - raw_defaults[2];
    for (double f : {0.88, 0.76, 0.64, 0.52}) {
        out.push_back({clamp_lo_hi(raw_defaults[0] + f * dd, 12, 92),
                       clamp_lo_hi(raw_defaults[1] + f * di, 18, 95),
                       clamp_lo_hi(raw_defaults[2] + f * ds, 35, 85)});
    }
    // Too little coverage scales down harder than too much.
    static constexpr double kLow[3][3] = {{0.72, 0.86, 0.80}, {0.58, 0.74, 0.66}, {0.46, 0.64, 0.54}};
    static constexpr double kHigh[3][3] = {{0.80, 0.90, 0.82}, {0.66, 0.78, 0.68}, {0.54, 0.66, 0.56}};
    const auto& scale = coverage <= 0.1 ? kLow : kHigh;
    for (const auto& f : scale)
        out.push_back({f[0] * effective[0], f[1] * effective[1], f[2] * effective[2]});
    // A candidate that repeats an earlier one to the hundredth would only redraw the same mask.
    std::vector<std::array<double, 3>> unique;
    std::vector<std::array<int64_t, 3>> seen;
    for (const auto& c : out) {
        const std::array<int64_t, 3> r{static_cast<int64_t>(std::round(c[0] * 100.0)),
                                       static_cast<int64_t>(std::round(c[1] * 100.0)),
                                       static_cast<int64_t>(std::round(c[2] * 100.0))};
        if (std::find(seen.begin(), seen.end(), r) != seen.end()) continue;
        seen.push_back(r);
        unique.push_back(c);
    }
    return unique;
}

namespace {

// The band of pixels within city-block distance `reach` of the boundary pixels that boundary_row emits,
// by a two-pass distance transform in T, saturating at T's largest value.
template <class T, class BoundaryRow>
void distance_band(const BoundaryRow& boundary_row, uint32_t width, uint32_t height, size_t count,
                   uint32_t reach, std::vector<uint8_t>& band) {
    constexpr T kFar = std::numeric_limits<T>::max();
    const auto inc = [](T v) { return v == kFar ? v : static_cast<T>(v + 1); };
    const std::unique_ptr<T[]> dist(new T[count]);
    parallel_rows(height, [&](uint32_t y) {
        T* row = dist.get() + static_cast<size_t>(y) * width;
        T run = kFar;
        boundary_row(y, [&](uint32_t x, bool b) {
            run = b ? T{0} : inc(run);
            row[x] = run;
        });
        run = kFar;
        for (uint32_t x = width; x-- > 0;) {
            run = std::min(inc(run), row[x]);
            row[x] = run;
        }
    });
    // Down and up the columns, in blocks of columns so each block walks contiguous memory.
    constexpr uint32_t kBlock = 128;
    const uint64_t blocks = (width + uint64_t{kBlock} - 1) / kBlock;
    parallel_rows(static_cast<uint32_t>(blocks), [&](uint32_t blk) {
        const uint32_t x0 = static_cast<uint32_t>(blk * kBlock);
        const uint32_t x1 = std::min(width, x0 + kBlock);
        for (uint32_t y = 1; y < height; ++y) {
            T* row = dist.get() + static_cast<size_t>(y) * width;
            const T* prev = row - width;
            for (uint32_t x = x0; x < x1; ++x) row[x] = std::min(row[x], inc(prev[x]));
        }
        for (uint32_t y = height; y-- > 0;) {
            T* row = dist.get() + static_cast<size_t>(y) * width;
            if (y + 1 < height) {
                const T* next = row + width;
                for (uint32_t x = x0; x < x1; ++x) row[x] = std::min(row[x], inc(next[x]));
            }
            uint8_t* out = band.data() + static_cast<size_t>(y) * width;
            for (uint32_t x = x0; x < x1; ++x) out[x] = row[x] <= reach ? 1 : 0;
        }
    });
}

}  // namespace

std::vector<uint8_t> edge_mask_from_binary(std::span<const uint8_t> on, uint32_t width, uint32_t height,
                                           uint32_t band_width) {
    const size_t count = static_cast<size_t>(static_cast<uint64_t>(width) * height);
    std::vector<uint8_t> band(count, 0);
    if (count == 0 || on.size() != count) return band;
    const auto at = [&](size_t k) -> bool { return on[k] != 0; };
    // Stroke pixels on the stroke boundary: on, with a neighbour above, below, left or right that is off
    // (a neighbour outside the canvas counts as off).
    const auto boundary_row = [&](uint32_t y, auto&& emit) {
        const size_t base = static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const size_t k = base + x;
            const bool inner = at(k) && x > 0 && at(k - 1) && x + 1 < width && at(k + 1) && y > 0 &&
                               at(k - width) && y + 1 < height && at(k + width);
            emit(x, at(k) && !inner);
        }
    };
    if (band_width < 2) {
        parallel_rows(height, [&](uint32_t y) {
            uint8_t* row = band.data() + static_cast<size_t>(y) * width;
            boundary_row(y, [&](uint32_t x, bool b) { row[x] = b ? 1 : 0; });
        });
        return band;
    }

    // Growing the boundary by 4-neighbour steps w − 1 times reaches exactly the pixels within city-block
    // distance w − 1 of it (a monotone path stays inside the canvas), so the band is read off a distance
    // transform instead: the time does not depend on the width. Distances saturate at the largest value
    // of the narrowest type that still holds the reach plus one, which no comparison below can tell from
    // the true distance: a band of a few pixels needs one byte per pixel, not four.
    const uint32_t reach = band_width - 1;
    if (reach < 0xfe) {
        distance_band<uint8_t>(boundary_row, width, height, count, reach, band);
    } else if (reach < 0xfffe) {
        distance_band<uint16_t>(boundary_row, width, height, count, reach, band);
    } else {
        distance_band<uint32_t>(boundary_row, width, height, count, reach, band);
    }
    return band;
}

LayerColours layer_colours(Rgb pattern, Rgb background, bool transparent,
                           std::optional<OutlineOption> outline) {
    LayerColours c;
    c.channels = transparent ? 4 : 3;
    // Only the background side of the band is painted; strokes keep their colour.
    const Rgb outline_colour = outline ? outline->color : background;
    c.of[LayerClasses::kPattern] = {pattern.r, pattern.g, pattern.b, 255};
    c.of[LayerClasses::kOutline] = {outline_colour.r, outline_colour.g, outline_colour.b, 255};
    c.of[LayerClasses::kBackground] =
        transparent ? std::array<uint8_t, 4>{0, 0, 0, 0}
                    : std::array<uint8_t, 4>{background.r, background.g, background.b, 255};
    return c;
}

std::optional<OutlineOption> outline_option(const DocumentConfig& cfg) {
    if (!cfg.outline_enabled) return std::nullopt;
    if (auto c = Rgb::hex(cfg.outline_color)) return OutlineOption{cfg.outline_width, *c};
    return std::nullopt;
}

std::vector<uint8_t> outline_band(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                  uint32_t band_width) {
    const uint64_t count = static_cast<uint64_t>(width) * height;
    const std::vector<uint8_t> on =
        mask.size() == count ? pp::binarize(mask) : std::vector<uint8_t>(count, 0);
    return edge_mask_from_binary(on, width, height, band_width);
}

ImageBuf render_mask_with_colors(std::span<const uint8_t> mask, uint32_t width, uint32_t height, Rgb pattern,
                                 Rgb background, bool transparent, std::optional<OutlineOption> outline) {
    const LayerColours colours = layer_colours(pattern, background, transparent, outline);
    const uint8_t channels = colours.channels;
    ImageBuf img = ImageBuf::for_overwrite(width, height, channels);
    // A stroke pixel is one above the mask's on level; only the outline needs the strokes as a plane.
    const bool sized = mask.size() == img.pixel_count();
    std::vector<uint8_t> band;
    if (outline) band = outline_band(mask, width, height, outline->width);
    const LayerClasses classes{sized ? mask.data() : nullptr,
                               sized ? patterns::on_threshold(mask) : uint8_t{0},
                               outline ? band.data() : nullptr};
    uint8_t* out = img.data.data();
    parallel_rows(height, [&](uint32_t y) {
        const size_t base = static_cast<size_t>(y) * width;
        uint8_t* px = out + base * channels;
        for (uint32_t x = 0; x < width; ++x, px += channels) {
            const auto& c = colours.of[classes.at(base + x)];
            for (uint8_t ch = 0; ch < channels; ++ch) px[ch] = c[ch];
        }
    });
    return img;
}

ImageBuf pattern_mask_to_image(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                               const DocumentConfig& cfg) {
    const Rgb pattern = Rgb::hex(cfg.pattern_color).value_or(Rgb{0, 0, 0});
    const Rgb background = Rgb::hex(cfg.bg_color).value_or(Rgb{255, 255, 255});
    return render_mask_with_colors(mask, width, height, pattern, background, cfg.bg_enabled,
                                   outline_option(cfg));
}

SharedMask share_mask(std::vector<uint8_t> bytes) {
    const uint8_t level = patterns::on_threshold(bytes);
    return std::make_shared<const FinishedMask>(FinishedMask{std::move(bytes), level});
}

SharedMask finished_pattern_mask(const DocumentConfig& cfg, uint32_t width, uint32_t height, Rgb background,
                                 std::optional<CallerMask> caller_mask) {
    const uint64_t key = caller_mask ? 0 : pattern_cache_key(cfg, width, height, background);
    const uint64_t count = static_cast<uint64_t>(width) * height;
    auto& cache = pattern_layer_cache::C();
    if (key != 0) {
        std::lock_guard lock(cache.mutex);
        if (cache.entry.key == key && cache.entry.mask && cache.entry.mask->bytes.size() == count) {
            return cache.entry.mask;
        }
    }
    // The lock is not held while the mask is produced: two simultaneous misses both generate.
    SharedMask mask = share_mask(finished_mask(cfg, width, height, caller_mask));
    if (key != 0) {
        std::lock_guard lock(cache.mutex);
        cache.entry.key = key;
        cache.entry.mask = mask;
    }
    return mask;
}

ImageBuf render_pattern_layer_with_mask(const DocumentConfig& cfg, uint32_t width, uint32_t height,
                                        Rgb background, std::optional<CallerMask> caller_mask) {
    const SharedMask mask = finished_pattern_mask(cfg, width, height, background, caller_mask);
    return pattern_mask_to_image(mask->bytes, width, height, cfg);
}

}  // namespace korvane::watermark