"""Measures collage editing as the user sees it, in the real program at its 1280 × 800 main window, on the
editor's working collage (a 1600 × 1200 background and five 1200 × 900 pictures: one turned, one rounded
and faded, one multiplied, the top one at 0.9 opacity): real pointer moves sent through the X server at
60 Hz and the pixels read back from it.

Three gestures of 120 moves each: the top layer dragged, the turned layer's corner handle pulled, and the
bottom layer's perspective corner dragged. For each: pictures on screen per second during the gesture;
the time from a move to the screen showing it (median), split into its stages (the move reaching the
page as an event, the page drawing it, the drawing reaching the screen); and the time from the release
to the engine's final picture on screen. All three again while 4 busy processes load the machine. Then
a property change (a key on the "旋转" slider) to the changed picture on screen (median of 30, the 260 ms
timer included). The machine's load average is printed with every group.

Each gesture is first made slowly, waiting for the screen after every move, to learn where the layer's
marker (a band of a colour no other picture holds) stands for each move; a screen change during the
timed gesture then tells which move it shows.

A measurement, not a test: run it with tests/e2e/run --bench tests/e2e/test_puzzle_speed.py
(KORVANE_BENCH_MOVES and KORVANE_BENCH_RUNS change the counts)."""
import os
import statistics
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import numpy as np
from PIL import Image

from app import App, wait_for
from xscreen import Screen, xlib, xtst

MOVES = int(os.environ.get("KORVANE_BENCH_MOVES", "120"))
CHANGES = int(os.environ.get("KORVANE_BENCH_RUNS", "30"))
BUSY = 4
STEP = 2  # display pixels per move

# The open dialog answered by the page itself, from a queue of paths: the measurement is about editing,
# and the dialogs themselves are covered by test_puzzle.py.
FAKE_OPEN = """
window.__answers = arguments[0];
const real = window.fetch;
window.fetch = function (url, init) {
  if (String(url).includes(encodeURIComponent('plugin:dialog|open')))
    return Promise.resolve(new Response(JSON.stringify(window.__answers.shift()), {headers: {'Content-Type': 'application/json'}}));
  return real.apply(this, arguments);
};
"""

# What the page sees of a gesture, on the wall clock: each pointer event with its position, and each
# draw of the page's own picture of the moving layer with the position of the event it follows.
WATCH_START = """
window.__events = []; window.__draws = [];
if (!window.__watching) {
  window.__watching = true;
  window.addEventListener('pointermove', (e) => window.__events.push([performance.timeOrigin + performance.now(), e.screenX, e.screenY]),
    {capture: true});
  const proto = CanvasRenderingContext2D.prototype, draw = proto.drawImage;
  proto.drawImage = function (...a) {
    if (this.canvas.hasAttribute('data-collage-live')) {
      const e = window.__events.at(-1);
      window.__draws.push([performance.timeOrigin + performance.now(), e ? e[1] : 0, e ? e[2] : 0]);
    }
    return draw.apply(this, a);
  };
}
"""
WATCH_STOP = "return [window.__events, window.__draws];"

# A marker band in a colour no other picture holds, on one side of a layer.
MARKERS = {
    "magenta": ((255, 0, 255), lambda p: (p[:, 0] > 225) & (p[:, 1] < 40) & (p[:, 2] > 225)),
    "cyan": ((0, 255, 255), lambda p: (p[:, 0] < 40) & (p[:, 1] > 225) & (p[:, 2] > 225)),
    "yellow": ((255, 255, 0), lambda p: (p[:, 0] > 225) & (p[:, 1] > 225) & (p[:, 2] < 40)),
}
BANDS = {0: ("yellow", "right"), 1: ("cyan", "right"), 4: ("magenta", "left")}


def picture(path, w, h, seed, band=None, side="left"):
    """A photograph-like picture (gradients with a ripple), with a marker band when asked."""
    x = np.arange(w)[None, :]
    y = np.arange(h)[:, None]
    rgb = np.stack([(x * 255 // w + seed * 40) % 256 + 0 * y, (y * 255 // h) + 0 * x,
                    (128 + 100 * np.sin((x + seed * 13) / 37.0) * np.cos(y / 23.0)).astype(int)], axis=-1)
    rgb = rgb.astype(np.uint8)
    if band:
        rgb[:, slice(0, 48) if side == "left" else slice(w - 48, w)] = MARKERS[band][0]
    Image.fromarray(rgb).save(path)


def marker_position(row, band):
    """The centre of the longest run of the marker colour in one screen row, or None."""
    hit = MARKERS[band][1](row.astype(int))
    best, best_len, start = None, 0, None
    for i, h in enumerate(list(hit) + [False]):
        if h and start is None:
            start = i
        elif not h and start is not None:
            if i - start > best_len:
                best, best_len = (start + i - 1) / 2, i - start
            start = None
    return best if best_len >= 4 else None


def build_collage(s, tmp):
    """The working collage in the page: five layers of scale 0.6 spread over the canvas (as in the
    engine's benchmark), one turned, one rounded and faded, one multiplied, the top one at 0.9 opacity,
    and perspective switched on for the bottom one."""
    def button(text):
        s.execute("""for (const b of document.querySelectorAll('[data-module-slot=puzzle] button'))
            if (b.textContent.trim() === arguments[0]) { b.click(); return; }
            throw new Error('no button ' + arguments[0]);""", text)

    def prop(label, value):
        s.execute("""for (const row of document.querySelectorAll('[data-collage-props] .param-row'))
            if (row.querySelector('.param-label').textContent === arguments[0]) {
              const i = row.querySelector('input, select'); i.value = arguments[1];
              i.dispatchEvent(new Event(i.tagName === 'SELECT' ? 'change' : 'input', {bubbles: true})); }""",
                  label, value)

    def select_row(i):
        s.execute("document.querySelectorAll('[data-collage-layers] li')[arguments[0]].click()", i)

    picture(tmp / "bg.png", 1600, 1200, 7)
    for i in range(5):
        picture(tmp / f"layer{i}.png", 1200, 900, i, *BANDS.get(i, (None, "left")))
    s.execute("document.querySelector('[data-module=puzzle]').click()")
    time.sleep(1)
    s.execute(FAKE_OPEN, [str(tmp / "bg.png"), [str(tmp / f"layer{i}.png") for i in range(5)]])
    button("选择背景…")
    wait_for(lambda: "1600×1200" in s.execute(
        "return document.querySelector('[data-module-slot=puzzle] .meta').textContent"), 20)
    button("添加素材…")
    wait_for(lambda: s.execute("return document.querySelectorAll('[data-collage-layers] li').length") == 5, 20)
    for i, (x, y) in enumerate([(40, 30), (600, 80), (150, 560), (700, 300), (800, 500)]):
        select_row(i)
        s.execute("""for (const l of document.querySelectorAll('[data-collage-props] input[type=number]'))
            if (l.parentElement.textContent.startsWith('宽')) { l.value = 720;
              l.dispatchEvent(new Event('change', {bubbles: true})); }""")
        prop("X", x)
        prop("Y", y)
    select_row(1)
    prop("旋转", 15)
    select_row(2)
    prop("圆角", 24)
    prop("羽化", 8)
    select_row(3)
    prop("混合", "正片叠底")
    prop("混合强度", 0.8)
    select_row(4)
    prop("不透明度", 0.9)
    select_row(0)
    s.execute("""for (const r of document.querySelectorAll('[data-collage-props] .switch-row'))
        if (r.textContent.includes('透视变换')) r.click();""")


def load_text():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def median(values):
    return statistics.median(values) if values else float("nan")


class Pointer:
    """The pointer and its first button, through the X server."""

    def __init__(self, scr):
        self.scr = scr

    def move(self, x, y):
        xtst.XTestFakeMotionEvent(self.scr.dpy, -1, int(round(x)), int(round(y)), 0)
        xlib.XFlush(self.scr.dpy)

    def button(self, down):
        xtst.XTestFakeButtonEvent(self.scr.dpy, 1, 1 if down else 0, 0)
        xlib.XFlush(self.scr.dpy)


@unittest.skipUnless(__name__ == "__main__", "a measurement: run through tests/e2e/run --bench")
class Speed(unittest.TestCase):
    def select_row(self, i):
        self.s.execute("document.querySelectorAll('[data-collage-layers] li')[arguments[0]].click()", i)

    def idle(self):
        """Waits for the page to have no render pending and the picture to stand still."""
        wait_for(lambda: "渲染中" not in self.s.execute(
            "return document.querySelector('[data-module-slot=puzzle] .meta').textContent"), 30)
        self.still(self.canvas_box(), 0.5)

    def still(self, box, quiet, timeout=10.0):
        """Polls a screen box until it has not changed for `quiet` seconds; answers the time of its last
        change."""
        last = self.scr.grab(*box)
        changed = time.monotonic()
        end = changed + timeout
        while time.monotonic() < end:
            now = self.scr.grab(*box)
            t = time.monotonic()
            if not np.array_equal(now, last):
                last, changed = now, t
            elif t - changed >= quiet:
                break
            time.sleep(0.003)
        return changed

    def canvas_rect(self):
        return self.s.execute("const r = document.querySelector('canvas[data-collage-canvas]').getBoundingClientRect();"
                              "return [r.left, r.top, r.width, r.height]")

    def canvas_box(self):
        left, top, width, height = self.canvas_rect()
        return (int(self.ox + left), int(self.oy + top), int(width), int(height))

    def to_screen(self, cx, cy):
        """Canvas units (the 1600 × 1200 canvas, over a background of the same size) to the screen."""
        left, top, width, height = self.canvas_rect()
        return self.ox + left + cx * width / 1600, self.oy + top + cy * height / 1200

    def handle(self, i):
        r = wait_for(lambda: self.s.execute(
            "const h = document.querySelector(`rect[data-handle=\"${arguments[0]}\"]`); if (!h) return null;"
            "const r = h.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]", i), 20)
        return self.ox + r[0], self.oy + r[1]

    def undo(self):
        self.s.execute("""for (const b of document.querySelectorAll('[data-module-slot=puzzle] button'))
            if (b.textContent.trim() === '撤销 (Ctrl+Z)') b.click();""")
        self.idle()

    # ---- one gesture ----

    def sweep(self, start, step, row, band, slow):
        """Presses at `start`, moves MOVES times by `step` and releases, reading one screen row. Slowly
        (the screen left to settle after each move), it answers the marker position each move shows;
        at 60 Hz, the moves' times (monotonic and wall clock), the row's changes as (time, marker
        position) and the release time."""
        ptr = Pointer(self.scr)
        grab = lambda: self.scr.grab(*row)[0]
        ptr.move(*start)
        time.sleep(0.15)
        ptr.button(True)
        time.sleep(0.3)
        points = [(start[0] + step[0] * i, start[1] + step[1] * i) for i in range(1, MOVES + 1)]
        if slow:
            marks = []
            for p in points:
                ptr.move(*p)
                time.sleep(0.04)
                self.still(row, 0.06, 2.0)
                marks.append(marker_position(grab(), band))
            ptr.button(False)
            return marks
        sends, wall, seen = [], [], []
        last = grab()
        interval = 1 / 60
        t0 = time.monotonic() + interval
        i = 0
        end = None
        while end is None or time.monotonic() < end:
            now = time.monotonic()
            if i < len(points) and now >= t0 + i * interval:
                ptr.move(*points[i])
                sends.append(time.monotonic())
                wall.append(time.time() * 1000)
                i += 1
                if i == len(points):
                    end = time.monotonic() + 0.2  # the last moves reach the screen
                continue
            cur = grab()
            t = time.monotonic()
            if not np.array_equal(cur, last):
                seen.append((t, marker_position(cur, band)))
                last = cur
            time.sleep(0.001)  # the X server the program draws through is not kept busy by the polling
        released = time.monotonic()
        ptr.button(False)
        return sends, wall, seen, released

    def gesture(self, name, prepare, start, step, row_y, band):
        """One gesture at 60 Hz (made slowly once before, to learn its marks), undone afterwards."""
        prepare()
        self.idle()
        left, _, width, _ = self.canvas_box()
        row = (left, int(row_y()), width, 1)
        if name not in self.marks:
            self.marks[name] = self.sweep(start(), step, row, band, slow=True)
            self.undo()
            prepare()
            self.idle()
        known = [(i, m) for i, m in enumerate(self.marks[name]) if m is not None]
        sign = 1 if known[-1][1] > known[0][1] else -1

        def shown(pos):
            """The last move whose mark the screen has reached (−1 for none)."""
            best = -1
            if pos is not None:
                for i, m in known:
                    if sign * (pos - m) >= -0.75:
                        best = i
            return best

        origin = start()
        self.s.execute(WATCH_START)
        sends, wall, seen, released = self.sweep(origin, step, row, band, slow=False)
        events, draws = self.s.execute(WATCH_STOP)
        final = self.still(self.canvas_box(), 0.8) - released
        self.undo()

        span = (sends[0], sends[-1] + 1 / 60)
        frames = sum(1 for ts, _ in seen if span[0] <= ts <= span[1])
        latency = []
        for i, t in enumerate(sends):
            for ts, pos in seen:
                if ts >= t and shown(pos) >= i:
                    latency.append((ts - t) * 1000)
                    break

        # The stages of a move's way, on the wall clock: the first event at or past its position, the
        # first draw after that event, and the first screen change showing that position or a later one.
        length = (step[0] ** 2 + step[1] ** 2) ** 0.5

        def reached(x, y, i):
            return ((x - origin[0]) * step[0] + (y - origin[1]) * step[1]) / length >= length * (i + 1) - 1

        offset = median([w - m * 1000 for w, m in zip(wall, sends)])
        to_event, to_draw, to_screen = [], [], []
        for i, t in enumerate(wall):
            e = next((e for e in events if e[0] >= t - 2 and reached(e[1], e[2], i)), None)
            if e is None:
                continue
            to_event.append(e[0] - t)
            d = next((d for d in draws if d[0] >= e[0] and reached(d[1], d[2], i)), None)
            if d is None:
                continue
            to_draw.append(d[0] - e[0])
            s = next((ts * 1000 + offset for ts, pos in seen if ts * 1000 + offset >= d[0] and shown(pos) >= i), None)
            if s is not None:
                to_screen.append(s - d[0])
        return {"fps": frames / (span[1] - span[0]), "latency": median(latency), "matched": len(latency),
                "final": final * 1000, "stages": (median(to_event), median(to_draw), median(to_screen))}

    def report(self, label, r):
        print(f"  {label}: {r['fps']:.1f} pictures/s on screen; move to screen median {r['latency']:.1f} ms "
              f"({r['matched']} of {MOVES} moves seen) = to the page {r['stages'][0]:.1f} + drawn "
              f"{r['stages'][1]:.1f} + to the screen {r['stages'][2]:.1f}; release to final picture {r['final']:.0f} ms",
              flush=True)

    # ---- the property change ----

    def property_change(self):
        self.select_row(1)
        self.idle()
        slider = self.s.execute("""for (const row of document.querySelectorAll('[data-collage-props] .param-row'))
            if (row.querySelector('.param-label').textContent === '旋转') {
              const input = row.querySelector('input');
              input.scrollIntoView({block: 'center'});
              const r = input.getBoundingClientRect();
              return [r.left + r.width * (15 + 180) / 360, r.top + r.height / 2]; }""")
        subprocess.run(["xdotool", "windowfocus", "--sync", str(self.win)], capture_output=True)
        ptr = Pointer(self.scr)
        ptr.move(self.ox + slider[0], self.oy + slider[1])
        time.sleep(0.1)
        ptr.button(True)
        ptr.button(False)
        self.idle()
        # The handles hide at once when a property changes; the picture is what is measured here.
        self.s.execute("document.querySelector('svg[data-collage-overlay]').style.visibility = 'hidden'")
        _, cy = self.to_screen(0, 200)
        left, _, width, _ = self.canvas_box()
        box = (left, int(cy), width, 1)
        times = []
        for i in range(CHANGES):
            before = self.scr.grab(*box)
            t0 = time.monotonic()
            self.scr.key("Right" if i % 2 == 0 else "Left")
            while time.monotonic() - t0 < 5:
                if not np.array_equal(self.scr.grab(*box), before):
                    break
                time.sleep(0.001)
            times.append((time.monotonic() - t0) * 1000)
            self.idle()
        self.s.execute("document.querySelector('svg[data-collage-overlay]').style.visibility = ''")
        return times

    def test_editing(self):
        tmp = Path(tempfile.mkdtemp(prefix="korvane-puzzle-speed-"))
        app = App()
        self.s = app.session
        self.scr = Screen()
        self.marks = {}
        busy = []
        try:
            build_collage(self.s, tmp)
            time.sleep(1)

            self.win = wait_for(lambda: self.scr.find_role("main"), 20)
            self.ox, self.oy = self.scr.origin(self.win)
            self.idle()
            size = self.s.execute("const c = document.querySelector('canvas[data-collage-canvas]'); return [c.width, c.height]")
            shown = self.canvas_rect()

            def pick(i):
                return lambda: self.select_row(i)

            gestures = [
                # The top layer (magenta band on its left) dragged right.
                ("drag", lambda: None, lambda: self.to_screen(1100, 760), (STEP, 0), lambda: self.to_screen(0, 760)[1],
                 "magenta"),
                # The turned layer's bottom-right handle pulled towards the opposite corner along the diagonal.
                ("turned layer's corner handle", pick(1), lambda: self.handle(2), (-STEP * 0.928, -STEP * 0.373),
                 lambda: self.to_screen(0, 200)[1], "cyan"),
                # The bottom layer's top-right perspective corner dragged right.
                ("perspective corner", pick(0), lambda: self.handle(1), (STEP, 0), lambda: self.to_screen(0, 50)[1],
                 "yellow"),
            ]
            print(f"collage {size[0]}×{size[1]} shown at {shown[2]:.0f}×{shown[3]:.0f}; {MOVES} moves at 60 Hz "
                  f"of {STEP} px; {os.cpu_count()} cores", flush=True)
            for loaded in (False, True):
                if loaded:
                    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(BUSY)]
                    time.sleep(1)
                print(f"{'with ' + str(BUSY) + ' busy processes' if loaded else 'no added load'} "
                      f"(load average {load_text()}):", flush=True)
                for g in gestures:
                    self.report(g[0], self.gesture(*g))
                print(f"  (load average {load_text()})", flush=True)
                for p in busy:
                    p.kill()
                    p.wait()
                busy = []
            times = self.property_change()
            print(f"property change (a 旋转 key) to the picture on screen: median {median(times):.0f} ms, "
                  f"min {min(times):.0f}, max {max(times):.0f} over {len(times)} (load average {load_text()})",
                  flush=True)
        finally:
            for p in busy:
                p.kill()
                p.wait()
            app.quit()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
