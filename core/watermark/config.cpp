// Reading the document settings record: 64 fields in declaration order, by key or by position, each
// converted by its type's rule; missing fields take their defaults.
#include "watermark/config.hpp"

#include <optional>
#include <string_view>

#include "base/json_fields.hpp"

namespace korvane::watermark {

using namespace korvane::base;

namespace config {
std::string default_pattern_type() {
    return "锯齿条纹";
}
std::string default_text() {
    return "柯梵图片";
}
// Must stay identical to the literal compared in tile_shapes, fragment_shapes and fragment_mask.
// With any other spelling, a document that leaves the type at its default would count as an
// unknown type, and its mask would be copied unbroken.
std::string frag_default() {
    return "随机碎片";
}
std::string blend_default() {
    return "对比度调制";
}
std::string overlay_default() {
    return "正常";
}
// Selects the arch branch of deform_mask by exact text comparison; a spelling that matches no
// branch there would leave the mask undeformed.
std::string deform_type_default() {
    return "拱形";
}
// direction_of compares this text exactly and takes whatever it does not recognise as rightward,
// so an altered spelling would silently turn the default direction from up to right.
std::string dir_default() {
    return "向上";
}
std::string bg_hex() {
    return "#F7F7F7";
}
std::string black_hex() {
    return "#000000";
}
std::string white_hex() {
    return "#FFFFFF";
}
}  // namespace config

// Starting point of every successful read: read_document_config overwrites single fields of this
// record, so a value changed here changes each document that omits the key.
DocumentConfig default_document_config() {
    using namespace config;
    // Designated initialisers have to follow the declaration order of DocumentConfig. A field left
    // out of this list still compiles and is quietly zeroed or emptied, so a new setting needs its
    // entry here as well as one in kFields.
    return DocumentConfig{
        .pattern_type = default_pattern_type(),
        .pattern_density = 100.0f,
        .pattern_intensity = 50.0f,
        .pattern_size = 50.0f,
        .pattern_thickness = 0.5f,
        .pattern_enabled = true,
        .random_seed = 42,
        .zigzag_density = 0.5f,
        .zigzag_height = 60.0f,
        .zigzag_width = 8.9f,
        .zigzag_gap = 6.4f,
        .text = default_text(),
        .text_size = 200.0f,
        .font_path = "",
        .text_bg_enabled = true,
        .text_bg_color = white_hex(),
        .multi_line_sizes = false,
        .line1_size = 200.0f,
        .line2_size = 200.0f,
        .line3_size = 200.0f,
        .pattern_color = black_hex(),
        .bg_color = bg_hex(),
        .text_color = black_hex(),
        .bg_enabled = false,
        .canvas_width = 1200,
        .canvas_height = 800,
        .line_embed_enabled = true,
        .line_embed_strength = 1.0f,
        .line_embed_darken = 0.56f,
        .blend_mode = blend_default(),
        .hide_strength = 1.0f,
        .corner_radius = 1.0f,
        .edge_fade_radius = 0.0f,
        .outline_enabled = false,
        .outline_width = 3,
        .outline_color = white_hex(),
        .embedded_mode = false,
        .pattern_rect = {0.0f, 0.0f, 600.0f, 400.0f},
        .perspective_points = {},
        .overlay_blend_mode = overlay_default(),
        .blend_strength = 1.0f,
        .concave_convex_enabled = false,
        .concave_convex_strength = 0.0f,
        .cylindrical_enabled = false,
        .cylindrical_strength = 0.0f,
        .arc_enabled = false,
        .arc_strength = {},
        .arc_control_points = {},
        .bg_texture_embed_enabled = false,
        .bg_cut_brightness = 100.0f,
        .background_image_path = "",
        .preview_scale = 1.0f,
        .text_deformation_enabled = false,
        .deformation_type = deform_type_default(),
        .deformation_strength = 0.3f,
        .deformation_direction = dir_default(),
        .wave_frequency = 2.0f,
        .rotation_angle = 15.0f,
        .text_fragmentation_enabled = false,
        .fragmentation_type = frag_default(),
        .fragment_size = 12.0f,
        .fragment_spacing = 2.0f,
        .fragment_rotation = 25.0f,
        .fragment_scatter = 0.45f,
    };
}

namespace {

using C = DocumentConfig;
using Field = std::variant<std::string C::*, bool C::*, uint32_t C::*, float C::*, std::array<float, 4> C::*,
                           std::vector<Pair> C::*, std::vector<float> C::*>;

// Ties a settings key to the member it fills. The alternative held by the variant carries the
// member's type, and through std::visit that type picks the conversion in Convert, so the table
// needs no separate type tag.
struct FieldEntry {
    std::string_view key;
    Field member;
};

// Declaration order: array elements are read in this order.
const FieldEntry kFields[64] = {
    {"pattern_type", &C::pattern_type},
    {"pattern_density", &C::pattern_density},
    {"pattern_intensity", &C::pattern_intensity},
    {"pattern_size", &C::pattern_size},
    {"pattern_thickness", &C::pattern_thickness},
    {"pattern_enabled", &C::pattern_enabled},
    {"random_seed", &C::random_seed},
    {"zigzag_density", &C::zigzag_density},
    {"zigzag_height", &C::zigzag_height},
    {"zigzag_width", &C::zigzag_width},
    {"zigzag_gap", &C::zigzag_gap},
    {"text", &C::text},
    {"text_size", &C::text_size},
    {"font_path", &C::font_path},
    {"text_bg_enabled", &C::text_bg_enabled},
    {"text_bg_color", &C::text_bg_color},
    {"multi_line_sizes", &C::multi_line_sizes},
    {"line1_size", &C::line1_size},
    {"line2_size", &C::line2_size},
    {"line3_size", &C::line3_size},
    {"pattern_color", &C::pattern_color},
    {"bg_color", &C::bg_color},
    {"text_color", &C::text_color},
    {"bg_enabled", &C::bg_enabled},
    {"canvas_width", &C::canvas_width},
    {"canvas_height", &C::canvas_height},
    {"line_embed_enabled", &C::line_embed_enabled},
    {"line_embed_strength", &C::line_embed_strength},
    {"line_embed_darken", &C::line_embed_darken},
    {"blend_mode", &C::blend_mode},
    {"hide_strength", &C::hide_strength},
    {"corner_radius", &C::corner_radius},
    {"edge_fade_radius", &C::edge_fade_radius},
    {"outline_enabled", &C::outline_enabled},
    {"outline_width", &C::outline_width},
    {"outline_color", &C::outline_color},
    {"embedded_mode", &C::embedded_mode},
    {"pattern_rect", &C::pattern_rect},
    {"perspective_points", &C::perspective_points},
    {"overlay_blend_mode", &C::overlay_blend_mode},
    {"blend_strength", &C::blend_strength},
    {"concave_convex_enabled", &C::concave_convex_enabled},
    {"concave_convex_strength", &C::concave_convex_strength},
    {"cylindrical_enabled", &C::cylindrical_enabled},
    {"cylindrical_strength", &C::cylindrical_strength},
    {"arc_enabled", &C::arc_enabled},
    {"arc_strength", &C::arc_strength},
    {"arc_control_points", &C::arc_control_points},
    {"bg_texture_embed_enabled", &C::bg_texture_embed_enabled},
    {"bg_cut_brightness", &C::bg_cut_brightness},
    {"background_image_path", &C::background_image_path},
    {"preview_scale", &C::preview_scale},
    {"text_deformation_enabled", &C::text_deformation_enabled},
    {"deformation_type", &C::deformation_type},
    {"deformation_strength", &C::deformation_strength},
    {"deformation_direction", &C::deformation_direction},
    {"wave_frequency", &C::wave_frequency},
    {"rotation_angle", &C::rotation_angle},
    {"text_fragmentation_enabled", &C::text_fragmentation_enabled},
    {"fragmentation_type", &C::fragmentation_type},
    {"fragment_size", &C::fragment_size},
    {"fragment_spacing", &C::fragment_spacing},
    {"fragment_rotation", &C::fragment_rotation},
    {"fragment_scatter", &C::fragment_scatter},
};

using Error = std::optional<std::string>;

// Reads an array of exactly n numbers into out, stopping at the first element that fails. Elements
// before the failing one are already written by then, which does no harm because the caller passes
// the error up and the partly filled target is dropped.
Error read_floats(const json::Value& v, float* out, size_t n, std::string_view expected) {
    if (v.kind != json::Kind::Array) return json::invalid_type(v, expected);
    // The length is settled before the loop, so the loop neither runs past the array nor leaves
    // part of out unset: three numbers for a four-number field are an error, not a partial update.
    if (v.array_size() != n) {
        return json::invalid_length(v.array_size(), expected);
    }
    for (size_t i = 0; i < n; ++i) {
        if (auto e = json::read_field(v.element(i), out[i])) return e;
    }
    return std::nullopt;
}

// Visitor that converts one JSON value into one member of the record. It keeps references to both,
// so it is built as a temporary for a single std::visit call and must not outlive it.
struct Convert {
    const json::Value& v;
    C& cfg;

    // Strings, booleans, u32 and f32 through the shared conversions.
    template <class T>
    Error operator()(T C::*m) const {
        // Reached by the member types without an overload of their own: string, bool, uint32_t and
        // float. On an equal match a non-template overload beats a template, which is how the
        // array and vector members get to the functions below.
        return json::read_field(v, cfg.*m);
    }
    Error operator()(std::array<float, 4> C::*m) const {
        return read_floats(v, (cfg.*m).data(), 4, "an array of length 4");
    }
    Error operator()(std::vector<Pair> C::*m) const {
        if (v.kind != json::Kind::Array) return json::invalid_type(v, "a sequence");
        // Pairs are gathered in a local vector and moved into the record after the last one
        // converts, so a bad pair leaves the member untouched. An empty array is valid and gives
        // an empty list.
        std::vector<Pair> out(v.array_size());
        for (size_t i = 0; i < out.size(); ++i) {
            if (auto e = read_floats(v.element(i), out[i].data(), 2, "a tuple of size 2")) return e;
        }
        cfg.*m = std::move(out);
        return std::nullopt;
    }
    Error operator()(std::vector<float> C::*m) const {
        if (v.kind != json::Kind::Array) return json::invalid_type(v, "a sequence");
        std::vector<float> out(v.array_size());
        for (size_t i = 0; i < out.size(); ++i) {
            if (auto e = json::read_field(v.element(i), out[i])) return e;
        }
        // Replaces the whole previous list instead of appending to it; [0.2, 0.5] leaves exactly
        // two values whatever the member held before.
        cfg.*m = std::move(out);
        return std::nullopt;
    }
};

}  // namespace

// Returns the finished record or the text of the first error, never both. An object is matched by
// key and an array by position, and the two forms share kFields and Convert, so a value converts
// alike in either.
std::variant<DocumentConfig, std::string> read_document_config(const json::Value& value) {
    DocumentConfig cfg = default_document_config();
    if (value.kind == json::Kind::Object) {
        // One flag per table entry. A repeated key is therefore an error instead of letting the
        // last value win.
        bool seen[64] = {};
        for (const auto& [key, v] : value.members) {
            for (size_t f = 0; f < 64; ++f) {
                // A key that matches no entry runs through all 64 comparisons and is then ignored
                // without an error, so settings may carry extra keys.
                if (kFields[f].key != key) continue;
                if (seen[f]) return "duplicate field `" + key + "`";
                // Flagged before the conversion, and tested before it too, so a repeated key is
                // reported as a duplicate even when its second value has the wrong type.
                seen[f] = true;
                if (auto e = std::visit(Convert{v, cfg}, kFields[f].member)) return *e;
                break;
            }
        }
        return cfg;
    }
    if (value.kind == json::Kind::Array) {
        // Shorter arrays are accepted and longer ones refused before anything is read. Three
        // elements set pattern_type, pattern_density and pattern_intensity and leave the other 61
        // fields at their defaults; 65 elements are an error. This bound also keeps the index into
        // kFields valid.
        if (value.array_size() > 64) {
            return json::invalid_length(value.array_size(), json::kFewerElements);
        }
        for (size_t f = 0; f < value.array_size(); ++f) {
            if (auto e = std::visit(Convert{value.element(f), cfg}, kFields[f].member)) return *e;
        }
        return cfg;
    }
    // Reached by values that are neither object nor array, null included; they are refused, not
    // read as an empty record.
    return json::invalid_type(value, "struct DocumentConfig");
}

}  // namespace korvane::watermark
