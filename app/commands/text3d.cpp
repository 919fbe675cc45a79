// text3d_render: reads the 28-field settings record, renders the extruded text, writes it as PNG when a
// save path is given, and answers the pixel frame either way.
#include "commands/text3d.hpp"

#include <limits>

#include "commands/args.hpp"
#include "commands/bounds.hpp"
#include "commands/frame.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"
#include "text3d/pipeline.hpp"

namespace korvane::commands {

namespace {

using text3d::Text3dConfig;
using C = Text3dConfig;
using Member = std::variant<std::string C::*, int64_t C::*, double C::*, bool C::*>;

struct Field {
    std::string_view key;
    Member member;
};

// The record's fields in declared order: the array form follows this order.
// clang-format off
const Field kFields[] = {
    {"text", &C::text},
    {"fontPath", &C::fontPath},
    {"fontSize", &C::fontSize},
    {"textColor", &C::textColor},
    {"extrudeDepth", &C::extrudeDepth},
    {"viewElevation", &C::viewElevation},
    {"viewAzimuth", &C::viewAzimuth},
    {"figureWidth", &C::figureWidth},
    {"figureHeight", &C::figureHeight},
    {"dpi", &C::dpi},
    {"renderQuality", &C::renderQuality},
    {"renderStyle", &C::renderStyle},
    {"showEdges", &C::showEdges},
    {"edgeWidth", &C::edgeWidth},
    {"lightDirection", &C::lightDirection},
    {"lightFollowView", &C::lightFollowView},
    {"lightingPreset", &C::lightingPreset},
    {"material", &C::material},
    {"aoEnabled", &C::aoEnabled},
    {"aoStrength", &C::aoStrength},
    {"heightBoost", &C::heightBoost},
    {"textScale", &C::textScale},
    {"ssaa", &C::ssaa},
    {"holeProtect", &C::holeProtect},
    {"previewFast", &C::previewFast},
    {"rotationX", &C::rotationX},
    {"rotationY", &C::rotationY},
    {"rotationZ", &C::rotationZ},
};
// clang-format on
constexpr size_t kFieldCount = std::size(kFields);

using Error = std::optional<std::string>;

struct Convert {
    const base::json::Value& v;
    C& cfg;

    Error operator()(std::string C::*m) const {
        if (v.kind != base::json::Kind::String) return base::json::invalid_type(v, "a string");
        cfg.*m = v.s;
        return std::nullopt;
    }
    Error operator()(bool C::*m) const {
        if (v.kind != base::json::Kind::Bool) return base::json::invalid_type(v, "a boolean");
        cfg.*m = v.b;
        return std::nullopt;
    }
    Error operator()(int64_t C::*m) const {
        if (v.kind == base::json::Kind::Int) {
            cfg.*m = v.i;
            return std::nullopt;
        }
        if (v.kind == base::json::Kind::UInt) {
            if (v.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return base::json::invalid_value(v, "i64");
            cfg.*m = static_cast<int64_t>(v.u);
            return std::nullopt;
        }
        return base::json::invalid_type(v, "i64");
    }
    Error operator()(double C::*m) const {
        if (!v.is_number()) return base::json::invalid_type(v, "f64");
        cfg.*m = v.as_double();
        return std::nullopt;
    }
};

}  // namespace

std::variant<Text3dConfig, std::string> read_text3d_spec(const base::json::Value& value) {
    Text3dConfig cfg;
    if (value.kind == base::json::Kind::Object) {
        // A key written twice keeps its last value, as in a JSON map.
        for (const auto& [key, v] : value.members) {
            for (const Field& f : kFields) {
                if (f.key != key) continue;
                if (auto e = std::visit(Convert{v, cfg}, f.member)) return *e;
                break;
            }
        }
        return cfg;
    }
    if (value.kind == base::json::Kind::Array) {
        if (value.array_size() > kFieldCount) {
            return "invalid length " + std::to_string(value.array_size()) +
                   ", expected fewer elements in array";
        }
        for (size_t i = 0; i < value.array_size(); ++i) {
            if (auto e = std::visit(Convert{value.element(i), cfg}, kFields[i].member)) return *e;
        }
        return cfg;
    }
    return base::json::invalid_type(value, "struct Text3dSpec");
}

Answer text3d_render(const Request& request, Host&) {
    Args args(request);
    Text3dConfig cfg;
    if (const base::json::Value* spec = args.value("spec")) {
        auto r = read_text3d_spec(*spec);
        if (auto* e = std::get_if<std::string>(&r)) {
            args.fail("spec", *e);
        } else {
            cfg = std::move(std::get<Text3dConfig>(r));
        }
    }
    const auto save_path = args.opt_text("savePath");
    if (args.failed()) return args.error_answer();

    // The canvas is allocated whole for the picture; a size past the shared bound is refused first.
    const text3d::CanvasSize canvas = text3d::canvas_size(cfg);
    if (auto e = canvas_too_large(canvas.width, canvas.height)) return Answer::error(*e);

    image::ImageBuf out = image::ImageBuf::make(1, 1, 4);
    auto result = text3d::render_text3d(cfg, out);
    if (auto* e = std::get_if<std::string>(&result)) return Answer::error(*e);

    if (save_path) {
        const image::EncodeResult encoded = image::encode_png(out);
        if (!encoded.bytes) return Answer::error(encoded.error);
        if (auto e = image::write_file_bytes(*save_path, *encoded.bytes))
            return Answer::error("写入失败: " + *e);
    }
    return Answer::raw(rgba_response(out));
}

}  // namespace korvane::commands
