// korvane-digests: renders a fixed table of inputs through the engine and prints one line per output,
// "name hash", with the hash taken over the output's size and bytes. Two runs print the same lines exactly
// when every output is byte for byte the same, so comparing runs shows what a change, or the number of
// workers, altered:
//
//   KORVANE_THREADS=N korvane-digests [--filter TEXT] > digests.txt
//
// The number of workers is the program's own setting (KORVANE_THREADS).
//
// The table covers every pattern generator (at several settings and sizes, alone and as the document's
// pattern layer), documents across their stages and options, the image kernels and encoders, the preview
// command, and the renders of the other subsystems.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "base/runtime.hpp"
#include "collage/puzzle.hpp"
#include "commands/table.hpp"
#include "dual/dual.hpp"
#include "image/blur.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"
#include "image/raster.hpp"
#include "image/resample.hpp"
#include "image/transform.hpp"
#include "mosaic/mosaic.hpp"
#include "patterns/params/defaults.hpp"
#include "patterns/patterns.hpp"
#include "save/file_write.hpp"
#include "text/text.hpp"
#include "text3d/pipeline.hpp"
#include "watermark/compose_embed.hpp"
#include "watermark/document.hpp"
#include "watermark/pattern_layer.hpp"

using namespace korvane;
using image::ImageBuf;
using watermark::DocumentConfig;

namespace {

// A 64-bit hash of bytes, eight at a time: for telling outputs apart, not for security.
uint64_t hash_bytes(std::span<const uint8_t> bytes, uint64_t h = 0x9e3779b97f4a7c15ULL) {
    // Spreads a change of one input bit over the whole word. The shifts with xor and the
    // multiplications by odd numbers can each be undone modulo 2^64, so two different words never
    // mix to the same value.
    const auto mix = [](uint64_t v) {
        v ^= v >> 33;
        v *= 0xff51afd7ed558ccdULL;
        v ^= v >> 33;
        v *= 0xc4ceb9fe1a85ec53ULL;
        return v ^ (v >> 33);
    };
    // Declared outside the loop because the tail below goes on from where the whole words stopped.
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t w;
        // Copied rather than read through a cast pointer, since the data need not be aligned for a
        // 64-bit read. The word takes the machine's byte order, so hashes compare only between
        // machines of the same order.
        std::memcpy(&w, bytes.data() + i, 8);
        // The running hash goes into the next word's mix, so swapping two words changes the
        // result. The added constant keeps the state from sticking at zero: when h equals w,
        // mix(0) is 0 and the sum is the constant.
        h = mix(h ^ w) + 0x9e3779b97f4a7c15ULL;
    }
    // Starts from the length, so that trailing zero bytes count: one zero byte gives 1 here and
    // two give 2. Empty input skips both loops and returns mix(h).
    uint64_t last = bytes.size();
    // At most seven bytes are left, so the largest shift is 8 * 6 + 8 = 56, still below the word's
    // 64 bits. For 10 bytes, one word is taken above, and bytes 8 and 9 land at shifts 8 and 16,
    // above the low byte that holds the length 10.
    for (size_t k = 0; i + k < bytes.size(); ++k) last ^= static_cast<uint64_t>(bytes[i + k]) << (8 * k + 8);
    return mix(h ^ last);
}

// Prints the digest lines. The typed methods test the filter and then hash; line() prints without
// testing, so a new kind of output has to call wants() itself. Arguments are evaluated before the
// call, so callers that want to save the rendering too must ask wants() first.
struct Printer {
    std::string filter;
    void line(const std::string& name, uint64_t h) const {
        // Padded to 16 hex digits, so a hash with leading zeros keeps its width and the lines
        // compare as text.
        std::printf("%s %016" PRIx64 "\n", name.c_str(), h);
        // Flushed line by line: if a later render ends the process, the lines before it are
        // already out and show how far the run came.
        std::fflush(stdout);
    }
    // A plain, case-sensitive search anywhere in the name: "rgba" picks kernel/to_rgba/1 as well
    // as the doc-pattern names that end in /rgba. An empty filter takes everything.
    bool wants(const std::string& name) const {
        return filter.empty() || name.find(filter) != std::string::npos;
    }
    void bytes(const std::string& name, std::span<const uint8_t> b) const {
        if (wants(name)) line(name, hash_bytes(b));
    }
    void image(const std::string& name, const ImageBuf& im) const {
        if (!wants(name)) return;
        // The shape is hashed first and its hash seeds that of the pixels. Without it a 2 × 8 and
        // a 4 × 4 grey picture holding the same 16 bytes would print the same line. The channel
        // count is widened so that the header is three equal words without padding.
        const uint32_t head[3] = {im.width, im.height, im.channels};
        line(name, hash_bytes(im.data, hash_bytes({reinterpret_cast<const uint8_t*>(head), sizeof head})));
    }
    void mask(const std::string& name, const image::MaskBuf& m) const {
        if (!wants(name)) return;
        // A mask's header has no channel count, so a mask and a one-channel image of the same size
        // and bytes still get different hashes.
        const uint32_t head[2] = {m.width, m.height};
        line(name, hash_bytes(m.data, hash_bytes({reinterpret_cast<const uint8_t*>(head), sizeof head})));
    }
    // Hashes the bit patterns, not the values: 0.0 and -0.0 differ here, and so does a change in
    // the last bit of one float.
    void floats(const std::string& name, std::span<const float> f) const {
        bytes(name, {reinterpret_cast<const uint8_t*>(f.data()), f.size() * sizeof(float)});
    }
};

// ---- Inputs ----

ImageBuf ramp(uint32_t w, uint32_t h, uint8_t ch, uint64_t a, uint64_t b) {
    ImageBuf img = ImageBuf::make(w, h, ch);
    // The index runs over all channels alike, so alpha varies as the colours do. With a = 7 and b
    // = 0 the first bytes are 0, 0, 1, 2 (0, 7, 14 and 21 shifted by 3). The cast keeps the low
    // eight bits, so for an odd a the stream repeats after 2048 bytes.
    for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<uint8_t>((i * a + b) >> 3);
    return img;
}

// Smooth gradients with grain, alpha varying (for 2 and 4 channels) from clear to opaque.
ImageBuf photo(uint32_t w, uint32_t h, uint8_t ch, uint32_t seed) {
    ImageBuf img = ImageBuf::make(w, h, ch);
    // The stream restarts from the seed at every call, so equal arguments give equal pictures
    // whatever was rendered before.
    uint32_t state = seed;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* p = img.row(y);
        for (uint32_t x = 0; x < w; ++x, p += ch) {
            // One number is drawn per pixel whatever the channel count, so the same size and seed
            // give a grey picture the values of the colour picture's first channel. Unsigned
            // arithmetic wraps modulo 2^32 by definition.
            state = state * 1664525u + 1013904223u;
            // The top four bits, 0 to 15. The low bits of such a generator repeat after very few
            // steps and would show as stripes.
            const uint32_t grain = state >> 28;
            // The casts keep the low eight bits, so a sum past 255 wraps: at x = 639 of 640 the
            // ramp is 254, and with a grain of 15 the sum 269 is stored as 13. Alpha takes no
            // grain; it is 255 where x / 7 + y / 5 divides by three, as at the top left pixel, and
            // follows the x ramp elsewhere.
            const uint8_t v[4] = {static_cast<uint8_t>(x * 255 / w + grain),
                                  static_cast<uint8_t>(y * 255 / h + grain),
                                  static_cast<uint8_t>((x + y) / 4 + grain),
                                  static_cast<uint8_t>(((x / 7 + y / 5) % 3) ? (x * 255 / w) : 255)};
            // Two channels are grey with alpha, so the second byte comes from v[3], not from the
            // green ramp. Four channels take both of the last two lines.
            if (ch == 1) p[0] = v[0];
            if (ch == 2) p[0] = v[1], p[1] = v[3];
            if (ch >= 3) p[0] = v[0], p[1] = v[1], p[2] = v[2];
            if (ch == 4) p[3] = v[3];
        }
    }
    return img;
}

ImageBuf text_plane(uint32_t w, uint32_t h) {
    ImageBuf img = ImageBuf::make(w, h, 1);
    for (uint32_t y = h * 3 / 10; y < h * 7 / 10; ++y) {
        for (uint32_t x = w / 10; x < w * 9 / 10; ++x) img.row(y)[x] = ((x / 37 + y / 23) % 3) ? 0 : 255;
    }
    return img;
}

// Writes the picture into dir, which must exist already, and returns its path as the text a
// document's configuration takes. An encoding that yields no bytes makes std::get throw.
std::string write_png(const std::filesystem::path& dir, const std::string& name, const ImageBuf& im) {
    const std::string path = (dir / name).string();
    const auto png = image::encode_png(im);
    save::write_file_bytes(path, std::get<std::vector<uint8_t>>(png));
    return path;
}

// The page's starting document.
DocumentConfig start_document(uint32_t w, uint32_t h) {
    DocumentConfig cfg = watermark::default_document_config();
    cfg.pattern_density = 25.0f;
    cfg.pattern_intensity = 100.0f;
    // The text grows with the canvas width, from 260 at 1200: a 640 canvas gets about 138.7 and a
    // 480 one 104. The height plays no part.
    cfg.text_size = 260.0f * static_cast<float>(w) / 1200.0f;
    cfg.line1_size = cfg.line2_size = cfg.line3_size = cfg.text_size;
    cfg.hide_strength = 0.55f;
    // A quarter and a half of each side: 160, 100, 320, 200 for a 640 × 400 canvas. Dividing by
    // 4.0f keeps the fractions of odd sizes.
    cfg.pattern_rect = {w / 4.0f, h / 4.0f, w / 2.0f, h / 2.0f};
    // These strengths are set here so that a case has only to turn its effect on: "photo-bulge"
    // sets nothing but concave_convex_enabled.
    cfg.concave_convex_strength = 0.4f;
    cfg.cylindrical_strength = 0.5f;
    cfg.arc_strength = {0.0f, 0.0f, 0.0f, 0.0f};
    cfg.canvas_width = w;
    cfg.canvas_height = h;
    return cfg;
}

// ---- Generators ----

void generators(const Printer& out) {
    // The generators' parameters are derived from this one 640 × 400 document, also for the masks
    // of other sizes below; a mask's own size reaches only generate_by_key.
    const DocumentConfig base = start_document(640, 400);
    struct Setting {
        const char* name;
        float density, intensity, size;  // negative: the key's defaults
    };
    static constexpr Setting kSettings[] = {
        {"default", -1, -1, -1}, {"low", 12, 20, 30}, {"high", 92, 95, 85}};
    struct Size {
        uint32_t w, h;
    };
    // An even size, one with both sides odd, and a strip far wider than high, where a mix-up of
    // rows and columns or a split by rows shows up.
    static constexpr Size kSizes[] = {{640, 400}, {317, 211}, {1201, 37}};
    // Runs over the engine's own list, so a pattern added to the catalogue gets its lines without
    // a change here. The order of the lines follows the catalogue's order.
    for (const auto& entry : patterns::catalogue()) {
        const std::string key(entry.key);
        const auto d = patterns::params::default_params(key);
        for (const auto& s : kSettings) {
            // Each value is chosen by itself. "low" gives 12, 20 and 30 for every key, while
            // "default" falls back to the key's own d[0], d[1] and d[2], so its lines also move
            // when a default is changed.
            const double dn = s.density < 0 ? d[0] : s.density, in = s.intensity < 0 ? d[1] : s.intensity,
                         sz = s.size < 0 ? d[2] : s.size;
            DocumentConfig cfg = base;
            cfg.pattern_type = key;
            const patterns::GenParams p = watermark::pattern_gen_params(cfg, dn, in, sz);
            for (const auto& size : kSizes) {
                const std::string name =
                    "gen/" + key + "/" + s.name + "/" + std::to_string(size.w) + "x" + std::to_string(size.h);
                // Tested before the mask is made, so that a narrow filter saves the generating and
                // not just the printing.
                if (!out.wants(name)) continue;
                auto m = patterns::generate_by_key(key, p, size.w, size.h);
                // A generator that yields no mask prints nothing, so it shows in a comparison as a
                // missing line.
                if (m) out.mask(name, *m);
            }
        }
        // The finished pattern layer within the starting document, on an opaque and a transparent canvas.
        for (const bool transparent : {false, true}) {
            DocumentConfig cfg = base;
            cfg.pattern_type = key;
            // The flag reads the other way round from what its name suggests: the transparent
            // canvas, the one named /rgba, is the one with bg_enabled true.
            cfg.bg_enabled = transparent;
            const std::string name = std::string("doc-pattern/") + key + (transparent ? "/rgba" : "/rgb");
            if (out.wants(name)) out.image(name, watermark::render_document(cfg));
        }
    }
}

// ---- Documents ----

void documents(const Printer& out, const std::string& photo_path) {
    using Edit = std::function<void(DocumentConfig&)>;
    // A named change to the starting document. The edit runs on a fresh start_document() of the
    // size in hand, so it may read values that were scaled to that size, and no case sees
    // another's changes.
    struct Case {
        std::string name;
        Edit edit;
    };
    // The names are part of the printed lines and are also looked up by the print-sized table at
    // the end of this function. Renaming a case breaks the comparison with earlier runs and has to
    // be followed there.
    std::vector<Case> cases = {
        {"start", [](DocumentConfig&) {}},
        {"transparent", [](DocumentConfig& c) { c.bg_enabled = true; }},
        {"hide-1", [](DocumentConfig& c) { c.hide_strength = 1.0f; }},
        {"hide-0", [](DocumentConfig& c) { c.hide_strength = 0.0f; }},
        {"light-pattern",
         [](DocumentConfig& c) {
             c.pattern_color = "#F0F0F0";
             c.bg_color = "#202020";
         }},
        {"strength-0.2", [](DocumentConfig& c) { c.line_embed_strength = 0.2f; }},
        {"darken-0", [](DocumentConfig& c) { c.line_embed_darken = 0.0f; }},
        {"fill", [](DocumentConfig& c) { c.line_embed_enabled = false; }},
        {"fill-transparent",
         [](DocumentConfig& c) {
             c.line_embed_enabled = false;
             c.bg_enabled = true;
         }},
        {"fill-no-box",
         [](DocumentConfig& c) {
             c.line_embed_enabled = false;
             c.text_bg_enabled = false;
         }},
        {"corners", [](DocumentConfig& c) { c.corner_radius = 30.0f; }},
        {"corners-transparent",
         [](DocumentConfig& c) {
             c.corner_radius = 60.0f;
             c.bg_enabled = true;
         }},
        {"fade", [](DocumentConfig& c) { c.edge_fade_radius = 40.0f; }},
        {"fade-corners-transparent",
         [](DocumentConfig& c) {
             c.edge_fade_radius = 25.0f;
             c.corner_radius = 20.0f;
             c.bg_enabled = true;
         }},
        {"outline", [](DocumentConfig& c) { c.outline_enabled = true; }},
        {"outline-wide-transparent",
         [](DocumentConfig& c) {
             c.outline_enabled = true;
             c.outline_width = 9;
             c.outline_color = "#FF0000";
             c.bg_enabled = true;
         }},
        {"thick", [](DocumentConfig& c) { c.pattern_thickness = 0.9f; }},
        {"thin", [](DocumentConfig& c) { c.pattern_thickness = 0.2f; }},
        {"no-pattern", [](DocumentConfig& c) { c.pattern_enabled = false; }},
        {"multi-line",
         [](DocumentConfig& c) {
             // Three lines in three sizes, taken from the scaled first one: on the 480 canvas 104,
             // 52 and about 34.7. The text mixes Chinese, Latin letters and a digit.
             c.text = "第一行\n第二行 abc\n3";
             c.multi_line_sizes = true;
             c.line2_size = c.line1_size / 2;
             c.line3_size = c.line1_size / 3;
         }},
        {"empty-text", [](DocumentConfig& c) { c.text = ""; }},
        {"colours",
         [](DocumentConfig& c) {
             c.pattern_color = "#1E5AA8";
             c.bg_color = "#FFF4E0";
             c.text_color = "#C0392B";
             c.text_bg_color = "#EEEEEE";
         }},
        {"scaled-preview", [](DocumentConfig& c) { c.preview_scale = 0.5f; }},
        // A blur reaching further than the bands of the line embedding.
        {"wide-embed", [](DocumentConfig& c) { c.line_embed_strength = 40.0f; }},
        {"wide-embed-transparent-outline",
         [](DocumentConfig& c) {
             c.line_embed_strength = 40.0f;
             c.bg_enabled = true;
             c.outline_enabled = true;
         }},
        {"corners-max", [](DocumentConfig& c) { c.corner_radius = 100.0f; }},
        {"corners-2", [](DocumentConfig& c) { c.corner_radius = 2.0f; }},
        {"light-transparent",
         [](DocumentConfig& c) {
             c.pattern_color = "#F0F0F0";
             c.bg_color = "#202020";
             c.bg_enabled = true;
             c.hide_strength = 0.8f;
         }},
    };
    for (const char* mode : {"亮度调制", "饱和度调制", "颜色反转", "彩色文字叠加", "对比度调制"}) {
        // The pointer is captured by value and points at a string literal, which outlives the
        // list. A capture by reference would refer to a loop variable that is gone when the edit
        // runs.
        cases.push_back({std::string("blend/") + mode, [mode](DocumentConfig& c) {
                             c.line_embed_enabled = false;
                             c.blend_mode = mode;
                             c.hide_strength = 0.7f;
                         }});
    }
    for (const char* type : {"拱形", "波浪", "旋转", "扇形", "鱼眼", "扭曲"}) {
        for (const char* dir : {"向上", "向左"}) {
            // Six deformations in two directions, twelve cases; both pointers are captured by
            // value, as for the blend modes.
            cases.push_back({std::string("deform/") + type + "/" + dir, [type, dir](DocumentConfig& c) {
                                 c.text_deformation_enabled = true;
                                 c.deformation_type = type;
                                 c.deformation_direction = dir;
                                 c.deformation_strength = 0.5f;
                             }});
        }
    }
    for (const char* type : {"随机碎片", "规则网格", "有机形状", "条状碎片"}) {
        cases.push_back({std::string("fragment/") + type, [type](DocumentConfig& c) {
                             c.text_fragmentation_enabled = true;
                             c.fragmentation_type = type;
                         }});
    }
    // Photo embedding: on the canvas and on a photograph, flat, bulged, on a cylinder, in perspective and
    // with bowed edges, and the background-texture cut.
    const auto embedded = [&](const std::string& name, Edit edit) {
        // Embedding is switched on before the case's own edit. The edit is captured by copy,
        // because the parameter ends with this call while the case runs much later.
        cases.push_back({"embedded/" + name, [edit](DocumentConfig& c) {
                             c.embedded_mode = true;
                             edit(c);
                         }});
    };
    const auto with_photo = [photo_path](Edit edit) {
        // Wraps an edit in one that first sets the photograph. Path and edit are both copied into
        // the result, which outlives this call; embedded() then wraps it once more, so the order
        // is embedded mode, photograph, own edit.
        return [photo_path, edit](DocumentConfig& c) {
            c.background_image_path = photo_path;
            edit(c);
        };
    };
    embedded("canvas", [](DocumentConfig&) {});
    embedded("canvas-fade-corners", [](DocumentConfig& c) {
        c.edge_fade_radius = 15.0f;
        c.corner_radius = 20.0f;
    });
    embedded("photo", with_photo([](DocumentConfig&) {}));
    embedded("photo-multiply", with_photo([](DocumentConfig& c) {
                 c.overlay_blend_mode = "正片叠底";
                 c.blend_strength = 0.6f;
             }));
    embedded("photo-bulge", with_photo([](DocumentConfig& c) { c.concave_convex_enabled = true; }));
    embedded("photo-dent", with_photo([](DocumentConfig& c) {
                 c.concave_convex_enabled = true;
                 // The sign turns the bulge round; the starting document's strength is the
                 // positive 0.4.
                 c.concave_convex_strength = -0.5f;
             }));
    embedded("photo-cylinder", with_photo([](DocumentConfig& c) { c.cylindrical_enabled = true; }));
    embedded("photo-perspective", with_photo([](DocumentConfig& c) {
                 // Fixed corners, not scaled with the canvas: they are the same at both sizes
                 // below, and lie within the 520 × 380 photograph that main writes.
                 c.perspective_points = {{60, 50}, {420, 80}, {400, 330}, {80, 300}};
             }));
    embedded("photo-arc", with_photo([](DocumentConfig& c) {
                 c.perspective_points = {{60, 50}, {420, 80}, {400, 330}, {80, 300}};
                 c.arc_enabled = true;
                 // Strengths of both signs and four different sizes, so that edges taken in the
                 // wrong order change the picture. The corners repeat those of
                 // "photo-perspective", which makes that case the straight-edged counterpart.
                 c.arc_strength = {0.3f, -0.2f, 0.25f, 0.1f};
             }));
    embedded("photo-texture", with_photo([](DocumentConfig& c) { c.bg_texture_embed_enabled = true; }));
    embedded("photo-texture-dim", with_photo([](DocumentConfig& c) {
                 c.bg_texture_embed_enabled = true;
                 c.bg_cut_brightness = 40.0f;
             }));

    struct Size {
        uint32_t w, h;
    };
    // A small even canvas and a larger one with both sides odd, where halves and quarters leave
    // fractions.
    static constexpr Size kSizes[] = {{480, 320}, {1203, 797}};
    for (const auto& size : kSizes) {
        for (const auto& c : cases) {
            const std::string name =
                "doc/" + c.name + "/" + std::to_string(size.w) + "x" + std::to_string(size.h);
            if (!out.wants(name)) continue;
            // Built anew for each case and size, then edited; a document reused from the case
            // before would carry its changes along.
            DocumentConfig cfg = start_document(size.w, size.h);
            c.edit(cfg);
            out.image(name, watermark::render_document(cfg));
            // Read after the edit has run, so a case that turns embedding on gets its second line,
            // the render with a target of 300, without being listed anywhere.
            if (cfg.embedded_mode) {
                out.image(name + "/target-300", watermark::render_document_with_target(cfg, 300.0));
            }
        }
    }
    // Print-sized canvases: rows enough for every split of the workers, and an image too large for the
    // caches, of odd width.
    for (const auto& [c, w, h] : std::initializer_list<std::tuple<const char*, uint32_t, uint32_t>>{
             {"start", 2400, 1600},
             {"transparent", 2400, 1600},
             {"fill", 2400, 1600},
             {"fade-corners-transparent", 2400, 1600},
             {"outline", 2400, 1600},
             {"corners", 2400, 1600},
             {"start", 3001, 2999},
             {"light-transparent", 3001, 2999},
             {"outline", 3001, 2999}}) {
        // The size in the name keeps these lines apart from the same case at the sizes above.
        const std::string name = std::string("doc/") + c + "/" + std::to_string(w) + "x" + std::to_string(h);
        if (!out.wants(name)) continue;
        DocumentConfig cfg = start_document(w, h);
        // The edit is found by its name. The names in the table must match the cases exactly: one
        // that matches none would render the plain starting document under its own label.
        for (const auto& k : cases) {
            if (k.name == c) k.edit(cfg);
        }
        out.image(name, watermark::render_document(cfg));
    }
}

// ---- Kernels ----

void kernels(const Printer& out) {
    // In this part the filter only chooses which lines are printed; the kernels themselves run in
    // any case. The two ramps differ in step and offset, so that exchanging background and overlay
    // changes the result.
    const ImageBuf bg = ramp(301, 203, 4, 7, 0), ov = ramp(301, 203, 4, 13, 5);
    out.image("kernel/alpha_composite", image::alpha_composite(bg, ov));
    for (uint8_t ch = 1; ch <= 4; ++ch) {
        const std::string c = std::to_string(ch);
        // Each channel count has its own seed, 8 to 11, so the four pictures differ in grain as
        // well as in layout.
        const ImageBuf p = photo(403, 271, ch, 7 + ch);
        out.image("kernel/to_rgba/" + c, image::to_rgba(p));
        // Hands over a temporary copy, so an overload that takes its argument's buffer can be
        // chosen while p stays whole for the calls below.
        out.image("kernel/to_rgba-moved/" + c, image::to_rgba(ImageBuf(p)));
        const auto png = image::encode_png(p);
        // A picture the encoder refuses leaves out its line and the run goes on.
        if (const auto* b = std::get_if<std::vector<uint8_t>>(&png)) out.bytes("kernel/png/" + c, *b);
        // The two ends of the quality range and two settings between them.
        for (uint8_t q : {1, 75, 92, 100}) {
            const auto jpg = image::encode_jpeg(p, q);
            if (const auto* b = std::get_if<std::vector<uint8_t>>(&jpg))
                out.bytes("kernel/jpeg/" + c + "/q" + std::to_string(q), *b);
        }
        out.bytes("kernel/flatten/" + c, image::flatten_to_rgb(p));
        using F = image::ResizeFilter;
        const std::pair<const char*, F> filters[] = {{"nearest", F::Nearest},
                                                     {"triangle", F::Triangle},
                                                     {"catmull", F::CatmullRom},
                                                     {"lanczos", F::Lanczos3}};
        for (const auto& [fname, f] : filters) {
            // From 403 × 271: both sides smaller, both larger, and last the width up to 800 with
            // the height down to 120, which enlarges and reduces in one call.
            out.image("kernel/resize/" + c + "/" + fname + "/down", image::resize(p, 151, 97, f));
            out.image("kernel/resize/" + c + "/" + fname + "/up", image::resize(p, 611, 419, f));
            out.image("kernel/resize/" + c + "/" + fname + "/mixed", image::resize(p, 800, 120, f));
        }
        // These effects are run on colour pictures only, with and without alpha.
        if (ch >= 3) {
            out.image("kernel/corner/" + c, image::apply_corner_radius(p, image::Rgb{10, 200, 30}, 40.0));
            out.image("kernel/corner-alpha/" + c, image::apply_corner_radius_alpha(p, 25.0));
            out.image("kernel/corner-max/" + c, image::apply_corner_radius(p, image::Rgb{1, 2, 3}, 100.0));
            out.image("kernel/corner-alpha-max/" + c, image::apply_corner_radius_alpha(p, 99.0));
            out.image("kernel/edge_fade/" + c, image::apply_edge_fade(p, 42, 30.0));
            out.image("kernel/cylindrical/" + c, image::apply_cylindrical(p, 0.5));
            out.image("kernel/concave/" + c, image::apply_concave_convex(p, 200, 130, 0.6, 180));
        }
    }
    // A large photo for the multi-strip encoders and the row split of the resampler.
    const ImageBuf big = photo(1931, 1283, 4, 3);
    // Here std::get is used, so an encoder that fails on the large picture throws instead of
    // dropping the line as above.
    out.bytes("kernel/png/big", std::get<std::vector<uint8_t>>(image::encode_png(big)));
    out.bytes("kernel/jpeg/big", std::get<std::vector<uint8_t>>(image::encode_jpeg(big, 92)));
    out.image("kernel/resize/big/triangle-up",
              image::resize(photo(1200, 800, 3, 5), 1800, 1200, image::ResizeFilter::Triangle));
    out.image("kernel/resize/big/triangle-down",
              image::resize(big, 1200, 900, image::ResizeFilter::Triangle));
    out.image("kernel/resize/big/lanczos-down", image::resize(big, 500, 333, image::ResizeFilter::Lanczos3));
    out.image("kernel/aa_downscale", image::aa_downscale_rgba(big, 300, 200));

    const ImageBuf plane = text_plane(911, 607);
    for (uint32_t passes : {1u, 3u}) {
        // One radius is itself computed by the engine. As the value is part of the name, a change
        // in three_pass_box_radius renames its lines instead of only changing their hashes.
        for (float r : {0.0f, 1.5f, 8.0f, image::three_pass_box_radius(8.0f), 40.0f}) {
            // The second radius is half the first, so mixing up the two directions changes the
            // output. The name holds the radius with six decimals, as in kernel/box/3/8.000000.
            out.image("kernel/box/" + std::to_string(passes) + "/" + std::to_string(r),
                      image::box_blur_8(plane, passes, r, r * 0.5f));
        }
    }
    for (float s : {0.5f, 2.0f, 4.0f, 9.0f}) {
        // The blurred plane is a temporary that lives until the whole call has ended, long enough
        // for the span that floats() takes of it.
        out.floats("kernel/gaussian/" + std::to_string(s),
                   watermark::gaussian_blur(plane.data, plane.width, plane.height, s));
    }
    out.mask("kernel/edge_fade_mask", image::edge_fade_mask(777, 555, 9, 35.0));
    {
        std::vector<float> fade = image::edge_fade_alpha(333, 222, 40.0);
        out.floats("kernel/edge_fade_alpha", fade);
    }
    {
        const ImageBuf layer = photo(640, 400, 3, 11);
        const ImageBuf toned_layer = photo(640, 400, 3, 12);
        out.image("kernel/mix_hide", watermark::mix_hide_strength(layer, toned_layer, 0.55f));
        // The plane's size is passed by hand and must be the 640 × 400 of the layer it is embedded
        // into below.
        const auto blurred = watermark::gaussian_blur(text_plane(640, 400).data, 640, 400, 3.4f);
        out.image("kernel/apply_line_embed",
                  watermark::apply_line_embed(layer, blurred, false, image::Rgb{0, 0, 0},
                                              image::Rgb{247, 247, 247}, 1.0, 0.56));
        // A copy, because the call changes the picture it is given. The flag and the colours are
        // the reverse of the call above: true with a light first colour over a dark one.
        ImageBuf in_place = layer;
        watermark::line_embed_in_place(in_place, blurred, true, image::Rgb{240, 240, 240},
                                       image::Rgb{20, 20, 20}, 0.5, 0.3, 0.8f);
        out.image("kernel/line_embed_in_place", in_place);
    }
    {
        const ImageBuf src = photo(500, 350, 4, 17);
        // The corners of the 500 × 350 source, clockwise from the top left. The quad b lists its
        // corners in the same order, since the mapping pairs them by position; all of b lies
        // within the 520 × 380 output.
        const image::Quad a{{{0, 0}, {500, 0}, {500, 350}, {0, 350}}};
        const image::Quad b{{{40, 30}, {470, 10}, {430, 330}, {20, 300}}};
        out.image("kernel/perspective",
                  image::apply_perspective(src, image::solve_homography_inv(a, b), 520, 380));
        const ImageBuf back = photo(640, 480, 3, 19);
        out.image("kernel/overlay", image::overlay_composite(back, src, false, 0.8));
        // The flag alone separates multiply from plain overlay; the strength differs too, so these
        // two lines are not meant to be compared with each other.
        out.image("kernel/overlay-multiply", image::overlay_composite(back, src, true, 0.6));
        out.image("kernel/perspective_overlay", image::perspective_overlay(back, src, a, b, false, 0.9));
    }
    {
        const auto t = text::render_text_rgba("柯梵图片 Ag", "", image::Rgb{20, 30, 200}, 700, 300, 90.0f);
        if (const auto* im = std::get_if<ImageBuf>(&t)) out.image("kernel/text_rgba", *im);
    }
}

// ---- Commands and the other subsystems ----

void commands_and_features(const Printer& out, const std::filesystem::path& dir,
                           const std::string& photo_path) {
    using namespace korvane::commands;
    Host host;
    // Sends one command through the same table as the command-line tool and hashes its answer.
    // Text answers are hashed as they stand, error messages among them, so a command that starts
    // to fail changes its line instead of losing it.
    const auto call = [&](const std::string& name, const std::string& command, const std::string& json) {
        if (!out.wants(name)) return;
        Request r;
        r.name = command;
        r.json_text = json;
        const Answer a = dispatch(r, host);
        // Both branches are spelled out as the same span type because the conditional needs one
        // common type. The span points into the local answer, which outlives the hashing.
        out.bytes(name, a.kind == AnswerKind::Bytes
                            ? std::span<const uint8_t>(a.bytes)
                            : std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(a.text.data()),
                                                       a.text.size()));
    };
    // Written as JSON, not built from a DocumentConfig, so the command's own parsing is covered as
    // well. The adjoining raw strings join into one object, which the two calls below wrap with
    // different options.
    const std::string cfg =
        R"({"pattern_type":"锯齿条纹","pattern_density":25,"pattern_intensity":100,"text_size":260,)"
        R"("line1_size":260,"line2_size":260,"line3_size":260,"hide_strength":0.55,"canvas_width":2400,)"
        R"("canvas_height":1600,"pattern_rect":[300,200,600,400]})";
    call("cmd/preview/fast", "generate_preview", R"({"cfg":)" + cfg + R"(,"targetWidth":900})");
    call("cmd/preview/hq", "generate_preview",
         R"({"cfg":)" + cfg + R"(,"targetWidth":900,"highQuality":true})");
    call("cmd/preview/transparent", "generate_preview",
         R"({"cfg":{"bg_enabled":true,"canvas_width":700,"canvas_height":500},"targetWidth":700})");
    {
        // The mask is written as width, height and then a flat list of 300 × 200 = 60000 values;
        // the count has to agree with the two numbers in front.
        std::string mask = "[300,200,[";
        for (uint32_t i = 0; i < 300 * 200; ++i)
            mask += (i ? "," : "") + std::string((i * 7 / 3) % 5 ? "0" : "255");
        mask += "]]";
        call("cmd/preview/page-mask", "generate_preview",
             R"({"cfg":{"pattern_type":"奢侈品防伪纹","canvas_width":300,"canvas_height":200},)"
             R"("targetWidth":300,"gpuMaskKey":"digest","gpuMask":)" +
                 mask + "}");
    }
    for (const char* format : {"png", "jpeg"}) {
        const std::string path = (dir / (std::string("export.") + format)).string();
        const std::string name = std::string("cmd/export/") + format;
        // The name of the answer's line contains this name, so a filter that passes here passes
        // inside call() as well, and the file read below has been asked for in this run.
        if (!out.wants(name)) continue;
        call(name + "/answer", "export_document",
             R"({"cfg":{"canvas_width":1000,"canvas_height":700,"edge_fade_radius":20,"corner_radius":12},)"
             R"("format":")" +
                 std::string(format) + R"(","path":")" + path + R"(","quality":90})");
        // The exported file is hashed in addition to the command's answer, since the answer alone
        // does not show a change in the pixels. It must be read after the call that writes it and
        // before main removes the folder.
        const auto bytes = image::read_regular_file(path, uint64_t{1} << 30);
        if (const auto* b = std::get_if<std::vector<uint8_t>>(&bytes)) out.bytes(name, *b);
    }

    // Tested on the group's prefix before the text picture that all the mosaics share is rendered.
    if (out.wants("mosaic/")) {
        const auto t = text::render_text_rgba("柯梵图片", "", image::Rgb{255, 255, 255}, 600, 400, 100.0f);
        if (const auto* im = std::get_if<ImageBuf>(&t)) {
            // Left at its defaults, so the plain lines also follow a change of those defaults; the
            // rich set turns on the enhancements and gives each a value of its own.
            mosaic::MosaicParams plain;
            mosaic::MosaicParams rich;
            rich.enhance = true;
            rich.randomness = 0.6;
            rich.rot_jitter = 20;
            rich.shadow_intensity = 40;
            rich.shadow_blur = 3;
            rich.dropout_rate = 0.2;
            rich.flow_strength = 5;
            for (const char* key : {"随机碎片", "蜂窝碎片", "三角碎片", "半调圆点", "扭曲条带"}) {
                out.image(std::string("mosaic/") + key,
                          mosaic::fragment_mosaic_enh(*im, key, 8, 2, plain, 42));
                out.image(std::string("mosaic/") + key + "/enhanced",
                          mosaic::fragment_mosaic_enh(*im, key, 10, 3, rich, 7));
            }
        }
    }
    if (out.wants("dual/")) {
        // One picture lies on its side and the other stands upright, so the two have to be brought
        // to a common shape.
        out.image("dual/image", dual::dual_image(photo(420, 300, 3, 1), photo(300, 420, 3, 2)));
        const auto qr = dual::dual_qr(photo(420, 300, 3, 3), "https://example.com/", 0.4);
        if (const auto* im = std::get_if<ImageBuf>(&qr)) out.image("dual/qr", *im);
    }
    if (out.wants("collage/")) {
        const ImageBuf back = photo(800, 600, 3, 4);
        collage::PuzzleLayer a;
        // The layers hold their pictures through shared pointers, so copying a, b and c into the
        // two lists below does not copy pixels.
        a.image = std::make_shared<const ImageBuf>(photo(300, 200, 4, 5));
        a.x = 50, a.y = 40, a.rotation = 17, a.scale = 1.3, a.opacity = 0.9, a.corner_radius = 20;
        a.edge_fade_radius = 10;
        collage::PuzzleLayer b;
        b.image = std::make_shared<const ImageBuf>(photo(250, 250, 4, 6));
        // Stacking is given a z_index here, and a blend mode by its Chinese name, the same text as
        // in the embedded "photo-multiply" case.
        b.x = 400, b.y = 250, b.blend_mode = "正片叠底", b.blend_strength = 0.7, b.z_index = 2;
        collage::PuzzleLayer c;
        c.image = std::make_shared<const ImageBuf>(photo(200, 160, 4, 8));
        c.perspective_enabled = true;
        c.perspective_points = {{500, 60}, {760, 90}, {740, 300}, {520, 280}};
        out.image("collage/background", collage::puzzle_render(&back, 1000, 700, "fill", {a, b, c}));
        // No background is passed as a null pointer. The layers are the same as above while the
        // canvas size and the fit mode differ.
        out.image("collage/canvas", collage::puzzle_render(nullptr, 900, 640, "fit", {a, b, c}));
    }
    if (out.wants("text3d/")) {
        text3d::Text3dConfig t;
        t.text = "柯梵";
        t.figureWidth = 4;
        t.figureHeight = 3;
        t.dpi = 100;
        t.previewFast = true;
        ImageBuf im;
        // The picture comes back through the argument and the result only tells whether there is
        // one, so im is printed only when the statistics are there.
        if (std::holds_alternative<text3d::Text3dStats>(text3d::render_text3d(t, im)))
            out.image("text3d/fast", im);
    }
    (void)photo_path;
}

}  // namespace

// Reads the filter, writes the photograph that some documents load, and runs the four parts in a
// fixed order, so that the outputs of two runs can be compared line by line. The exit code is 0
// even when some outputs were left out; only the lines tell.
int main(int argc, char** argv) {
    // Before the first picture is allocated, so the setting holds for all of them.
    base::tune_allocator();
    Printer out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A --filter without a value falls through to the usage message. Given twice, the last one
        // counts.
        if (a == "--filter" && i + 1 < argc) {
            out.filter = argv[++i];
        } else {
            // On standard error, so that it does not end up among the digests when standard output
            // goes to a file.
            std::fprintf(stderr, "usage: KORVANE_THREADS=N korvane-digests [--filter TEXT]\n");
            return 2;
        }
    }
    // The process number keeps runs at the same time, for instance with different worker counts,
    // out of each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("korvane-digests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Written whatever the filter says, as the document cases only carry its path and load it when
    // they are rendered.
    const std::string photo_path = write_png(dir, "photo.png", photo(520, 380, 3, 99));

    generators(out);
    documents(out, photo_path);
    kernels(out);
    commands_and_features(out, dir, photo_path);
    // Last, because the documents read the photograph from this folder and the export commands
    // write into it.
    std::filesystem::remove_all(dir);
    return 0;
}
