// puzzle_render_command through the command table on the editor's working collage: a 1600 × 1200
// background and five 1200 × 900 layers (one turned, one rounded and faded, one multiplied). Warm
// previews with one layer moved per call, with a perspective layer moved, the pieces a gesture starts
// with (puzzle_piece), a cold preview (caches emptied) and a 6000 × 4000 PNG save; each at every thread
// count and at 2 threads. Beside it, a small layer enlarged a hundred times on a small preview.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <thread>

#include "collage/caches.hpp"
#include "commands/table.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"
#include "save/file_write.hpp"
#include "support/start_document.hpp"

namespace {

using namespace korvane;
using namespace korvane::commands;

// A photograph-like picture: gradients with a ripple, every pixel different.
std::string picture_file(const std::string& name, uint32_t w, uint32_t h, uint32_t seed) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/korvane-bench-collage-XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    image::ImageBuf img = image::ImageBuf::make(w, h, 4);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* p = img.row(y);
        for (uint32_t x = 0; x < w; ++x, p += 4) {
            p[0] = static_cast<uint8_t>((x * 255 / w + seed * 40) & 255);
            p[1] = static_cast<uint8_t>(y * 255 / h);
            p[2] = static_cast<uint8_t>(128 + 100 * std::sin((x + seed * 13) / 37.0) * std::cos(y / 23.0));
            p[3] = 255;
        }
    }
    const std::string path = dir + "/" + name;
    save::write_file_bytes(path, std::get<std::vector<uint8_t>>(image::encode_png(img)));
    return path;
}

struct Files {
    std::string bg, bg_large;
    std::string layers[5];
};

const Files& files() {
    static const Files f = [] {
        Files f;
        f.bg = picture_file("bg.png", 1600, 1200, 7);
        for (int i = 0; i < 5; ++i)
            f.layers[i] = picture_file("layer" + std::to_string(i) + ".png", 1200, 900, i);
        return f;
    }();
    return f;
}

std::string layer(const std::string& path, int64_t x, int64_t y, int z, const std::string& extra) {
    return R"({"path":")" + path + R"(","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
           R"(,"rotation":0,"scale":0.6,"opacity":1,"visible":true,"zIndex":)" + std::to_string(z) +
           R"(,"cornerRadius":1,"edgeFadeRadius":0,"blendMode":"正常","blendStrength":1,)"
           R"("perspectiveEnabled":false,"perspectivePoints":[])" +
           extra + "}";
}

// The collage with the first layer at `shift` and, with `perspective`, the last layer warped and moved.
std::string collage(int64_t shift, bool perspective, const std::string& tail, double scale = 1.0) {
    const Files& f = files();
    auto s = [&](double v) { return static_cast<int64_t>(std::lround(v * scale)); };
    std::string warp;
    if (perspective) {
        const int64_t x = s(800) + shift, y = s(500);
        const double w = 1200 * 0.6 * scale, h = 900 * 0.6 * scale;
        warp = R"(,"perspectiveEnabled":true,"perspectivePoints":[[)" + std::to_string(x + 30) + "," +
               std::to_string(y) + "],[" + std::to_string(x + static_cast<int64_t>(w)) + "," +
               std::to_string(y + 40) + "],[" + std::to_string(x + static_cast<int64_t>(w) - 50) + "," +
               std::to_string(y + static_cast<int64_t>(h)) + "],[" + std::to_string(x) + "," +
               std::to_string(y + static_cast<int64_t>(h) - 20) + "]]";
    }
    const std::string sc = R"(,"scale":)" + std::to_string(0.6 * scale);
    return R"({"layers":[)" + layer(f.layers[0], s(40) + (perspective ? 0 : shift), s(30), 0, sc) + "," +
           layer(f.layers[1], s(600), s(80), 1, sc + R"(,"rotation":15)") + "," +
           layer(f.layers[2], s(150), s(560), 2, sc + R"(,"cornerRadius":24,"edgeFadeRadius":8)") + "," +
           layer(f.layers[3], s(700), s(300), 3, sc + R"(,"blendMode":"正片叠底","blendStrength":0.8)") +
           "," +
           layer(f.layers[4], s(800) + (perspective ? shift : 0), s(500), 4,
                 sc + R"(,"opacity":0.9)" + warp) +
           R"(],"bgPath":")" + (scale == 1.0 ? f.bg : f.bg_large) + R"(","bgFit":"fit","canvasW":)" +
           std::to_string(s(1600)) + R"(,"canvasH":)" + std::to_string(s(1200)) + tail + "}";
}

Answer run(const std::string& json) {
    Request r;
    r.name = "puzzle_render_command";
    r.json_text = json;
    Host host;
    return dispatch(r, host);
}

int threads_of(const benchmark::State& state) {
    return state.range(0) > 0 ? static_cast<int>(state.range(0))
                              : static_cast<int>(std::thread::hardware_concurrency());
}

void BM_PreviewMove(benchmark::State& state, bool perspective) {
    (void)bench::kAllocatorTuned;
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads_of(state));
    run(collage(0, perspective, ""));
    int64_t shift = 0;
    for (auto _ : state) {
        const Answer a = run(collage(++shift % 200, perspective, ""));
        if (a.kind != AnswerKind::Bytes) state.SkipWithError(a.text.c_str());
        benchmark::DoNotOptimize(a.bytes.data());
    }
}

void BM_PreviewCold(benchmark::State& state) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads_of(state));
    for (auto _ : state) {
        collage::clear_caches();
        const Answer a = run(collage(0, false, ""));
        if (a.kind != AnswerKind::Bytes) state.SkipWithError(a.text.c_str());
        benchmark::DoNotOptimize(a.bytes.data());
    }
}

void BM_Export6000(benchmark::State& state) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads_of(state));
    static const std::string large = picture_file("bg6000.png", 6000, 4000, 3);
    const_cast<Files&>(files()).bg_large = large;
    const std::string out = large + ".out.png";
    for (auto _ : state) {
        const Answer a = run(collage(0, false, R"(,"format":"png","savePath":")" + out + "\"", 3.75));
        if (a.kind != AnswerKind::Bytes) state.SkipWithError(a.text.c_str());
        benchmark::DoNotOptimize(a.bytes.data());
    }
}

// The pieces the page asks for when a gesture starts on the turned layer (second from the bottom): the
// collage under it, what the three layers over it do to it (a scale and a sum), and its own finished
// picture.
void BM_GesturePieces(benchmark::State& state) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads_of(state));
    const std::string base = collage(0, false, "");
    run(base);
    for (auto _ : state) {
        for (const char* piece : {"below", "above", "layer"}) {
            Request r;
            r.name = "puzzle_piece";
            r.json_text = base.substr(0, base.size() - 1) + R"(,"index":1,"piece":")" + piece + R"("})";
            Host host;
            const Answer a = dispatch(r, host);
            if (a.kind != AnswerKind::Bytes) state.SkipWithError(a.text.c_str());
            benchmark::DoNotOptimize(a.bytes.data());
        }
    }
}

// A 128 x 96 layer at 100 times its size on a 400 x 300 preview, plain, turned and rounded, or warped
// onto the whole canvas (which reads all of its enlarged picture): made only where the canvas shows it.
void BM_FarEnlargedLayer(benchmark::State& state, const std::string& extra) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads_of(state));
    static const std::string small = picture_file("small.png", 128, 96, 5);
    const std::string json = R"({"layers":[)" + layer(small, -5000, -4000, 0, R"(,"scale":100)" + extra) +
                             R"(],"bgFit":"fit","canvasW":400,"canvasH":300})";
    for (auto _ : state) {
        const Answer a = run(json);
        if (a.kind != AnswerKind::Bytes) state.SkipWithError(a.text.c_str());
        benchmark::DoNotOptimize(a.bytes.data());
    }
}

// Argument: worker threads (0: all cores).
BENCHMARK_CAPTURE(BM_FarEnlargedLayer, plain, std::string())
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FarEnlargedLayer, turned_rounded, std::string(R"(,"rotation":30,"cornerRadius":40)"))
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FarEnlargedLayer, warped_onto_the_canvas,
                  std::string(R"(,"x":0,"y":0,"perspectiveEnabled":true,)"
                              R"("perspectivePoints":[[0,0],[400,0],[400,300],[0,300]])"))
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PreviewMove, one_layer_moved, false)
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PreviewMove, perspective_layer_moved, true)
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GesturePieces)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewCold)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Export6000)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
