// puzzle_render_command: the collage preview and save. A preview reduces everything so that the longer
// side of its reference (the background, else the canvas) is at most 1600 pixels and lets the caches
// keep decoded, reduced and built pictures between calls; a save composes at full size and writes PNG or
// JPEG.
#include "commands/puzzle.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "collage/caches.hpp"
#include "collage/puzzle.hpp"
#include "commands/args.hpp"
#include "commands/bounds.hpp"
#include "commands/frame.hpp"
#include "commands/record.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"

namespace korvane::commands {

namespace json = base::json;

using namespace korvane::image;
using namespace korvane::collage;

namespace {

constexpr double kPreviewSide = 1600.0;

using json::Cause;

// A perspective point: a list of exactly two numbers.
Cause read_points(const json::Value& v, PuzzleLayerSpec& spec) {
    if (v.kind != json::Kind::Array) return json::invalid_type(v, "a sequence");
    std::vector<Point>& out = spec.perspective_points;
    out.clear();
    for (size_t i = 0; i < v.array_size(); ++i) {
        const json::Value p = v.element(i);
        if (p.kind != json::Kind::Array) return json::invalid_type(p, "a tuple of size 2");
        if (p.array_size() < 2) return json::invalid_length(p.array_size(), "a tuple of size 2");
        if (p.array_size() > 2) return json::invalid_length(p.array_size(), json::kFewerElements);
        Point q;
        if (auto e = json::read_field(p.element(0), q.first)) return e;
        if (auto e = json::read_field(p.element(1), q.second)) return e;
        out.push_back(q);
    }
    return std::nullopt;
}

using S = PuzzleLayerSpec;
using Member = std::variant<std::string S::*, int64_t S::*, int32_t S::*, double S::*, bool S::*,
                            Cause (*)(const json::Value&, S&)>;

// The fields in record order.
// clang-format off
constexpr RecordField<Member> kFields[] = {
    {"path", &S::path},
    {"x", &S::x},
    {"y", &S::y},
    {"rotation", &S::rotation},
    {"scale", &S::scale},
    {"opacity", &S::opacity},
    {"visible", &S::visible},
    {"zIndex", &S::z_index},
    {"cornerRadius", &S::corner_radius},
    {"edgeFadeRadius", &S::edge_fade_radius},
    {"blendMode", &S::blend_mode},
    {"blendStrength", &S::blend_strength},
    {"perspectiveEnabled", &S::perspective_enabled},
    {"perspectivePoints", read_points},
};
// clang-format on

// Every key is required and an array holds all 14 values; several wrong values report the first in the
// byte order of the keys, a repeated key counts with its last value.
constexpr RecordRules kRules{"struct PuzzleLayerSpec", RepeatedKeys::LastValueInKeyOrder, true};

// round(): nearest, halves away from zero.
double round_away(double v) {
    return std::round(v);
}

int64_t scaled_position(int64_t v, double f) {
    const double r = round_away(static_cast<double>(v) * f);
    // f < 1 here, so the product stays inside the range of its integer.
    return static_cast<int64_t>(std::clamp(r, -9.2e18, 9.2e18));
}

bool too_large(double w, double h) {
    return !(w <= kMaxCanvasSide && h <= kMaxCanvasSide && w * h <= static_cast<double>(kMaxCanvasPixels));
}

std::string whole(double v) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

std::variant<PuzzleLayerSpec, std::string> read_puzzle_layer(const json::Value& value) {
    return read_record<PuzzleLayerSpec>(value, kFields, kRules);
}

uint32_t preview_side(uint32_t v, double factor) {
    const double r = round_away(static_cast<double>(v) * factor);
    return r >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(std::max(r, 1.0));
}

PuzzleLayer make_puzzle_layer(const PuzzleLayerSpec& spec, SharedImage picture, double factor) {
    const bool reduced = std::fabs(factor - 1.0) > 1e-6;
    PuzzleLayer layer;
    layer.image = std::move(picture);
    layer.x = reduced ? scaled_position(spec.x, factor) : spec.x;
    layer.y = reduced ? scaled_position(spec.y, factor) : spec.y;
    layer.perspective_points = spec.perspective_points;
    if (reduced) {
        for (Point& p : layer.perspective_points)
            p = {round_away(p.first * factor), round_away(p.second * factor)};
    }
    layer.rotation = spec.rotation;
    layer.scale = spec.scale;
    layer.opacity = spec.opacity;
    layer.corner_radius = spec.corner_radius;
    layer.edge_fade_radius = spec.edge_fade_radius;
    layer.blend_mode = spec.blend_mode;
    layer.blend_strength = spec.blend_strength;
    layer.z_index = spec.z_index;
    layer.visible = spec.visible;
    layer.perspective_enabled = spec.perspective_enabled;
    return layer;
}

std::string puzzle_layer_key(const PuzzleLayerSpec& spec, double factor) {
    return spec.path + "|s" + fixed4(factor) + "|r" + fixed4(spec.rotation) + "|sc" + fixed4(spec.scale) +
           "|o" + fixed4(spec.opacity) + "|c" + std::to_string(spec.corner_radius) + "|f" +
           std::to_string(spec.edge_fade_radius);
}

Answer puzzle_render_command(const Request& request, Host&) {
    Args args(request);
    const std::vector<PuzzleLayerSpec> specs = args.record_list("layers", read_puzzle_layer);
    const auto bg_path = args.opt_text("bgPath");
    const std::string fit = args.text("bgFit");
    const uint32_t canvas_w = args.u32("canvasW");
    const uint32_t canvas_h = args.u32("canvasH");
    const auto format = args.opt_text("format");
    const auto quality = args.opt_u8("quality");
    const auto save_path = args.opt_text("savePath");
    if (args.failed()) return args.error_answer();

    const bool preview = !save_path.has_value();
    double f = 1.0;
    if (preview) {
        double ref_w = canvas_w, ref_h = canvas_h;
        if (bg_path) {
            auto size = image_size(*bg_path);
            if (auto* e = std::get_if<std::string>(&size)) return Answer::error(*e);
            ref_w = std::get<0>(size).first;
            ref_h = std::get<0>(size).second;
        }
        const double longer = std::max(ref_w, ref_h);
        if (longer > kPreviewSide) f = kPreviewSide / longer;
    }
    const uint32_t out_w = preview_side(canvas_w, f);
    const uint32_t out_h = preview_side(canvas_h, f);
    if (!bg_path) {
        if (auto e = canvas_too_large(out_w, out_h)) return Answer::error(*e);
    }

    SharedImage background;
    if (bg_path) {
        auto loaded = load_rgba_path_cached(*bg_path);
        if (auto* e = std::get_if<std::string>(&loaded)) return Answer::error(*e);
        const CachedFile& file = std::get<CachedFile>(loaded);
        background = resize_triangle_cached(*bg_path + "|id" + file.identity, file.image, f);
        if (auto e = canvas_too_large(background->width, background->height)) return Answer::error(*e);
    }

    std::vector<PuzzleLayer> layers;
    layers.reserve(specs.size());
    for (const PuzzleLayerSpec& spec : specs) {
        auto loaded = load_rgba_path_cached(spec.path);
        if (auto* e = std::get_if<std::string>(&loaded)) return Answer::error(*e);
        const CachedFile& file = std::get<CachedFile>(loaded);
        PuzzleLayer layer = make_puzzle_layer(
            spec, resize_triangle_cached(spec.path + "|id" + file.identity, file.image, f), f);
        if (preview && !spec.perspective_enabled) {
            layer.cache_key = puzzle_layer_key(spec, f) + "|id" + file.identity;
        }
        if (preview && spec.perspective_enabled) {
            layer.prewarp_key = spec.path + "|s" + fixed4(f) + "|r" + fixed4(spec.rotation) + "|sc" +
                                fixed4(spec.scale) + "|id" + file.identity;
        }
        layers.push_back(std::move(layer));
    }

    // Every picture a visible layer's build would make must fit the same bound as a canvas.
    const BgGeometry g =
        background ? bg_geometry(fit, out_w, out_h, background->width, background->height) : BgGeometry{};
    for (const PuzzleLayer& layer : layers) {
        if (!layer.visible) continue;
        for (const auto& [w, h] : layer_stage_sizes(layer, g.sx, g.sy)) {
            if (too_large(w, h)) return Answer::error("图片尺寸过大: " + whole(w) + "x" + whole(h));
        }
    }

    const ImageBuf picture = puzzle_render(background.get(), out_w, out_h, fit, layers);
    if (preview) return Answer::raw(rgba_response(picture));

    EncodeResult encoded;
    const std::string kind = lower_ascii(format.value_or("png"));
    if (kind == "jpg" || kind == "jpeg") {
        uint8_t q = quality.value_or(92);
        q = std::clamp<uint8_t>(q, 1, 100);
        encoded = encode_jpeg(picture, q);
    } else {
        encoded = encode_png(picture);
    }
    if (!encoded.bytes) return Answer::error("编码失败: " + encoded.error);
    if (auto e = write_file_bytes(*save_path, *encoded.bytes)) return Answer::error("写入失败: " + *e);
    return Answer::raw(rgba_response(picture));
}

}  // namespace korvane::commands
