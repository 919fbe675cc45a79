// Standalone document rendering: which settings each road reads, the fixed fragmentation stream and the
// alpha stage.
#include "watermark/document.hpp"

#include <gtest/gtest.h>

#include "watermark/deform.hpp"
#include "watermark/embedded.hpp"

using namespace korvane::base;
using namespace korvane::watermark;
using namespace korvane::image;

using namespace korvane;

namespace {

DocumentConfig small_doc() {
    DocumentConfig c = default_document_config();
    c.canvas_width = 240;
    c.canvas_height = 160;
    c.text = "AB";
    c.text_size = 80;
    c.pattern_type = "横条纹";
    return c;
}

}  // namespace

TEST(Document, EmbeddedModeIgnoresTheCallerMask) {
    DocumentConfig c = small_doc();
    c.embedded_mode = true;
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
    EXPECT_NE(render_document(other).data, render_document(c).data);
}

TEST(Document, FragmentationUsesOneStreamSeededFortyTwo) {
    DocumentConfig c = small_doc();
    c.text_bg_enabled = true;
    c.text_fragmentation_enabled = true;
    const DocumentTextMasks masks = document_text_masks(c, 240, 160, true);
    ASSERT_TRUE(masks.font_loaded);
    DocumentConfig reseeded = c;
    reseeded.random_seed = 7;
    const DocumentTextMasks again = document_text_masks(reseeded, 240, 160, true);
    EXPECT_EQ(again.box.data, masks.box.data);
    EXPECT_EQ(again.text.data, masks.text.data);

    // The text mask continues the stream the box mask left, rather than restarting it.
    const DocumentTextMasks plain = document_text_masks(c, 240, 160, false);
    const FragmentParams p{c.fragmentation_type, c.fragment_size, c.fragment_spacing, c.fragment_rotation,
                           c.fragment_scatter};
    const uint32_t key[] = {42};
    base::Mt19937 rng = base::Mt19937::init_by_array(key);
    EXPECT_EQ(fragment_mask(plain.box.data, 240, 160, p, rng).data, masks.box.data);
    EXPECT_EQ(fragment_mask(plain.text.data, 240, 160, p, rng).data, masks.text.data);
    base::Mt19937 fresh = base::Mt19937::init_by_array(key);
    EXPECT_NE(fragment_mask(plain.text.data, 240, 160, p, fresh).data, masks.text.data);
}

TEST(Document, AlphaStageWithoutFade) {
    DocumentConfig c = small_doc();
    c.edge_fade_radius = 0;
    const ImageBuf opaque = render_document(c);
    ASSERT_EQ(opaque.channels, 4);
    for (size_t i = 0; i < opaque.pixel_count(); ++i) ASSERT_EQ(opaque.data[i * 4 + 3], 255);
    c.bg_enabled = true;
    const ImageBuf clear = render_document(c);
    size_t transparent = 0;
    for (size_t i = 0; i < clear.pixel_count(); ++i) transparent += clear.data[i * 4 + 3] == 0;
    EXPECT_GT(transparent, 0u);
}
