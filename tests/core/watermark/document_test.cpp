// Standalone document rendering: which settings each road reads, the fixed fragmentation stream and the
// alpha stage.
#include "watermark/document.hpp"

#include <gtest/gtest.h>

#include "image/blur.hpp"
#include "image/transform.hpp"
#include "watermark/deform.hpp"
#include "watermark/embedded.hpp"
#include "watermark/pattern_layer.hpp"

using namespace korvane::base;
using namespace korvane::watermark;
using namespace korvane::image;

using namespace korvane;

namespace {

// Fields not set here keep the values of default_document_config, so a case with an empty edit
// tests those defaults.
DocumentConfig small_doc() {
    DocumentConfig c = default_document_config();
    c.canvas_width = 240;
    c.canvas_height = 160;
    c.text = "AB";
    c.text_size = 80;
    c.pattern_type = "横条纹";
    return c;
}

// The document as separate steps over a stored layer: pattern layer, text worked in, RGBA, corners, fade.
ImageBuf stored_steps(const DocumentConfig& cfg) {
    const uint32_t w = cfg.canvas_width, h = cfg.canvas_height;
    const Rgb background = Rgb::hex(cfg.bg_color).value_or(Rgb{255, 255, 255});
    // The nullopt means no caller mask, so the layer comes from the pattern settings alone.
    ImageBuf layer = render_pattern_layer_with_mask(cfg, w, h, background, std::nullopt);
    // The last argument asks for fragmented masks where the config turns fragmentation on; passing
    // false gives the plain shapes.
    const DocumentTextMasks masks = document_text_masks(cfg, w, h, true);
    embed_text_into(layer, cfg, masks, background);
    // Corners and fade work on RGBA rows, so the conversion has to come first. The layer is moved
    // from and must not be read afterwards.
    ImageBuf out = to_rgba(std::move(layer));
    // The two thresholds differ: a corner radius of 1 or less does nothing, while a fade radius
    // takes effect from just above 0. Corners come before the fade, and the bytes compared below
    // depend on that order.
    if (cfg.corner_radius > 1.0f) apply_corner_radius_into(out, background, cfg.corner_radius);
    if (cfg.edge_fade_radius > 0.0f) {
        for (uint32_t y = 0; y < h; ++y) fade_alpha_row(out.row(y), w, h, cfg.edge_fade_radius, y);
    }
    return out;
}

}  // namespace

TEST(Document, OnePassEqualsTheStoredLayersSteps) {
    // The document's layer is toned or filled, made RGBA and finished without being stored; every road
    // gives the bytes of the separate steps.
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*edit)(DocumentConfig&);
    };
    const Case cases[] = {
        {"line embedding", [](DocumentConfig&) {}},
        {"transparent", [](DocumentConfig& c) { c.bg_enabled = true; }},
        {"light pattern on dark, half hidden",
         [](DocumentConfig& c) {
             c.pattern_color = "#F0F0F0";
             c.bg_color = "#202020";
             // Replaces the 0.7 that the loop sets, since the edit runs after it.
             c.hide_strength = 0.55f;
         }},
        {"outline, transparent",
         [](DocumentConfig& c) {
             c.outline_enabled = true;
             c.outline_width = 4;
             c.outline_color = "#FF0000";
             c.bg_enabled = true;
         }},
        {"pattern close to the background",
         [](DocumentConfig& c) {
             c.pattern_color = "#F5F6F5";
             c.bg_color = "#F7F7F7";
         }},
        {"blur beyond the bands", [](DocumentConfig& c) { c.line_embed_strength = 40.0f; }},
        {"text fill with box", [](DocumentConfig& c) { c.line_embed_enabled = false; }},
        {"text fill, transparent, inverted",
         [](DocumentConfig& c) {
             c.line_embed_enabled = false;
             c.bg_enabled = true;
             c.blend_mode = "颜色反转";
         }},
        {"corners and fade",
         [](DocumentConfig& c) {
             c.corner_radius = 35.0f;
             c.edge_fade_radius = 20.0f;
         }},
        {"no text", [](DocumentConfig& c) { c.text = ""; }},
    };
    for (const auto& k : cases) {
        DocumentConfig c = small_doc();
        // Set before the edit so that a case can still choose its own strength.
        c.hide_strength = 0.7f;
        k.edit(c);
        const ImageBuf want = stored_steps(c);
        const ImageBuf got = render_document(c);
        ASSERT_EQ(got.channels, 4) << k.name;
        // Compared inside EXPECT_TRUE so that a mismatch prints the case name and not two buffers
        // of 240 * 160 * 4 = 153600 bytes.
        EXPECT_TRUE(got.data == want.data) << k.name;
    }
}

TEST(Document, EmbeddedModeIgnoresTheCallerMask) {
    DocumentConfig c = small_doc();
    c.embedded_mode = true;
    // The mask has the canvas size, so a wrong size cannot be the reason it is ignored.
    const std::vector<uint8_t> mask(240 * 160, 255);
    const ImageBuf with_mask = render_document_with_mask(c, CallerMask{mask, 240, 160});
    EXPECT_EQ(with_mask.data, render_embedded(c, std::nullopt).data);
}

TEST(Document, LineEmbeddingReadsNoTextColourBoxOrBlend) {
    DocumentConfig c = small_doc();
    c.line_embed_enabled = true;
    const ImageBuf base = render_document(c);
    DocumentConfig other = c;
    other.text_color = "#FF0000";
    other.text_bg_color = "#00FF00";
    other.blend_mode = "颜色反转";
    EXPECT_EQ(render_document(other).data, base.data);
    // The text fill road does read them.
    c.line_embed_enabled = other.line_embed_enabled = false;
    // The two configs still differ in text colour, box colour and blend mode. The inequality shows
    // that at least one of them is read here, not that each one is.
    EXPECT_NE(render_document(other).data, render_document(c).data);
}

TEST(Document, FragmentationUsesOneStreamSeededFortyTwo) {
    DocumentConfig c = small_doc();
    c.text_bg_enabled = true;
    c.text_fragmentation_enabled = true;
    const DocumentTextMasks masks = document_text_masks(c, 240, 160, true);
    // Stops here without a font, since the comparisons below would then say nothing about real
    // glyphs.
    ASSERT_TRUE(masks.font_loaded);
    DocumentConfig reseeded = c;
    // Changing the document's own seed must leave both masks alone, which shows that fragmentation
    // does not draw from random_seed.
    reseeded.random_seed = 7;
    const DocumentTextMasks again = document_text_masks(reseeded, 240, 160, true);
    EXPECT_EQ(again.box.data, masks.box.data);
    EXPECT_EQ(again.text.data, masks.text.data);

    // The text mask continues the stream the box mask left, rather than restarting it.
    const DocumentTextMasks plain = document_text_masks(c, 240, 160, false);
    const FragmentParams p{c.fragmentation_type, c.fragment_size, c.fragment_spacing, c.fragment_rotation,
                           c.fragment_scatter};
    // Seeding through init_by_array with the one word 42 gives a different Mersenne Twister stream
    // from seeding directly with the number 42.
    const uint32_t key[] = {42};
    base::Mt19937 rng = base::Mt19937::init_by_array(key);
    // Both calls share rng and advance it, so the box has to be fragmented before the text.
    // Swapping these two lines would hand each mask the other's random numbers.
    EXPECT_EQ(fragment_mask(plain.box.data, 240, 160, p, rng).data, masks.box.data);
    EXPECT_EQ(fragment_mask(plain.text.data, 240, 160, p, rng).data, masks.text.data);
    base::Mt19937 fresh = base::Mt19937::init_by_array(key);
    // Same plain text and same parameters, but a restarted generator: the result must differ, or
    // the check above could not tell a continued stream from a new one.
    EXPECT_NE(fragment_mask(plain.text.data, 240, 160, p, fresh).data, masks.text.data);
}

TEST(Document, AlphaStageWithoutFade) {
    DocumentConfig c = small_doc();
    // With the fade off, alpha below 255 cannot come from the edges.
    c.edge_fade_radius = 0;
    const ImageBuf opaque = render_document(c);
    ASSERT_EQ(opaque.channels, 4);
    for (size_t i = 0; i < opaque.pixel_count(); ++i) ASSERT_EQ(opaque.data[i * 4 + 3], 255);
    c.bg_enabled = true;
    const ImageBuf clear = render_document(c);
    size_t transparent = 0;
    // The comparison adds 1 for each fully transparent pixel and 0 for the others.
    for (size_t i = 0; i < clear.pixel_count(); ++i) transparent += clear.data[i * 4 + 3] == 0;
    EXPECT_GT(transparent, 0u);
}
