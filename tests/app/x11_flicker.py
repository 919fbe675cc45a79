#!/usr/bin/python3
"""Covers the screen of $DISPLAY with a window whose picture changes every 10 ms until the process is ended:
stripes of a new colour each time, so that every grab of a recording differs from the one before."""
import time

from Xlib import X, display

d = display.Display()
screen = d.screen()
w = screen.root.create_window(0, 0, screen.width_in_pixels, screen.height_in_pixels, 0, screen.root_depth,
                              background_pixel=screen.black_pixel, override_redirect=True)
w.map()
gc = w.create_gc(foreground=screen.white_pixel)
d.sync()
n = 0
while True:
    n += 1
    for band in range(8):
        gc.change(foreground=((n * 37 + band * 61) & 255) << 16 | ((n * 11 + band * 29) & 255) << 8 | (n * 5) & 255)
        w.fill_rectangle(gc, 0, band * screen.height_in_pixels // 8, screen.width_in_pixels,
                         screen.height_in_pixels // 8)
    d.sync()
    time.sleep(0.01)
