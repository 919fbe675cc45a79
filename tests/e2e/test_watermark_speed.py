"""Measures, in the real program at its 1280 × 800 main window, the time from a slider change to the
new watermark preview on the canvas (median of 50 changes). A measurement, not a test: run it with
tests/e2e/run --bench tests/e2e/test_watermark_speed.py"""
import statistics
import sys
import time
import unittest

from app import App, wait_for

# Moves the "锯齿高度" slider and waits for the next drawing of the preview canvas; `pause` ms later the
# next change follows (short: a drag, where no sharp pass comes between; long: single changes, each
# followed by its sharp pass).
MEASURE = """
const [count, pause] = arguments;
const proto = CanvasRenderingContext2D.prototype;
const put = proto.putImageData;
let waiter = null;
proto.putImageData = function (...a) { put.apply(this, a); if (waiter) { const w = waiter; waiter = null; w(performance.now()); } };
const fetchReal = window.fetch;
let sent = 0;
window.fetch = function (url, init) { if (String(url).endsWith('/generate_preview')) sent = performance.now(); return fetchReal.apply(this, arguments); };
const slider = document.querySelector('input[data-key="zigzag_height"]');
const times = [], waits = [];
try {
  for (let i = 0; i < count; i++) {
    const drawn = new Promise(r => waiter = r);
    const t0 = performance.now();
    slider.value = 20 + (i % 2) * 10 + i * 0.3;
    slider.dispatchEvent(new Event('input', {bubbles: true}));
    sent = 0;
    times.push((await drawn) - t0);
    waits.push(sent - t0);
    await new Promise(r => setTimeout(r, pause));
  }
} finally { proto.putImageData = put; window.fetch = fetchReal; }
return [times, waits];
"""


@unittest.skipUnless(__name__ == "__main__", "a measurement: run through tests/e2e/run --bench")
class Speed(unittest.TestCase):
    def test_slider_to_preview(self):
        app = App()
        try:
            s = app.session
            wait_for(lambda: s.execute("return document.querySelector('.card header').title !== ''"), 30)
            time.sleep(1.5)
            for label, pause in (("drag (next change 50 ms after each drawing)", 50),
                                 ("single changes (700 ms apart)", 700)):
                times, waits = s.execute_async(MEASURE, 50, pause, timeout=120)
                size = s.execute("const c = document.querySelector('canvas[data-role=preview]'); return [c.width, c.height]")
                print(f"{label}: preview {size[0]}×{size[1]}, median {statistics.median(times):.1f} ms, "
                      f"min {min(times):.1f}, max {max(times):.1f} over {len(times)} changes; "
                      f"of which waiting for the next frame: median {statistics.median(waits):.1f} ms", flush=True)
                self.assertEqual(len(times), 50)
        finally:
            app.quit()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
