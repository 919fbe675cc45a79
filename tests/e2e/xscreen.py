"""Reading the screen and sending input straight through the X server (Xlib and XTest by ctypes)."""
import ctypes
import io
import time

import numpy as np
from PIL import Image

xlib = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XImageFuncs(ctypes.Structure):
    _fields_ = [("create_image", ctypes.c_void_p), ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
                ("get_pixel", ctypes.c_void_p), ("put_pixel", ctypes.c_void_p), ("sub_image", ctypes.c_void_p),
                ("add_pixel", ctypes.c_void_p)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                ("f", XImageFuncs)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = Window
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XGetImage.restype = ctypes.POINTER(XImage)
xlib.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
xlib.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                            ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
xlib.XInternAtom.restype = Atom
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
                                    ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
xlib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(Window)]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xlib.XStringToKeysym.restype = ctypes.c_ulong
xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

xlib.XCreateSimpleWindow.restype = Window
xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
xlib.XMapWindow.argtypes = [ctypes.c_void_p, Window]
xlib.XDestroyWindow.argtypes = [ctypes.c_void_p, Window]
xlib.XLowerWindow.argtypes = [ctypes.c_void_p, Window]


class XSetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong)]


xlib.XChangeWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.c_ulong, ctypes.POINTER(XSetWindowAttributes)]
CW_OVERRIDE_REDIRECT = 1 << 9

IS_VIEWABLE = 2
ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = ERROR_HANDLER(lambda dpy, event: 0)  # windows come and go while we look
xlib.XSetErrorHandler.argtypes = [ERROR_HANDLER]
xlib.XSetErrorHandler(_ignore_errors)


class Screen:
    """One connection to the X server of $DISPLAY."""

    def __init__(self):
        self.dpy = xlib.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("cannot open the X display")
        self.root = xlib.XDefaultRootWindow(self.dpy)
        self.role_atom = xlib.XInternAtom(self.dpy, b"WM_WINDOW_ROLE", 0)
        self.pid_atom = xlib.XInternAtom(self.dpy, b"_NET_WM_PID", 0)

    def children(self, window):
        root, parent = Window(), Window()
        kids = ctypes.POINTER(Window)()
        n = ctypes.c_uint()
        if not xlib.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                               ctypes.byref(n)):
            return []
        out = [kids[i] for i in range(n.value)]
        if kids:
            xlib.XFree(kids)
        return out

    def property(self, window, atom):
        actual, fmt = Atom(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if xlib.XGetWindowProperty(self.dpy, window, atom, 0, 64, 0, 0, ctypes.byref(actual),
                                   ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                   ctypes.byref(data)) != 0 or not data.value:
            return None
        if fmt.value == 32:  # 32-bit items arrive as longs
            value = ctypes.cast(data.value, ctypes.POINTER(ctypes.c_long))[0] if count.value else None
        else:
            value = ctypes.string_at(data.value, count.value).decode(errors="replace")
        xlib.XFree(data)
        return value

    def role(self, window):
        return self.property(window, self.role_atom)

    def find_roles(self, role, pid=None):
        """The client windows with this WM_WINDOW_ROLE (of this process, when given), bottom to top,
        searched two levels deep (a window manager reparents)."""
        def match(w):
            return self.role(w) == role and (pid is None or self.property(w, self.pid_atom) == pid)
        found = []
        for top in self.children(self.root):
            if match(top):
                found.append(top)
            for child in self.children(top):
                if match(child):
                    found.append(child)
        return found

    def find_role(self, role, pid=None):
        """The topmost client window with this role, or None."""
        found = self.find_roles(role, pid)
        return found[-1] if found else None

    def attributes(self, window):
        a = XWindowAttributes()
        if not xlib.XGetWindowAttributes(self.dpy, window, ctypes.byref(a)):
            return None
        return a

    def viewable(self, window):
        a = self.attributes(window)
        return a is not None and a.map_state == IS_VIEWABLE

    def origin(self, window):
        """The window's top-left corner in root coordinates."""
        x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
        xlib.XTranslateCoordinates(self.dpy, window, self.root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                   ctypes.byref(child))
        return x.value, y.value

    def tooltip_windows(self):
        """The toolkit's shown tooltip windows (override-redirect and tooltip-sized): (x, y, width, height)
        each."""
        shown = []
        for w in self.children(self.root):
            a = self.attributes(w)
            if a and a.override_redirect and a.map_state == IS_VIEWABLE and 20 < a.width < 300 and 15 < a.height < 100:
                shown.append((*self.origin(w), a.width, a.height))
        return shown

    def grab(self, x, y, w, h):
        """What the screen shows in a rectangle of root coordinates, as an h × w × 3 RGB array."""
        img = xlib.XGetImage(self.dpy, self.root, x, y, w, h, ALL_PLANES, Z_PIXMAP)
        if not img:
            return None
        im = img.contents
        buf = np.ctypeslib.as_array(im.data, shape=(im.height * im.bytes_per_line,)).copy()
        im.f.destroy_image(img)
        px = buf.reshape(h, -1)[:, : w * 4].reshape(h, w, 4)
        return px[:, :, 2::-1]  # BGRX in memory on this little-endian server

    def backdrop(self, width, height, pixel=0xFFFFFF):
        """A plain window over the whole screen (white unless told), left alone by the window manager:
        whatever a new window does not paint itself shows it."""
        win = xlib.XCreateSimpleWindow(self.dpy, self.root, 0, 0, width, height, 0, 0, pixel)
        attrs = XSetWindowAttributes(override_redirect=1)
        xlib.XChangeWindowAttributes(self.dpy, win, CW_OVERRIDE_REDIRECT, ctypes.byref(attrs))
        xlib.XMapWindow(self.dpy, win)
        xlib.XLowerWindow(self.dpy, win)  # under every other window
        xlib.XSync(self.dpy, 0)
        return win

    def destroy(self, win):
        xlib.XDestroyWindow(self.dpy, win)
        xlib.XSync(self.dpy, 0)

    def key(self, name):
        code = xlib.XKeysymToKeycode(self.dpy, xlib.XStringToKeysym(name.encode()))
        xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        xlib.XFlush(self.dpy)

    def move(self, x, y):
        xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        xlib.XFlush(self.dpy)

    def click(self, x, y, button=1):
        xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        xtst.XTestFakeButtonEvent(self.dpy, button, 1, 0)
        xtst.XTestFakeButtonEvent(self.dpy, button, 0, 0)
        xlib.XFlush(self.dpy)


def window_png(describe, timeout=60):
    """The topmost shown window of the program's page as the screen shows it, as PNG bytes. `describe`
    answers the page's (label, width, height) and is asked again on every look: a window that its page is
    still fitting to its content is taken once the X window has reached the size the page has."""
    screen = Screen()
    deadline = time.time() + timeout
    while True:
        label, width, height = describe()
        for win in reversed(screen.find_roles(label)):
            a = screen.attributes(win)
            if a is not None and a.map_state == IS_VIEWABLE and (a.width, a.height) == (width, height):
                x, y = screen.origin(win)
                pixels = screen.grab(x, y, width, height)
                if pixels is not None and tuple(describe()) == (label, width, height):
                    out = io.BytesIO()
                    Image.fromarray(np.ascontiguousarray(pixels)).save(out, "PNG")
                    return out.getvalue()
        if time.time() > deadline:
            raise RuntimeError(f"no shown window {label} of {width}x{height}")
        time.sleep(0.1)
