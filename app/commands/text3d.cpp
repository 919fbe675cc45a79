// text3d_render: reads the 28-field settings record, renders the extruded text, writes it as PNG when a
// save path is given, and answers the pixel frame either way.
#include "commands/text3d.hpp"

#include "commands/args.hpp"
#include "commands/bounds.hpp"
#include "commands/record.hpp"
#include "commands/save.hpp"
#include "image/imageio.hpp"
#include "text3d/pipeline.hpp"

namespace korvane::commands {

namespace {

using text3d::Text3dConfig;
using C = Text3dConfig;
using Member = std::variant<std::string C::*, int64_t C::*, double C::*, bool C::*>;

// The record's fields in declared order: the array form follows this order.
// clang-format off
constexpr RecordField<Member> kFields[] = {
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

// Every field has a default; an object's members are read as they arrive, so a key written twice keeps its
// last value once both values are right.
constexpr RecordRules kRules{"struct Text3dSpec", RepeatedKeys::EveryValueInArrivalOrder, false};

}  // namespace

std::variant<Text3dConfig, std::string> read_text3d_spec(const base::json::Value& value) {
    return read_record<Text3dConfig>(value, kFields, kRules);
}

Answer text3d_render(const Request& request, Host&) {
    Args args(request);
    const Text3dConfig cfg = args.record("spec", read_text3d_spec);
    const auto save_path = args.opt_text("savePath");
    if (args.failed()) return args.error_answer();

    // The canvas is allocated whole for the picture; a size past the shared bound is refused first, and
    // so is one without pixels (a figure size or dpi of zero or less), which could only give an empty
    // picture.
    const text3d::CanvasSize canvas = text3d::canvas_size(cfg);
    if (auto e = canvas_empty(canvas.width, canvas.height)) return Answer::error(*e);
    if (auto e = canvas_too_large(canvas.width, canvas.height)) return Answer::error(*e);

    image::ImageBuf out = image::ImageBuf::make(1, 1, 4);
    auto result = text3d::render_text3d(cfg, out);
    if (auto* e = std::get_if<std::string>(&result)) return Answer::error(*e);

    return save_and_answer(out, save_path);
}

}  // namespace korvane::commands
