"""Measures, in the real program at its 1280 × 800 main window, the time from a mosaic request being sent
to its preview drawn (median of 30 changes of the tile size, the page's default text mosaic, enhancement
off and on). A measurement, not a test: run it with tests/e2e/run --bench tests/e2e/test_mosaic_speed.py"""
import statistics
import time
import unittest

from app import App, wait_for

MEASURE = """
const [count] = arguments;
const proto = CanvasRenderingContext2D.prototype;
const put = proto.putImageData;
let waiter = null;
proto.putImageData = function (...a) { put.apply(this, a); if (waiter) { const w = waiter; waiter = null; w(performance.now()); } };
const fetchReal = window.fetch;
let sent = 0;
window.fetch = function (url, init) { if (String(url).endsWith('/mosaic_generate')) sent = performance.now(); return fetchReal.apply(this, arguments); };
const slider = document.querySelector('input[data-key="size"]');
const times = [], total = [];
try {
  for (let i = 0; i < count; i++) {
    const drawn = new Promise(r => waiter = r);
    const t0 = performance.now();
    slider.value = 6 + (i % 2);
    slider.dispatchEvent(new Event('input', {bubbles: true}));
    const t = await drawn;
    times.push(t - sent);
    total.push(t - t0);
    await new Promise(r => setTimeout(r, 100));
  }
} finally { proto.putImageData = put; window.fetch = fetchReal; }
return [times, total];
"""


@unittest.skipUnless(__name__ == "__main__", "a measurement: run through tests/e2e/run --bench")
class Speed(unittest.TestCase):
    def test_request_to_preview(self):
        app = App()
        try:
            s = app.session
            s.execute("document.querySelector('[data-module=mosaic]').click()")
            wait_for(lambda: s.execute(
                "const c = document.querySelector('canvas[data-mosaic-preview]'); return c && c.width > 1"), 30)
            time.sleep(1.0)
            for label in ("enhancement off", "enhancement on"):
                if label == "enhancement on":
                    s.execute("document.querySelector('[data-module-slot=mosaic] .switch-row').click()")
                    time.sleep(1.5)
                times, total = s.execute_async(MEASURE, 30, timeout=120)
                size = s.execute("const c = document.querySelector('canvas[data-mosaic-preview]'); return [c.width, c.height]")
                print(f"{label}: preview {size[0]}×{size[1]}, sent to drawn median {statistics.median(times):.1f} ms "
                      f"(min {min(times):.1f}, max {max(times):.1f}); change to drawn median "
                      f"{statistics.median(total):.1f} ms over {len(times)} changes", flush=True)
                self.assertEqual(len(times), 30)
        finally:
            app.quit()


if __name__ == "__main__":
    unittest.main()
