// pattern_default_params answers a pattern's default triple; preview_gpu_info gives the page the mask size
// and drawing numbers of the pattern it draws itself, as byte-stable JSON.
#include "commands/queries.hpp"

#include <cmath>

#include "base/float_text.hpp"
#include "commands/args.hpp"
#include "image/compose.hpp"
#include "patterns/params/defaults.hpp"
#include "patterns/params/stabilize.hpp"
#include "patterns/patterns.hpp"
#include "text/fonts.hpp"

namespace korvane::commands {

using namespace korvane::base;
using namespace korvane::image;
using namespace korvane::text;
using namespace korvane::watermark;

namespace {

// Builds small JSON answers for the page by hand, without touching the host. For the pattern the
// page draws itself, a call reads the config, is gated on pattern name and embedded mode, scales
// both mask sides by one factor, turns effective percentages into fractions and derives the
// drawing numbers from them. The numbers are computed in double precision and narrowed to single
// as they are written.
constexpr std::string_view kPageDrawnPattern = "奢侈品防伪纹";

// A single-precision value widened back to double, in shortest form; null when not finite.
std::string f32_number(double v) {
    // Narrowing comes before the finite check because a finite double such as 1e39 is too large
    // for single precision, and JSON has no infinity.
    const double narrowed = static_cast<double>(static_cast<float>(v));
    if (!std::isfinite(narrowed)) return "null";
    return base::py_float_str(narrowed);
}

}  // namespace

uint32_t scaled_side(double s, uint32_t value) {
    const double r = std::round(s * static_cast<double>(value));
    // Both bounds are tested before the cast, since converting an out-of-range double to an
    // unsigned integer is undefined. With s 0.1 a side of 4 gives 0.4, rounds to 0 and becomes 1;
    // with s 0.5 a side of 3 gives 1.5 and becomes 2.
    if (r < 1.0) return 1;
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(r);
}

Answer pattern_default_params(const Request& request, Host&) {
    Args args(request);
    const std::string key = args.text("patternType");
    if (args.failed()) return args.error_answer();
    const auto d = patterns::params::default_params(key);
    return Answer::json("[" + base::py_f32_str(d[0]) + "," + base::py_f32_str(d[1]) + "," +
                        base::py_f32_str(d[2]) + "]");
}

Answer system_fonts(const Request&, Host&) {
    std::string out = "[";
    bool first = true;
    // The qualified name is needed: plain system_fonts would find this command itself.
    for (const auto& [name, path] : korvane::text::system_fonts()) {
        if (!first) out += ",";
        first = false;
        out += "{\"name\":" + json::quote(name) + ",\"path\":" + json::quote(path) + "}";
    }
    out += "]";
    return Answer::json(out);
}

std::string gpu_info_json(const DocumentConfig& cfg, std::optional<double> target_width) {
    if (cfg.embedded_mode || cfg.pattern_type != kPageDrawnPattern) return "null";
    // A missing target means the full canvas width, and the floor of 1 keeps a zero or negative
    // target out of the scale.
    const double t1 = std::max(target_width.value_or(static_cast<double>(cfg.canvas_width)), 1.0);
    const double sc = preview_scale(cfg.canvas_width, t1);
    const auto eff =
        patterns::params::read_effective(cfg.pattern_type, {static_cast<double>(cfg.pattern_density),
                                                            static_cast<double>(cfg.pattern_intensity),
                                                            static_cast<double>(cfg.pattern_size)});
    return gpu_info_text(scaled_side(sc, cfg.canvas_width), scaled_side(sc, cfg.canvas_height),
                         eff[0] / 100.0, eff[1] / 100.0, eff[2] / 100.0);
}

std::string gpu_info_text(uint32_t mask_w, uint32_t mask_h, double d, double i, double s) {
    const double spacing = 15.0 - 10.4 * d;
    // With i and s both 0 this is 0.45 * 0.85 = 0.3825; its 0.58 share, about 0.22, is then lifted
    // to 0.45.
    const double line_width = (1.25 * i + 0.45) * (0.32999999999999996 * s + 0.85);
    // As the engine's guilloche: the product in double precision, narrowed once.
    const float lw58 = std::max(static_cast<float>(line_width * 0.58), 0.45f);
    const double amplitude = 8.1 * s + 2.4;
    // An i of 0.5 gives 202.5, cut to 202; from i = 1 on the cap holds it at 255. A NaN passes
    // through min and is written as 0 below.
    const double value = std::min(std::trunc(105.0 * i + 150.0), 255.0);
    // Members in ascending byte order of their keys.
    std::string out = "{";
    out += "\"amp38\":" + f32_number(amplitude * 0.38);
    out += ",\"amp45\":" + f32_number(amplitude * 0.45);
    out += ",\"amplitude\":" + f32_number(amplitude);
    out += ",\"crossSpacing\":" + f32_number(spacing * 1.72);
    // The divisor's base is ten times the spacing: at d = 0.5 it is 98, so this wave repeats every
    // 122.5 units and the k_warp one every 98.
    out += ",\"k_cross\":" + f32_number(6.283185307179586 / ((150.0 - 104.0 * d) * 1.25));
    out += ",\"k_warp\":" + f32_number(6.283185307179586 / (150.0 - 104.0 * d));
    out += ",\"lineW58\":" + f32_number(lw58);
    out += ",\"lineWidth\":" + f32_number(line_width);
    out += ",\"maskH\":" + std::to_string(mask_h);
    out += ",\"maskW\":" + std::to_string(mask_w);
    out += ",\"petals\":" + f32_number(5.0 * s + 4.0);
    out += ",\"radialFreq\":" + f32_number(24.0 * d + 18.0);
    out += ",\"spacing\":" + f32_number(spacing);
    out += ",\"value\":" + std::to_string(static_cast<int64_t>(std::isfinite(value) ? value : 0.0));
    out += "}";
    return out;
}

Answer preview_gpu_info(const Request& request, Host&) {
    Args args(request);
    const DocumentConfig cfg = args.record("cfg", read_document_config);
    const auto target = args.opt_number("targetWidth");
    // One check after both reads covers a failure in either argument.
    if (args.failed()) return args.error_answer();
    return Answer::json(gpu_info_json(cfg, target));
}

}  // namespace korvane::commands
