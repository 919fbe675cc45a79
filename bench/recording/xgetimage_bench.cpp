// Plain XGetImage of a 1920 × 1080 root, beside the facility's shared-memory grab. Apart from the other
// recorder benchmarks because Xlib's macros clash with the engine's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void BM_XGetImage1080p(benchmark::State& state) {
    Display* dpy = std::getenv("DISPLAY") != nullptr ? XOpenDisplay(nullptr) : nullptr;
    if (dpy == nullptr) {
        state.SkipWithError("no X display");
        return;
    }
    for (auto _ : state) {
        XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
        benchmark::DoNotOptimize(img);
        if (img != nullptr) XDestroyImage(img);
    }
    XCloseDisplay(dpy);
}
BENCHMARK(BM_XGetImage1080p)->Unit(benchmark::kMillisecond);

}  // namespace
