// puzzle_render_command: the collage preview and save. A preview reduces everything so that the longer
// side of its reference (the background, else the canvas) is at most 1600 pixels and lets the caches
// keep decoded, reduced and built pictures between calls; a save composes at full size and writes PNG or
// JPEG.
#include "commands/puzzle.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "base/messages.hpp"
#include "collage/caches.hpp"
#include "collage/overlay.hpp"
#include "collage/puzzle.hpp"
#include "collage/visible.hpp"
#include "commands/args.hpp"
#include "commands/bounds.hpp"
#include "commands/frame.hpp"
#include "commands/record.hpp"
#include "commands/save.hpp"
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

// The largest background, and the largest canvas without one: the output is the background's size (or the
// canvas's) and a save holds it three times over (the composed picture, its reply frame and the encoder's
// rows), at about 0.7 µs of work a pixel to save as PNG: within about 400 MB and four seconds on eight
// cores.
constexpr uint64_t kMaxCollagePixels = uint64_t{1} << 25;
// The pixels of the distinct files one call decodes (four bytes each, held by the decoded-picture cache):
// eleven 12-megapixel photographs, 512 MB, decoded in about a second and a half.
constexpr uint64_t kCollageDecodePixels = uint64_t{1} << 27;

// The size resize_triangle_cached makes of a picture at the preview factor.
std::pair<uint32_t, uint32_t> reduced(std::pair<uint32_t, uint32_t> size, double f) {
    if (std::fabs(f - 1.0) < 1e-6) return size;
    auto side = [&](uint32_t v) {
        const double r = std::round(f * v);
        return r >= 1.0 ? static_cast<uint32_t>(r) : 1u;
    };
    return {side(size.first), side(size.second)};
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

namespace {

// A collage with every picture loaded and reduced, ready to compose.
struct LoadedCollage {
    SharedImage background;
    uint32_t out_w = 0, out_h = 0;
    BgGeometry geometry;
    std::vector<PuzzleLayer> layers;
};

// The arguments both collage commands begin with, read in this order.
struct CollageArgs {
    std::vector<PuzzleLayerSpec> specs;
    std::optional<std::string> bg_path;
    std::string fit;
    uint32_t canvas_w = 0, canvas_h = 0;
};

CollageArgs read_collage_args(Args& args) {
    CollageArgs a;
    a.specs = args.record_list("layers", read_puzzle_layer);
    a.bg_path = args.opt_text("bgPath");
    a.fit = args.text("bgFit");
    a.canvas_w = args.u32("canvasW");
    a.canvas_h = args.u32("canvasH");
    return a;
}

// The upright sizes of the collage's files from their headers, the background's first, each file once;
// refused past the bounds before anything is decoded.
struct CollageSizes {
    std::optional<std::pair<uint32_t, uint32_t>> background;
    std::vector<std::pair<uint32_t, uint32_t>> layers;
};

std::variant<CollageSizes, std::string> collage_sizes(const CollageArgs& a) {
    std::map<std::string, std::pair<uint32_t, uint32_t>> seen;
    uint64_t decoded = 0;
    auto size_of = [&](const std::string& path) -> std::variant<std::pair<uint32_t, uint32_t>, std::string> {
        if (auto it = seen.find(path); it != seen.end()) return it->second;
        auto size = picture_size(path);
        if (auto* e = std::get_if<std::string>(&size)) return base::message::kReadPictureFailed + *e;
        const auto [w, h] = std::get<std::pair<uint32_t, uint32_t>>(size);
        decoded += uint64_t{w} * h;
        if (decoded > kCollageDecodePixels) return size_too_large_text(w, h);
        return seen[path] = {w, h};
    };
    CollageSizes sizes;
    if (a.bg_path) {
        auto size = size_of(*a.bg_path);
        if (auto* e = std::get_if<std::string>(&size)) return *e;
        const auto [w, h] = std::get<std::pair<uint32_t, uint32_t>>(size);
        if (uint64_t{w} * h > kMaxCollagePixels) return size_too_large_text(w, h);
        sizes.background = {w, h};
    }
    for (const PuzzleLayerSpec& spec : a.specs) {
        auto size = size_of(spec.path);
        if (auto* e = std::get_if<std::string>(&size)) return *e;
        sizes.layers.push_back(std::get<std::pair<uint32_t, uint32_t>>(size));
    }
    return sizes;
}

// Loads the background and the layers (a preview reduced and keyed for the caches), or the message. Every
// bound is checked from the files' headers and the layers' settings before anything is decoded or built.
// `whole` names a layer the call makes whole (a page's piece), held to the bound of a whole build.
std::variant<LoadedCollage, std::string> load_collage(const CollageArgs& a, bool preview,
                                                      std::optional<size_t> whole = std::nullopt) {
    const auto& [specs, bg_path, fit, canvas_w, canvas_h] = a;
    auto measured = collage_sizes(a);
    if (auto* e = std::get_if<std::string>(&measured)) return *e;
    const CollageSizes& sizes = std::get<CollageSizes>(measured);
    double f = 1.0;
    if (preview) {
        double ref_w = canvas_w, ref_h = canvas_h;
        if (sizes.background) std::tie(ref_w, ref_h) = *sizes.background;
        const double longer = std::max(ref_w, ref_h);
        if (longer > kPreviewSide) f = kPreviewSide / longer;
    }
    LoadedCollage c;
    c.out_w = preview_side(canvas_w, f);
    c.out_h = preview_side(canvas_h, f);
    if (!bg_path) {
        if (auto e = canvas_too_large(c.out_w, c.out_h, kMaxCollagePixels)) return *e;
    }
    // The layers as the renderer will plan them, from the sizes their pictures will have.
    std::pair<uint32_t, uint32_t> out = {c.out_w, c.out_h};
    if (sizes.background) {
        out = reduced(*sizes.background, f);
        c.geometry = bg_geometry(fit, c.out_w, c.out_h, out.first, out.second);
    }
    std::vector<PuzzleLayer> planned;
    std::vector<std::pair<uint32_t, uint32_t>> picture_sizes;
    for (size_t i = 0; i < specs.size(); ++i) {
        planned.push_back(make_puzzle_layer(specs[i], nullptr, f));
        picture_sizes.push_back(reduced(sizes.layers[i], f));
    }
    if (auto e = plan_refusal(plan_layers(planned, picture_sizes, c.geometry, out.first, out.second)))
        return *e;
    if (whole && planned[*whole].visible) {
        const auto [w, h] = picture_sizes[*whole];
        if (auto e = whole_refusal(planned[*whole], w, h, c.geometry)) return *e;
    }

    if (bg_path) {
        auto loaded = load_rgba_path_cached(*bg_path, kMaxCollagePixels);
        if (auto* e = std::get_if<std::string>(&loaded)) return *e;
        const CachedFile& file = std::get<CachedFile>(loaded);
        c.background = resize_triangle_cached(file_key(*bg_path, file.identity), file.image, f);
        if (c.background->width != out.first || c.background->height != out.second)
            c.geometry = bg_geometry(fit, c.out_w, c.out_h, c.background->width, c.background->height);
    }
    c.layers.reserve(specs.size());
    for (const PuzzleLayerSpec& spec : specs) {
        // A file rewritten since its header was read is held to the decoding bound of the whole call.
        auto loaded = load_rgba_path_cached(spec.path, kCollageDecodePixels);
        if (auto* e = std::get_if<std::string>(&loaded)) return *e;
        const CachedFile& file = std::get<CachedFile>(loaded);
        PuzzleLayer layer = make_puzzle_layer(
            spec, resize_triangle_cached(file_key(spec.path, file.identity), file.image, f), f);
        if (preview) {
            if (spec.perspective_enabled)
                layer.prewarp_key = prewarp_key(layer, spec.path, file.identity, f);
            else
                layer.cache_key = layer_key(layer, spec.path, file.identity, f);
        }
        c.layers.push_back(std::move(layer));
    }
    return c;
}

// The stacking places of the layers (the renderer's stable order by zIndex).
std::vector<size_t> stacking_places(const std::vector<PuzzleLayer>& layers) {
    std::vector<size_t> order(layers.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return layers[a].z_index < layers[b].z_index; });
    std::vector<size_t> place(layers.size());
    for (size_t k = 0; k < order.size(); ++k) place[order[k]] = k;
    return place;
}

}  // namespace

Answer puzzle_render_command(const Request& request, Host&) {
    Args args(request);
    const CollageArgs a = read_collage_args(args);
    const auto format = args.opt_text("format");
    const auto quality = args.opt_u8("quality");
    const auto save_path = args.opt_text("savePath");
    if (args.failed()) return args.error_answer();
    auto loaded = load_collage(a, !save_path.has_value());
    if (auto* e = std::get_if<std::string>(&loaded)) return Answer::error(*e);
    const LoadedCollage& c = std::get<LoadedCollage>(loaded);
    const ImageBuf picture = puzzle_render(c.background.get(), c.out_w, c.out_h, a.fit, c.layers);
    // Any format but JPEG's names saves a PNG.
    const Encoding encoding = encoding_named(format.value_or("png"), quality).value_or(Encoding{});
    return save_and_answer(picture, save_path, base::message::kEncodeFailed, encoding);
}

Answer puzzle_piece(const Request& request, Host&) {
    Args args(request);
    const CollageArgs a = read_collage_args(args);
    const uint32_t index = args.u32("index");
    const std::string piece = args.text("piece");
    if (args.failed()) return args.error_answer();
    if (index >= a.specs.size())
        return Answer::error(invalid_args_text("puzzle_piece", "index", "no such layer"));
    const std::string& fit = a.fit;
    const bool whole = piece == "layer" || piece == "turned";
    auto loaded = load_collage(a, true, whole ? std::optional<size_t>(index) : std::nullopt);
    if (auto* e = std::get_if<std::string>(&loaded)) return Answer::error(*e);
    LoadedCollage& c = std::get<LoadedCollage>(loaded);
    const PuzzleLayer& layer = c.layers[index];
    if (whole) {
        if (!layer.image || !layer.visible) return Answer::raw(rgba_response(ImageBuf::make(0, 0, 4)));
        // These pieces are whole pictures, made only within the bound of a whole build (checked from the
        // headers before loading, and again here on the pictures as decoded).
        if (auto e = whole_refusal(layer, layer.image->width, layer.image->height, c.geometry))
            return Answer::error(*e);
        if (piece == "layer") return Answer::raw(rgba_response(*built_layer(layer, c.geometry, fit)));
        ImageBuf turned = *turned_layer(layer);
        apply_opacity(turned, layer.opacity);
        return Answer::raw(rgba_response(turned));
    }
    if (piece != "below" && piece != "above") {
        return Answer::error(invalid_args_text("puzzle_piece", "piece", "unknown piece " + piece));
    }
    // Below: the background and the layers stacked under this one, composed. Above: what the layers
    // stacked over it do to the colours under them, a scale and a sum, answered as one picture of twice
    // the height (the scale over the sum).
    const std::vector<size_t> place = stacking_places(c.layers);
    for (size_t i = 0; i < c.layers.size(); ++i) {
        const bool under = place[i] < place[index];
        if (piece == "below" ? !under : (under || i == index)) c.layers[i].visible = false;
    }
    if (piece == "below") {
        return Answer::raw(rgba_response(puzzle_render(c.background.get(), c.out_w, c.out_h, fit, c.layers)));
    }
    const uint32_t w = c.background ? c.background->width : c.out_w;
    const uint32_t h = c.background ? c.background->height : c.out_h;
    const Overlay over = layers_overlay(w, h, c.geometry, fit, c.layers);
    ImageBuf both = ImageBuf::make(w, 2 * h, 4);
    std::copy(over.scale.data.begin(), over.scale.data.end(), both.data.begin());
    std::copy(over.add.data.begin(), over.add.data.end(), both.data.begin() + over.scale.data.size());
    return Answer::raw(rgba_response(both));
}

}  // namespace korvane::commands
