// Photo embedding: the photograph and its preview scale, the working settings, the pattern region with
// its text, edges and bulge, and the placement road (bowed edges, cylinder, perspective or flat).
#include "watermark/embedded.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>

#include "base/parallel.hpp"
#include "image/blur.hpp"
#include "image/imageio.hpp"
#include "image/raster.hpp"
#include "image/resample.hpp"
#include "image/transform.hpp"
#include "watermark/arc.hpp"
#include "watermark/bgcut.hpp"
#include "watermark/document.hpp"
#include "watermark/pattern_layer.hpp"

namespace korvane::watermark {

using namespace korvane::base;
using namespace korvane::image;

namespace bg_cache {

namespace {

// Size and modification time are part of the key, so an edited file misses instead of returning
// its old picture. Width 0 marks the full-size photograph; scaled copies carry their own width,
// which round_side keeps at 1 or more, so the two kinds cannot collide.
struct Key {
    std::string path;
    int64_t file_size = 0;
    int64_t mtime_ns = 0;
    uint32_t width = 0;
    bool operator==(const Key&) const = default;
};

// A photograph, or why it could not be loaded (a null image with the message), so an unchanged bad file is
// not decoded again at every preview and still says why.
struct Entry {
    std::shared_ptr<const ImageBuf> image;
    std::string failure;
};

// `bytes` must equal the sum of bytes_of over the entries, and both change only while `mutex` is
// held.
struct Cache {
    std::mutex mutex;
    // Most recent first.
    std::list<std::pair<Key, Entry>> entries;
    uint64_t bytes = 0;
};

Cache& cache() {
    static Cache c;
    return c;
}

// A remembered failure weighs nothing, so failures are limited by the entry count and not by the
// byte bound.
uint64_t bytes_of(const Entry& entry) {
    return entry.image ? entry.image->data.size() : 0;
}

// No key is given for a path that is unusable, cannot be examined or is not a regular file. The
// time is joined into nanoseconds: 2 s and 5 ns give 2000000005.
std::optional<Key> key_for(const std::string& path, uint32_t width) {
    if (!path_usable(path)) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Key{path, static_cast<int64_t>(st.st_size),
               static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, width};
}

// The cached entry of a key, or none on a miss.
std::optional<Entry> lookup(const Key& key) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
        if (it->first == key) {
            // Splicing relinks the node at the front without copying it, which keeps the list in
            // order of last use for the eviction in insert. The returned entry shares ownership of
            // its image, so a later eviction cannot free it under the caller.
            c.entries.splice(c.entries.begin(), c.entries, it);
            return c.entries.front().second;
        }
    }
    return std::nullopt;
}

// Two threads can miss on the same key and both decode. Removing an equal key first leaves one
// entry for it and keeps the byte total right.
void insert(const Key& key, Entry entry) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    for (auto it = c.entries.begin(); it != c.entries.end();) {
        if (it->first == key) {
            c.bytes -= bytes_of(it->second);
            it = c.entries.erase(it);
        } else {
            ++it;
        }
    }
    // The size has to be added before the move on the next line, which leaves `entry` without its
    // image.
    c.bytes += bytes_of(entry);
    c.entries.emplace_front(key, std::move(entry));
    // The newest entry always stays, however large; older ones go while either bound is passed.
    while (c.entries.size() > 1 && (c.entries.size() > kCapacity || c.bytes > kCapacityBytes)) {
        c.bytes -= bytes_of(c.entries.back().second);
        c.entries.pop_back();
    }
}

}  // namespace

// Decoding happens outside the cache lock, so a slow photograph does not hold up other lookups;
// the price is that simultaneous misses may decode the same file twice.
Result<std::shared_ptr<const ImageBuf>> load(const std::string& path) {
    auto answer = [](Entry entry) -> Result<std::shared_ptr<const ImageBuf>> {
        if (entry.image) return std::move(entry.image);
        return std::move(entry.failure);
    };
    auto decode = [&] {
        auto loaded = load_background(path);
        if (auto* e = std::get_if<std::string>(&loaded)) return Entry{nullptr, std::move(*e)};
        return Entry{std::make_shared<const ImageBuf>(std::move(std::get<ImageBuf>(loaded))), {}};
    };
    // The key is taken before decoding. If the file is replaced meanwhile, the result is stored
    // under the old size and time, and the next load misses and reads the new file.
    const auto key = key_for(path, 0);
    // A path that names no regular file is not remembered; the loader says why it cannot be read.
    if (!key) return answer(decode());
    if (auto hit = lookup(*key)) return answer(std::move(*hit));
    Entry entry = decode();
    insert(*key, entry);
    return answer(std::move(entry));
}

// The failure message is dropped here and null returned, which render_embedded treats as a
// document without a photograph.
std::shared_ptr<const ImageBuf> original(const std::string& path) {
    auto loaded = load(path);
    if (auto* photo = std::get_if<std::shared_ptr<const ImageBuf>>(&loaded)) return *photo;
    return nullptr;
}

// The height is not part of the key: a hit returns the copy already made for that width.
// render_embedded therefore reads the canvas size from the returned image and not from the size it
// asked for.
std::shared_ptr<const ImageBuf> scaled(const std::string& path, const std::shared_ptr<const ImageBuf>& photo,
                                       uint32_t width, uint32_t height) {
    const auto key = key_for(path, width);
    if (key) {
        if (auto hit = lookup(*key); hit && hit->image) return hit->image;
    }
    auto shared = std::make_shared<const ImageBuf>(resize(*photo, width, height, ResizeFilter::Triangle));
    if (key) insert(*key, Entry{shared, {}});
    return shared;
}

size_t entry_count() {
    std::lock_guard lock(cache().mutex);
    return cache().entries.size();
}

uint64_t byte_count() {
    std::lock_guard lock(cache().mutex);
    return cache().bytes;
}

// Images already handed out stay valid, as their holders share ownership. The byte total is reset
// together with the list to keep the two in step.
void clear() {
    std::lock_guard lock(cache().mutex);
    cache().entries.clear();
    cache().bytes = 0;
}

}  // namespace bg_cache

namespace embedded {

ImageBuf to_rgba(const ImageBuf& image) {
    if (image.channels == 4) return image;
    ImageBuf out = ImageBuf::for_overwrite(image.width, image.height, 4);
    const uint32_t ch = image.channels;
    parallel_rows(image.height, [&](uint32_t y) {
        const uint8_t* s = image.row(y);
        uint8_t* d = out.row(y);
        for (uint32_t x = 0; x < image.width; ++x, s += ch, d += 4) {
            // The index stops at the last channel, so a one-channel pixel repeats its value in
            // red, green and blue, and a three-channel pixel is copied as it is.
            for (uint32_t c = 0; c < 3; ++c) d[c] = s[std::min<uint32_t>(c, ch - 1)];
            d[3] = 255;
        }
    });
    return out;
}

}  // namespace embedded

Result<ImageBuf> load_background(const std::string& path) {
    auto r = decode_image_file(path, false, kMaxDocumentPixels);
    if (auto* e = std::get_if<std::string>(&r)) return std::string(kPhotoDecodeFailed) + *e;
    return r;
}

namespace {

Rgb parse_or(const std::string& text, Rgb fallback) {
    return Rgb::hex(text).value_or(fallback);
}

// Halves round away from zero, so 2.5 gives 3, and anything below 1 gives 1, so a scaled side
// never disappears. Both bounds are tested before the cast because converting an out-of-range
// double is undefined.
uint32_t round_side(double v) {
    const double r = std::round(v);
    if (r < 1.0) return 1;
    if (r > 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(r);
}

// The working copy of the settings scaled for a preview.
DocumentConfig scaled_settings(const DocumentConfig& cfg, double s) {
    DocumentConfig c = cfg;
    // A scale within a millionth of 1 returns the settings untouched. The negated comparison also
    // sends NaN this way.
    if (!(std::fabs(s - 1.0) > 1e-6)) return c;
    const float s32 = static_cast<float>(s);
    c.preview_scale = s32;
    c.text_size *= s32;
    c.line1_size *= s32;
    c.line2_size *= s32;
    c.line3_size *= s32;
    c.edge_fade_radius *= s32;
    for (float& v : c.pattern_rect) v *= s32;
    for (auto& p : c.perspective_points) p[0] *= s32, p[1] *= s32;
    for (auto& p : c.arc_control_points) p[0] *= s32, p[1] *= s32;
    // The outline is a whole number of pixels and keeps at least one: a width of 2 at scale 0.1 is
    // 0.2, which becomes 1.
    c.outline_width = round_side(s * static_cast<double>(cfg.outline_width));
    return c;
}

// A corner truncated to an unsigned offset: negatives give 0, and values of 2^32 or more the largest
// offset (the float 4294967295.0f is 2^32, so the bound is compared in double).
uint32_t offset_u32(float v) {
    // The negated test catches NaN as well as zero and negatives. Other values lose their
    // fraction: 12.9 gives 12.
    if (!(v > 0.0f)) return 0;
    if (static_cast<double>(v) >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(v);
}

// Region pixels copied to (ox + i, oy + j) where they fall inside the canvas.
void paste(ImageBuf& overlay, const ImageBuf& region, float x, float y) {
    // Both images must have four channels, since rows are copied as four bytes per pixel. A region
    // reaching past the right or bottom edge is cut off there.
    const uint32_t ox = offset_u32(x);
    const uint32_t oy = offset_u32(y);
    for (uint32_t j = 0; j < region.height; ++j) {
        // The sum is widened to 64 bits because an offset at the 32-bit limit would otherwise wrap
        // round to the top rows.
        if (static_cast<uint64_t>(oy) + j >= overlay.height) break;
        // On an overlay 100 wide, a region of 30 columns at offset 90 keeps 10; an offset at or
        // past the edge keeps none and ends the paste.
        const uint32_t cols = static_cast<uint32_t>(
            std::min<uint64_t>(region.width, ox < overlay.width ? overlay.width - ox : 0));
        if (cols == 0) break;
        std::copy_n(region.row(j), static_cast<size_t>(cols) * 4,
                    overlay.row(oy + j) + static_cast<size_t>(ox) * 4);
    }
}

void draw_text_into_pattern_layer(ImageBuf& layer, const DocumentConfig& cfg, Rgb background) {
    const uint32_t pw = layer.width, ph = layer.height;
    const DocumentTextMasks masks = document_text_masks(cfg, pw, ph, true);
    // Stopping here leaves the pattern layer exactly as drawn, instead of running the embedding
    // over an empty text mask.
    if (!masks.font_loaded) return;
    embed_text_into(layer, cfg, masks, background);
}

}  // namespace

// On this road the pattern is drawn at the photograph's full size and not in the `pattern_rect`
// region. The masks are requested unshaped, so text deformation and fragmentation do not apply.
ImageBuf render_bg_texture_embed_document(const DocumentConfig& cfg, const ImageBuf& photo) {
    const uint32_t w = photo.width, h = photo.height;
    const Rgb background = parse_or(cfg.bg_color, Rgb{255, 255, 255});
    const ImageBuf layer = render_pattern_layer_with_mask(cfg, w, h, background, std::nullopt);
    const DocumentTextMasks masks = document_text_masks(cfg, w, h, false);
    BgCutOptions o;
    // The setting is a percentage: 150 becomes 1.5, and negatives become 0.
    o.brightness = std::max(static_cast<double>(cfg.bg_cut_brightness), 0.0) / 100.0;
    o.line_strength = cfg.line_embed_strength;
    o.text_opacity = cfg.hide_strength;
    o.corner_radius = cfg.corner_radius;
    o.outline_width = cfg.outline_width;
    o.background = {background.r, background.g, background.b};
    const Rgb outline = parse_or(cfg.outline_color, Rgb{255, 255, 255});
    o.outline_color = {outline.r, outline.g, outline.b};
    const Rgb text = parse_or(cfg.text_color, Rgb{0, 0, 0});
    o.text_color = {text.r, text.g, text.b};
    o.line_embed = cfg.line_embed_enabled;
    o.outline = cfg.outline_enabled;
    return render_bg_texture_embed(layer, photo, masks.box.data, masks.text.data, o);
}

// The placements are exclusive and the first match wins: texture, bowed edges, cylinder,
// perspective, then flat. An active cylinder therefore leaves the perspective points unused.
ImageBuf render_embedded(const DocumentConfig& cfg, std::optional<double> target) {
    // 1. Photograph.
    std::shared_ptr<const ImageBuf> photo;
    if (!cfg.background_image_path.empty()) photo = bg_cache::original(cfg.background_image_path);

    // 2. Scale: the preview factor applied to the photograph's width.
    double s = 1.0;
    if (target) {
        const double base = photo ? photo->width : cfg.canvas_width;
        // A zero base width would divide by zero, so the scale stays at 1.
        if (base != 0.0) {
            s = *target / base;
            // The preview is capped at 2048 wide: a 4000-pixel photograph with target 3000 starts
            // at 0.75 and ends at 0.512. The clamp comes last and its floor wins over the cap: at
            // 50000 wide the cap gives about 0.041, which is raised to 0.05, or 2500 pixels.
            if (s * base > 2048.0) s = 2048.0 / base;
            s = std::clamp(s, 0.05, 8.0);
        }
    }
    // 3. Scaled photograph.
    if (photo && std::fabs(s - 1.0) >= 1e-6) {
        const uint32_t nw = round_side(s * photo->width);
        // A scale that rounds back to the same width keeps the full-size photograph and skips the
        // resize; the settings are still scaled.
        if (nw != photo->width) {
            photo = bg_cache::scaled(cfg.background_image_path, photo, nw, round_side(s * photo->height));
        }
    }
    // 4. Working settings.
    const DocumentConfig c = scaled_settings(cfg, s);

    // 5. Background-texture road.
    if (photo && c.bg_texture_embed_enabled) return render_bg_texture_embed_document(c, *photo);

    // 6. Canvas.
    const uint32_t W = photo ? photo->width : c.canvas_width;
    const uint32_t H = photo ? photo->height : c.canvas_height;
    const Rgb background = parse_or(c.bg_color, Rgb{255, 255, 255});
    ImageBuf canvas = ImageBuf::for_overwrite(W, H, 4);
    // This fill is used only without a photograph: fully transparent when `bg_enabled` is set,
    // otherwise the opaque background colour.
    const std::array<uint8_t, 4> fill =
        c.bg_enabled ? std::array<uint8_t, 4>{0, 0, 0, 0}
                     : std::array<uint8_t, 4>{background.r, background.g, background.b, 255};
    parallel_rows(H, [&](uint32_t y) {
        uint8_t* d = canvas.row(y);
        if (photo) {
            // Reading steps three bytes per pixel, so the photograph must have exactly three
            // channels.
            const uint8_t* p = photo->row(y);
            for (uint32_t x = 0; x < W; ++x, d += 4, p += 3)
                d[0] = p[0], d[1] = p[1], d[2] = p[2], d[3] = 255;
        } else {
            for (uint32_t x = 0; x < W; ++x, d += 4) std::memcpy(d, fill.data(), 4);
        }
    });

    // 7. Region size.
    const float x = c.pattern_rect[0], y = c.pattern_rect[1];
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    // The region is cut to what remains right of its left edge, with a negative edge counted as 0:
    // on an 800-wide canvas, x 700 with width 300 leaves 100. A region starting beyond the canvas
    // still gets 1, so the layer is never empty.
    const float pwf = std::max(1.0f, std::min(std::max(c.pattern_rect[2], 1.0f), fw - std::max(x, 0.0f)));
    const float phf = std::max(1.0f, std::min(std::max(c.pattern_rect[3], 1.0f), fh - std::max(y, 0.0f)));
    const uint32_t pw = static_cast<uint32_t>(std::min(pwf, 4294967295.0f));
    const uint32_t ph = static_cast<uint32_t>(std::min(phf, 4294967295.0f));

    // 8-9. Pattern layer with its text.
    ImageBuf layer = render_pattern_layer_with_mask(c, pw, ph, background, std::nullopt);
    // The text goes in before the edge steps, so the fade and the rounded corners act on it
    // together with the pattern.
    draw_text_into_pattern_layer(layer, c, background);

    // 10. Edges.
    if (c.edge_fade_radius > 0.0f) layer = apply_edge_fade(layer, c.random_seed, c.edge_fade_radius);
    if (c.corner_radius > 1.0f) layer = apply_corner_radius_alpha(layer, c.corner_radius);

    // 11. Bulge parameters.
    std::optional<BulgeParams> bulge;
    if (c.concave_convex_enabled && std::fabs(c.concave_convex_strength) >= 0.001f) {
        // The radius is 0.7 of the diagonal and so reaches past the corners: a 300 × 400 region
        // has diagonal 500 and radius 350, while its corners lie 250 from the centre. A negative
        // strength widens this to 385.
        double radius = std::sqrt(static_cast<double>(pw) * pw + static_cast<double>(ph) * ph) * 0.7;
        if (c.concave_convex_strength < 0.0f) radius *= 1.1;
        bulge = BulgeParams{pw * 0.5, ph * 0.5, radius, static_cast<double>(c.concave_convex_strength)};
    }
    // Only this exact string selects multiply; any other value takes the other blend.
    const bool multiply = c.overlay_blend_mode == "正片叠底";
    const double opacity = c.blend_strength;

    // 12. Placement.
    const bool four_points = c.perspective_points.size() == 4;
    // Bowed edges need four points, four strengths and at least one strength beyond 0.01 in size;
    // otherwise the later placements are tried.
    if (c.arc_enabled && four_points && c.arc_strength.size() == 4 &&
        std::any_of(c.arc_strength.begin(), c.arc_strength.end(),
                    [](float v) { return std::fabs(v) > 0.01f; })) {
        const std::array<double, 4> strengths{c.arc_strength[0], c.arc_strength[1], c.arc_strength[2],
                                              c.arc_strength[3]};
        Quad quad;
        for (int k = 0; k < 4; ++k) quad[k] = {c.perspective_points[k][0], c.perspective_points[k][1]};
        std::array<Point, 4> controls;
        // Four stored control points are used as given. With any other number they are derived
        // from the corners and the strengths.
        if (c.arc_control_points.size() == 4) {
            for (int k = 0; k < 4; ++k)
                controls[k] = {c.arc_control_points[k][0], c.arc_control_points[k][1]};
        } else {
            controls = recalculate_arc_points_from_strength(quad, strengths);
        }
        return arc_perspective_overlay(canvas, layer, quad, controls, strengths, multiply, bulge, opacity);
    }
    // The bowed road received the bulge as an argument, so the layer is bulged only after that
    // road has returned; doing it earlier would apply it twice there.
    if (bulge) layer = apply_concave_convex(layer, bulge->cx, bulge->cy, bulge->strength, bulge->radius);
    if (c.cylindrical_enabled && std::fabs(c.cylindrical_strength) >= 0.01f) {
        // The conversion to RGBA matters because the paste below copies four bytes per pixel.
        const ImageBuf warped = apply_cylindrical(embedded::to_rgba(layer), c.cylindrical_strength);
        ImageBuf overlay = ImageBuf::make(W, H, 4);
        paste(overlay, warped, x, y);
        if (W != 0 && H != 0) {
            const double dx = x, dy = y;
            const std::array<Point, 4> rect{{{dx, dy}, {dx + pw, dy}, {dx + pw, dy + ph}, {dx, dy + ph}}};
            std::vector<uint8_t> mask(static_cast<size_t>(W) * H, 0);
            // The rectangle is filled into a canvas-sized mask, and overlay pixels it does not
            // cover get alpha 0 before the blend.
            polygon_fill_value(rect, W, H, 255, mask);
            for (size_t i = 0; i < mask.size(); ++i) {
                if (mask[i] == 0) overlay.data[i * 4 + 3] = 0;
            }
        }
        return overlay_composite(std::move(canvas), overlay, multiply, opacity);
    }
    if (four_points) {
        const double fpw = pw, fph = ph;
        // Corners pair by index, starting at the top left and going on to top right, bottom right
        // and bottom left. Perspective points in another order would turn or mirror the pattern.
        const Quad src{{{0, 0}, {fpw, 0}, {fpw, fph}, {0, fph}}};
        Quad dst;
        for (int k = 0; k < 4; ++k) dst[k] = {c.perspective_points[k][0], c.perspective_points[k][1]};
        return perspective_overlay(canvas, layer, src, dst, multiply, opacity);
    }
    const ImageBuf region = embedded::to_rgba(layer);
    // The region is first blended straight into the canvas. If that returns false, it is pasted
    // into a canvas-sized overlay and composited, with the same truncated offsets, so both ways
    // start at the same pixel.
    if (overlay_region_into(canvas, region, offset_u32(x), offset_u32(y), multiply, opacity)) return canvas;
    ImageBuf overlay = ImageBuf::make(W, H, 4);
    paste(overlay, region, x, y);
    return overlay_composite(std::move(canvas), overlay, multiply, opacity);
}

}  // namespace korvane::watermark
