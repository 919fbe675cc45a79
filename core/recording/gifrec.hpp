// Animated GIF encoding of recorded frames: one output size from the first frame and the maximum width,
// nearest-neighbour resizing, and only what changed written: each frame after the first is cropped to the
// rectangle where it differs from the one before, pixels that would not change what is shown are left
// transparent, and its local palette holds the changed colours exactly when they are few (at most 255)
// or else a NeuQuant palette learnt from them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvane::recording {

// One frame to encode: width × height RGBA pixels, rows top to bottom.
struct GifFrame {
    std::vector<uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

// A frame reduced to 256 colours: 768 palette bytes (R, G, B) and one index per pixel.
struct QuantizedFrame {
    std::vector<uint8_t> palette;
    std::vector<uint8_t> indices;
};

using GifBytes = std::variant<std::vector<uint8_t>, std::string>;
// Called after each written frame with (frames written, frames in the file).
using GifProgressFn = std::function<void(uint64_t done, uint64_t total)>;

inline constexpr uint32_t kBatchFrames = 24;
inline constexpr int kSampleFactor = 10;
// A batch holds at most about this many bytes of decoded and resized pixels: with a recording's stored
// frames and its file (at most its memory limit, 768 MiB) and the canvas, a finish stays within 2 GB.
inline constexpr uint64_t kBatchPixelBytes = uint64_t{768} << 20;

// The output size for a first frame of w × h: the longest side brought down to max_width (0 = no limit).
std::pair<uint32_t, uint32_t> output_dims(uint32_t w, uint32_t h, uint32_t max_width);
// Frame delay in hundredths of a second: round(100 / max(fps, 1)) kept within 2 … 65,535.
uint32_t frame_delay(uint32_t fps);
// The frame's pixels resized to w × h by nearest neighbour (a copy when the size is unchanged).
std::vector<uint8_t> nearest_resize(const GifFrame& frame, uint32_t w, uint32_t h);
// NeuQuant with sampling factor 10; an index per whole pixel of `rgba`.
QuantizedFrame quantize_frame(std::span<const uint8_t> rgba);
// A stored frame (the recorder's own lossless form, or an image file: PNG, JPEG ...) as RGBA.
// Error: "帧解码失败: {}".
std::variant<GifFrame, std::string> decode_png_rgba(const std::vector<uint8_t>& bytes);

// Frames handed to the encoder one at a time, so that a long recording is never decoded all at once.
// `load` is called once per index from worker threads, a batch at a time.
struct GifFrameSource {
    uint64_t count = 0;
    std::function<std::variant<GifFrame, std::string>(uint64_t index)> load;
    // Width and height of frame `index` as it will load, read without decoding it (none: not known). A batch
    // takes frames while their decoded and resized pixels stay within `batch_bytes`.
    std::function<std::optional<std::pair<uint32_t, uint32_t>>(uint64_t index)> size;
    uint64_t batch_bytes = kBatchPixelBytes;
    // Delay of each frame in hundredths of a second; empty: every frame gets frame_delay(fps).
    std::vector<uint32_t> delays;
    // The most bytes the file written so far and the frames the source still holds (`held`) may take
    // together; past it the encode fails with "GIF 文件过大: 超出内存上限 {n} MB". A recording's file is
    // mostly far smaller than its stored frames; frames made to grow in the file (repeated rows of noise,
    // tiny ones scaled up) would otherwise hold the finish's memory without bound.
    uint64_t max_held = UINT64_MAX;
    std::function<uint64_t()> held;
};

// How many frames from `next` on form the next batch: at least one, at most kBatchFrames, and more only
// while the bytes they hold (`cost` of each) stay within `budget`.
uint64_t batch_length(uint64_t next, uint64_t total, uint64_t budget,
                      const std::function<uint64_t(uint64_t)>& cost);

// The whole file, or "没有可编码的帧", "GIF 尺寸过大: {w}×{h}" or the GIF writer's own text.
GifBytes encode_gif(std::vector<GifFrame> frames, uint32_t fps, uint16_t loop_count, uint32_t max_width);

// encode_gif with frames loaded on demand, per-frame delays, a cancel flag checked before the start,
// before each batch and before each frame ("编码已取消"), and progress after each written frame.
GifBytes encode_gif_pro(GifFrameSource source, uint32_t fps, uint16_t loop_count, uint32_t max_width,
                        const std::atomic<bool>* cancel, const GifProgressFn& progress);

}  // namespace korvane::recording
