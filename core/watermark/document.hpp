// Document rendering: one settings record into the finished RGBA image of a watermark document,
// standalone or embedded into a photograph.
#pragma once

#include <optional>

#include "base/result.hpp"
#include "image/compose.hpp"
#include "patterns/patterns.hpp"
#include "watermark/config.hpp"
#include "watermark/pattern_layer.hpp"

namespace korvane::watermark {

// Why the document cannot be rendered as its settings ask, or nothing: a chosen font (a non-empty
// `font_path`, with text to draw) that does not load gives "加载字体失败", and in photo embedding a chosen
// photograph that cannot be used gives "图片解码失败: {}" with the reason. The renders below leave out
// what they cannot load; the commands ask this first, so that nothing the user chose is silently dropped.
// With an empty `font_path` the fallback list stands as the renders use it.
base::Fault document_inputs_fault(const DocumentConfig& cfg);

// The full render, without a page-drawn mask.
image::ImageBuf render_document(const DocumentConfig& cfg);

// The standalone render with the pattern taken from a page-drawn mask when its size equals the canvas.
image::ImageBuf render_document_with_mask(const DocumentConfig& cfg, std::optional<CallerMask> mask);

// The photo-embedding render scaled for a preview target width (absent: full size).
image::ImageBuf render_document_with_target(const DocumentConfig& cfg, std::optional<double> target);

// The text masks of a document at width × height, deformed and fragmented as its settings say; both
// empty without a loadable font.
struct DocumentTextMasks {
    patterns::MaskBuf box;
    patterns::MaskBuf text;
    bool font_loaded = false;
    // The masks hold the canvas rows from this one on; every other row is zero.
    uint32_t first_row = 0;
};
// Without `need_box` the box mask may be left empty (when no fragmentation draws from the stream it shares
// with the text mask).
DocumentTextMasks document_text_masks(const DocumentConfig& cfg, uint32_t width, uint32_t height, bool shape,
                                      bool need_box = true);

// The text mask the line embedding reads, kept only for the rows the text is drawn on (`first_row` on) when
// the text is neither deformed nor fragmented; the box mask is drawn only when fragmentation needs it.
DocumentTextMasks document_text_rows(const DocumentConfig& cfg, uint32_t width, uint32_t height);

// Deformation, then fragmentation (one generator seeded [42] for both masks, box first), as enabled.
void shape_text_masks(const DocumentConfig& cfg, patterns::MaskBuf& box, patterns::MaskBuf& text);

// What the line embedding takes from the settings: the text blur's size, whether the pattern is light on a
// dark background, and the pattern colour it tones towards.
struct LineEmbed {
    float blur_size = 0.0f;
    bool light = false;
    image::Rgb pattern;
};
LineEmbed line_embed_settings(const DocumentConfig& cfg, image::Rgb background);

// Line embedding of the text into a layer (blur, toning, hide-strength mix), in place.
void line_embed_into(image::ImageBuf& layer, const DocumentConfig& cfg, const patterns::MaskBuf& text,
                     image::Rgb background);

// The text worked into a layer: line toning when `line_embed_enabled`, else the text fill, in place.
void embed_text_into(image::ImageBuf& layer, const DocumentConfig& cfg, const DocumentTextMasks& masks,
                     image::Rgb background);

}  // namespace korvane::watermark