// generate_preview of the page's starting document at target 1800 through the command table, the JSON of
// the settings and of an 1800 × 1200 page-drawn mask parsed on every call, fast and high quality.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json_value.hpp"
#include "commands/table.hpp"
#include "support/start_document.hpp"

using namespace korvane::base;
using namespace korvane::watermark;

namespace {

using namespace korvane::commands;

std::string start_cfg_json() {
    // The 64 keys as the page sends them.
    return R"({"pattern_type":"锯齿条纹","pattern_density":25,"pattern_intensity":100,"pattern_size":50,)"
           R"("pattern_thickness":0.5,"pattern_enabled":true,"random_seed":42,"zigzag_density":0.5,)"
           R"("zigzag_height":60,"zigzag_width":8.9,"zigzag_gap":6.4,"text":"柯梵图片","text_size":260,)"
           R"("font_path":"","text_bg_enabled":true,"text_bg_color":"#FFFFFF","multi_line_sizes":false,)"
           R"("line1_size":260,"line2_size":260,"line3_size":260,"pattern_color":"#000000",)"
           R"("bg_color":"#F7F7F7","text_color":"#000000","bg_enabled":false,"canvas_width":1200,)"
           R"("canvas_height":800,"line_embed_enabled":true,"line_embed_strength":1.0,)"
           R"("line_embed_darken":0.56,"blend_mode":"对比度调制","hide_strength":0.55,"corner_radius":1.0,)"
           R"("edge_fade_radius":0,"outline_enabled":false,"outline_width":3,"outline_color":"#FFFFFF",)"
           R"("embedded_mode":false,"pattern_rect":[300,200,600,400],"perspective_points":[],)"
           R"("overlay_blend_mode":"正常","blend_strength":1.0,"concave_convex_enabled":false,)"
           R"("concave_convex_strength":0.4,"cylindrical_enabled":false,"cylindrical_strength":0.5,)"
           R"("arc_enabled":false,"arc_strength":[0,0,0,0],"arc_control_points":[],)"
           R"("bg_texture_embed_enabled":false,"bg_cut_brightness":100,"background_image_path":"",)"
           R"("preview_scale":1.0,"text_deformation_enabled":false,"deformation_type":"拱形",)"
           R"("deformation_strength":0.3,"deformation_direction":"向上","wave_frequency":2.0,)"
           R"("rotation_angle":15,"text_fragmentation_enabled":false,"fragmentation_type":"随机碎片",)"
           R"("fragment_size":12,"fragment_spacing":2.0,"fragment_rotation":25,"fragment_scatter":0.45})";
}

std::string mask_json(uint32_t w, uint32_t h) {
    std::string out = "[" + std::to_string(w) + "," + std::to_string(h) + ",[";
    out.reserve(out.size() + static_cast<size_t>(w) * h * 4);
    for (uint32_t i = 0; i < w * h; ++i) {
        if (i) out += ',';
        out += (i % 7 < 3) ? "255" : "0";
    }
    out += "]]";
    return out;
}

void BM_GeneratePreview(benchmark::State& state, bool high_quality) {
    (void)korvane::bench::kAllocatorTuned;
    static const std::string mask = mask_json(1800, 1200);
    Request r;
    r.name = "generate_preview";
    int n = 0;
    Host host;
    for (auto _ : state) {
        // A new key each time, so the mask is parsed and stored on every call as when the page sends it.
        r.json_text = R"({"cfg":)" + start_cfg_json() + R"(,"targetWidth":1800,"highQuality":)" +
                      (high_quality ? "true" : "false") + R"(,"gpuMaskKey":"k)" + std::to_string(n++) +
                      R"(","gpuMask":)" + mask + "}";
        const Answer a = dispatch(r, host);
        benchmark::DoNotOptimize(a.bytes.data());
    }
}

BENCHMARK_CAPTURE(BM_GeneratePreview, fast, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_GeneratePreview, high_quality, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page-drawn pattern "奢侈品防伪纹" in a 1200 × 800 preview as the page asks it: a new mask and key (a
// changed setting), or the key alone (the mask kept from the call before).
void BM_PageDrawnPreview(benchmark::State& state, bool new_mask) {
    (void)korvane::bench::kAllocatorTuned;
    std::string cfg = start_cfg_json();
    cfg.replace(cfg.find("锯齿条纹"), std::string("锯齿条纹").size(), "奢侈品防伪纹");
    Request info;
    info.name = "preview_gpu_info";
    info.json_text = R"({"cfg":)" + cfg + R"(,"targetWidth":1200})";
    Host host;
    const std::string key = dispatch(info, host).text;
    const auto params = korvane::base::json::parse(key);
    const uint32_t w = static_cast<uint32_t>(params.value->find("maskW")->u);
    const uint32_t h = static_cast<uint32_t>(params.value->find("maskH")->u);
    // Stripes at the mask's level, as many on pixels as the pattern has.
    std::string mask = "[" + std::to_string(w) + "," + std::to_string(h) + ",[";
    for (uint32_t i = 0; i < w * h; ++i)
        mask += std::string(i ? "," : "") + ((i / 3 + i / w) % 5 == 0 ? "233" : "0");
    mask += "]]";
    Request r;
    r.name = "generate_preview";
    int n = 0;
    for (auto _ : state) {
        const std::string k = new_mask ? key + std::to_string(n++) : key;
        r.json_text = R"({"cfg":)" + cfg + R"(,"targetWidth":1200,"gpuMaskKey":)" +
                      korvane::base::json::quote(k) + (new_mask || n++ == 0 ? R"(,"gpuMask":)" + mask : "") +
                      "}";
        const Answer a = dispatch(r, host);
        benchmark::DoNotOptimize(a.bytes.data());
    }
}
BENCHMARK_CAPTURE(BM_PageDrawnPreview, new_mask, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PageDrawnPreview, kept_mask, false)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
