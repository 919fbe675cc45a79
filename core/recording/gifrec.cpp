// The GIF encoder of recordings. giflib writes the file into memory; quantisation, the expensive part,
// runs a batch of frames at a time on the worker pool while the frames are written strictly in order.
#include "recording/gifrec.hpp"

#include <gif_lib.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "image/imageio.hpp"
#include "recording/neuquant.hpp"

namespace korvane::recording {

namespace {

constexpr uint32_t kMaxGifSide = 65535;

int write_to_vector(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// An open giflib writer over a growing byte buffer.
class GifWriter {
  public:
    explicit GifWriter(std::vector<uint8_t>* out) {
        int error = 0;
        gif_ = EGifOpen(out, write_to_vector, &error);
        if (gif_ == nullptr) error_ = GifErrorString(error);
    }
    ~GifWriter() {
        if (gif_ != nullptr) {
            int error = 0;
            EGifCloseFile(gif_, &error);
        }
    }
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    bool ok() const { return gif_ != nullptr; }
    std::string error() const { return error_; }

    bool start(uint32_t w, uint32_t h, uint16_t loop_count) {
        EGifSetGifVersion(gif_, true);
        if (EGifPutScreenDesc(gif_, static_cast<int>(w), static_cast<int>(h), 8, 0, nullptr) == GIF_ERROR)
            return fail();
        // NETSCAPE2.0 looping extension, always written: 0 loops forever.
        const uint8_t loop[3] = {1, static_cast<uint8_t>(loop_count & 0xFF),
                                 static_cast<uint8_t>(loop_count >> 8)};
        if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") == GIF_ERROR ||
            EGifPutExtensionBlock(gif_, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif_) == GIF_ERROR)
            return fail();
        return true;
    }

    bool frame(const QuantizedFrame& q, uint32_t w, uint32_t h, uint32_t delay) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.UserInputFlag = false;
        gcb.DelayTime = static_cast<int>(delay);
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_ERROR) return fail();
        GifColorType colours[256];
        for (int i = 0; i < 256; ++i) {
            colours[i].Red = q.palette[i * 3];
            colours[i].Green = q.palette[i * 3 + 1];
            colours[i].Blue = q.palette[i * 3 + 2];
        }
        ColorMapObject* map = GifMakeMapObject(256, colours);
        if (map == nullptr) return fail_with(E_GIF_ERR_NOT_ENOUGH_MEM);
        const bool described =
            EGifPutImageDesc(gif_, 0, 0, static_cast<int>(w), static_cast<int>(h), false, map) != GIF_ERROR;
        GifFreeMapObject(map);
        if (!described) return fail();
        // Row by row: a whole frame's length may not fit giflib's int.
        for (uint32_t y = 0; y < h; ++y) {
            auto* row = const_cast<GifByteType*>(q.indices.data() + static_cast<size_t>(y) * w);
            if (EGifPutLine(gif_, row, static_cast<int>(w)) == GIF_ERROR) return fail();
        }
        return true;
    }

    bool finish() {
        int error = 0;
        const int rc = EGifCloseFile(gif_, &error);
        gif_ = nullptr;
        if (rc == GIF_ERROR) return fail_with(error);
        return true;
    }

  private:
    bool fail() { return fail_with(gif_->Error); }
    bool fail_with(int code) {
        const char* text = GifErrorString(code);
        error_ = text != nullptr ? text : "GIF 编码失败";
        return false;
    }

    GifFileType* gif_ = nullptr;
    std::string error_;
};

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load();
}

std::string too_large(uint64_t w, uint64_t h) {
    return "GIF 尺寸过大: " + std::to_string(w) + "×" + std::to_string(h);
}

}  // namespace

std::pair<uint32_t, uint32_t> output_dims(uint32_t w, uint32_t h, uint32_t max_width) {
    const uint32_t longest = std::max(w, h);
    if (max_width == 0 || longest <= max_width) return {w, h};
    const double s = static_cast<double>(max_width) / static_cast<double>(longest);
    auto side = [&](uint32_t v) {
        const double r = std::round(s * static_cast<double>(v));
        return std::max<uint32_t>(1, static_cast<uint32_t>(r));
    };
    return {side(w), side(h)};
}

uint32_t frame_delay(uint32_t fps) {
    const double d = std::round(100.0 / static_cast<double>(std::max<uint32_t>(fps, 1)));
    return std::max<uint32_t>(std::min<uint32_t>(static_cast<uint32_t>(d), 65535), 2);
}

std::vector<uint8_t> nearest_resize(const GifFrame& frame, uint32_t w, uint32_t h) {
    if (frame.width == w && frame.height == h) return frame.rgba;
    std::vector<uint8_t> out(static_cast<size_t>(uint64_t{w} * h * 4), 0);
    const uint64_t src_len = frame.rgba.size();
    for (uint32_t y = 0; y < h; ++y) {
        const uint64_t sy = (uint64_t{y} * frame.height) / h;
        uint8_t* dst = out.data() + uint64_t{y} * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            const uint64_t sx = (uint64_t{x} * frame.width) / w;
            const uint64_t at = (sy * frame.width + sx) * 4;
            // A buffer shorter than its declared size leaves the missing pixels transparent black.
            if (at + 4 <= src_len) std::copy_n(frame.rgba.data() + at, 4, dst + uint64_t{x} * 4);
        }
    }
    return out;
}

QuantizedFrame quantize_frame(std::span<const uint8_t> rgba) {
    const NeuQuant nq(rgba, kSampleFactor);
    QuantizedFrame q;
    q.palette = nq.palette_rgb();
    const size_t pixels = rgba.size() / 4;
    q.indices.resize(pixels);
    // Screens repeat few colours: a small direct-mapped cache of colour → index in front of the search.
    constexpr int kCacheBits = 14;
    std::vector<uint64_t> cache(size_t{1} << kCacheBits, 0);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rgba.data() + i * 4;
        const uint32_t key =
            uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        const uint32_t slot = (key * 2654435761u) >> (32 - kCacheBits);
        const uint64_t entry = cache[slot];
        if ((entry & 0x100) != 0 && static_cast<uint32_t>(entry >> 9) == key) {
            q.indices[i] = static_cast<uint8_t>(entry);
            continue;
        }
        const uint8_t index = nq.index_of(p[0], p[1], p[2], p[3]);
        cache[slot] = (uint64_t{key} << 9) | 0x100 | index;
        q.indices[i] = index;
    }
    return q;
}

std::variant<GifFrame, std::string> decode_png_rgba(const std::vector<uint8_t>& bytes) {
    auto decoded = image::decode_image_bytes(bytes, true);
    if (auto* e = std::get_if<std::string>(&decoded)) return "帧解码失败: " + *e;
    auto& img = std::get<image::ImageBuf>(decoded);
    return GifFrame{std::vector<uint8_t>(img.data), img.width, img.height};
}

GifBytes encode_gif(std::vector<GifFrame> frames, uint32_t fps, uint16_t loop_count, uint32_t max_width) {
    GifFrameSource source;
    source.count = frames.size();
    // Each frame is handed over once, so its pixels are released as soon as it is resized.
    source.load = [&frames](uint64_t i) -> std::variant<GifFrame, std::string> {
        return std::move(frames[i]);
    };
    return encode_gif_pro(std::move(source), fps, loop_count, max_width, nullptr, {});
}

GifBytes encode_gif_pro(GifFrameSource source, uint32_t fps, uint16_t loop_count, uint32_t max_width,
                        const std::atomic<bool>* cancel, const GifProgressFn& progress) {
    if (source.count == 0) return std::string("没有可编码的帧");
    if (cancelled(cancel)) return std::string("编码已取消");

    // The first frame fixes the output size; it is kept for the first batch.
    auto first_loaded = source.load(0);
    if (auto* e = std::get_if<std::string>(&first_loaded)) return *e;
    std::optional<GifFrame> first = std::move(std::get<GifFrame>(first_loaded));
    // Plain variables, not structured bindings: the batch lambda below captures them.
    const std::pair<uint32_t, uint32_t> dims = output_dims(first->width, first->height, max_width);
    const uint32_t out_w = dims.first, out_h = dims.second;
    const uint64_t out_bytes = uint64_t{out_w} * out_h * 4;
    if (out_w == 0 || out_h == 0 || out_w > kMaxGifSide || out_h > kMaxGifSide ||
        out_bytes >= (uint64_t{1} << 32))
        return too_large(out_w, out_h);
    const uint32_t common_delay = frame_delay(fps);

    // Frames of a recording share one size: the first tells how many fit the batch budget.
    const uint64_t per_frame = std::max<uint64_t>(1, first->rgba.size() + out_bytes);
    const uint64_t batch_cap = std::clamp<uint64_t>(kBatchPixelBytes / per_frame, 1, kBatchFrames);

    std::vector<uint8_t> out;
    GifWriter writer(&out);
    if (!writer.ok()) return writer.error();
    if (!writer.start(out_w, out_h, loop_count)) return writer.error();

    const uint64_t total = source.count;
    uint64_t written = 0;
    for (uint64_t next = 0; next < total;) {
        if (cancelled(cancel)) return std::string("编码已取消");
        const uint64_t n = std::min<uint64_t>(batch_cap, total - next);
        std::vector<QuantizedFrame> quantized(n);
        std::vector<std::string> errors(n);
        tbb::parallel_for(uint64_t{0}, n, [&](uint64_t i) {
            const uint64_t index = next + i;
            GifFrame frame;
            if (index == 0 && first) {
                frame = std::move(*first);
            } else {
                auto loaded = source.load(index);
                if (auto* e = std::get_if<std::string>(&loaded)) {
                    errors[i] = std::move(*e);
                    return;
                }
                frame = std::move(std::get<GifFrame>(loaded));
            }
            std::vector<uint8_t> pixels = frame.width == out_w && frame.height == out_h
                                              ? std::move(frame.rgba)
                                              : nearest_resize(frame, out_w, out_h);
            frame = GifFrame{};
            quantized[i] = quantize_frame(pixels);
            // Every pixel of the frame gets an index, also where the buffer was short.
            quantized[i].indices.resize(static_cast<size_t>(uint64_t{out_w} * out_h), 0);
        });
        first.reset();
        for (uint64_t i = 0; i < n; ++i) {
            if (!errors[i].empty()) return errors[i];
        }
        for (uint64_t i = 0; i < n; ++i) {
            if (cancelled(cancel)) return std::string("编码已取消");
            const uint64_t index = next + i;
            const uint32_t delay = index < source.delays.size() ? source.delays[index] : common_delay;
            if (!writer.frame(quantized[i], out_w, out_h, delay)) return writer.error();
            quantized[i] = QuantizedFrame{};
            ++written;
            if (progress) progress(written, total);
        }
        next += n;
    }
    if (!writer.finish()) return writer.error();
    return out;
}

}  // namespace korvane::recording
