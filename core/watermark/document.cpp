// Document rendering: pattern layer, text masks, deformation and fragmentation, line toning or text fill,
// corners, edge fade and the alpha stage, in that order.
#include "watermark/document.hpp"

#include <algorithm>
#include <cmath>

#include "base/messages.hpp"
#include "base/parallel.hpp"
#include "image/blur.hpp"
#include "image/transform.hpp"
#include "text/fonts.hpp"
#include "text/text.hpp"
#include "watermark/compose_embed.hpp"
#include "watermark/deform.hpp"
#include "watermark/embedded.hpp"
#include "watermark/pattern_layer.hpp"

namespace korvane::watermark {

using namespace korvane::base;
using namespace korvane::image;
using namespace korvane::text;

namespace {

// A string that Rgb::hex cannot read gives the fallback, so callers need no branch for a malformed
// colour setting.
Rgb parse_or(const std::string& text, Rgb fallback) {
    return Rgb::hex(text).value_or(fallback);
}

}  // namespace

// Without a loadable font both masks come back as full-size zeros rather than empty, so callers
// can index them as usual; `font_loaded` is what tells this apart from text that drew nothing.
DocumentTextMasks document_text_masks(const DocumentConfig& cfg, uint32_t width, uint32_t height, bool shape,
                                      bool need_box) {
    DocumentTextMasks out;
    const FontHandle font = load_font(cfg.font_path);
    if (!font) {
        out.box = patterns::MaskBuf::zeros(width, height);
        out.text = patterns::MaskBuf::zeros(width, height);
        return out;
    }
    out.font_loaded = true;
    const std::array<float, 3> sizes{cfg.line1_size, cfg.line2_size, cfg.line3_size};
    std::optional<std::span<const float>> line_sizes;
    // The span only points at the local `sizes` array, which has to stay alive until the text is
    // rendered. Without per-line sizes the optional stays empty and `text_size` is the size
    // passed.
    if (cfg.multi_line_sizes) line_sizes = std::span<const float>(sizes);
    // Fragmentation forces the box even when the caller did not ask for it: breaking up the box
    // advances the generator that the text draws from next, so an absent box could change the
    // text's fragments.
    TextMasks masks =
        render_text_mask_ex(cfg.text, *font, width, height, cfg.text_bg_enabled, line_sizes, cfg.text_size,
                            need_box || (shape && cfg.text_fragmentation_enabled));
    out.box = std::move(masks.box);
    out.text = std::move(masks.text);
    if (shape) shape_text_masks(cfg, out.box, out.text);
    return out;
}

DocumentTextMasks document_text_rows(const DocumentConfig& cfg, uint32_t width, uint32_t height) {
    // Bending or breaking the text can move it to other rows, so these settings take the
    // full-height masks and leave `first_row` at 0.
    if (cfg.text_deformation_enabled || cfg.text_fragmentation_enabled)
        return document_text_masks(cfg, width, height, true, false);
    DocumentTextMasks out;
    const FontHandle font = load_font(cfg.font_path);
    if (!font) {
        // No font gives a mask of zero rows, which the caller can still copy as an empty range
        // starting at row 0.
        out.text = patterns::MaskBuf::zeros(width, 0);
        return out;
    }
    out.font_loaded = true;
    const std::array<float, 3> sizes{cfg.line1_size, cfg.line2_size, cfg.line3_size};
    std::optional<std::span<const float>> line_sizes;
    if (cfg.multi_line_sizes) line_sizes = std::span<const float>(sizes);
    TextMasks masks = render_text_rows(cfg.text, *font, width, height, line_sizes, cfg.text_size);
    out.text = std::move(masks.text);
    out.first_row = masks.first_row;
    return out;
}

// The size is read from the text mask, so a box that is not empty must have the same width and
// height. Deformation replaces both buffers before fragmentation reads them, so it is the bent
// text that gets broken up.
void shape_text_masks(const DocumentConfig& cfg, patterns::MaskBuf& box, patterns::MaskBuf& text) {
    const uint32_t w = text.width, h = text.height;
    if (cfg.text_deformation_enabled) {
        const DeformParams p{cfg.deformation_type, cfg.deformation_direction, cfg.deformation_strength,
                             cfg.wave_frequency, cfg.rotation_angle};
        if (!box.data.empty()) box = deform_mask(box.data, w, h, p);
        text = deform_mask(text.data, w, h, p);
    }
    if (cfg.text_fragmentation_enabled) {
        const FragmentParams p{cfg.fragmentation_type, cfg.fragment_size, cfg.fragment_spacing,
                               cfg.fragment_rotation, cfg.fragment_scatter};
        // The constant seed makes equal masks and settings break up the same way at every render.
        // The text continues the stream where the box left it, so swapping the two calls would
        // change the fragments.
        const uint32_t key[] = {42};
        base::Mt19937 rng = base::Mt19937::init_by_array(key);
        box = fragment_mask(box.data, w, h, p, rng);
        text = fragment_mask(text.data, w, h, p, rng);
    }
}

// The blur size grows linearly with the strength: 0 gives 1.6 and 1.0 gives 3.4. An unreadable
// pattern colour counts as luma 0 and is passed on as black. `light` needs a pattern at least as
// bright as the background and a background luma under 96: 200 over 50 qualifies, 200 over 120
// does not.
LineEmbed line_embed_settings(const DocumentConfig& cfg, Rgb background) {
    const std::optional<Rgb> pattern = Rgb::hex(cfg.pattern_color);
    const double pattern_luma = pattern ? pattern->weighted_luma() : 0.0;
    const double bg_luma = background.weighted_luma();
    return LineEmbed{cfg.line_embed_strength * 1.8f + 1.6f, pattern_luma >= bg_luma && bg_luma < 96.0,
                     pattern.value_or(Rgb{0, 0, 0})};
}

void line_embed_into(ImageBuf& layer, const DocumentConfig& cfg, const patterns::MaskBuf& text,
                     Rgb background) {
    const LineEmbed le = line_embed_settings(cfg, background);
    line_embed_text_in_place(layer, text.data, text.width, text.height, le.blur_size, le.light, le.pattern,
                             background, cfg.line_embed_strength, cfg.line_embed_darken, cfg.hide_strength);
}

// Line embedding reads the text mask alone, so the box and the text colours have no effect on it.
// `first_row` is not consulted, so the masks must cover the whole layer, as document_text_masks
// makes them.
void embed_text_into(ImageBuf& layer, const DocumentConfig& cfg, const DocumentTextMasks& masks,
                     Rgb background) {
    if (cfg.line_embed_enabled) {
        line_embed_into(layer, cfg, masks.text, background);
        return;
    }
    apply_text_fill_into(layer, masks.text.data, masks.box.data, cfg.text_bg_enabled,
                         parse_or(cfg.text_bg_color, Rgb{255, 255, 255}),
                         parse_or(cfg.text_color, Rgb{0, 0, 0}), background, cfg.bg_enabled,
                         blend_mode_number(cfg.blend_mode), cfg.hide_strength);
}

Fault document_inputs_fault(const DocumentConfig& cfg) {
    if (!cfg.font_path.empty() && !cfg.text.empty() && !load_font(cfg.font_path)) {
        return std::string(message::kFontLoadFailed);
    }
    if (cfg.embedded_mode && !cfg.background_image_path.empty()) {
        // This load goes through the photo cache, so a render that follows can reuse the decoded
        // photograph while the file stays unchanged.
        auto photo = bg_cache::load(cfg.background_image_path);
        if (auto* e = std::get_if<std::string>(&photo)) return *e;
    }
    return std::nullopt;
}

ImageBuf render_document(const DocumentConfig& cfg) {
    return render_document_with_mask(cfg, std::nullopt);
}

// `embedded_mode` is not looked at here: the call takes the embedding road either way, and without
// a photograph the target is measured against the canvas width.
ImageBuf render_document_with_target(const DocumentConfig& cfg, std::optional<double> target) {
    return render_embedded(cfg, target);
}

ImageBuf render_document_with_mask(const DocumentConfig& cfg, std::optional<CallerMask> mask) {
    // Embedded documents leave by this line, so a caller's mask has no effect on them.
    if (cfg.embedded_mode) return render_embedded(cfg, std::nullopt);
    const uint32_t w = cfg.canvas_width, h = cfg.canvas_height;
    const Rgb background = parse_or(cfg.bg_color, Rgb{255, 255, 255});
    const Rgb pattern = parse_or(cfg.pattern_color, Rgb{0, 0, 0});
    const SharedMask finished = finished_pattern_mask(cfg, w, h, background, mask);
    const std::optional<OutlineOption> outline = outline_option(cfg);
    const LayerColours colours = layer_colours(pattern, background, cfg.bg_enabled, outline);
    const std::vector<uint8_t>& bytes = finished->bytes;
    // A mask whose byte count differs from the canvas is treated as absent. The product is taken
    // in 64 bits, as 70000 × 70000 would wrap in 32.
    const bool sized = bytes.size() == static_cast<uint64_t>(w) * h;
    std::vector<uint8_t> band;
    if (outline) band = outline_band(bytes, w, h, outline->width);
    // These are bare pointers into `finished` and `band`, so both must outlive the last pass that
    // reads the classes.
    const LayerClasses classes{sized ? bytes.data() : nullptr, sized ? finished->level : uint8_t{0},
                               outline ? band.data() : nullptr};

    // The layer is never stored: its classes are toned or filled, made RGBA and finished in one pass
    // (corners painted in, then the edge fade's alpha).
    const std::optional<CornerRows> corners =
        cfg.corner_radius > 1.0f
            ? std::optional<CornerRows>(std::in_place, w, h, corner_radius_px(cfg.corner_radius, w, h))
            : std::nullopt;
    const double fade = cfg.edge_fade_radius;
    // The function stays empty when there is neither a corner radius nor a fade. It captures
    // locals by reference, so it must not be kept beyond this render.
    RowFinish finish;
    if (corners || fade > 0.0) {
        finish = [&](uint32_t y, uint8_t* row) {
            if (corners) corners->paint_row(y, row, w, background);
            if (fade > 0.0) fade_alpha_row(row, w, h, fade, y);
        };
    }
    ImageBuf out = ImageBuf::for_overwrite(w, h, 4);
    if (!cfg.line_embed_enabled) {
        const DocumentTextMasks masks = document_text_masks(cfg, w, h, true);
        text_fill_classes_into(out, classes, colours, masks.text.data, masks.box.data, cfg.text_bg_enabled,
                               parse_or(cfg.text_bg_color, Rgb{255, 255, 255}),
                               parse_or(cfg.text_color, Rgb{0, 0, 0}), background, cfg.bg_enabled,
                               blend_mode_number(cfg.blend_mode), cfg.hide_strength, finish);
        return out;
    }
    const DocumentTextMasks masks = document_text_rows(cfg, w, h);
    const LineEmbed le = line_embed_settings(cfg, background);
    // A false result falls through to the stored-layer road, which writes every pixel of `out`
    // itself and runs the finish there.
    if (line_embed_classes_into(out, classes, colours, masks.text, masks.first_row, le.blur_size, le.light,
                                le.pattern, background, cfg.line_embed_strength, cfg.line_embed_darken,
                                cfg.hide_strength, finish)) {
        return out;
    }
    // Settings whose blur reaches too far for the band road: the layer is stored and toned whole.
    ImageBuf layer =
        render_mask_with_colors(sized ? std::span<const uint8_t>(bytes) : std::span<const uint8_t>(), w, h,
                                pattern, background, cfg.bg_enabled, outline);
    // line_embed_into expects a full-canvas mask, so the kept rows go back to their place: 40 rows
    // with `first_row` 100 fill rows 100 to 139, and the rest stay zero.
    patterns::MaskBuf text = patterns::MaskBuf::zeros(w, h);
    std::copy(masks.text.data.begin(), masks.text.data.end(), text.row(masks.first_row));
    line_embed_into(layer, cfg, text, background);
    parallel_rows(h, [&](uint32_t y) {
        const uint8_t n = layer.channels;
        const uint8_t* s = layer.row(y);
        uint8_t* d = out.row(y);
        for (uint32_t x = 0; x < w; ++x, s += n, d += 4) {
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
            // The layer may come without alpha; such pixels become opaque, while a four-channel
            // layer keeps its own alpha.
            d[3] = n == 4 ? s[3] : 255;
        }
        // The finish works on four-byte pixels, so it can run only after the row has been
        // expanded. Rows run in parallel, and each call writes just its own row.
        if (finish) finish(y, out.row(y));
    });
    return out;
}

}  // namespace korvane::watermark
