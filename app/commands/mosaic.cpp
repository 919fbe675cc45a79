// mosaic_generate: reads its arguments, chooses the source (the text drawn on a transparent canvas, or the
// picture file), refuses canvases too large to hold before allocating them, runs the mosaic and saves.
#include "commands/mosaic.hpp"

#include <algorithm>

#include "audit/unicode.hpp"
#include "base/messages.hpp"
#include "commands/args.hpp"
#include "commands/bounds.hpp"
#include "commands/record.hpp"
#include "commands/save.hpp"
#include "image/imageio.hpp"
#include "mosaic/mosaic.hpp"
#include "text/text.hpp"

namespace korvane::commands {

using image::ImageBuf;

namespace {

using T = MosaicTextSpec;
using Member = std::variant<std::string T::*, float T::*, uint32_t T::*>;

// The fields in declared order: the array form takes them by position.
// clang-format off
constexpr RecordField<Member> kTextSpecFields[] = {
    {"text", &T::text},
    {"fontPath", &T::font_path},
    {"fontSize", &T::font_size},
    {"color", &T::color},
    {"canvasW", &T::canvas_w},
    {"canvasH", &T::canvas_h},
};
// clang-format on

// Every field has a default; a key written twice keeps its last value, the earlier ones unread.
constexpr RecordRules kTextSpecRules{"struct MosaicTextSpec", RepeatedKeys::LastValueInFieldOrder, false};

std::optional<std::string> result_too_large(std::string_view key, uint32_t w, uint32_t h, int64_t spacing) {
    const mosaic::CanvasSize size = mosaic::mosaic_canvas_size(key, w, h, spacing);
    return canvas_too_large(size.width, size.height);
}

// The mosaic's tiles are cut one after another (their random draws keep one order): a tile costs about as
// much as eight canvas pixels (1.4 µs against 0.19 µs for the costliest shapes with every option on), so
// a call's work is its canvas pixels and eight per tile. This bound keeps the costliest call within about
// four and a half seconds and 370 MB, and takes everything the page offers: a 4000 × 4000 picture or text
// canvas at the smallest tile (4) and the widest spacing (16); at tile 1, about 1700 × 1700.
constexpr uint64_t kMaxMosaicWork = 26'000'000;
constexpr uint64_t kTileWork = 8;

// Whether the mosaic of a w × h source with these settings stays within the bound (the canvas was checked
// before, so the sums cannot wrap).
bool work_fits(std::string_view key, uint32_t w, uint32_t h, int64_t size, int64_t spacing) {
    const mosaic::CanvasSize canvas = mosaic::mosaic_canvas_size(key, w, h, spacing);
    const uint64_t tiles = mosaic::mosaic_tile_count(key, w, h, size, spacing);
    return canvas.width * canvas.height + std::min<uint64_t>(tiles, kMaxMosaicWork) * kTileWork <=
           kMaxMosaicWork;
}

}  // namespace

std::variant<MosaicTextSpec, std::string> read_mosaic_text_spec(const base::json::Value& value) {
    return read_record<MosaicTextSpec>(value, kTextSpecFields, kTextSpecRules);
}

Answer mosaic_generate(const Request& request, Host&) {
    Args args(request);
    const std::string image_path = args.text("imagePath");
    const std::optional<MosaicTextSpec> spec = args.opt_record("textSpec", read_mosaic_text_spec);
    const std::string key = args.text("fragmentType");
    const int64_t size = args.i64("size");
    const int64_t spacing = args.i64("spacing");
    const double randomness = args.number("randomness");
    const uint32_t seed = args.u32("seed");
    const std::optional<bool> enhance = args.opt_bool("enhanceEnabled");
    const std::optional<double> flow = args.opt_number("flowStrength");
    const std::optional<double> rot = args.opt_number("rotJitter");
    const std::optional<double> shadow = args.opt_number("shadowIntensity");
    const std::optional<double> blur = args.opt_number("shadowBlur");
    const std::optional<double> dropout = args.opt_number("dropoutRate");
    const std::optional<std::string> save_path = args.opt_text("savePath");
    if (args.failed()) return args.error_answer();

    ImageBuf source;
    if (spec && !audit::trim_white_space(spec->text).empty()) {
        const uint32_t w = std::max<uint32_t>(spec->canvas_w, 64);
        const uint32_t h = std::max<uint32_t>(spec->canvas_h, 64);
        if (auto e = canvas_too_large(w, h)) return Answer::error(*e);
        if (auto e = result_too_large(key, w, h, spacing)) return Answer::error(*e);
        if (!work_fits(key, w, h, size, spacing)) return Answer::error(canvas_too_large_text(w, h));
        const image::Rgb colour = image::Rgb::hex(spec->color).value_or(image::Rgb{255, 255, 255});
        auto drawn = text::render_text_rgba(spec->text, spec->font_path, colour, w, h, spec->font_size);
        if (auto* e = std::get_if<std::string>(&drawn)) return Answer::error(*e);
        source = std::move(std::get<ImageBuf>(drawn));
    } else {
        // Every bound is checked from the header, before the picture is read.
        auto header = image::picture_size(image_path);
        if (auto* e = std::get_if<std::string>(&header))
            return Answer::error(base::message::kReadPictureFailed + *e);
        const auto [w, h] = std::get<std::pair<uint32_t, uint32_t>>(header);
        if (auto e = result_too_large(key, w, h, spacing)) return Answer::error(*e);
        if (!work_fits(key, w, h, size, spacing)) return Answer::error(image::size_too_large_text(w, h));
        // A file rewritten since its header was read is held to the size checked.
        auto loaded = image::load_rgba_path(image_path, uint64_t{w} * h);
        if (auto* e = std::get_if<std::string>(&loaded)) return Answer::error(*e);
        source = std::move(std::get<ImageBuf>(loaded));
    }

    // The engine's defaults stand for every option the page does not send.
    mosaic::MosaicParams params;
    params.randomness = randomness;
    if (flow) params.flow_strength = *flow;
    if (rot) params.rot_jitter = *rot;
    if (shadow) params.shadow_intensity = *shadow;
    if (blur) params.shadow_blur = *blur;
    if (dropout) params.dropout_rate = *dropout;
    if (enhance) params.enhance = *enhance;
    const ImageBuf result = mosaic::fragment_mosaic_enh(source, key, size, spacing, params, seed);

    return save_and_answer(result, save_path);
}

}  // namespace korvane::commands
