// Previews of a document embedded into a 4000 × 3000 JPEG photograph at target 1000, with each warp:
// the first preview (photograph decoded and scaled) and repeated previews (both from the photo cache).
#include "watermark/embedded.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>

#include "image/export.hpp"
#include "support/start_document.hpp"
#include "watermark/document.hpp"

using namespace korvane::base;
using namespace korvane::image;
using namespace korvane::watermark;

namespace {

using namespace korvane;

// The photograph is drawn and encoded once, written under /tmp, and used as the background of each
// document that embedded_document builds with one numbered warp. BM_EmbeddedPreview renders once
// before its loop to fill the photo cache, then either empties that cache before each round or
// leaves it alone. EMBED registers both variants for a warp.
const std::string& photo_path() {
    static const std::string path = [] {
        ImageBuf img = ImageBuf::make(4000, 3000, 3);
        for (uint32_t y = 0; y < 3000; ++y) {
            uint8_t* row = img.row(y);
            for (uint32_t x = 0; x < 4000; ++x) {
                // Both ramps stay within a byte: 3999 / 16 and 2999 / 12 are each 249. The XOR
                // below adds detail at pixel scale to the smooth ramps.
                row[x * 3] = static_cast<uint8_t>(x / 16), row[x * 3 + 1] = static_cast<uint8_t>(y / 12);
                row[x * 3 + 2] = static_cast<uint8_t>((x ^ y) & 0xFF);
            }
        }
        // The process id keeps two runs at the same time from writing to one file.
        const std::string p = "/tmp/korvane-bench-photo-" + std::to_string(::getpid()) + ".jpg";
        const auto bytes = std::get<std::vector<uint8_t>>(encode_jpeg(img, 90));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a render can open it.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }();
    return path;
}

DocumentConfig embedded_document(int warp) {
    DocumentConfig c = bench::start_document();
    c.embedded_mode = true;
    c.background_image_path = photo_path();
    c.pattern_rect = {800, 600, 2400, 1600};
    const std::vector<Pair> quad{{900, 500}, {3300, 800}, {3100, 2500}, {700, 2200}};
    switch (warp) {
        case 1:
            c.perspective_points = quad;
            break;
        case 2:
            c.cylindrical_enabled = true;
            break;
        case 3:
            c.concave_convex_enabled = true;
            break;
        case 4:
            c.perspective_points = quad;
            c.arc_enabled = true;
            // Sides run top, right, bottom, left. The right one has the opposite sign, so a single
            // render bows sides both ways.
            c.arc_strength = {0.3f, -0.2f, 0.25f, 0.1f};
            break;
        default:
            break;
    }
    return c;
}

void BM_EmbeddedPreview(benchmark::State& state, int warp, bool first) {
    const DocumentConfig cfg = embedded_document(warp);
    render_document_with_target(cfg, 1000.0);
    for (auto _ : state) {
        if (first) {
            // Emptying the cache is kept out of the figure; decoding and scaling the photograph
            // again is what remains in it.
            state.PauseTiming();
            bg_cache::clear();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(render_document_with_target(cfg, 1000.0));
    }
}

#define EMBED(name, warp)                                             \
    BENCHMARK_CAPTURE(BM_EmbeddedPreview, name##_first, warp, true)   \
        ->Unit(benchmark::kMillisecond)                               \
        ->UseRealTime();                                              \
    BENCHMARK_CAPTURE(BM_EmbeddedPreview, name##_repeat, warp, false) \
        ->Unit(benchmark::kMillisecond)                               \
        ->UseRealTime();

EMBED(flat, 0)
EMBED(perspective, 1)
EMBED(cylinder, 2)
EMBED(bulge, 3)
EMBED(bowed_edges, 4)

}  // namespace
