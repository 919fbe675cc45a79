// Fonts: loading a font file (a chosen one, else the first usable system font), the installed system
// fonts for the font picker, and the few measures of a parsed face that text layout reads.
#include "text/fonts.hpp"

#include <ft2build.h>

#include "image/imageio.hpp"
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <span>

namespace korvane::text {

using namespace korvane::image;

namespace {

// Tried in this order when no font is chosen: the Windows and macOS fonts the documents were designed
// with, then the fonts a Linux desktop installs.
constexpr std::string_view kFallbackFonts[] = {
    "C:\\Windows\\Fonts\\msyh.ttc",
    "C:\\Windows\\Fonts\\msyhbd.ttc",
    "C:\\Windows\\Fonts\\simhei.ttf",
    "C:\\Windows\\Fonts\\Deng.ttf",
    "C:\\Windows\\Fonts\\simsun.ttc",
    "C:\\Windows\\Fonts\\arial.ttf",
    "/System/Library/Fonts/PingFang.ttc",
    "/System/Library/Fonts/Helvetica.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};

// Pairs of shown name and path, offered by system_fonts in this order. A path listed here also
// makes is_installed_font true, so its file is mapped rather than read into memory.
constexpr SystemFont kSystemFonts[] = {
    {"微软雅黑", "C:\\Windows\\Fonts\\msyh.ttc"},
    {"微软雅黑粗体", "C:\\Windows\\Fonts\\msyhbd.ttc"},
    {"黑体", "C:\\Windows\\Fonts\\simhei.ttf"},
    {"等线", "C:\\Windows\\Fonts\\Deng.ttf"},
    {"等线粗体", "C:\\Windows\\Fonts\\Dengb.ttf"},
    {"宋体", "C:\\Windows\\Fonts\\simsun.ttc"},
    {"楷体", "C:\\Windows\\Fonts\\simkai.ttf"},
    {"仿宋", "C:\\Windows\\Fonts\\simfang.ttf"},
    {"隶书", "C:\\Windows\\Fonts\\simli.ttf"},
    {"幼圆", "C:\\Windows\\Fonts\\simyou.ttf"},
    {"新宋体", "C:\\Windows\\Fonts\\NSimSun.ttf"},
    {"Arial", "C:\\Windows\\Fonts\\arial.ttf"},
    {"Times New Roman", "C:\\Windows\\Fonts\\times.ttf"},
    {"Consolas", "C:\\Windows\\Fonts\\consola.ttf"},
    {"Courier New", "C:\\Windows\\Fonts\\cour.ttf"},
    {"苹方", "/System/Library/Fonts/PingFang.ttc"},
    {"华文黑体", "/System/Library/Fonts/STHeiti Light.ttc"},
    {"华文宋体", "/System/Library/Fonts/STSong.ttf"},
    {"华文楷体", "/System/Library/Fonts/STKaiti.ttf"},
    {"冬青黑体", "/System/Library/Fonts/Hiragino Sans GB.ttc"},
    {"Helvetica", "/System/Library/Fonts/Helvetica.ttc"},
    {"Arial Unicode", "/Library/Fonts/Arial Unicode.ttf"},
    {"思源黑体", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"},
    {"文泉驿微米黑", "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"},
    {"DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
};

// Whatever kept the bytes from being read, the size limit included, becomes nullopt; the cause is
// not passed on.
std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
    auto r = read_regular_file(path, kMaxFontFileBytes);
    if (auto* bytes = std::get_if<std::vector<uint8_t>>(&r)) return std::move(*bytes);
    return std::nullopt;
}

// Reads a big-endian value, so 0x01 0xF4 gives 500. There is no bounds check: the caller must make
// sure that at + 2 does not exceed the table's size.
uint16_t be16(const std::vector<uint8_t>& t, size_t at) {
    return static_cast<uint16_t>((t[at] << 8) | t[at + 1]);
}

}  // namespace

// Owns all that a parsed face depends on. The bytes or the mapping must be set before parse_font
// runs and stay unchanged afterwards, because the face keeps pointing into them.
struct FontFace::Impl {
    // FreeType reads the face from these bytes for its whole life: a copy of the file, or a read-only
    // mapping of an installed system font.
    std::vector<uint8_t> bytes;
    // Null means that the font lives in bytes; data() and size() choose by this pointer.
    void* mapped = nullptr;
    size_t mapped_size = 0;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The raw hmtx table, consulted only while h_metrics is above zero. Neither changes after
    // parse_font, so they are read without the lock.
    std::vector<uint8_t> hmtx;
    uint32_t h_metrics = 0;
    // Guards the face, whose glyph slot is overwritten by every load; mutable because the const
    // measuring methods take it.
    mutable std::mutex lock;

    const uint8_t* data() const { return mapped ? static_cast<const uint8_t*>(mapped) : bytes.data(); }
    size_t size() const { return mapped ? mapped_size : bytes.size(); }

    // The order matters: the face goes before the library that made it, and the mapping last,
    // since FreeType may read from it until then. The null checks cover a parse that stopped half
    // way.
    ~Impl() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
        if (mapped) ::munmap(mapped, mapped_size);
    }
};

FontFace::FontFace() = default;
FontFace::~FontFace() = default;

// Answers 0, the missing-glyph index, for a character the font's selected character map does not
// hold.
uint32_t FontFace::glyph_index(char32_t c) const {
    std::lock_guard guard(impl->lock);
    return FT_Get_Char_Index(impl->face, static_cast<FT_ULong>(c));
}

// In font units, unscaled. The table has one 4-byte entry (advance, bearing) for each of the first
// h_metrics glyphs, and later glyphs share the last advance: with h_metrics = 3, glyph 7 reads
// entry 2 at byte 8. A table too short for the entry gives 0.
float FontFace::advance(uint32_t glyph) const {
    const Impl& f = *impl;
    if (f.h_metrics > 0) {
        const uint32_t i = std::min(glyph, f.h_metrics - 1);
        if (static_cast<size_t>(i) * 4 + 2 <= f.hmtx.size()) return static_cast<float>(be16(f.hmtx, i * 4));
        return 0.0f;
    }
    // Without a usable hmtx table FreeType is asked instead, still in font units, and this path
    // needs the lock.
    std::lock_guard guard(f.lock);
    FT_Fixed adv = 0;
    if (FT_Get_Advance(f.face, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return 0.0f;
    return static_cast<float>(adv);
}

// Glyphs past h_metrics have only a 2-byte bearing, stored after the full entries: with h_metrics
// = 3, glyph 1 reads byte 6 and glyph 5 reads byte 12 + 4 = 16. Bearings are signed, hence the
// cast: 0xFFF6 is -10.
float FontFace::left_side_bearing(uint32_t glyph) const {
    const Impl& f = *impl;
    if (f.h_metrics > 0) {
        size_t at;
        if (glyph < f.h_metrics) {
            at = static_cast<size_t>(glyph) * 4 + 2;
        } else {
            at = static_cast<size_t>(f.h_metrics) * 4 + static_cast<size_t>(glyph - f.h_metrics) * 2;
        }
        if (at + 2 <= f.hmtx.size()) return static_cast<float>(static_cast<int16_t>(be16(f.hmtx, at)));
        return 0.0f;
    }
    // The result sits in the face's shared glyph slot, so the lock must be held until it has been
    // read.
    std::lock_guard guard(f.lock);
    if (FT_Load_Glyph(f.face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return 0.0f;
    return static_cast<float>(f.face->glyph->metrics.horiBearingX);
}

namespace {

// FreeType's callbacks pass only where a segment goes, so the pen remembers where it starts; every
// callback must leave it at the new end point.
struct Decomposer {
    GlyphOutline* out;
    std::pair<float, float> pen;
};

std::pair<float, float> pt(const FT_Vector* v) {
    return {static_cast<float>(v->x), static_cast<float>(v->y)};
}

// Starts a contour without adding a segment. FreeType itself sends the line that closes a contour.
// Returning 0 lets the walk go on; anything else would abort it.
int on_move(const FT_Vector* to, void* user) {
    static_cast<Decomposer*>(user)->pen = pt(to);
    return 0;
}

// The leading number is the count of points, by which CoverageWindow::outline tells lines, quads
// and cubics apart.
int on_line(const FT_Vector* to, void* user) {
    auto* d = static_cast<Decomposer*>(user);
    d->out->segments.push_back({2, {d->pen, pt(to)}});
    d->pen = pt(to);
    return 0;
}

int on_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* d = static_cast<Decomposer*>(user);
    d->out->segments.push_back({3, {d->pen, pt(control), pt(to)}});
    d->pen = pt(to);
    return 0;
}

int on_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* d = static_cast<Decomposer*>(user);
    d->out->segments.push_back({4, {d->pen, pt(c1), pt(c2), pt(to)}});
    d->pen = pt(to);
    return 0;
}

}  // namespace

// The lock spans the whole walk, because another load on this face would replace the slot being
// read. A glyph with nothing to draw, such as a space, gives nullopt just as a failed load does.
std::optional<GlyphOutline> FontFace::outline(uint32_t glyph) const {
    std::lock_guard guard(impl->lock);
    FT_Face face = impl->face;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
        return std::nullopt;
    }
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0 ||
        slot->outline.n_contours == 0) {
        return std::nullopt;
    }
    FT_BBox box;
    // The control box also takes in off-curve control points, so it may be larger than the drawn
    // shape but does not cut into it.
    FT_Outline_Get_CBox(&slot->outline, &box);
    if (box.xMin >= box.xMax || box.yMin >= box.yMax) return std::nullopt;
    GlyphOutline out;
    out.x_min = static_cast<float>(box.xMin);
    out.y_min = static_cast<float>(box.yMin);
    out.x_max = static_cast<float>(box.xMax);
    out.y_max = static_cast<float>(box.yMax);
    Decomposer d{&out, {0, 0}};
    // Zeroed, so shift and delta are 0 and the points arrive in plain font units.
    FT_Outline_Funcs funcs{};
    funcs.move_to = on_move;
    funcs.line_to = on_line;
    funcs.conic_to = on_conic;
    funcs.cubic_to = on_cubic;
    if (FT_Outline_Decompose(&slot->outline, &funcs, &d) != 0) return std::nullopt;
    return out;
}

namespace {

// Parses the face held by a new font's Impl (its bytes or its mapping already set).
FontHandle parse_font(std::shared_ptr<FontFace> font) {
    FontFace::Impl& f = *font->impl;
    // Each early return drops the font, and Impl's destructor then frees whatever had been made.
    if (FT_Init_FreeType(&f.library) != 0) return nullptr;
    // The bytes are not copied. Face index 0 picks the first font of a collection.
    if (FT_New_Memory_Face(f.library, f.data(), static_cast<FT_Long>(f.size()), 0, &f.face) != 0) {
        f.face = nullptr;
        return nullptr;
    }
    // Bitmap-only fonts are refused, since the text is drawn from outlines.
    if (!FT_IS_SCALABLE(f.face)) return nullptr;
    font->ascent = f.face->ascender;
    font->descent = f.face->descender;
    if (FT_IS_SFNT(f.face)) {
        // The first table call asks for the length and the second fills the buffer. h_metrics is
        // set only once that succeeded; otherwise it stays 0 and the measures come from FreeType.
        const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(f.face, FT_SFNT_HHEA));
        FT_ULong len = 0;
        if (hhea && FT_Load_Sfnt_Table(f.face, TTAG_hmtx, 0, nullptr, &len) == 0 && len > 0) {
            f.hmtx.resize(len);
            if (FT_Load_Sfnt_Table(f.face, TTAG_hmtx, 0, f.hmtx.data(), &len) == 0) {
                f.h_metrics = hhea->number_Of_HMetrics;
            } else {
                f.hmtx.clear();
            }
        }
    }
    return font;
}

// Parsed faces of recently used files. A render may load the same large collection (the CJK fallback is
// about 19 MB) many times a second; a file whose size or modification time changed is read again, so the
// result is always that of reading the file now.
struct FaceCacheKey {
    std::string path;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FaceCacheKey&) const = default;
};

// The mutex guards the list. Handles given out share ownership, so a face pushed out of the cache
// lives on while someone still uses it.
struct FaceCache {
    static constexpr size_t kCapacity = 4;
    std::mutex mutex;
    std::list<std::pair<FaceCacheKey, FontHandle>> entries;  // most recent first
};

FaceCache& face_cache() {
    static FaceCache cache;
    return cache;
}

// The fonts the program knows by path are installed with the system and change only with it; they are
// mapped instead of read, so a start of the program does not copy the 19 MB CJK collection. A font the
// user picked is read into memory: a file truncated under a mapping would fault the process.
bool is_installed_font(const std::string& path) {
    // Paths are compared as plain text: another spelling of, or a link to, a listed file does not
    // match and is read into memory.
    for (std::string_view p : kFallbackFonts) {
        if (p == path) return true;
    }
    for (const SystemFont& f : kSystemFonts) {
        if (f.path == path) return true;
    }
    return false;
}

// O_NONBLOCK keeps the open from hanging on a pipe, which the regular-file check then turns away.
// An empty file is refused because mmap takes no zero length. The mapping outlives the descriptor,
// and on failure f is left untouched.
bool map_file(const std::string& path, FontFace::Impl& f) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    if (ok) {
        void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ok = p != MAP_FAILED;
        if (ok) {
            f.mapped = p;
            f.mapped_size = static_cast<size_t>(st.st_size);
        }
    }
    ::close(fd);
    return ok;
}

// The key is taken before the file is read, so if the file changes in between, the face is stored
// under the old size and time, and the next load sees a new key and reads again. Failures are not
// cached.
FontHandle load_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const FaceCacheKey key{path, static_cast<int64_t>(st.st_size),
                           static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    FaceCache& cache = face_cache();
    {
        // Held for the lookup only, so that parsing one large font does not block loads of others.
        // Two threads missing at once may both parse and store the same file; lookups then find
        // the entry nearer the front.
        std::lock_guard lock(cache.mutex);
        for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
            if (it->first == key) {
                // Splicing relinks the node at the front without copying the key or the handle.
                cache.entries.splice(cache.entries.begin(), cache.entries, it);
                return cache.entries.front().second;
            }
        }
    }
    auto fresh = std::make_shared<FontFace>();
    fresh->impl = std::make_unique<FontFace::Impl>();
    if (is_installed_font(path)) {
        if (!map_file(path, *fresh->impl)) return nullptr;
    } else {
        auto bytes = read_file(path);
        if (!bytes) return nullptr;
        fresh->impl->bytes = std::move(*bytes);
    }
    FontHandle font = parse_font(std::move(fresh));
    if (!font) return nullptr;
    std::lock_guard lock(cache.mutex);
    cache.entries.emplace_front(key, font);
    while (cache.entries.size() > FaceCache::kCapacity) cache.entries.pop_back();
    return font;
}

}  // namespace

// A chosen font that fails to load gives null rather than a fallback; the fallback list is tried
// only for an empty path, and the first file that parses wins.
FontHandle load_font(std::string_view path) {
    if (!path.empty()) return load_file(std::string(path));
    for (std::string_view candidate : kFallbackFonts) {
        if (FontHandle font = load_file(std::string(candidate))) return font;
    }
    return nullptr;
}

// The span views a static array, so it stays valid for the whole run.
std::span<const std::string_view> fallback_font_paths() {
    return kFallbackFonts;
}

std::vector<std::pair<std::string, std::string>> system_fonts() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const SystemFont& f : kSystemFonts) {
        // With an error code, exists does not throw for a path it cannot check; such a font is
        // simply left out. Files are not parsed here, so a listed font may still fail in
        // load_font.
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::path(f.path), ec)) out.emplace_back(f.name, f.path);
    }
    return out;
}

}  // namespace korvane::text
