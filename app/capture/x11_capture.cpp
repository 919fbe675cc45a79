// X11 screen capture. Xlib's default error handler ends the process, so our handler records errors on
// the connections we opened and the call that caused them answers a message instead.
//
// Every capture thread opens its own connection and closes it when it ends, and recordings start and end
// side by side. The X extension libraries keep process-wide records of the open connections that are not
// safe for that: the generic-event record of libXext, which every extension's first use on a connection
// joins, is freed when the last connection in it closes and made anew by the next one, so a connection
// closing on one thread while another opens wrote into freed memory and corrupted the heap. Connections
// are therefore opened (with the extensions' first use) and closed one at a time, and one connection made
// at the first opening stays open for the life of the process, so that those records are never freed.
#include "capture/x11_capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/rec_clock.hpp"

namespace korvane::capture {

using commands::DisplayId;
using commands::Got;

namespace {

std::atomic<float> g_scale{1.0f};

std::mutex g_errors_mu;
// Our connections and the first error seen on each since it was last read.
std::map<Display*, std::optional<std::string>>& our_errors() {
    static std::map<Display*, std::optional<std::string>> m;
    return m;
}
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* dpy, XErrorEvent* event) {
    {
        std::lock_guard lock(g_errors_mu);
        auto it = our_errors().find(dpy);
        if (it != our_errors().end()) {
            if (!it->second) {
                char text[256] = {};
                XGetErrorText(dpy, event->error_code, text, sizeof text);
                it->second = std::string(text) + " (request " + std::to_string(event->request_code) + "." +
                             std::to_string(event->minor_code) + ")";
            }
            return 0;
        }
    }
    return g_previous_handler != nullptr ? g_previous_handler(dpy, event) : 0;
}

// Held while a connection is opened with the first use of its extensions, and while one is closed.
std::mutex g_connect_mu;

// Opens a connection to $DISPLAY, or none. A server busy accepting other new connections can refuse
// one for a moment: tried a few times.
Display* open_display() {
    Display* dpy = nullptr;
    for (int attempt = 0; attempt < 5 && dpy == nullptr; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
        dpy = XOpenDisplay(nullptr);
    }
    return dpy;
}

// The first use of every extension the capture asks for on this connection: the extension libraries
// enter it in their records here.
bool join_extensions(Display* dpy) {
    int major = 0, minor = 0, event_base = 0, error_base = 0;
    Bool pixmaps = False;
    XRRQueryExtension(dpy, &event_base, &error_base);
    return XShmQueryVersion(dpy, &major, &minor, &pixmaps) == True;
}

// The connection that keeps the extension libraries' records alive; made under g_connect_mu, with the
// first connection of the process, and never closed.
Display* g_keeper = nullptr;

struct Monitor {
    int32_t x, y;
    uint32_t w, h;
    bool primary;
};

// One thread's connection, with its shared-memory image kept between frames of the same size.
class Connection {
  public:
    Connection() {
        const std::lock_guard connecting(g_connect_mu);
        if (g_keeper == nullptr) {
            g_keeper = open_display();
            if (g_keeper != nullptr) join_extensions(g_keeper);
        }
        dpy_ = open_display();
        if (dpy_ == nullptr) return;
        {
            std::lock_guard lock(g_errors_mu);
            our_errors()[dpy_] = std::nullopt;
        }
        root_ = DefaultRootWindow(dpy_);
        shm_ok_ = join_extensions(dpy_);
    }
    ~Connection() {
        if (dpy_ == nullptr) return;
        drop_shm();
        // Closed and forgotten together: a connection opened next may get the same address.
        const std::lock_guard connecting(g_connect_mu);
        XCloseDisplay(dpy_);
        std::lock_guard lock(g_errors_mu);
        our_errors().erase(dpy_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return dpy_ != nullptr; }

    // The first X error since the last call, after a round trip.
    std::optional<std::string> take_error() {
        XSync(dpy_, False);
        std::lock_guard lock(g_errors_mu);
        auto& slot = our_errors()[dpy_];
        auto e = std::move(slot);
        slot.reset();
        return e;
    }

    const std::vector<Monitor>& refresh() {
        monitors_.clear();
        int n = 0;
        int event_base = 0, error_base = 0;
        XRRMonitorInfo* info = nullptr;
        if (XRRQueryExtension(dpy_, &event_base, &error_base)) info = XRRGetMonitors(dpy_, root_, True, &n);
        take_error();
        for (int i = 0; info != nullptr && i < n; ++i) {
            monitors_.push_back({info[i].x, info[i].y, static_cast<uint32_t>(info[i].width),
                                 static_cast<uint32_t>(info[i].height), info[i].primary != 0});
        }
        if (info != nullptr) XRRFreeMonitors(info);
        if (monitors_.empty()) {
            // No RandR monitors: the root window is the one display.
            const int screen = DefaultScreen(dpy_);
            monitors_.push_back({0, 0, static_cast<uint32_t>(DisplayWidth(dpy_, screen)),
                                 static_cast<uint32_t>(DisplayHeight(dpy_, screen)), false});
        }
        return monitors_;
    }

    const std::vector<Monitor>& monitors() {
        if (monitors_.empty()) refresh();
        return monitors_;
    }

    Got<commands::Grab> grab(int32_t x, int32_t y, uint32_t w, uint32_t h) {
        if (w == 0 || h == 0 || w > 32767 || h > 32767) return std::string("屏幕捕获失败: 区域尺寸无效");
        XImage* img = nullptr;
        bool from_shm = false;
        // Timed as its request goes out: the pixels are the screen as the server had it then. The reply
        // can come late (the server's first copy into a freshly attached segment takes tens of
        // milliseconds at full-screen sizes), and so can the conversion below; neither may shorten the
        // first frame of a recording.
        commands::RecClock::time_point asked_at;
        if (shm_ok_ && prepare_shm(w, h)) {
            asked_at = commands::rec_clock()->now();
            if (XShmGetImage(dpy_, root_, shm_image_, x, y, AllPlanes) == True) {
                img = shm_image_;
                from_shm = true;
            }
        }
        if (auto e = take_error(); e || img == nullptr) {
            from_shm = false;
            asked_at = commands::rec_clock()->now();
            img = XGetImage(dpy_, root_, x, y, w, h, AllPlanes, ZPixmap);
            if (auto e2 = take_error(); e2 || img == nullptr) {
                if (img != nullptr) XDestroyImage(img);
                return "屏幕捕获失败: " + (e2 ? *e2 : (e ? *e : std::string("XGetImage")));
            }
        }
        auto out = convert(img, w, h);
        if (!from_shm) XDestroyImage(img);
        if (auto* e = std::get_if<std::string>(&out)) return std::move(*e);
        return commands::Grab{std::move(std::get<image::ImageBuf>(out)), asked_at};
    }

  private:
    bool prepare_shm(uint32_t w, uint32_t h) {
        if (shm_image_ != nullptr && shm_w_ == w && shm_h_ == h) return true;
        drop_shm();
        const int screen = DefaultScreen(dpy_);
        shm_image_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, screen), DefaultDepth(dpy_, screen), ZPixmap,
                                     nullptr, &shm_info_, w, h);
        if (shm_image_ == nullptr) return false;
        const size_t bytes = static_cast<size_t>(shm_image_->bytes_per_line) * h;
        shm_info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_info_.shmid < 0) {
            XDestroyImage(shm_image_);
            shm_image_ = nullptr;
            return false;
        }
        shm_info_.shmaddr = shm_image_->data = static_cast<char*>(shmat(shm_info_.shmid, nullptr, 0));
        shm_info_.readOnly = False;
        const bool attached =
            shm_info_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy_, &shm_info_);
        // Marked for removal at once: the segment goes away with the last detach, also after a crash.
        shmctl(shm_info_.shmid, IPC_RMID, nullptr);
        if (!attached || take_error()) {
            if (shm_info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_info_.shmaddr);
            shm_image_->data = nullptr;
            XDestroyImage(shm_image_);
            shm_image_ = nullptr;
            shm_ok_ = false;
            return false;
        }
        shm_w_ = w;
        shm_h_ = h;
        return true;
    }

    void drop_shm() {
        if (shm_image_ == nullptr) return;
        XShmDetach(dpy_, &shm_info_);
        XSync(dpy_, False);
        shmdt(shm_info_.shmaddr);
        shm_image_->data = nullptr;
        XDestroyImage(shm_image_);
        shm_image_ = nullptr;
    }

    static Got<image::ImageBuf> convert(XImage* img, uint32_t w, uint32_t h) {
        const int bpp = img->bits_per_pixel;
        if (bpp != 32 && bpp != 24 && bpp != 16) {
            return "屏幕捕获失败: 不支持的像素格式 " + std::to_string(bpp) + " 位";
        }
        const uint32_t masks[3] = {static_cast<uint32_t>(img->red_mask),
                                   static_cast<uint32_t>(img->green_mask),
                                   static_cast<uint32_t>(img->blue_mask)};
        int shift[3], bits[3];
        for (int c = 0; c < 3; ++c) {
            shift[c] = masks[c] != 0 ? std::countr_zero(masks[c]) : 0;
            bits[c] = std::popcount(masks[c]);
        }
        image::ImageBuf out = image::ImageBuf::make(w, h, 4);
        const int bytes_pp = bpp / 8;
        const bool msb = img->byte_order == MSBFirst;
        const bool bgrx = bpp == 32 && !msb && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
        for (uint32_t y = 0; y < h; ++y) {
            const auto* src =
                reinterpret_cast<const uint8_t*>(img->data) + static_cast<size_t>(y) * img->bytes_per_line;
            uint8_t* dst = out.row(y);
            if (bgrx) {
                for (uint32_t x = 0; x < w; ++x, src += 4, dst += 4) {
                    dst[0] = src[2];
                    dst[1] = src[1];
                    dst[2] = src[0];
                    dst[3] = 255;
                }
                continue;
            }
            for (uint32_t x = 0; x < w; ++x, src += bytes_pp, dst += 4) {
                uint32_t v = 0;
                for (int b = 0; b < bytes_pp; ++b) {
                    v |= msb ? uint32_t{src[b]} << (8 * (bytes_pp - 1 - b)) : uint32_t{src[b]} << (8 * b);
                }
                for (int c = 0; c < 3; ++c) {
                    const uint32_t raw = (v & masks[c]) >> shift[c];
                    const uint32_t max = bits[c] > 0 ? (1u << bits[c]) - 1 : 1;
                    dst[c] = static_cast<uint8_t>((raw * 255 + max / 2) / max);
                }
                dst[3] = 255;
            }
        }
        return out;
    }

    Display* dpy_ = nullptr;
    Window root_ = 0;
    bool shm_ok_ = false;
    XImage* shm_image_ = nullptr;
    XShmSegmentInfo shm_info_{};
    uint32_t shm_w_ = 0;
    uint32_t shm_h_ = 0;
    std::vector<Monitor> monitors_;
};

const char* const kNoDisplay = "无法连接 X 显示";

Connection* connection() {
    thread_local Connection conn;
    return conn.ok() ? &conn : nullptr;
}

template <class T, class F>
Got<T> with_monitor(DisplayId id, F read) {
    Connection* c = connection();
    if (c == nullptr) return std::string(kNoDisplay);
    const auto& list = c->monitors();
    if (id >= list.size()) return std::string("显示器不存在");
    return read(list[id]);
}

}  // namespace

void init_x11() {
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}

void set_x11_scale(float scale) {
    g_scale.store(scale > 0 ? scale : 1.0f);
}

std::shared_ptr<const commands::CaptureFacility> make_x11_capture() {
    init_x11();
    // After the toolkit set its own handler, which then gets every error that is not ours.
    static std::once_flag handler_once;
    std::call_once(handler_once, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
    auto f = std::make_shared<commands::CaptureFacility>();
    f->displays = []() -> Got<std::vector<DisplayId>> {
        Connection* c = connection();
        if (c == nullptr) return std::string(kNoDisplay);
        std::vector<DisplayId> ids(c->refresh().size());
        for (DisplayId i = 0; i < ids.size(); ++i) ids[i] = i;
        return ids;
    };
    f->x = [](DisplayId id) { return with_monitor<int32_t>(id, [](const Monitor& m) { return m.x; }); };
    f->y = [](DisplayId id) { return with_monitor<int32_t>(id, [](const Monitor& m) { return m.y; }); };
    f->width = [](DisplayId id) { return with_monitor<uint32_t>(id, [](const Monitor& m) { return m.w; }); };
    f->height = [](DisplayId id) { return with_monitor<uint32_t>(id, [](const Monitor& m) { return m.h; }); };
    f->primary = [](DisplayId id) {
        return with_monitor<bool>(id, [](const Monitor& m) { return m.primary; });
    };
    f->scale = [](DisplayId) -> Got<float> { return g_scale.load(); };
    f->display_at = [](int32_t x, int32_t y) -> Got<DisplayId> {
        Connection* c = connection();
        if (c == nullptr) return std::string(kNoDisplay);
        const auto& list = c->monitors();
        for (DisplayId i = 0; i < list.size(); ++i) {
            const Monitor& m = list[i];
            if (x >= m.x && y >= m.y && int64_t{x} < int64_t{m.x} + m.w && int64_t{y} < int64_t{m.y} + m.h)
                return i;
        }
        return "点 (" + std::to_string(x) + ", " + std::to_string(y) + ") 不在任何显示器上";
    };
    f->capture_rect = [](DisplayId id, uint32_t rx, uint32_t ry, uint32_t w,
                         uint32_t h) -> Got<commands::Grab> {
        Connection* c = connection();
        if (c == nullptr) return std::string(kNoDisplay);
        const auto& list = c->monitors();
        if (id >= list.size()) return std::string("显示器不存在");
        const int64_t x = int64_t{list[id].x} + rx;
        const int64_t y = int64_t{list[id].y} + ry;
        if (x < INT16_MIN || y < INT16_MIN || x > INT16_MAX || y > INT16_MAX)
            return std::string("屏幕捕获失败: 区域超出屏幕");
        return c->grab(static_cast<int32_t>(x), static_cast<int32_t>(y), w, h);
    };
    f->capture_display = [](DisplayId id) -> Got<image::ImageBuf> {
        Connection* c = connection();
        if (c == nullptr) return std::string(kNoDisplay);
        const auto& list = c->monitors();
        if (id >= list.size()) return std::string("显示器不存在");
        const Monitor m = list[id];
        auto shot = c->grab(m.x, m.y, m.w, m.h);
        if (auto* e = std::get_if<std::string>(&shot)) return std::move(*e);
        return std::move(std::get<commands::Grab>(shot).image);
    };
    return f;
}

}  // namespace korvane::capture
