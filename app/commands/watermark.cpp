// generate_preview renders the document at the width the page shows it (fast, or supersampled and reduced),
// optionally with the page-drawn mask of its one pattern; export_document renders at full size and writes
// PNG or JPEG.
#include "commands/watermark.hpp"

#include <cmath>

#include "base/json_fields.hpp"
#include "base/messages.hpp"
#include "base/textcodec.hpp"
#include "commands/args.hpp"
#include "commands/audit_text.hpp"
#include "commands/bounds.hpp"
#include "commands/frame.hpp"
#include "commands/mask_cache.hpp"
#include "commands/queries.hpp"
#include "commands/save.hpp"
#include "image/compose.hpp"
#include "image/imageio.hpp"
#include "image/transform.hpp"
#include "watermark/document.hpp"
#include "watermark/embedded.hpp"

namespace korvane::commands {

using namespace korvane::base;
using namespace korvane::image;
using namespace korvane::watermark;

namespace {

// Turns a document configuration into a picture, either as an RGBA preview frame or as a saved
// file. Both commands read every argument first, then audit the text, check sizes and check the
// document's inputs, so that a refusal comes before the costly render. The preview then picks one
// of several renders by quality, embedding and mask, and may shrink the result; the export renders
// once at full size. The mask cache outlives a single request, which lets a later preview name a
// mask by its key alone.
constexpr std::string_view kPageDrawnPattern = "奢侈品防伪纹";

// A full-size render: the canvas, and in photo embedding the photograph, which decides the document's
// size, checked from its header (a photograph that cannot be read is refused afterwards, when it is loaded).
std::optional<std::string> render_too_large(const DocumentConfig& cfg) {
    // This first check holds the canvas to the default bound even in photo embedding, where the
    // photograph's own size is tested next.
    if (auto e = canvas_too_large(cfg.canvas_width, cfg.canvas_height)) return e;
    if (cfg.embedded_mode && !cfg.background_image_path.empty()) {
        auto size = picture_size(cfg.background_image_path);
        if (auto* s = std::get_if<std::pair<uint32_t, uint32_t>>(&size)) {
            // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass.
            // A photograph within the bound ends the check here, so the canvas is not held to the
            // document bound as well.
            if (uint64_t{s->first} * s->second <= kMaxDocumentPixels) return std::nullopt;
            return size_too_large_text(s->first, s->second);
        }
    }
    return canvas_too_large(cfg.canvas_width, cfg.canvas_height, kMaxDocumentPixels);
}

// Rounds to a usable picture side: 2.5 gives 3, while 0.4 gives 1 rather than an empty side.
// Values above the 32-bit range are clamped before the cast, which would otherwise be undefined.
uint32_t round_half_away(double v) {
    const double r = std::round(v);
    if (r < 1.0) return 1;
    if (r > 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(r);
}

}  // namespace

// An absent argument and a malformed one both return nothing; only the failure recorded in args
// tells them apart, so the caller must test args.failed() before using the result.
std::optional<CachedMask> read_gpu_mask(Args& args) {
    const json::Value* v = args.opt_value("gpuMask");
    if (v == nullptr) return std::nullopt;
    auto bad = [&](const std::string& cause) {
        args.fail("gpuMask", cause);
        return std::nullopt;
    };
    if (v->kind != json::Kind::Array) return bad(json::invalid_type(*v, "a tuple of size 3"));
    if (v->array_size() != 3) {
        return bad(json::invalid_length(v->array_size(), "a tuple of size 3"));
    }
    CachedMask m;
    for (int k = 0; k < 2; ++k) {
        json::Value packed_byte;
        const json::Value* item = v->item(k);
        // An array can be held packed, without a Value for each element, and item() then gives
        // null. The element is built into packed_byte, which is declared outside the condition so
        // that the reference d stays valid for the read below.
        if (item == nullptr) packed_byte = v->element(k);
        const json::Value& d = item != nullptr ? *item : packed_byte;
        if (auto cause = json::read_field(d, k == 0 ? m.width : m.height)) return bad(*cause);
    }
    // The bytes are read where they stand (a mask holds millions); a packed third element is a number.
    const json::Value* bytes = v->item(2);
    if (bytes == nullptr) return bad(json::invalid_type(v->element(2), "a sequence"));
    if (auto cause = json::read_field(*bytes, m.bytes)) return bad(*cause);
    return m;
}

DocumentConfig scale_for_preview(const DocumentConfig& cfg, double s) {
    DocumentConfig c = cfg;
    // The float fields are multiplied by the narrowed factor, while the whole-number sides are
    // scaled from the full double.
    const float s32 = static_cast<float>(s);
    c.preview_scale = s32;
    c.canvas_width = scaled_side(s, cfg.canvas_width);
    c.canvas_height = scaled_side(s, cfg.canvas_height);
    c.text_size = cfg.text_size * s32;
    c.edge_fade_radius = cfg.edge_fade_radius * s32;
    c.outline_width = scaled_side(s, cfg.outline_width);
    for (float& v : c.pattern_rect) v *= s32;
    for (auto& p : c.perspective_points) p[0] *= s32, p[1] *= s32;
    for (auto& p : c.arc_control_points) p[0] *= s32, p[1] *= s32;
    return c;
}

Answer generate_preview(const Request& request, Host&) {
    Args args(request);
    const DocumentConfig cfg = args.record("cfg", read_document_config);
    const auto target_width = args.opt_number("targetWidth");
    const auto high_quality = args.opt_bool("highQuality");
    const auto mask_key = args.opt_text("gpuMaskKey");
    auto sent_mask = read_gpu_mask(args);
    // All arguments are read before this test, so nothing is audited, cached or rendered for a
    // request with a bad argument.
    if (args.failed()) return args.error_answer();

    // 1. Audit.
    if (auto refusal = audit_refusal(cfg.text)) return Answer::error(*refusal);
    // The photograph's size is checked from its header before the photograph and the font are loaded.
    if (cfg.embedded_mode) {
        // Only photo embedding is checked at full size here. A plain document is checked after
        // scaling, so a canvas too large to render whole can still have a small preview.
        if (auto e = render_too_large(cfg)) return Answer::error(*e);
    }
    if (auto e = document_inputs_fault(cfg)) return Answer::error(*e);

    // 2. Mask lookup.
    std::optional<CachedMask> mask;
    // The sent mask is moved into the cache call and must not be used afterwards. Without a key
    // the cache is not consulted and a sent mask has no effect.
    if (mask_key) mask = mask_cache().lookup_or_store(*mask_key, std::move(sent_mask));

    // 3. Target and quality.
    const double t1 = std::max(target_width.value_or(static_cast<double>(cfg.canvas_width)), 1.0);
    const bool full_size_mask = mask && mask->width == cfg.canvas_width && mask->height == cfg.canvas_height;
    // The high-quality branch never draws with a mask, so a mask made for the full canvas switches
    // the request to the fast branch, the only one that can use it.
    const bool hq = high_quality.value_or(false) && !full_size_mask;

    ImageBuf image;
    if (!hq) {
        if (cfg.embedded_mode) {
            image = render_document_with_target(cfg, t1);
        } else {
            const double s = preview_scale(cfg.canvas_width, t1);
            // A factor within a millionth of 1 keeps the settings untouched, which spares the
            // sides and geometry a pointless rescale.
            const DocumentConfig copy = std::fabs(s - 1.0) > 0.000001 ? scale_for_preview(cfg, s) : cfg;
            if (auto e = canvas_too_large(copy.canvas_width, copy.canvas_height)) return Answer::error(*e);
            // The mask is used only if it fits the scaled copy exactly, pixel for pixel, and the
            // pattern is the page-drawn one; otherwise the engine draws the whole document itself.
            if (mask && mask->width == copy.canvas_width && mask->height == copy.canvas_height &&
                copy.pattern_type == kPageDrawnPattern) {
                image = render_document_with_mask(copy, CallerMask{mask->bytes, mask->width, mask->height});
            } else {
                image = render_document(copy);
            }
        }
    } else {
        // Supersampling aims at twice the shown width, capped at 2048: a target of 600 renders for
        // 1200, and one of 1500 for 2048 instead of 3000.
        const double t2 = std::min(2.0 * t1, 2048.0);
        if (cfg.embedded_mode) {
            image = render_document_with_target(cfg, t2);
        } else if (cfg.canvas_width <= 2048) {
            // A canvas up to 2048 wide is rendered unscaled whatever the target, and the reduction
            // below brings it down to the shown width.
            if (auto e = canvas_too_large(cfg.canvas_width, cfg.canvas_height)) return Answer::error(*e);
            image = render_document(cfg);
        } else {
            const double s = preview_scale(cfg.canvas_width, t2);
            const DocumentConfig copy = std::fabs(s - 1.0) > 0.000001 ? scale_for_preview(cfg, s) : cfg;
            if (auto e = canvas_too_large(copy.canvas_width, copy.canvas_height)) return Answer::error(*e);
            image = render_document(copy);
        }
    }
    // 6-7. Source size, RGBA.
    const uint32_t source_w = image.width, source_h = image.height;
    if (image.channels == 3) image = image::to_rgba(static_cast<const ImageBuf&>(image));
    // 8. Reduction, high quality only.
    if (hq && t1 + 0.5 < static_cast<double>(image.width)) {
        const uint32_t tw = round_half_away(t1);
        const uint32_t th = round_half_away(t1 * image.height / image.width);
        image = aa_downscale_rgba(image, tw, th);
    }
    return Answer::raw(rgba_frame(image, source_w, source_h));
}

void warm_up() {
    DocumentConfig cfg = default_document_config();
    cfg.canvas_width = 240;
    cfg.canvas_height = 160;
    cfg.text_size = 40.0f;
    // The three line sizes are set along with the main one, so that no line keeps its default size
    // on this small canvas.
    cfg.line1_size = cfg.line2_size = cfg.line3_size = cfg.text_size;
    (void)render_document(cfg);
}

Answer export_document(const Request& request, Host&) {
    Args args(request);
    const DocumentConfig cfg = args.record("cfg", read_document_config);
    const std::string format = args.text("format");
    const std::string path = args.text("path");
    const auto quality = args.opt_u8("quality");
    if (args.failed()) return args.error_answer();

    if (auto refusal = audit_refusal(cfg.text)) return Answer::error(*refusal);
    // Unlike the preview, the export checks every document here, since nothing is scaled down
    // before the render.
    if (auto e = render_too_large(cfg)) return Answer::error(*e);
    if (auto e = document_inputs_fault(cfg)) return Answer::error(*e);
    const ImageBuf image = render_document(cfg);

    // The format name is resolved after the render, so a document fault is reported ahead of an
    // unknown format.
    const auto encoding = encoding_named(format, quality);
    if (!encoding) return Answer::error("不支持的导出格式: " + base::lower_ascii(format));
    if (auto e = save_picture(image, path, base::message::kEncodeFailed, *encoding)) return Answer::error(*e);
    return Answer::null();
}

Answer audit_text(const Request& request, Host&) {
    Args args(request);
    const std::string text = args.text("text");
    if (args.failed()) return args.error_answer();
    // The audit's result is the answer itself here, not a refusal as in the preview and the
    // export.
    return Answer::json(audit_text_json(text));
}

}  // namespace korvane::commands
