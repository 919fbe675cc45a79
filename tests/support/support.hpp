// Helpers shared by the test suites: reference fixtures and thread-count control.
#pragma once

#include <tbb/global_control.h>

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "image/compose.hpp"

namespace korvane::testing {

// Reads tests/oracles/fixtures/<name>.json (written by the scripts beside it).
nlohmann::json load_fixture(const std::string& name);

// The bytes of a Base64 text from a fixture (padding ends it; the fixtures hold nothing else).
std::vector<uint8_t> base64(const std::string& s);

// The bytes of tests/fuzz/corpus/<target>/<name>: the fuzz targets' seeds, hostile files among them.
std::vector<uint8_t> corpus_file(const std::string& target, const std::string& name);

// A phone's portrait photograph (tests/oracles/decoding.py): a 64 × 32 JPEG stored on its side with
// orientation 6, red on the left and blue on the right; upright it is 32 × 64, red above blue. Written to
// <scratch dir of `tag`>/portrait.jpg; the path is returned.
std::string phone_portrait_file(const std::string& tag);

// A picture of every channel's bytes drawn from a fixed linear congruential stream: every pixel differs.
image::ImageBuf noise_image(uint32_t width, uint32_t height, uint8_t channels);

// A PNG file from libpng's own encoder, its default filters and compression (Adam7 rows if `interlaced`).
std::vector<uint8_t> libpng_encode(const image::ImageBuf& img, bool interlaced = false);

// A colour of a palette, with its alpha.
struct PaletteEntry {
    uint8_t r, g, b, a;
};

// A palette PNG from libpng: one 8-bit index a pixel, the palette's colours, and a tRNS chunk of their alphas
// when any is below 255.
std::vector<uint8_t> libpng_palette(const std::vector<uint8_t>& indices, uint32_t width, uint32_t height,
                                    const std::vector<PaletteEntry>& palette);

// A grey or RGB PNG (`img` of 1 or 3 channels) from libpng whose one colour `key` is transparent through a
// tRNS chunk; a grey picture's key is the level `key.r`.
std::vector<uint8_t> libpng_keyed(const image::ImageBuf& img, image::Rgb key);

// A GIF of one frame from giflib: one index a pixel into `palette` (its alphas not used), the index
// `transparent` made transparent by a graphic control extension.
std::vector<uint8_t> giflib_encode(const std::vector<uint8_t>& indices, uint32_t width, uint32_t height,
                                   const std::vector<PaletteEntry>& palette, int transparent);

// A picture file that holds only a header claiming width × height (PNG: IHDR and IEND; JPEG: a frame header;
// GIF: the screen descriptor; WebP: a lossless frame header; the format named by the extension of `name`),
// written to <scratch dir of `tag`>/<name>. A reader that decodes it fails on the missing data, so a refusal
// that names its size was made from the header. The path is returned.
std::string header_only_picture(const std::string& tag, const std::string& name, uint32_t width,
                                uint32_t height);

// A folder of the system's temporary directory for one suite's files, made on first use and removed with
// everything in it when the test program ends.
std::string scratch_dir(const std::string& tag);

// A number for the calling thread that no other thread of the process is given (thread ids are reused
// once a thread ends; these never are).
uint64_t thread_token();

// The names of this process's threads, one entry a thread.
std::multiset<std::string> thread_names();

// How many callers are between enter() and leave() at once, and the most there have been.
class Overlap {
  public:
    void enter() {
        const int now = ++inside_;
        int seen = peak_.load();
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --inside_; }
    int inside() const { return inside_.load(); }
    int peak() const { return peak_.load(); }

  private:
    std::atomic<int> inside_{0};
    std::atomic<int> peak_{0};
};

// Runs fn with the worker pool limited to `threads` workers and returns its result.
template <class Fn>
auto with_threads(size_t threads, Fn&& fn) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    return fn();
}

}  // namespace korvane::testing
