"""The recording bar moved by real input under a window manager, the region picker's picture against the
screen it shows, and a recording that runs into its session's frame limit. Screenshots go to
build/screenshots/gif-bar-over-main-*, gif-picker-scale-*."""
import json
import time
import unittest

import numpy as np
from PIL import Image

from app import (SHOTS, App, map_state, resize_window, start_app_under_window_manager, stop_window_manager,
                 wait_for, x_window)
from test_frame import Page
from test_recording import rect
from xscreen import Screen, xlib, xtst

SIZES = ((960, 640), (1280, 800), (1920, 1080))


def press_drag_release(screen, start, end, steps=12):
    """A real drag: the button pressed at `start`, moved in steps to `end`, released there."""
    xtst.XTestFakeMotionEvent(screen.dpy, -1, start[0], start[1], 0)
    xtst.XTestFakeButtonEvent(screen.dpy, 1, 1, 0)
    xlib.XFlush(screen.dpy)
    for i in range(1, steps + 1):
        time.sleep(0.03)  # pointer motion as a hand gives it, not one jump
        xtst.XTestFakeMotionEvent(screen.dpy, -1, start[0] + (end[0] - start[0]) * i // steps,
                                  start[1] + (end[1] - start[1]) * i // steps, 0)
        xlib.XFlush(screen.dpy)
    xtst.XTestFakeButtonEvent(screen.dpy, 1, 0, 0)
    xlib.XSync(screen.dpy, 0)


def screen_shot(screen, name):
    SHOTS.mkdir(parents=True, exist_ok=True)
    w, h = screen_size(screen)
    Image.fromarray(np.ascontiguousarray(screen.grab(0, 0, w, h))).save(SHOTS / f"{name}.png")


def screen_size(screen):
    return xlib.XDisplayWidth(screen.dpy, 0), xlib.XDisplayHeight(screen.dpy, 0)


def overlaps(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


class RecordingBar(unittest.TestCase):
    def test_a_click_moves_nothing_a_drag_keeps_the_bar_whole_and_off_the_main_title(self):
        wm, app = start_app_under_window_manager()
        screen = Screen()
        try:
            sw, sh = screen_size(screen)
            page = Page(app)
            main, bar = x_window("main"), x_window("gif-control")
            page.click("[data-module=gif]")
            self.assertTrue(wait_for(lambda: map_state(bar) == "IsViewable" and rect(bar)[1] == 4), rect(bar))
            app.switch("gif-control")
            logo = page.run("const r = document.querySelector('.rec-bar .logo').getBoundingClientRect();"
                            " return [r.left + r.width / 2, r.top + r.height / 2]")
            on_logo = lambda: (rect(bar)[0] + int(logo[0]), rect(bar)[1] + int(logo[1]))

            # An instant click on the bar's mark, then the pointer goes on and clicks elsewhere: a move
            # begun by the click would have carried the bar to that second click.
            before = rect(bar)
            screen.click(*on_logo())
            for x, y in ((900, 300), (1300, 600), (1500, 700)):
                screen.move(x, y)
                time.sleep(0.03)
            screen.click(1500, 700)
            xlib.XSync(screen.dpy, 0)
            self.assertEqual(rect(bar), before)

            # A drag moves it with the pointer, from where the pointer was when the move began (a few
            # pixels and the time the window manager takes to answer after the press).
            start = on_logo()
            press_drag_release(screen, start, (start[0] + 200, start[1] + 150))
            moved = lambda: (rect(bar)[0] - before[0], rect(bar)[1] - before[1])
            self.assertTrue(wait_for(lambda: 150 <= moved()[0] <= 200 and 100 <= moved()[1] <= 150), moved())
            # Dragged half off the right edge: once let go it comes back whole.
            start = on_logo()
            press_drag_release(screen, start, (sw - 20, start[1] + 100))
            whole = lambda: (lambda r: r[0] >= 0 and r[1] >= 0 and r[0] + r[2] <= sw and r[1] + r[3] <= sh)(rect(bar))
            self.assertTrue(wait_for(lambda: rect(bar)[0] != start[0] and whole()), rect(bar))

            # Back to the main window, at each size: the bar never covers its title strip.
            page.click("[data-act=main]")
            self.assertTrue(wait_for(lambda: map_state(main) == "IsViewable"))
            for w, h in SIZES:
                app.switch("main")
                self.assertEqual(resize_window(app, w, h), [w, h])
                app.switch("gif-control")
                # The bar dragged onto the main window's title strip, between its buttons.
                m = rect(main)
                start = on_logo()
                press_drag_release(screen, start, (m[0] + m[2] // 2, m[1] + 10))
                page.click("[data-act=main]")
                strip = lambda: (rect(main)[0], rect(main)[1], rect(main)[2], 36)
                self.assertTrue(wait_for(lambda: not overlaps(rect(bar), strip()) and whole()),
                                (rect(bar), strip()))
                screen_shot(screen, f"gif-bar-over-main-{w}x{h}")
        finally:
            app.quit()
            stop_window_manager(wm)

    def test_the_settings_open_the_bar_in_one_step(self):
        app = App()
        screen = Screen()
        try:
            page = Page(app)
            bar = x_window("gif-control")
            page.click("[data-module=gif]")
            self.assertTrue(wait_for(lambda: map_state(bar) == "IsViewable"))
            app.switch("gif-control")
            fitted = ("const b = document.querySelector('.rec-bar'); const slack = innerWidth - b.scrollWidth;"
                      " return slack >= 0 && slack <= 5 && innerHeight === Math.ceil(b.scrollHeight) + 1")
            self.assertTrue(wait_for(lambda: page.run(fitted)))
            button = page.run("const r = document.querySelector('[data-act=settings]').getBoundingClientRect();"
                              " return [r.left + r.width / 2, r.top + r.height / 2]")
            before = rect(bar)
            screen.click(before[0] + int(button[0]), before[1] + int(button[1]))
            # The window's size and place, looked at for 25 s at most: once the settings show and nothing
            # has changed for 5 s, the bar is at rest.
            seen, start, last_change = [before], time.monotonic(), time.monotonic()
            while time.monotonic() - start < 25:
                now = rect(bar)
                if now != seen[-1]:
                    seen.append(now)
                    last_change = time.monotonic()
                if len(seen) > 1 and time.monotonic() - last_change > 5 and page.run(
                        "return document.querySelector('.rec-bar .settings') !== null"):
                    break
                time.sleep(0.1)
            widths = [r[2] for r in seen]
            # One step to the new size (a move to the new centre may come as a step of its own).
            self.assertLessEqual(len(seen), 3, seen)
            self.assertGreater(widths[-1], widths[0], widths)
            self.assertEqual(len(set(widths[1:])), 1, widths)
            self.assertTrue(page.run(fitted))
            done = page.run("const r = [...document.querySelectorAll('.settings button')].pop().getBoundingClientRect();"
                            " return r.right <= innerWidth && r.bottom <= innerHeight")
            self.assertTrue(done, "完成 is cut off")
            # The tooltip of 设置 went with the click and does not come back over the settings it opened (the
            # toolkit brings a tooltip back after its pause).
            x, y, w, h = rect(bar)
            over_bar = lambda: [t for t in screen.tooltip_windows() if t[0] < x + w and x < t[0] + t[2] and t[1] < y + h]
            self.assertFalse(wait_for(over_bar, 3), over_bar())
            SHOTS.mkdir(parents=True, exist_ok=True)
            Image.fromarray(np.ascontiguousarray(screen.grab(x, y, w, h))).save(SHOTS / "gif-bar-settings.png")
        finally:
            app.quit()

    def test_the_picker_shows_the_screen_at_its_true_scale(self):
        app = App()
        screen = Screen()
        backdrop = marker = None
        try:
            sw, sh = screen_size(screen)
            # A dark block near the bottom right corner of a white screen, where a picture shrunk to fit
            # above a bar would show it higher and further left. Over every window there is (windows of
            # an earlier test may still be going), under the picker that comes later.
            backdrop = screen.backdrop(sw, sh)
            xlib.XRaiseWindow(screen.dpy, backdrop)
            mx, my, mw, mh = sw - 250, sh - 90, 200, 60
            marker = xlib.XCreateSimpleWindow(screen.dpy, backdrop, mx, my, mw, mh, 0, 0, 0x202020)
            xlib.XMapWindow(screen.dpy, marker)
            xlib.XSync(screen.dpy, 0)
            page = Page(app)
            main, picker, bar = x_window("main"), x_window("gif-region"), x_window("gif-control")
            page.click("[data-module=gif]")
            # The main window hidden and the bar placed by its page (whole on the screen) before the
            # screen is taken.
            self.assertTrue(wait_for(lambda: map_state(main) != "IsViewable"))
            self.assertTrue(wait_for(lambda: map_state(bar) == "IsViewable" and (
                lambda r: r[0] >= 0 and r[1] >= 0 and r[0] + r[2] <= sw and r[1] + r[3] <= sh)(rect(bar))), rect(bar))
            app.switch("gif-control")
            page.click("[data-act=region]")
            self.assertTrue(wait_for(lambda: map_state(picker) == "IsViewable"))
            self.assertEqual(wait_for(lambda: rect(picker) == (0, 0, sw, sh) and "ok"), "ok")
            app.switch("gif-region")
            self.assertTrue(wait_for(lambda: page.run("const i = document.querySelector('.picker img');"
                                                      " return i && i.complete")))
            box = page.run("const r = document.querySelector('.picker img').getBoundingClientRect();"
                           " return [r.left, r.top, r.width, r.height]")
            self.assertEqual(box, [0, 0, sw, sh])
            # On the screen, the picker's picture of the block lies where the block is.
            dark = lambda x, y: int(screen.grab(x, y, 1, 1)[0, 0].sum()) < 3 * 90
            inside = [(mx + 4, my + 4), (mx + mw - 5, my + mh - 5)]
            outside = [(mx - 5, my + 20), (mx + mw + 4, my + 20), (mx + 20, my - 5), (mx + 20, my + mh + 4)]
            # The hint bar floats over the foot of the picture: look where it is not.
            self.assertTrue(wait_for(lambda: all(dark(x, y) for x, y in inside)
                                     and not any(dark(x, y) for x, y in outside)),
                            [int(screen.grab(x, y, 1, 1)[0, 0].sum()) for x, y in inside + outside])
            screen_shot(screen, f"gif-picker-scale-{sw}x{sh}")
            app.invoke("gif_region_cancel")
        finally:
            if marker is not None:
                screen.destroy(marker)
            if backdrop is not None:
                screen.destroy(backdrop)
            app.quit()

    def test_a_recording_stopped_by_its_frame_limit_says_so(self):
        app = App()
        try:
            page = Page(app)
            page.click("[data-module=gif]")
            app.switch("gif-control")
            self.assertTrue(wait_for(lambda: page.run("return document.querySelector('.rec-bar') !== null")))
            # 时长 不限.
            page.click("[data-act=settings]")
            page.run("const r = document.querySelectorAll('.settings input[type=range]')[1];"
                     " r.value = '0'; r.dispatchEvent(new Event('input', {bubbles: true}));")
            self.assertEqual(page.run("return JSON.parse(localStorage.getItem('gif.settings.v1')).duration"), 0)
            page.click("[data-act=settings]")
            rec = app.invoke("gif_screen_start", {"x": 0, "y": 0, "w": 64, "h": 48, "fps": 60, "duration": 0,
                                                  "maxWidth": 0, "delayMs": 0, "loopCount": 0})
            self.assertEqual(rec["status"], 200, rec)
            near = lambda: page.run("const e = document.querySelector('[data-limit]'); return e ? e.textContent : ''")
            self.assertTrue(wait_for(lambda: near().startswith("帧数上限 "), 180), near())
            phase = lambda: page.run("return document.querySelector('.rec-bar').dataset.phase")
            self.assertTrue(wait_for(lambda: phase() == "preview", 300), phase())
            msg = page.run("const m = document.querySelector('[data-msg]'); return m ? m.textContent : ''")
            self.assertEqual(msg, "已达帧数上限，录制已停止")
            status = json.loads(app.invoke("gif_screen_status", {"id": int(rec["text"])})["text"])
            self.assertEqual((status["state"], status["limit"], status["limit_reached"]), (2, "frames", True))

            # Every button of the preview inside the window once the thumbnail has loaded, and where it
            # was when the row first showed.
            places = "return [...document.querySelectorAll('.rec-bar .row button')].map(b => b.getBoundingClientRect().left)"
            first = page.run(places)
            self.assertTrue(wait_for(lambda: page.run("return document.querySelector('.thumb').complete")))
            bar = x_window("gif-control")
            inside = """
                const r = [...document.querySelectorAll('.rec-bar .row button')].map(b => b.getBoundingClientRect());
                return r.every(b => b.right <= innerWidth && b.bottom <= innerHeight) ? innerWidth : 0;"""
            self.assertTrue(wait_for(lambda: (lambda w: w and rect(bar)[2] == w)(page.run(inside))),
                            (rect(bar), page.run("return document.querySelector('.rec-bar').scrollWidth")))
            self.assertEqual(page.run(places), first)
            page.click("[data-act=close]")
        finally:
            app.quit()


if __name__ == "__main__":
    unittest.main()
