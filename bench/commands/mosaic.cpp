// mosaic_generate of the page's default request through the command table: the text drawn, the mosaic
// and the reply frame, with the enhancement off and on.
#include <benchmark/benchmark.h>

#include <string>

#include "commands/table.hpp"

using namespace korvane::commands;

namespace {

void BM_MosaicCommand(benchmark::State& state) {
    Request r;
    r.name = "mosaic_generate";
    r.json_text =
        std::string(R"({"imagePath":"","textSpec":{"text":"柯梵图片","fontSize":200,"color":"#FFFFFF",)") +
        R"("canvasW":1200,"canvasH":800},"fragmentType":"随机碎片","size":8,"spacing":2,"randomness":0.7,)" +
        R"("seed":42,"enhanceEnabled":)" + (state.range(0) ? "true" : "false") +
        R"(,"flowStrength":8,"rotJitter":6,"shadowIntensity":40,"shadowBlur":2,"dropoutRate":0})";
    Host host;
    for (auto _ : state) {
        Answer a = dispatch(r, host);
        if (a.kind != AnswerKind::Bytes) state.SkipWithError(a.text.c_str());
        benchmark::DoNotOptimize(a.bytes.data());
    }
}
BENCHMARK(BM_MosaicCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
