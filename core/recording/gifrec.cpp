// The GIF encoder of recordings. giflib writes the file into memory; quantisation, the expensive part,
// runs a batch of frames at a time on the worker pool while the frames are written strictly in order.
#include "recording/gifrec.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "base/messages.hpp"
#include "base/parallel.hpp"
#include "image/imageio.hpp"
#include "recording/neuquant.hpp"
#include "recording/stored_frame.hpp"

namespace korvane::recording {

namespace {

constexpr uint32_t kMaxGifSide = 65535;

// The file as it is written, in blocks: growing it never copies what is written, as a growing vector does
// (holding the file twice for a moment each time). Joined once at the end.
class FileBlocks {
  public:
    void append(const uint8_t* data, size_t n) {
        size_ += n;
        while (n > 0) {
            if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
                // Each block as large as the file so far, within 64 KiB … 8 MiB.
                blocks_.emplace_back();
                blocks_.back().reserve(std::clamp<uint64_t>(size_, kFirstBlock, kLargestBlock));
            }
            auto& block = blocks_.back();
            const size_t take = std::min(n, block.capacity() - block.size());
            block.insert(block.end(), data, data + take);
            data += take;
            n -= take;
        }
    }
    uint64_t size() const { return size_; }
    // The whole file; each block is released once copied, so the file is held about once more at most.
    std::vector<uint8_t> join() {
        std::vector<uint8_t> out;
        out.reserve(static_cast<size_t>(size_));
        for (auto& block : blocks_) {
            out.insert(out.end(), block.begin(), block.end());
            std::vector<uint8_t>().swap(block);
        }
        blocks_.clear();
        return out;
    }

  private:
    static constexpr uint64_t kFirstBlock = uint64_t{64} << 10;
    static constexpr uint64_t kLargestBlock = uint64_t{8} << 20;
    std::vector<std::vector<uint8_t>> blocks_;
    uint64_t size_ = 0;
};

int write_to_blocks(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<FileBlocks*>(gif->UserData)->append(data, static_cast<size_t>(length));
    return length;
}

// An open giflib writer over a growing byte buffer.
class GifWriter {
  public:
    explicit GifWriter(FileBlocks* out) {
        int error = 0;
        gif_ = EGifOpen(out, write_to_blocks, &error);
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

    // One image: the palette (R, G, B triples; its entry count rounded up to a power of two), the indices
    // of the w × h rectangle at (x, y), and the index shown as transparent (-1: none).
    bool frame(std::span<const uint8_t> palette, std::span<const uint8_t> indices, uint32_t x, uint32_t y,
               uint32_t w, uint32_t h, uint32_t delay, int transparent) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.UserInputFlag = false;
        gcb.DelayTime = static_cast<int>(delay);
        gcb.TransparentColor = transparent;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_ERROR) return fail();
        const int entries = static_cast<int>(palette.size() / 3);
        int size = 2;
        while (size < entries) size *= 2;
        GifColorType colours[256]{};
        for (int i = 0; i < entries && i < 256; ++i) {
            colours[i].Red = palette[i * 3];
            colours[i].Green = palette[i * 3 + 1];
            colours[i].Blue = palette[i * 3 + 2];
        }
        ColorMapObject* map = GifMakeMapObject(size, colours);
        if (map == nullptr) return fail_with(E_GIF_ERR_NOT_ENOUGH_MEM);
        const bool described =
            EGifPutImageDesc(gif_, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                             static_cast<int>(h), false, map) != GIF_ERROR;
        GifFreeMapObject(map);
        if (!described) return fail();
        // Row by row: a whole frame's length may not fit giflib's int.
        for (uint32_t row = 0; row < h; ++row) {
            auto* line = const_cast<GifByteType*>(indices.data() + static_cast<size_t>(row) * w);
            if (EGifPutLine(gif_, line, static_cast<int>(w)) == GIF_ERROR) return fail();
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

namespace {

uint32_t pixel_at(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Index of each 4-byte pixel by the network's nearest entry. Screens repeat few colours: a small
// direct-mapped cache of colour → index sits in front of the search.
class NearestIndex {
  public:
    explicit NearestIndex(const NeuQuant& nq) : nq_(nq), cache_(size_t{1} << kCacheBits, 0) {}
    uint8_t operator()(uint32_t key) {
        const uint32_t slot = (key * 2654435761u) >> (32 - kCacheBits);
        const uint64_t entry = cache_[slot];
        if ((entry & 0x100) != 0 && static_cast<uint32_t>(entry >> 9) == key)
            return static_cast<uint8_t>(entry);
        uint8_t c[4];
        std::memcpy(c, &key, 4);
        const uint8_t index = nq_.index_of(c[0], c[1], c[2], c[3]);
        cache_[slot] = (uint64_t{key} << 9) | 0x100 | index;
        return index;
    }

  private:
    static constexpr int kCacheBits = 14;
    const NeuQuant& nq_;
    std::vector<uint64_t> cache_;
};

}  // namespace

QuantizedFrame quantize_frame(std::span<const uint8_t> rgba) {
    const NeuQuant nq(rgba, kSampleFactor);
    QuantizedFrame q;
    q.palette = nq.palette_rgb();
    const size_t pixels = rgba.size() / 4;
    q.indices.resize(pixels);
    NearestIndex nearest(nq);
    for (size_t i = 0; i < pixels; ++i) q.indices[i] = nearest(pixel_at(rgba.data() + i * 4));
    return q;
}

std::variant<GifFrame, std::string> decode_png_rgba(const std::vector<uint8_t>& bytes) {
    if (is_stored_frame(bytes)) return load_stored_frame(bytes);
    auto decoded = image::decode_image_bytes(bytes, true);
    if (auto* e = std::get_if<std::string>(&decoded)) return base::message::kFrameDecodeFailed + *e;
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

uint64_t batch_length(uint64_t next, uint64_t total, uint64_t budget,
                      const std::function<uint64_t(uint64_t)>& cost) {
    uint64_t n = 0;
    uint64_t held = 0;
    while (next + n < total && n < kBatchFrames) {
        const uint64_t c = cost(next + n);
        if (n > 0 && (held + c > budget || held + c < held)) break;
        held += c;
        ++n;
    }
    return n;
}

namespace {

constexpr int kNoTransparent = NO_TRANSPARENT_COLOR;

// A frame at the output size, ready for the writer: the rectangle where it differs from the frame
// before (the whole frame for the first; empty when nothing differs), its palette and the indices of
// that rectangle, unchanged pixels at the transparent index.
struct Prepared {
    std::vector<uint8_t> rgba;  // the frame's own pixels, the reference of the next frame
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<uint8_t> palette;  // R, G, B
    std::vector<uint8_t> indices;  // (x1 − x0) × (y1 − y0)
    int transparent = kNoTransparent;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// The rectangle of pixels where `cur` differs from `ref`.
void changed_box(const uint8_t* cur, const uint8_t* ref, uint32_t w, uint32_t h, Prepared& out) {
    const size_t stride = size_t{w} * 4;
    uint32_t x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* a = cur + y * stride;
        const uint8_t* b = ref + y * stride;
        if (std::memcmp(a, b, stride) == 0) continue;
        uint32_t first = 0;
        while (pixel_at(a + first * 4) == pixel_at(b + first * 4)) ++first;
        uint32_t last = w - 1;
        while (pixel_at(a + last * 4) == pixel_at(b + last * 4)) --last;
        x0 = std::min(x0, first);
        x1 = std::max(x1, last + 1);
        y0 = std::min(y0, y);
        y1 = y + 1;
    }
    if (y0 >= y1) return;
    out.x0 = x0, out.x1 = x1, out.y0 = y0, out.y1 = y1;
}

// Colours as a small open-addressed set; gives up past `limit` distinct colours.
class ColourSet {
  public:
    explicit ColourSet(int limit) : limit_(limit), keys_(1024, 0), index_(1024, -1) {}
    // The colour's position in insertion order, or -1 once the set is full.
    int add(uint32_t c) {
        size_t slot = (c * 2654435761u) >> 22;
        while (index_[slot] >= 0) {
            if (keys_[slot] == c) return index_[slot];
            slot = (slot + 1) & 1023;
        }
        if (static_cast<int>(order_.size()) >= limit_) return -1;
        keys_[slot] = c;
        index_[slot] = static_cast<int>(order_.size());
        order_.push_back(c);
        return index_[slot];
    }
    const std::vector<uint32_t>& colours() const { return order_; }

  private:
    int limit_;
    std::vector<uint32_t> keys_;
    std::vector<int> index_;
    std::vector<uint32_t> order_;
};

// Palette and indices of the changed pixels of the rectangle: the colours themselves when there are at
// most 255 of them (one entry stays free for transparency), else a NeuQuant palette learnt from them.
void quantize_changes(const uint8_t* cur, const uint8_t* ref, uint32_t w, Prepared& out) {
    const uint32_t bw = out.x1 - out.x0, bh = out.y1 - out.y0;
    const bool first = ref == nullptr;
    auto changed = [&](size_t at) { return first || pixel_at(cur + at) != pixel_at(ref + at); };
    auto at_of = [&](uint32_t bx, uint32_t by) { return ((size_t{out.y0} + by) * w + out.x0 + bx) * 4; };
    out.indices.assign(size_t{bw} * bh, 0);

    ColourSet set(first ? 256 : 255);
    bool exact = true;
    for (uint32_t by = 0; by < bh && exact; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const size_t at = at_of(bx, by);
            if (changed(at) && set.add(pixel_at(cur + at)) < 0) {
                exact = false;
                break;
            }
        }
    if (exact) {
        const auto& colours = set.colours();
        for (uint32_t c : colours) {
            uint8_t b[4];
            std::memcpy(b, &c, 4);
            out.palette.insert(out.palette.end(), b, b + 3);
        }
        if (!first) {
            out.transparent = static_cast<int>(colours.size());
            out.palette.insert(out.palette.end(), {0, 0, 0});
        }
        for (uint32_t by = 0; by < bh; ++by)
            for (uint32_t bx = 0; bx < bw; ++bx) {
                const size_t at = at_of(bx, by);
                out.indices[size_t{by} * bw + bx] = changed(at)
                                                        ? static_cast<uint8_t>(set.add(pixel_at(cur + at)))
                                                        : static_cast<uint8_t>(out.transparent);
            }
        return;
    }

    std::vector<uint8_t> sample;
    sample.reserve(size_t{bw} * bh * 4);
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const size_t at = at_of(bx, by);
            if (changed(at)) sample.insert(sample.end(), cur + at, cur + at + 4);
        }
    const NeuQuant nq(sample, kSampleFactor);
    std::vector<uint8_t>().swap(sample);
    out.palette = nq.palette_rgb();
    // A later frame needs a transparent entry: the closer of the two nearest entries gives way to it.
    int merged_into = -1;
    if (!first) {
        int best = INT32_MAX, a = 0, b = 1;
        for (int i = 0; i < NeuQuant::kNetSize; ++i)
            for (int j = i + 1; j < NeuQuant::kNetSize; ++j) {
                int d = 0;
                for (int c = 0; c < 3; ++c) {
                    const int diff = int{out.palette[i * 3 + c]} - out.palette[j * 3 + c];
                    d += diff * diff;
                }
                if (d < best) best = d, a = i, b = j;
            }
        merged_into = a;
        out.transparent = b;
    }
    NearestIndex nearest(nq);
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const size_t at = at_of(bx, by);
            uint8_t index;
            if (!changed(at)) {
                index = static_cast<uint8_t>(out.transparent);
            } else {
                index = nearest(pixel_at(cur + at));
                if (index == out.transparent) index = static_cast<uint8_t>(merged_into);
            }
            out.indices[size_t{by} * bw + bx] = index;
        }
}

int squared_distance(const uint8_t* a, const uint8_t* b) {
    int d = 0;
    for (int c = 0; c < 3; ++c) {
        const int diff = int{a[c]} - b[c];
        d += diff * diff;
    }
    return d;
}

// What the viewer shows, RGB per pixel, and the writing of each prepared frame against it: a changed
// pixel whose new colour would be no closer to the frame than what is already shown stays transparent,
// and the frame is cropped to the pixels that remain.
class Canvas {
  public:
    Canvas(uint32_t w, uint32_t h) : w_(w), shown_(size_t{w} * h * 3, 0) {}

    void apply(Prepared& f) {
        if (f.empty()) return;
        const uint32_t bw = f.x1 - f.x0;
        uint32_t x0 = f.x1, x1 = f.x0, y0 = f.y1, y1 = f.y0;
        for (uint32_t y = f.y0; y < f.y1; ++y) {
            uint8_t* idx = f.indices.data() + size_t{y - f.y0} * bw;
            for (uint32_t x = f.x0; x < f.x1; ++x) {
                uint8_t& i = idx[x - f.x0];
                if (i == f.transparent) continue;
                const size_t p = size_t{y} * w_ + x;
                const uint8_t* src = f.rgba.data() + p * 4;
                const uint8_t* pal = f.palette.data() + size_t{i} * 3;
                uint8_t* shown = shown_.data() + p * 3;
                if (f.transparent != kNoTransparent &&
                    squared_distance(src, shown) <= squared_distance(src, pal)) {
                    i = static_cast<uint8_t>(f.transparent);
                    continue;
                }
                std::memcpy(shown, pal, 3);
                x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                y0 = std::min(y0, y), y1 = y + 1;
            }
        }
        if (x0 >= x1) {
            f.x1 = f.x0, f.y1 = f.y0;
            return;
        }
        if (x0 == f.x0 && x1 == f.x1 && y0 == f.y0 && y1 == f.y1) return;
        const uint32_t nw = x1 - x0;
        std::vector<uint8_t> cropped(size_t{nw} * (y1 - y0));
        for (uint32_t y = y0; y < y1; ++y)
            std::memcpy(cropped.data() + size_t{y - y0} * nw,
                        f.indices.data() + size_t{y - f.y0} * bw + (x0 - f.x0), nw);
        f.indices = std::move(cropped);
        f.x0 = x0, f.x1 = x1, f.y0 = y0, f.y1 = y1;
    }

  private:
    uint32_t w_;
    std::vector<uint8_t> shown_;
};

}  // namespace

GifBytes encode_gif_pro(GifFrameSource source, uint32_t fps, uint16_t loop_count, uint32_t max_width,
                        const std::atomic<bool>* cancel, const GifProgressFn& progress) {
    if (source.count == 0) return std::string("没有可编码的帧");
    if (cancelled(cancel)) return std::string("编码已取消");

    // The first frame fixes the output size: from its header when the source can tell, else loaded (and
    // kept for the first batch).
    std::optional<GifFrame> first;
    std::optional<std::pair<uint32_t, uint32_t>> first_size;
    if (source.size) first_size = source.size(0);
    if (!first_size) {
        auto loaded = source.load(0);
        if (auto* e = std::get_if<std::string>(&loaded)) return *e;
        first = std::move(std::get<GifFrame>(loaded));
        first_size = std::pair{first->width, first->height};
    }
    // Plain variables, not structured bindings: the batch lambdas below capture them.
    const std::pair<uint32_t, uint32_t> dims = output_dims(first_size->first, first_size->second, max_width);
    const uint32_t out_w = dims.first, out_h = dims.second;
    const uint64_t out_bytes = uint64_t{out_w} * out_h * 4;
    if (out_w == 0 || out_h == 0 || out_w > kMaxGifSide || out_h > kMaxGifSide ||
        out_bytes >= (uint64_t{1} << 32))
        return too_large(out_w, out_h);
    const uint32_t common_delay = frame_delay(fps);

    // What a frame holds while its batch is worked on: its decoded pixels (their size from its header;
    // unknown sizes count as the output size), then in their place the changed pixels gathered to learn its
    // palette (up to the output size, even for a small frame scaled up), its resized pixels and its indices.
    auto cost = [&](uint64_t i) -> uint64_t {
        std::optional<std::pair<uint32_t, uint32_t>> size;
        if (i == 0 && first)
            size = std::pair{first->width, first->height};
        else if (source.size)
            size = source.size(i);
        const uint64_t decoded = size ? uint64_t{size->first} * size->second * 4 : out_bytes;
        return std::max(decoded, out_bytes) + out_bytes + out_bytes / 4;
    };

    FileBlocks out;
    GifWriter writer(&out);
    if (!writer.ok()) return writer.error();
    if (!writer.start(out_w, out_h, loop_count)) return writer.error();

    // A batch: its frames decoded and resized, then each compared with the one before (`ref` for the
    // first: the last frame of the batch before, none at the start) and quantised, all in parallel.
    struct Batch {
        uint64_t start = 0;
        std::vector<Prepared> frames;
        std::string error;
    };
    auto prepare = [&](uint64_t start, uint64_t n, const uint8_t* ref) {
        Batch b{start, std::vector<Prepared>(n), {}};
        std::vector<std::string> errors(n);
        base::parallel_tasks(n, [&](uint64_t i) {
            const uint64_t index = start + i;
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
            b.frames[i].rgba = frame.width == out_w && frame.height == out_h && frame.rgba.size() == out_bytes
                                   ? std::move(frame.rgba)
                                   : nearest_resize(frame, out_w, out_h);
        });
        for (auto& e : errors) {
            if (!e.empty()) {
                b.error = std::move(e);
                return b;
            }
        }
        base::parallel_tasks(n, [&](uint64_t i) {
            Prepared& f = b.frames[i];
            const uint8_t* before = i > 0 ? b.frames[i - 1].rgba.data() : ref;
            if (before == nullptr) {
                f.x1 = out_w, f.y1 = out_h;
            } else {
                changed_box(f.rgba.data(), before, out_w, out_h, f);
            }
            if (!f.empty()) quantize_changes(f.rgba.data(), before, out_w, f);
        });
        return b;
    };

    auto over_held = [&] { return out.size() + (source.held ? source.held() : 0) > source.max_held; };
    auto over_held_text = [&] {
        return "GIF 文件过大: 超出内存上限 " + std::to_string(source.max_held >> 20) + " MB";
    };

    // One batch is written while the next is prepared: each may hold half the budget.
    const uint64_t budget = source.batch_bytes / 2;
    const uint64_t total = source.count;
    Canvas canvas(out_w, out_h);
    Batch current = prepare(0, batch_length(0, total, budget, cost), nullptr);
    first.reset();
    if (!current.error.empty()) return current.error;
    uint64_t written = 0;
    for (;;) {
        const uint64_t after = current.start + current.frames.size();
        const bool more = after < total;
        Batch upcoming;
        std::optional<std::string> failed;
        auto write_current = [&] {
            for (Prepared& f : current.frames) {
                if (cancelled(cancel)) {
                    failed = "编码已取消";
                    break;
                }
                canvas.apply(f);
                const uint64_t index = current.start + static_cast<uint64_t>(&f - current.frames.data());
                const uint32_t delay = index < source.delays.size() ? source.delays[index] : common_delay;
                bool ok;
                if (f.empty()) {
                    // Nothing to change: one transparent pixel keeps the frame's time.
                    const uint8_t none[6] = {0, 0, 0, 0, 0, 0};
                    const uint8_t pixel = 0;
                    ok = writer.frame(none, std::span(&pixel, 1), 0, 0, 1, 1, delay, 0);
                } else {
                    ok = writer.frame(f.palette, f.indices, f.x0, f.y0, f.x1 - f.x0, f.y1 - f.y0, delay,
                                      f.transparent);
                }
                if (!ok) {
                    failed = writer.error();
                    break;
                }
                std::vector<uint8_t>().swap(f.indices);
                if (over_held()) {
                    failed = over_held_text();
                    break;
                }
                ++written;
                if (progress) progress(written, total);
            }
        };
        if (more && !cancelled(cancel)) {
            // Reads the last frame of the current batch, which stays until the next one is ready.
            const uint8_t* ref = current.frames.back().rgba.data();
            base::run_alongside(
                [&, after, ref] { upcoming = prepare(after, batch_length(after, total, budget, cost), ref); },
                write_current);
        } else {
            write_current();
        }
        if (failed) return *failed;
        if (!more) break;
        if (cancelled(cancel)) return std::string("编码已取消");
        if (!upcoming.error.empty()) return upcoming.error;
        current = std::move(upcoming);
    }
    if (!writer.finish()) return writer.error();
    if (over_held()) return over_held_text();
    // The frames and the canvas go before the file is joined.
    current = Batch{};
    canvas = Canvas(0, 0);
    return out.join();
}

}  // namespace korvane::recording
