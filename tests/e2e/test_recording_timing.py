"""The recorder in the real program, against what was on the screen: a recording's frame delays add up to
the time it captured (read from a clock painted on the screen as a bar code), a region dragged in the
picker past the display's corner takes its last row and column, a recording that captures nothing says why, and the bar's
right dock is a column of icon buttons."""
import json
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from PIL import Image
from Xlib import display

from app import App, map_state, wait_for, x_window
from test_frame import Page
from test_recording import SELECTED_AT, rect

BITS = 20
BLOCK = 24  # pixels a bit, in one row from the region's top-left corner


class ClockPainter:
    """Paints the milliseconds since its start as a row of black and white blocks, every few ms, each
    picture drawn whole in one request (a capture never sees half of one)."""

    def __init__(self, x, y):
        self.x, self.y = x, y
        self.stop = threading.Event()
        self.ready = threading.Event()
        self.t0 = 0.0
        self.thread = threading.Thread(target=self.run)

    def run(self):
        d = display.Display()
        s = d.screen()
        w, h = BITS * BLOCK, BLOCK
        win = s.root.create_window(self.x, self.y, w, h, 0, s.root_depth, background_pixel=s.white_pixel,
                                   override_redirect=True)
        win.map()
        pm = win.create_pixmap(w, h, s.root_depth)
        black = win.create_gc(foreground=s.black_pixel)
        white = win.create_gc(foreground=s.white_pixel)
        d.sync()
        self.t0 = time.monotonic()
        self.ready.set()
        while not self.stop.is_set():
            ms = int((time.monotonic() - self.t0) * 1000)
            pm.fill_rectangle(white, 0, 0, w, h)
            for bit in range(BITS):
                if ms >> bit & 1:
                    pm.fill_rectangle(black, bit * BLOCK, 0, BLOCK, h)
            win.copy_area(white, pm, 0, 0, w, h, 0, 0)
            d.sync()
            time.sleep(0.004)
        win.destroy()
        d.close()

    def __enter__(self):
        self.thread.start()
        self.ready.wait(30)
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def read_clock(frame):
    """The painted milliseconds in a frame (RGB), from the middle of each block."""
    ms = 0
    for bit in range(BITS):
        r, g, b = frame.getpixel((bit * BLOCK + BLOCK // 2, BLOCK // 2))
        if r + g + b < 3 * 128:
            ms |= 1 << bit
    return ms


def gif_frames(path):
    """Each frame as a viewer shows it, and its delay in hundredths of a second."""
    im = Image.open(path)
    out = []
    for i in range(im.n_frames):
        im.seek(i)
        out.append((im.convert("RGB"), round(im.info["duration"] / 10)))
    return out


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)


def open_bar(app):
    """The recording bar opened from the main window's entry, its page ready."""
    page = Page(app)
    page.click("[data-module=gif]")
    app.switch("gif-control")
    wait_for(lambda: page.run("return document.querySelector('.rec-bar') !== null"))
    return page


class RecordingTiming(unittest.TestCase):
    def test_delays_add_up_to_the_captured_time(self):
        app = App()
        try:
            with ClockPainter(100, 100):
                started = app.invoke("gif_screen_start", {"x": 100, "y": 100, "w": BITS * BLOCK, "h": BLOCK,
                                                          "fps": 29, "duration": 10, "maxWidth": 0, "delayMs": 0,
                                                          "loopCount": 0})
                self.assertEqual(started["status"], 200, started)
                rec = int(started["text"])
                state = lambda: json.loads(app.invoke("gif_screen_status", {"id": rec})["text"])["state"]
                self.assertTrue(wait_for(lambda: state() == 2, timeout=60))
            out = Path(tempfile.mkdtemp()) / "clock.gif"
            saved = app.invoke("gif_rec_save", {"id": rec, "path": str(out)})
            self.assertEqual(saved["status"], 200, saved)
            app.invoke("gif_rec_cancel", {"id": rec})
        finally:
            app.quit()
        frames = gif_frames(out)
        clocks = [read_clock(f) for f, _ in frames]
        delays = [d for _, d in frames]
        self.assertGreater(len(frames), 200)
        self.assertEqual(clocks, sorted(clocks))  # the clock reads back in order
        # Every frame but the last is shown until the next one was captured; the last for one interval.
        captured_s = (clocks[-1] - clocks[0]) / 1000 + 1 / 29
        played_s = sum(delays) / 100
        # Each frame's own delay against the time its successor's clock shows (delays are whole
        # hundredths, so up to 5 ms of this is rounding).
        worst_ms = max(abs(d * 10 - (clocks[i + 1] - clocks[i])) for i, d in enumerate(delays[:-1]))
        print(f"\n{len(frames)} frames: captured {captured_s:.3f} s, played {played_s:.3f} s, "
              f"worst single delay off by {worst_ms} ms", flush=True)
        self.assertAlmostEqual(played_s / captured_s, 1.0, delta=0.01)

    def test_a_region_dragged_past_the_display_edge_takes_its_last_row_and_column(self):
        app = App()
        try:
            picker = x_window("gif-region")
            page = open_bar(app)
            page.click("[data-act=region]")
            self.assertTrue(wait_for(lambda: map_state(picker) == "IsViewable"))
            self.assertEqual(wait_for(lambda: rect(picker) == (0, 0, 1920, 1080) and "ok"), "ok")
            app.switch("gif-region")
            self.assertTrue(wait_for(lambda: page.run("const i = document.querySelector('.picker img'); return i && i.complete")))
            # From inside the display to beyond its bottom right corner: the pointer stops on the last
            # pixel, which the region takes in.
            xdo("mousemove", "1500", "700", "mousedown", "1")
            xdo("mousemove", "2000", "1000")
            xdo("mousemove", "2500", "1500")
            # The selection drawn out to the corner: the tint just inside it.
            self.assertTrue(wait_for(lambda: page.run(SELECTED_AT, 1915, 1075)))
            xdo("mouseup", "1")
            self.assertTrue(wait_for(lambda: map_state(picker) != "IsViewable"))
            region = json.loads(app.invoke("gif_region_selection")["text"])
            self.assertEqual((region["x"], region["y"], region["w"], region["h"]), (1500, 700, 420, 380))
            app.switch("gif-control")
            label = lambda: page.run("return document.querySelector('[data-act=region]').textContent.trim()")
            self.assertTrue(wait_for(lambda: label().endswith(f"{region['w']}×{region['h']}")), label())

            # A region that leaves the display (committed as it is): the bar says why nothing was captured.
            app.invoke("gif_region_commit", {"x": 1800, "y": 0, "w": 300, "h": 200})
            self.assertTrue(wait_for(lambda: label().endswith("300×200")))
            page.click("[data-act=start]")
            msg = lambda: page.run("const m = document.querySelector('[data-msg]'); return m ? m.textContent : ''")
            self.assertEqual(wait_for(lambda: msg(), timeout=30), "录制区域跨越多个显示器，暂不支持")
            self.assertEqual(page.run("return document.querySelector('.rec-bar').dataset.phase"), "idle")
        finally:
            app.quit()

    def test_right_dock_is_a_column_of_icon_buttons(self):
        app = App()
        try:
            bar = x_window("gif-control")
            page = open_bar(app)
            app.invoke("gif_region_commit", {"x": 0, "y": 0, "w": 600, "h": 372})
            page.click("[data-act=settings]")
            page.click("[data-act=dock]")
            self.assertTrue(wait_for(lambda: rect(bar)[2] == 46), rect(bar))
            look = page.run("""
                const bar = document.querySelector('.rec-bar');
                const buttons = [...bar.querySelectorAll('.row button')];
                const logo = bar.querySelector('.logo'), mark = bar.querySelector('.dot.green');
                return {
                  sizes: buttons.map(b => b.offsetWidth + 'x' + b.offsetHeight),
                  titled: buttons.every(b => b.title.length > 0),
                  labels: buttons.some(b => [...b.querySelectorAll('.label')].some(l => l.offsetWidth > 0)),
                  overflow: bar.scrollWidth > 46 || buttons.some(b => b.scrollWidth > b.clientWidth),
                  settings: !!bar.querySelector('.settings'),
                  logo: getComputedStyle(logo).borderRadius + ' ' + getComputedStyle(logo).backgroundImage.slice(0, 15),
                  mark: getComputedStyle(mark).borderRadius,
                };""")
            self.assertEqual(set(look["sizes"]), {"34x34"}, look)
            self.assertTrue(look["titled"])
            self.assertFalse(look["labels"], look)
            self.assertFalse(look["overflow"], look)
            self.assertFalse(look["settings"])  # the settings open on the top bar only
            self.assertNotEqual(look["logo"].split()[0], look["mark"])
            self.assertIn("gradient", look["logo"])
            page.screenshot("gif-bar-right-icons")
            # Opening the settings goes back to the top bar, where the panel fits inside the window.
            page.click("[data-act=settings]")
            self.assertTrue(wait_for(lambda: rect(bar)[2] > 46), rect(bar))
            fits = lambda: page.run("""
                const s = document.querySelector('.settings');
                if (!s) return false;
                const r = s.getBoundingClientRect();
                return r.right <= window.innerWidth + 1 && r.bottom <= window.innerHeight + 1;""")
            self.assertTrue(wait_for(fits))
            self.assertTrue(page.run("return [...document.querySelectorAll('.settings input[type=range]')]"
                                     ".every(r => r.classList.contains('slider'))"))
            page.screenshot("gif-bar-settings")
        finally:
            app.quit()


if __name__ == "__main__":
    unittest.main()
