"""Measures, in the real program at its 1280 × 800 main window, a layer drag on the editor's working
collage (a 1600 × 1200 background and five 1200 × 900 pictures: one turned, one rounded and faded, one
multiplied): 120 pointer moves at 60 Hz, the pictures drawn per second and the time from a move to the
next drawing that follows it. A measurement, not a test: run it with
tests/e2e/run --bench tests/e2e/test_puzzle_speed.py"""
import statistics
import sys
import tempfile
import time
import unittest
from pathlib import Path

import numpy as np
from PIL import Image

from app import App, wait_for

# The open dialog answered by the page itself, from a queue of paths: the measurement is about the drag,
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

DRAG = """
const [count, interval] = arguments;
const c = document.querySelector('canvas[data-collage-canvas]');
const proto = CanvasRenderingContext2D.prototype;
const put = proto.putImageData;
const draws = [];
proto.putImageData = function (...a) { put.apply(this, a); draws.push(performance.now()); };
const r = c.getBoundingClientRect();
const k = r.width / c.width;
// The top layer sits at canvas (800, 500) with 720 × 540 units: grab it inside.
const x0 = r.left + 1000 * k * (c.width / 1600), y0 = r.top + 700 * k * (c.height / 1200);
const ev = (type, x, y) => c.dispatchEvent(new PointerEvent(type, {bubbles: true, pointerId: 3,
  button: type === 'pointermove' ? -1 : 0, buttons: type === 'pointerup' ? 0 : 1, clientX: x, clientY: y}));
const moves = [];
try {
  ev('pointerdown', x0, y0);
  const start = performance.now();
  for (let i = 1; i <= count; i++) {
    const due = start + i * interval;
    while (performance.now() < due) await new Promise(res => setTimeout(res, 1));
    const dx = 80 * Math.sin(i / 12), dy = 40 * Math.cos(i / 17);
    moves.push(performance.now());
    ev('pointermove', x0 + dx, y0 + dy);
  }
  const end = performance.now();
  ev('pointerup', x0, y0);
  await new Promise(res => setTimeout(res, 500));
  return {moves, draws: draws.slice(), start, end};
} finally { proto.putImageData = put; }
"""


def picture(path, w, h, seed):
    x = np.arange(w)[None, :]
    y = np.arange(h)[:, None]
    rgb = np.stack([(x * 255 // w + seed * 40) % 256 + 0 * y, (y * 255 // h) + 0 * x,
                    (128 + 100 * np.sin((x + seed * 13) / 37.0) * np.cos(y / 23.0)).astype(int)], axis=-1)
    Image.fromarray(rgb.astype(np.uint8)).save(path)


@unittest.skipUnless(__name__ == "__main__", "a measurement: run through tests/e2e/run --bench")
class Speed(unittest.TestCase):
    def button(self, text):
        self.s.execute("""for (const b of document.querySelectorAll('[data-module-slot=puzzle] button'))
            if (b.textContent.trim() === arguments[0]) { b.click(); return; }
            throw new Error('no button ' + arguments[0]);""", text)

    def prop(self, label, value):
        self.s.execute("""for (const row of document.querySelectorAll('[data-collage-props] .param-row'))
            if (row.querySelector('.param-label').textContent === arguments[0]) {
              const i = row.querySelector('input, select'); i.value = arguments[1];
              i.dispatchEvent(new Event(i.tagName === 'SELECT' ? 'change' : 'input', {bubbles: true})); }""",
                       label, value)

    def select_row(self, i):
        self.s.execute("document.querySelectorAll('[data-collage-layers] li')[arguments[0]].click()", i)

    def test_drag(self):
        tmp = Path(tempfile.mkdtemp(prefix="korvane-puzzle-speed-"))
        picture(tmp / "bg.png", 1600, 1200, 7)
        for i in range(5):
            picture(tmp / f"layer{i}.png", 1200, 900, i)
        app = App()
        self.s = app.session
        try:
            self.s.execute("document.querySelector('[data-module=puzzle]').click()")
            time.sleep(1)
            self.s.execute(FAKE_OPEN, [str(tmp / "bg.png"), [str(tmp / f"layer{i}.png") for i in range(5)]])
            self.button("选择背景…")
            wait_for(lambda: "1600×1200" in self.s.execute("return document.querySelector('[data-module-slot=puzzle] .meta').textContent"), 20)
            self.button("添加素材…")
            wait_for(lambda: self.s.execute(
                "return document.querySelectorAll('[data-collage-layers] li').length") == 5, 20)
            # Layers of scale 0.6 spread over the canvas, as in the benchmark.
            for i, (x, y) in enumerate([(40, 30), (600, 80), (150, 560), (700, 300), (800, 500)]):
                self.select_row(i)
                self.s.execute("""for (const l of document.querySelectorAll('[data-collage-props] input[type=number]'))
                    if (l.parentElement.textContent.startsWith('宽')) { l.value = 720;
                      l.dispatchEvent(new Event('change', {bubbles: true})); }""")
                self.prop("X", x)
                self.prop("Y", y)
            self.select_row(1)
            self.prop("旋转", 15)
            self.select_row(2)
            self.prop("圆角", 24)
            self.prop("羽化", 8)
            self.select_row(3)
            self.prop("混合", "正片叠底")
            self.prop("混合强度", 0.8)
            self.select_row(4)
            time.sleep(2)

            size = self.s.execute("const c = document.querySelector('canvas[data-collage-canvas]'); return [c.width, c.height]")
            r = self.s.execute_async(DRAG, 120, 1000 / 60, timeout=120)
            moves, draws = r["moves"], r["draws"]
            seconds = (r["end"] - r["start"]) / 1000
            during = [d for d in draws if r["start"] <= d <= r["end"] + 50]
            lat = []
            for m in moves:
                after = [d for d in draws if d > m]
                if after:
                    lat.append(after[0] - m)
            print(f"collage {size[0]}×{size[1]}: {len(moves)} moves in {seconds:.2f} s, {len(during)} pictures drawn "
                  f"({len(during) / seconds:.1f} per second); move to drawn: median {statistics.median(lat):.1f} ms, "
                  f"min {min(lat):.1f}, max {max(lat):.1f}", flush=True)
        finally:
            app.quit()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
