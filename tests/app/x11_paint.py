#!/usr/bin/python3
"""Covers the whole screen of $DISPLAY with one colour (argv[1], "#RRGGBB") and leaves it there.

The window outlives this client (close-down mode RetainPermanent), so a test can paint, exit and capture.
"""
import sys

from Xlib import X, display

colour = int(sys.argv[1].lstrip("#"), 16)
d = display.Display()
screen = d.screen()
pixel = d.screen().default_colormap.alloc_color(
    ((colour >> 16) & 255) * 257, ((colour >> 8) & 255) * 257, (colour & 255) * 257).pixel
w = screen.root.create_window(0, 0, screen.width_in_pixels, screen.height_in_pixels, 0, screen.root_depth,
                              background_pixel=pixel, override_redirect=True)
w.map()
d.set_close_down_mode(X.RetainPermanent)
d.sync()
# Wait until the server has drawn the window.
w.get_geometry()
d.close()
