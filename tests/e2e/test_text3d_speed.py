"""Measures, in the real program, the time from pressing "生成预览" on the 3D text module to the picture on
its canvas (median of 10). A measurement, not a test: run it with
tests/e2e/run --bench tests/e2e/test_text3d_speed.py"""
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
const button = document.querySelector('[data-action=preview]');
const times = [];
try {
  for (let i = 0; i < count; i++) {
    const drawn = new Promise(r => waiter = r);
    const t0 = performance.now();
    button.click();
    times.push((await drawn) - t0);
    while (button.disabled) await new Promise(r => setTimeout(r, 5));
    await new Promise(r => setTimeout(r, 200));
  }
} finally { proto.putImageData = put; }
return times;
"""


@unittest.skipUnless(__name__ == "__main__", "a measurement: run through tests/e2e/run --bench")
class Speed(unittest.TestCase):
    def test_preview_button_to_picture(self):
        app = App()
        try:
            s = app.session
            s.execute("document.querySelector('.rail [data-module=\"3d\"]').click()")
            wait_for(lambda: s.execute("return !!document.querySelector('[data-pane=\"3d\"]')"), 30)
            time.sleep(1.0)
            times = s.execute_async(MEASURE, 10, timeout=300)
            size = s.execute("const c = document.querySelector('canvas[data-preview=\"3d\"]'); return [c.width, c.height]")
            print(f"生成预览 to picture: {size[0]}×{size[1]}, median {statistics.median(times):.1f} ms, "
                  f"min {min(times):.1f}, max {max(times):.1f} over {len(times)} presses", flush=True)
            self.assertEqual(len(times), 10)
        finally:
            app.quit()


if __name__ == "__main__":
    unittest.main()
