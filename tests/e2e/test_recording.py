"""Screen recording in the real program: a recording of a region while the screen changes colour, stopped
and saved; gifsicle reads several frames of the region's size that loop forever."""
import json
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from app import App, ROOT, map_state, wait_for, x_window, xprop

PAINT = ROOT / "tests" / "app" / "x11_paint.py"

# Whether the picker's layer shows the selection's tint at a point of the window.
SELECTED_AT = """
const c = document.querySelector('.picker canvas.layer');
if (!c || !c.width) return false;
const r = c.getBoundingClientRect();
const a = c.getContext('2d').getImageData(arguments[0] - r.left, arguments[1] - r.top, 1, 1).data[3];
return a > 0 && a < 60;
"""


def paint(colour):
    subprocess.run(["/usr/bin/python3", str(PAINT), colour], check=True)


class Recording(unittest.TestCase):
    def test_record_a_changing_region_and_save_it(self):
        app = App()
        stop = threading.Event()

        painted = []

        def cycle():
            colours = ["#C83232", "#32C850", "#3250C8", "#E0E040"]
            while not stop.is_set():
                paint(colours[len(painted) % len(colours)])
                painted.append(time.time())
                time.sleep(0.15)

        painter = threading.Thread(target=cycle)
        try:
            monitors = json.loads(app.invoke("gif_monitors")["text"])
            self.assertEqual([(m["w"], m["h"]) for m in monitors], [(1920, 1080)])
            self.assertEqual(list(monitors[0].keys()), ["x", "y", "w", "h", "primary", "scale"])
            painter.start()
            started = app.invoke("gif_screen_start", {"x": 200, "y": 100, "w": 320, "h": 240, "fps": 10,
                                                      "duration": 0, "maxWidth": 0, "delayMs": 0,
                                                      "loopCount": 0})
            self.assertEqual(started["status"], 200, started)
            rec = int(started["text"])
            since = len(painted)
            status = lambda: json.loads(app.invoke("gif_screen_status", {"id": rec})["text"])
            self.assertEqual(list(status().keys()), ["frames", "state", "paused", "countdown_ms", "limit", "limit_used",
                                                   "limit_reached", "failure"])
            # Recording, several frames gathered over several changes of colour.
            self.assertTrue(wait_for(lambda: len(painted) - since >= 5 and (
                lambda s: s["state"] == 1 and s["frames"] > 5)(status()), 60), status())
            self.assertEqual(app.invoke("gif_screen_stop", {"id": rec})["status"], 200)
            stop.set()
            painter.join()
            out = Path(tempfile.mkdtemp()) / "rec.gif"
            saved = app.invoke("gif_rec_save", {"id": rec, "path": str(out)})
            self.assertEqual(saved["status"], 200, saved)
            info = subprocess.run(["gifsicle", "--info", str(out)], capture_output=True, text=True).stdout
            images = int(info.split(" images")[0].split()[-1])
            self.assertGreater(images, 3, info)
            self.assertIn("logical screen 320x240", info)
            self.assertIn("loop forever", info)
            # Opening with the default application: only a file the recorder saved.
            refused = app.invoke("plugin:opener|open_path", {"path": "/etc/hostname"})
            self.assertEqual(refused["text"], "opener.open_path not allowed: /etc/hostname")
            opened = app.invoke("plugin:opener|open_path", {"path": str(out)})
            self.assertNotIn("not allowed", opened["text"])
            self.assertEqual(app.invoke("gif_rec_cancel", {"id": rec})["status"], 200)
            self.assertEqual(app.invoke("gif_rec_finish", {"id": rec})["text"], "录制会话不存在")
        finally:
            stop.set()
            if painter.is_alive():
                painter.join()
            app.quit()


    def test_bar_and_picker_windows(self):
        app = App()
        try:
            bar, picker = x_window("gif-control"), x_window("gif-region")
            self.assertEqual(app.invoke("open_gif_control")["status"], 200)
            assert_top_centre(self, bar)  # a utility window
            self.assertIn("_NET_WM_WINDOW_TYPE_UTILITY", xprop(bar, "_NET_WM_WINDOW_TYPE"))

            self.assertEqual(app.invoke("gif_region_pick_start", {"monitor": 0})["status"], 200)
            # The picker's page fetches the display's picture, draws it, and only then has its window shown.
            self.assertEqual(wait_for(lambda: map_state(picker) == "IsViewable" and "ok"), "ok")
            app.switch("gif-region")
            self.assertEqual(app.js("const i = document.querySelector('.picker img');"
                                    " return i && i.complete ? [i.naturalWidth, i.naturalHeight] : null"), [1920, 1080])
            app.switch("main")
            self.assertEqual(app.invoke("gif_region_get_shot")["status"], 200)
            self.assertEqual(wait_for(lambda: rect(picker) == (0, 0, 1920, 1080) and "ok"), "ok", rect(picker))
            self.assertEqual(app.invoke("gif_region_commit", {"x": 100, "y": 50, "w": 640, "h": 360})["status"], 200)
            self.assertEqual(wait_for(lambda: map_state(picker) != "IsViewable" and "ok"), "ok")
            self.assertEqual(json.loads(app.invoke("gif_region_selection")["text"]),
                             {"monitor": 0, "x": 100, "y": 50, "w": 640, "h": 360})
            self.assertEqual(app.invoke("close_gif_control")["status"], 200)
            self.assertEqual(wait_for(lambda: map_state(bar) != "IsViewable" and "ok"), "ok")
        finally:
            app.quit()

    def test_stop_to_finished_figure(self):
        """10 s at 12 fps of a 1280 × 720 region: the time from the stop to the finished file."""
        app = App()
        stop = threading.Event()

        def cycle():
            i = 0
            while not stop.is_set():
                paint(["#C83232", "#32C850", "#3250C8"][i % 3])
                i += 1
                time.sleep(0.25)

        painter = threading.Thread(target=cycle)
        try:
            painter.start()
            rec = int(app.invoke("gif_screen_start", {"x": 0, "y": 0, "w": 1280, "h": 720, "fps": 12,
                                                      "duration": 0, "maxWidth": 1280, "delayMs": 0,
                                                      "loopCount": 0})["text"])
            time.sleep(10.0)
            t0 = time.time()
            app.invoke("gif_screen_stop", {"id": rec})
            done = app.invoke("gif_rec_finish", {"id": rec})
            seconds = time.time() - t0
            stop.set()
            self.assertEqual(done["status"], 200, done)
            print(f"\nstop to finished file: {seconds:.2f} s ({done['length']} bytes)", flush=True)
            app.invoke("gif_rec_cancel", {"id": rec})
        finally:
            stop.set()
            painter.join()
            app.quit()


def assert_top_centre(test, bar):
    """The command puts the recording bar at the top centre; its page then fits the window to its content
    and, the last to place it, centres it again 4 below the top edge. Waits for that and checks that,
    whatever width the page gave it, the bar is centred at the top of the 1920-wide display."""
    test.assertTrue(wait_for(lambda: map_state(bar) == "IsViewable" and rect(bar)[1] == 4), rect(bar))
    x, _, w, _ = rect(bar)
    test.assertLessEqual(abs(x + w / 2 - 960), 1, rect(bar))


def rect(wid):
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    grab = lambda key: int(out.split(key)[1].split()[0])
    return grab("Absolute upper-left X:"), grab("Absolute upper-left Y:"), grab("Width:"), grab("Height:")


if __name__ == "__main__":
    unittest.main()
