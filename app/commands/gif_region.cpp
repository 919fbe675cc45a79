// The region picker and the recording bar. Window operations, events and the region file never fail a
// command: each is tried and its failure ignored, as the user can simply try again.
#include "commands/gif_region.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "commands/args.hpp"
#include "commands/gif_screen.hpp"
#include "commands/pools.hpp"
#include "image/imageio.hpp"
#include "save/file_write.hpp"

namespace korvane::commands {

namespace {

// The latest snapshot: the JPEG bytes, the monitor's index in the list, and that monitor's
// position and size from the same list entry.
struct RegionShot {
    std::vector<uint8_t> jpeg;
    uint32_t monitor = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t w = 0;
    uint32_t h = 0;
};

// Each mutex guards the one value declared after it. They are taken one after the other, never
// nested, so no lock order has to be kept.
std::mutex g_shot_mu;
std::optional<RegionShot> g_shot;
std::mutex g_region_mu;
std::optional<RegionPicked> g_region;

// A region file is some sixty bytes; one far larger is not ours and is not read.
constexpr uint64_t kMaxRegionFileBytes = 64 << 10;

// A host without the window_exists hook counts as having no such window, so callers take their
// missing-window path.
bool exists(Host& host, std::string_view label) {
    return host.window_exists && host.window_exists(label);
}

void hide(Host& host, std::string_view label) {
    if (exists(host, label) && host.hide_window) host.hide_window(label);
}

// A host that cannot tell whether the window is visible is treated as if it were hidden. A window
// known to be visible is left alone, so it is not focused a second time.
void show_and_focus_if_hidden(Host& host, std::string_view label) {
    const std::optional<bool> visible = host.is_visible ? host.is_visible(label) : std::nullopt;
    if (visible.value_or(false)) return;
    if (host.show_window) host.show_window(label);
    if (host.focus_window) host.focus_window(label);
}

std::optional<std::string> region_path(Host& host) {
    if (!host.app_data_dir) return std::nullopt;
    auto dir = host.app_data_dir();
    // An empty directory would otherwise turn into "/gif_region.json" at the file system root.
    if (!dir || dir->empty()) return std::nullopt;
    return *dir + "/gif_region.json";
}

// SAX reader of the region file: one object of integers, or one array of five integers.
class RegionReader : public nlohmann::json::json_sax_t {
  public:
    // A null is accepted while parsing but leaves its slot empty, so result() then refuses the
    // region.
    bool null() override { return value(std::nullopt); }
    bool boolean(bool) override { return other(); }
    bool number_integer(number_integer_t v) override { return value(static_cast<int64_t>(v)); }
    bool number_unsigned(number_unsigned_t v) override {
        // A number above the int64_t range would change its value in the cast below; it passes
        // only inside an ignored member.
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return other();
        return value(static_cast<int64_t>(v));
    }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool string(string_t&) override { return other(); }
    bool binary(binary_t&) override { return other(); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ > 1) return true;  // inside an ignored member
        static const char* const kKeys[5] = {"monitor", "x", "y", "w", "h"};
        if (!seen_keys_.insert(k).second) return false;  // a repeated key
        // Until a known name matches, the key counts as unknown and its value is skipped, nested
        // or not: in "note":{"x":5} the inner x never reaches the real x slot.
        slot_ = -1;
        skipping_ = true;
        for (int i = 0; i < 5; ++i) {
            if (k == kKeys[i]) {
                slot_ = i;
                skipping_ = false;
            }
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    std::optional<RegionPicked> result() const {
        // All five slots must be filled: a missing key, a null or a short array refuses the whole
        // region rather than defaulting to 0.
        for (const auto& v : values_) {
            if (!v) return std::nullopt;
        }
        // Ranges are checked before the narrowing casts; otherwise a width of -1 would become
        // 4294967295.
        auto in = [](int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; };
        const int64_t u32max = std::numeric_limits<uint32_t>::max();
        const int64_t i32min = std::numeric_limits<int32_t>::min(),
                      i32max = std::numeric_limits<int32_t>::max();
        if (!in(*values_[0], 0, u32max) || !in(*values_[1], i32min, i32max) ||
            !in(*values_[2], i32min, i32max) || !in(*values_[3], 0, u32max) || !in(*values_[4], 0, u32max))
            return std::nullopt;
        // Slot order is the order of kKeys and also that of the array form: [0,10,20,300,200] is
        // monitor 0 at 10,20 with size 300 × 200.
        return RegionPicked{static_cast<uint32_t>(*values_[0]), static_cast<int32_t>(*values_[1]),
                            static_cast<int32_t>(*values_[2]), static_cast<uint32_t>(*values_[3]),
                            static_cast<uint32_t>(*values_[4])};
    }

  private:
    // Depth 2 and beyond can only be reached through an ignored member, because open() refuses any
    // other nesting; so depth alone settles that case.
    bool ignored() const { return depth_ > 1 || (depth_ == 1 && in_object_ && skipping_); }
    // Anything but an integer or null: fine as an ignored member's value, else the file is refused.
    bool other() { return ignored(); }
    // The outermost bracket decides between the object and the array form. A nested one is let in
    // only as part of an ignored member.
    bool open(bool object) {
        if (depth_ == 0) {
            in_object_ = object;
            ++depth_;
            return true;
        }
        if (!ignored()) return false;
        ++depth_;
        return true;
    }
    bool value(std::optional<int64_t> v) {
        if (ignored()) return true;
        // A bare number or null outside any container is refused.
        if (depth_ != 1) return false;
        if (in_object_) {
            if (slot_ < 0) return false;
            values_[slot_] = v;
            return true;
        }
        if (next_ >= 5) return false;  // an array of more than five values
        values_[next_++] = v;
        return true;
    }

    int depth_ = 0;
    bool in_object_ = false;
    bool skipping_ = false;
    int slot_ = -1;
    // Next slot to fill in the array form; the object form uses slot_ instead.
    int next_ = 0;
    std::set<std::string> seen_keys_;
    std::optional<int64_t> values_[5];
};

// Where the bar goes: the display marked primary; on a server that marks none (common with one monitor),
// the display holding the main window; a 1920-wide display at scale 1 only when neither can be read.
DisplayArea bar_display(Host& host) {
    for (const auto& m : gif_screen::monitor_cache()) {
        if (m.primary) return DisplayArea{m.x, m.y, m.w, m.h, static_cast<double>(m.scale)};
    }
    if (host.display_of) {
        // An area of zero width counts as unreadable and falls through to the fixed display below.
        if (auto area = host.display_of("main"); area && area->w > 0) return *area;
    }
    return DisplayArea{0, 0, 1920, 1080, 1.0};
}

}  // namespace

std::string region_json(const RegionPicked& r) {
    return "{\"monitor\":" + std::to_string(r.monitor) + ",\"x\":" + std::to_string(r.x) +
           ",\"y\":" + std::to_string(r.y) + ",\"w\":" + std::to_string(r.w) +
           ",\"h\":" + std::to_string(r.h) + "}";
}

std::optional<RegionPicked> parse_region(std::string_view text) {
    RegionReader reader;
    // A handler returning false stops the parse and makes sax_parse return false, so both
    // malformed text and a refused value end here.
    if (!nlohmann::json::sax_parse(text, &reader)) return std::nullopt;
    return reader.result();
}

// The region file is the program's own: a link planted at its name is replaced, never written through.
bool write_region_file(const std::string& path, const RegionPicked& region) {
    std::error_code ec;
    // The error is dropped here: the outcome of the write alone decides the result.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string text = region_json(region);
    return !save::write_file_bytes(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                                   save::Replace::entry);
}

std::optional<RegionPicked> read_region_file(const std::string& path) {
    auto bytes = image::read_regular_file(path, kMaxRegionFileBytes);
    // An unreadable or overlong file is treated like a malformed one: no region.
    if (bytes.index() != 0) return std::nullopt;
    const auto& b = std::get<0>(bytes);
    return parse_region(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// The file stays as it is, so the next gif_region_selection reads the region from there again.
void forget_region_in_memory() {
    std::lock_guard lock(g_region_mu);
    g_region.reset();
}

Answer gif_region_pick_start(const Request& request, Host& host) {
    Args args(request);
    const uint32_t monitor = args.u32("monitor");
    if (args.failed()) return args.error_answer();
    // One copy of the list serves both the bounds check and the position used after the snapshot,
    // so the index stays valid even if the cache changes while the job runs.
    const auto list = gif_screen::monitor_cache();
    if (monitor >= list.size()) return Answer::error("显示器索引超出范围");
    auto job = run_blocking([monitor] { return gif_screen::snapshot_monitor_jpeg(monitor); });
    // Failure comes in two layers: here the job itself broke off, below the job ran but the
    // snapshot answered with a message.
    if (job.index() == 1) return Answer::error("截屏任务失败: " + std::get<1>(job));
    JpegBytes& shot = std::get<0>(job);
    if (auto* e = std::get_if<std::string>(&shot)) return Answer::error(*e);
    const MonitorInfo& m = list[monitor];
    {
        std::lock_guard lock(g_shot_mu);
        // Stored before the event is emitted, so a page that calls gif_region_get_shot on hearing
        // it finds this shot.
        g_shot = RegionShot{std::move(std::get<std::vector<uint8_t>>(shot)), monitor, m.x, m.y, m.w, m.h};
    }
    if (!exists(host, "gif-region")) return Answer::error("划选窗口未初始化");
    // Monitor sizes are divided by the scale before they go to the window: 2560 wide at scale 2
    // becomes 1280. The floor of 0.1 prevents a division by zero.
    const double scale = std::max(static_cast<double>(m.scale), 0.1);
    if (host.move_window) host.move_window("gif-region", m.x / scale, m.y / scale);
    if (host.resize_window) host.resize_window("gif-region", m.w / scale, m.h / scale);
    // The window has only been placed so far; gif_region_ready is what shows it.
    if (host.emit) host.emit("gif-region-shot-ready", std::to_string(monitor));
    return Answer::null();
}

Answer gif_region_get_shot(const Request&, Host&) {
    RegionShot shot;
    {
        std::lock_guard lock(g_shot_mu);
        if (!g_shot) return Answer::error("截图尚未就绪");
        // Copied under the lock so that the reply is built without holding it, while a new pick
        // may already replace the shot.
        shot = *g_shot;
    }
    std::vector<uint8_t> out(16 + shot.jpeg.size());
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // The position keeps its bit pattern: -1920 travels as 4294965376, so the receiver must read
    // these two fields as signed.
    put(0, static_cast<uint32_t>(shot.x));
    put(4, static_cast<uint32_t>(shot.y));
    put(8, shot.w);
    put(12, shot.h);
    std::copy(shot.jpeg.begin(), shot.jpeg.end(), out.begin() + 16);
    return Answer::raw(std::move(out));
}

Answer gif_region_ready(const Request&, Host& host) {
    if (exists(host, "gif-region")) show_and_focus_if_hidden(host, "gif-region");
    return Answer::null();
}

Answer gif_region_commit(const Request& request, Host& host) {
    Args args(request);
    RegionPicked r;
    r.x = args.i32("x");
    r.y = args.i32("y");
    r.w = args.u32("w");
    r.h = args.u32("h");
    if (args.failed()) return args.error_answer();
    // Both sides must be at least 8: 8 × 8 passes, 7 × 500 does not.
    if (r.w <= 7 || r.h <= 7) return Answer::error("录制区域太小");
    {
        std::lock_guard lock(g_shot_mu);
        // The request carries no monitor; it is taken from the latest snapshot, or is 0 when none
        // has been made.
        r.monitor = g_shot ? g_shot->monitor : 0;
    }
    {
        std::lock_guard lock(g_region_mu);
        g_region = r;
    }
    // Memory is set first, so the pick holds for this run even when the file cannot be written.
    if (auto path = region_path(host)) write_region_file(*path, r);
    if (host.emit) host.emit("gif-region-picked", region_json(r));
    hide(host, "gif-region");
    return Answer::null();
}

// Only the window goes away: the snapshot, the remembered region and its file all stay, so an
// earlier pick remains in force.
Answer gif_region_cancel(const Request&, Host& host) {
    hide(host, "gif-region");
    return Answer::null();
}

Answer gif_region_selection(const Request&, Host& host) {
    {
        std::lock_guard lock(g_region_mu);
        // Memory wins over the file, which is read only when nothing is remembered.
        if (g_region) return Answer::json(region_json(*g_region));
    }
    const auto path = region_path(host);
    // Having no region is a normal answer, a JSON null, not an error.
    if (!path) return Answer::json("null");
    auto parsed = read_region_file(*path);
    if (!parsed) return Answer::json("null");
    std::lock_guard lock(g_region_mu);
    // Remembered so that later calls need not read the file again.
    g_region = *parsed;
    return Answer::json(region_json(*parsed));
}

Answer open_gif_control(const Request&, Host& host) {
    hide(host, "gif-region");
    if (!exists(host, "gif-control")) return Answer::error("控制条窗口未初始化");
    const DisplayArea display = bar_display(host);
    const double scale = std::max(display.scale, 0.1);
    const auto outer = host.outer_size ? host.outer_size("gif-control") : std::nullopt;
    // The outer width is divided by the scale to match the units of move_window; 640 stands in
    // when the host cannot tell the size.
    const double bar = outer ? outer->first / scale : 640.0;
    // Centred in display pixels, then divided by the scale: a display at 0, 2560 wide at scale 2,
    // with a bar of 640 gives (2560 - 1280) × 0.5 / 2 = 320. A negative result, as from a bar
    // wider than the display, becomes 0.
    double left = (display.x + (display.w - scale * bar) * 0.5) / scale;
    if (left < 0) left = 0;
    if (host.move_window) host.move_window("gif-control", left, display.y / scale);
    show_and_focus_if_hidden(host, "gif-control");
    return Answer::null();
}

// The window is hidden, not destroyed, so open_gif_control can show it again.
Answer close_gif_control(const Request&, Host& host) {
    hide(host, "gif-control");
    return Answer::null();
}

}  // namespace korvane::commands
