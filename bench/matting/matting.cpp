// Background removal on a 4032 × 3024 photograph: the post-processing from a 320 and a 1024 map (one
// thread, as the engine runs), the pre-processing (the view over white and the input tensor), loading the
// library and a session, and a whole IS-Net cut-out when the model is in the resource folder
// (KORVANE_BENCH_ISNET names another model file).
#include "matting/matting.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/runtime.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"
#include "matting/matte.hpp"
#include "matting/ort.hpp"

using namespace korvane;
using namespace korvane::matting;
using image::ImageBuf;

namespace {

constexpr uint32_t kW = 4032, kH = 3024;

// A photograph-like picture: a warm subject on a graded cool ground, with texture.
const ImageBuf& photo() {
    static const ImageBuf img = [] {
        // As the program does at start: large buffers stay in the heap between runs.
        base::tune_allocator();
        ImageBuf p = ImageBuf::make(kW, kH, 3);
        for (uint32_t y = 0; y < kH; ++y) {
            uint8_t* row = p.row(y);
            for (uint32_t x = 0; x < kW; ++x) {
                const double dx = (x - 2016.0) / 1100.0, dy = (y - 1700.0) / 1250.0;
                const bool subject =
                    dx * dx + dy * dy < 1.0 || (std::abs(dx) < 0.35 && dy < -0.6 && dy > -1.3);
                const int tex = static_cast<int>((x * 7 + y * 13) % 23) - 11;
                row[x * 3] = static_cast<uint8_t>(std::clamp((subject ? 200 : 60) + tex, 0, 255));
                row[x * 3 + 1] = static_cast<uint8_t>(
                    std::clamp((subject ? 140 : 110 + static_cast<int>(y / 60)) + tex, 0, 255));
                row[x * 3 + 2] = static_cast<uint8_t>(std::clamp((subject ? 90 : 180) + tex, 0, 255));
            }
        }
        return p;
    }();
    return img;
}

// The same as the engine holds it once decoded: RGBA, opaque.
const ImageBuf& photo_rgba() {
    static const ImageBuf img = [] {
        ImageBuf p = ImageBuf::make(kW, kH, 4);
        for (uint64_t i = 0; i < p.pixel_count(); ++i) {
            std::copy_n(&photo().data[i * 3], 3, &p.data[i * 4]);
            p.data[i * 4 + 3] = 255;
        }
        return p;
    }();
    return img;
}

const std::vector<uint8_t>& photo_jpeg() {
    static const std::vector<uint8_t> bytes = std::get<std::vector<uint8_t>>(image::encode_jpeg(photo(), 90));
    return bytes;
}

// A saliency map of side × side: a soft disc with speckle, so that the clean-up has islands and holes.
std::vector<float> saliency(uint32_t side) {
    std::vector<float> m(static_cast<size_t>(side) * side);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            const float dx = (x - side * 0.5f) / (side * 0.3f), dy = (y - side * 0.55f) / (side * 0.38f);
            const float speckle = static_cast<float>((x * 2654435761u ^ y * 40503u) % 97) / 400.0f;
            m[static_cast<size_t>(y) * side + x] = 3.0f - 2.5f * std::sqrt(dx * dx + dy * dy) + speckle;
        }
    }
    return m;
}

void BM_PostProcess(benchmark::State& state) {
    const uint32_t side = static_cast<uint32_t>(state.range(0));
    const std::vector<float> raw = saliency(side);
    for (auto _ : state) {
        std::vector<float> map = raw;
        normalise(map);
        ImageBuf out = cutout_from_map(map, side, photo_rgba());
        benchmark::DoNotOptimize(out.data.data());
    }
}
BENCHMARK(BM_PostProcess)->Arg(320)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
    for (auto _ : state) {
        auto img = image::decode_image_bytes(photo_jpeg(), false);
        benchmark::DoNotOptimize(&img);
    }
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_InputTensor(benchmark::State& state) {
    const ModelProfile profile = model_profile(state.range(0) == 1024 ? "isnet.onnx" : "u2netp.onnx");
    for (auto _ : state) {
        std::vector<float> t = input_tensor(over_white(photo_rgba()), profile);
        benchmark::DoNotOptimize(t.data());
    }
}
BENCHMARK(BM_InputTensor)->Arg(320)->Arg(1024)->Unit(benchmark::kMillisecond);

std::string isnet_name() {
    const char* name = std::getenv("KORVANE_BENCH_ISNET");
    return name != nullptr ? name : "isnet.onnx";
}

std::string isnet_path() {
    return (std::filesystem::path(resource_dir()) / isnet_name()).string();
}

// Loading the library happens once per process: one iteration.
void BM_LoadLibrary(benchmark::State& state) {
    for (auto _ : state) {
        auto rt = load_runtime((std::filesystem::path(resource_dir()) / kRuntimeLibrary).string(),
                               kInferenceArenaBytes);
        if (std::holds_alternative<std::string>(rt)) state.SkipWithError(std::get<std::string>(rt).c_str());
    }
}
BENCHMARK(BM_LoadLibrary)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoadIsnetSession(benchmark::State& state) {
    if (!std::filesystem::exists(isnet_path())) {
        state.SkipWithError("no IS-Net model in the resource folder (scripts/fetch-model)");
        return;
    }
    auto rt = load_runtime((std::filesystem::path(resource_dir()) / kRuntimeLibrary).string(),
                           kInferenceArenaBytes);
    if (std::holds_alternative<std::string>(rt)) {
        state.SkipWithError(std::get<std::string>(rt).c_str());
        return;
    }
    const OrtRuntime& ort = std::get<OrtRuntime>(rt);
    for (auto _ : state) {
        auto s = create_session(ort, isnet_path(), static_cast<int>(std::thread::hardware_concurrency()));
        if (auto* h = std::get_if<OrtSessionHandle>(&s)) release_session(ort, *h);
    }
}
BENCHMARK(BM_LoadIsnetSession)->Iterations(3)->Unit(benchmark::kMillisecond);

// The whole cut-out of the JPEG: decode, pre-processing, inference and post-processing (the session is
// created before timing).
void BM_IsnetCutOut(benchmark::State& state) {
    if (!std::filesystem::exists(isnet_path())) {
        state.SkipWithError("no IS-Net model in the resource folder (scripts/fetch-model)");
        return;
    }
    auto warm = remove_background_bytes(photo_jpeg(), isnet_name());
    if (auto* e = std::get_if<std::string>(&warm)) {
        state.SkipWithError(e->c_str());
        return;
    }
    for (auto _ : state) {
        auto r = remove_background_bytes(photo_jpeg(), isnet_name());
        benchmark::DoNotOptimize(&r);
    }
}
BENCHMARK(BM_IsnetCutOut)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
