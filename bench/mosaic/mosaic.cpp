// The fragment mosaic on one thread: the page's default text picture for every shape with the enhancement
// off and on, a heavy enhancement setting, and a large opaque photo. Reports tiles per second and heap
// allocations per pasted tile.
#include "mosaic/mosaic.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "text/text.hpp"

// Counts heap allocations of the whole binary; the mosaic benchmarks read the difference per call.
namespace {
// Replaces the global allocation functions so that each plain new adds to this counter, and
// registers five benchmarks per shape while statics are initialised. Each registered lambda builds
// its parameters and calls run, which reads the counter on both sides of a mosaic call. The two
// source pictures are created on first use, before the timed loop of the benchmark that needs
// them, and are then shared. Tile and allocation figures describe one call, while tiles per second
// covers all iterations.
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// The default array form forwards here, so arrays and standard containers are counted too.
void* operator new(std::size_t n) {
    // Relaxed order is enough, since the counter is a plain tally and guards no other data.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for a size of 0, which would look like a failure, so one byte is
    // requested instead.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
// Has to be replaced together with operator new, because the memory comes from malloc and must go
// back through free.
void operator delete(void* p) noexcept {
    std::free(p);
}
// The compiler may choose this sized form for a delete, so it needs the same pairing; free has no
// use for the size.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

using namespace korvane;
using namespace korvane::mosaic;

namespace {

// A key's position becomes its number in the benchmark names, so inserting or reordering entries
// changes which shape a name such as Mosaic/page/3 means. The list must stay above kRegistered,
// which reads it during static initialisation in order of definition.
const std::vector<std::string> kKeys = {
    "随机碎片", "规则网格", "有机形状", "条状碎片",   "三角碎片", "蜂窝碎片", "菱形碎片",
    "圆环碎片", "像素块",   "放射碎片", "随机多边形", "星形碎片", "扇形碎片", "棋盘碎片",
    "波纹条带", "裂缝碎片", "四边碎片", "半调圆点",   "之字条带", "同心圆段", "交叉条带",
    "梯形碎片", "低多边形", "斜向条带", "噪声阈值",   "倒角碎片", "网格圆点", "扭曲条带"};

const image::ImageBuf& page_text() {
    static const image::ImageBuf im = [] {
        auto r = text::render_text_rgba("柯梵图片", "", image::Rgb{255, 255, 255}, 1200, 800, 200.0f);
        if (auto* e = std::get_if<std::string>(&r)) {
            // Without a picture no page benchmark can run, so the process stops here instead of
            // failing later in std::get.
            std::fprintf(stderr, "no font: %s\n", e->c_str());
            std::abort();
        }
        return std::get<image::ImageBuf>(r);
    }();
    return im;
}

const image::ImageBuf& photo() {
    static const image::ImageBuf im = [] {
        image::ImageBuf p = image::ImageBuf::make(4000, 3000, 4);
        for (uint32_t y = 0; y < 3000; ++y) {
            uint8_t* row = p.row(y);
            for (uint32_t x = 0; x < 4000; ++x) {
                // The divisors keep both ramps within a byte: 3999 / 16 and 2999 / 12 are both
                // 249. The XOR in the blue channel adds fine texture.
                row[x * 4] = static_cast<uint8_t>(x / 16);
                row[x * 4 + 1] = static_cast<uint8_t>(y / 12);
                row[x * 4 + 2] = static_cast<uint8_t>((x ^ y) & 255);
                row[x * 4 + 3] = 255;
            }
        }
        return p;
    }();
    return im;
}

// Fields not set here keep the defaults of MosaicParams, so a change to those defaults also
// changes these benchmarks.
MosaicParams page_params(bool enhance) {
    MosaicParams p;
    p.randomness = 0.7;
    p.enhance = enhance;
    p.flow_strength = 8;
    p.rot_jitter = 6;
    p.shadow_intensity = 40;
    p.shadow_blur = 2;
    p.dropout_rate = 0;
    return p;
}

void run(benchmark::State& state, const image::ImageBuf& im, const std::string& key, int64_t size,
         int64_t spacing, const MosaicParams& p) {
    MosaicStats stats;
    uint64_t allocs = 0;
    for (auto _ : state) {
        const uint64_t before = g_allocations.load(std::memory_order_relaxed);
        image::ImageBuf out = fragment_mosaic_enh(im, key, size, spacing, p, 42, &stats);
        // Assigned instead of summed, so the value left after the loop belongs to the last call.
        // The counter is process-wide and would include allocations by other threads.
        allocs = g_allocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(out.data.data());
    }
    state.counters["tiles"] = static_cast<double>(stats.tiles);
    // Takes stats.tiles as the count of one call: 1000 tiles over 20 iterations are 20000, which
    // the library divides by the elapsed time.
    state.counters["tiles/s"] =
        benchmark::Counter(static_cast<double>(stats.tiles) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    // A mosaic without tiles reports 0 instead of dividing by zero.
    state.counters["allocs/tile"] =
        stats.tiles ? static_cast<double>(allocs) / static_cast<double>(stats.tiles) : 0.0;
}

// The initialiser runs before main, so the benchmarks are known when the library starts. The
// lambdas capture key, enhance and size by value because these locals are gone by the time a
// benchmark runs.
const int kRegistered = [] {
    for (size_t i = 0; i < kKeys.size(); ++i) {
        const std::string key = kKeys[i];
        for (bool enhance : {false, true}) {
            benchmark::RegisterBenchmark(
                ("Mosaic/page/" + std::to_string(i) + (enhance ? "/on" : "/off")).c_str(),
                [key, enhance](benchmark::State& s) { run(s, page_text(), key, 8, 2, page_params(enhance)); })
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("Mosaic/heavy/" + std::to_string(i)).c_str(), [key](
                                                                                        benchmark::State& s) {
            // Starts from the enhanced page settings and overrides three of them; the remaining
            // fields stay equal to the page runs.
            MosaicParams p = page_params(true);
            p.rot_jitter = 30;
            p.shadow_blur = 8;
            p.dropout_rate = 0.5;
            run(s, page_text(), key, 4, 16, p);
        })->Unit(benchmark::kMillisecond);
        for (int64_t size : {8, 4}) {
            benchmark::RegisterBenchmark(
                ("Mosaic/photo/" + std::to_string(i) + "/" + std::to_string(size)).c_str(),
                [key, size](benchmark::State& s) { run(s, photo(), key, size, 2, page_params(false)); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
    return 0;
}();

}  // namespace
