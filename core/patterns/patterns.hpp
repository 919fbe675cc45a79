// The pattern catalogue: 71 keys, the record every generator receives, the mask convention and dispatch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/mask.hpp"

namespace korvane::patterns {

// A coverage mask: width × height bytes, row-major, top row first; 0 background, 255 fully covered.
using MaskBuf = image::MaskBuf;

// The on/off split of a mask: a byte is on when it is greater than the returned level; when all bytes
// are equal the level is 0 (so a non-zero byte is on). Works on any byte span.
uint8_t on_threshold(std::span<const uint8_t> bytes);

// The parameters a generator receives. Built only by the pattern layer; generators only read it.
struct GenParams {
    std::string seed_key;
    std::optional<std::string> text;
    std::optional<float> randomness;
    std::optional<float> complexity;
    float density = 0.0f;
    float intensity = 0.0f;
    float size = 0.0f;
    uint32_t seed = 0;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    float zigzag_density = 0.0f;
    float zigzag_height = 0.0f;
    float zigzag_width = 0.0f;
    float zigzag_gap = 0.0f;
    float thickness = 0.5f;
    float scale = 1.0f;
    std::optional<uint8_t> pattern_luma;
    std::optional<uint8_t> bg_luma;
    bool pattern_enabled = true;

    // Size-dependent seed of the random families: CRC-32 of the seed text mixed with the mask size.
    static uint32_t render_seed_for(const GenParams& params, std::string_view key, uint32_t width,
                                    uint32_t height);
};

// Every generator has this shape: a new mask of exactly width × height bytes.
using GeneratorFn = MaskBuf (*)(const GenParams&, uint32_t width, uint32_t height);

// One generator as a family module registers it, by its name in the catalogue.
struct NamedGenerator {
    std::string_view name;
    GeneratorFn fn;
};

enum class Family : uint8_t { Stripe, Grid, Moire, Wave, Texture, Geometric, Advanced, Extra, Commercial };

struct CatalogueEntry {
    std::string_view key;        // exact UTF-8 key, also the name the user sees
    std::string_view generator;  // generator function name
    Family family;
};

// The 71 keys in catalogue order.
std::span<const CatalogueEntry> catalogue();

// The generator serving a key, or null when the key is unknown or its generator is not present.
GeneratorFn find_generator(std::string_view key);

// Zeros for a zero size or a disabled pattern; the generator's mask for a known key; absent otherwise.
std::optional<MaskBuf> generate_by_key(std::string_view key, const GenParams& params, uint32_t width,
                                       uint32_t height);

// CRC-32 (IEEE 802.3, as zlib) of the bytes of a text.
uint32_t crc32_text(std::string_view text);

// Family registries: each family module lists the generators it provides.
std::span<const NamedGenerator> stripe_generators();
std::span<const NamedGenerator> grid_generators();
std::span<const NamedGenerator> moire_generators();
std::span<const NamedGenerator> wave_generators();
std::span<const NamedGenerator> texture_generators();
std::span<const NamedGenerator> geometric_generators();
std::span<const NamedGenerator> advanced_generators();
std::span<const NamedGenerator> extra_generators();
std::span<const NamedGenerator> commercial_generators();

}  // namespace korvane::patterns
