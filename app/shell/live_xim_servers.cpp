// The X input method servers alive on the program's display, read from the root window.
#include "shell/live_xim_servers.hpp"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace korvane::shell {

std::vector<std::string> live_xim_servers() {
    std::vector<std::string> names;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return names;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(xdisplay, DefaultRootWindow(xdisplay), XInternAtom(xdisplay, "XIM_SERVERS", False),
                           0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) != Success) {
        return names;
    }
    if (type == XA_ATOM && format == 32 && data != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            // A server that has gone leaves its name behind; only one that owns its selection answers.
            if (XGetSelectionOwner(xdisplay, atoms[i]) == None) continue;
            if (char* name = XGetAtomName(xdisplay, atoms[i])) {
                names.emplace_back(name);
                XFree(name);
            }
        }
    }
    if (data != nullptr) XFree(data);
    return names;
}

}  // namespace korvane::shell
