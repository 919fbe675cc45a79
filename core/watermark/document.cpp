// Document rendering: pattern layer, text masks, deformation and fragmentation, line toning or text fill,
// corners, edge fade and the alpha stage, in that order.
#include "watermark/document.hpp"

#include <algorithm>
#include <cmath>

#include "base/parallel.hpp"
#include "image/blur.hpp"
#include "image/transform.hpp"
#include "text/fonts.hpp"
#include "text/text.hpp"
#include "watermark/compose_embed.hpp"
#include "watermark/deform.hpp"
#include "watermark/embedded.hpp"

namespace korvane::watermark {

using namespace korvane::base;
using namespace korvane::image;
using namespace korvane::text;

namespace {

Rgb parse_or(const std::string& text, Rgb fallback) {
    return Rgb::hex(text).value_or(fallback);
}

}  // namespace

DocumentTextMasks document_text_masks(const DocumentConfig& cfg, uint32_t width, uint32_t height,
                                      bool shape) {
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
    if (cfg.multi_line_sizes) line_sizes = std::span<const float>(sizes);
    TextMasks masks =
        render_text_mask_ex(cfg.text, *font, width, height, cfg.text_bg_enabled, line_sizes, cfg.text_size);
    out.box = std::move(masks.box);
    out.text = std::move(masks.text);
    if (shape) shape_text_masks(cfg, out.box, out.text);
    return out;
}

void shape_text_masks(const DocumentConfig& cfg, patterns::MaskBuf& box, patterns::MaskBuf& text) {
    const uint32_t w = box.width, h = box.height;
    if (cfg.text_deformation_enabled) {
        const DeformParams p{cfg.deformation_type, cfg.deformation_direction, cfg.deformation_strength,
                             cfg.wave_frequency, cfg.rotation_angle};
        box = deform_mask(box.data, w, h, p);
        text = deform_mask(text.data, w, h, p);
    }
    if (cfg.text_fragmentation_enabled) {
        const FragmentParams p{cfg.fragmentation_type, cfg.fragment_size, cfg.fragment_spacing,
                               cfg.fragment_rotation, cfg.fragment_scatter};
        const uint32_t key[] = {42};
        base::Mt19937 rng = base::Mt19937::init_by_array(key);
        box = fragment_mask(box.data, w, h, p, rng);
        text = fragment_mask(text.data, w, h, p, rng);
    }
}

void line_embed_into(ImageBuf& layer, const DocumentConfig& cfg, const patterns::MaskBuf& text,
                     Rgb background) {
    const float size = cfg.line_embed_strength * 1.8f + 1.6f;
    const std::optional<Rgb> pattern = Rgb::hex(cfg.pattern_color);
    const double pattern_luma = pattern ? pattern->weighted_luma() : 0.0;
    const double bg_luma = background.weighted_luma();
    const bool light = pattern_luma >= bg_luma && bg_luma < 96.0;
    line_embed_text_in_place(layer, text.data, text.width, text.height, size, light,
                             pattern.value_or(Rgb{0, 0, 0}), background, cfg.line_embed_strength,
                             cfg.line_embed_darken, cfg.hide_strength);
}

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

ImageBuf render_document(const DocumentConfig& cfg) {
    return render_document_with_mask(cfg, std::nullopt);
}

ImageBuf render_document_with_target(const DocumentConfig& cfg, std::optional<double> target) {
    return render_embedded(cfg, target);
}

ImageBuf render_document_with_mask(const DocumentConfig& cfg, std::optional<CallerMask> mask) {
    if (cfg.embedded_mode) return render_embedded(cfg, std::nullopt);
    const uint32_t w = cfg.canvas_width, h = cfg.canvas_height;
    const Rgb background = parse_or(cfg.bg_color, Rgb{255, 255, 255});
    ImageBuf layer = render_pattern_layer_with_mask(cfg, w, h, background, mask);
    DocumentTextMasks masks = document_text_masks(cfg, w, h, true);

    embed_text_into(layer, cfg, masks, background);
    masks = DocumentTextMasks{};  // two canvas-sized planes no step below reads
    // The rest works on the RGBA image in its own buffer: corners painted in, then the edge fade's
    // alpha, both exactly as on a copy.
    ImageBuf out = to_rgba(std::move(layer));
    if (cfg.corner_radius > 1.0f) apply_corner_radius_into(out, background, cfg.corner_radius);
    if (cfg.edge_fade_radius > 0.0f) {
        parallel_rows(h, [&](uint32_t y) {
            thread_local std::vector<float> fade;
            fade.resize(w);
            edge_fade_alpha_row(w, h, cfg.edge_fade_radius, y, fade.data());
            uint8_t* d = out.row(y);
            for (uint32_t x = 0; x < w; ++x, d += 4) {
                const float a = static_cast<float>(d[3]);
                d[3] = static_cast<uint8_t>(std::min(std::round(fade[x] * a), 255.0f));
            }
        });
    }
    return out;
}

}  // namespace korvane::watermark