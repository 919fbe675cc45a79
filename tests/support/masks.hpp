// Helpers shared by the pattern generator tests: parameter records, pixel access, mask summaries and the
// checks every family passes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patterns/patterns.hpp"
#include "support/support.hpp"

namespace korvane::testing {

// A parameter record with the three sliders set and everything else at its default.
inline patterns::GenParams gen_params(float density, float intensity, float size, std::string seed_key = {},
                                      uint32_t seed = 0) {
    patterns::GenParams p;
    p.seed_key = std::move(seed_key);
    p.seed = seed;
    p.density = density;
    p.intensity = intensity;
    p.size = size;
    return p;
}

inline uint8_t at(const patterns::MaskBuf& m, uint32_t x, uint32_t y) {
    return m.data[static_cast<size_t>(y) * m.width + x];
}

// The mask a catalogue key renders; a key that renders nothing fails the test and gives zeros.
inline patterns::MaskBuf render(std::string_view key, const patterns::GenParams& p, uint32_t w, uint32_t h) {
    auto m = patterns::generate_by_key(key, p, w, h);
    EXPECT_TRUE(m.has_value()) << key;
    return m ? std::move(*m) : patterns::MaskBuf::zeros(w, h);
}

// The distinct byte values of a mask.
inline std::set<uint8_t> levels(const patterns::MaskBuf& m) {
    return {m.data.begin(), m.data.end()};
}

// How many bytes are fully on.
inline size_t count_on(const patterns::MaskBuf& m) {
    return static_cast<size_t>(std::count(m.data.begin(), m.data.end(), 255));
}

// One row per string: '#' for 255, '.' for 0 and '?' for anything between.
inline std::vector<std::string> as_rows(const patterns::MaskBuf& m) {
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < m.height; ++y) {
        std::string r;
        for (uint32_t x = 0; x < m.width; ++x) r += m.row(y)[x] == 255 ? '#' : (m.row(y)[x] == 0 ? '.' : '?');
        rows.push_back(r);
    }
    return rows;
}

// One row per string, two hex digits per pixel, as the reference scripts write masks.
inline std::vector<std::string> as_hex_rows(const patterns::MaskBuf& m) {
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < m.height; ++y) {
        std::string r;
        char buf[3];
        for (uint32_t x = 0; x < m.width; ++x) {
            std::snprintf(buf, sizeof buf, "%02x", m.row(y)[x]);
            r += buf;
        }
        rows.push_back(r);
    }
    return rows;
}

// The same render with one worker and with `many`, to compare.
template <class RenderFn>
std::pair<patterns::MaskBuf, patterns::MaskBuf> at_one_and_many_threads(size_t many, RenderFn&& render_fn) {
    patterns::MaskBuf one = with_threads(1, render_fn);
    patterns::MaskBuf all = with_threads(many, render_fn);
    return {std::move(one), std::move(all)};
}

// Every generator of a family draws a full-size mask of zeros when the pattern is disabled.
inline void expect_disabled_draws_nothing(std::span<const patterns::NamedGenerator> family,
                                          patterns::GenParams p) {
    p.pattern_enabled = false;
    for (const auto& g : family) {
        const patterns::MaskBuf m = g.fn(p, 31, 17);
        ASSERT_EQ(m.data.size(), 31u * 17u) << g.name;
        EXPECT_EQ(std::count(m.data.begin(), m.data.end(), 0), 31 * 17) << g.name;
    }
}

// Every generator of a family gives an empty mask when the width or the height is 0.
inline void expect_zero_size_is_empty(std::span<const patterns::NamedGenerator> family,
                                      const patterns::GenParams& p, uint32_t other_side) {
    for (const auto& g : family) {
        EXPECT_TRUE(g.fn(p, 0, other_side).data.empty()) << g.name;
        EXPECT_TRUE(g.fn(p, other_side, 0).data.empty()) << g.name;
    }
}

// Every key renders a w × h mask for each value, whatever params_for(value) makes of it (out-of-range
// values and NaN included).
template <class ParamsFn>
void expect_keys_render_for_values(std::span<const char* const> keys, std::span<const float> values,
                                   ParamsFn&& params_for, uint32_t w, uint32_t h) {
    for (const char* key : keys) {
        for (float v : values) {
            EXPECT_EQ(render(key, params_for(v), w, h).data.size(), size_t{w} * h) << key << " " << v;
        }
    }
}

}  // namespace korvane::testing
