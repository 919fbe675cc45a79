"""Speed of the page as the user sees it, read from the X server: start to first preview on screen, and a
slider change (a real key press) to the changed preview pixels on screen. Medians of 30, the program in
its real 1280 × 800 window under a window manager. Run: tests/e2e/run --bench tests/e2e/bench_screen.py"""
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import numpy as np

from app import App, BIN, wait_for
from xscreen import Screen

RUNS = int(os.environ.get("KORVANE_BENCH_RUNS", "30"))


def shows_preview(scr, x, y):
    """The default document (black zigzag on #F7F7F7) fills the middle of the stage while the inspector is
    dark. Two small patches only: reading the whole window at every poll would load the X server that
    the program draws through."""
    side = scr.grab(x + 1010, y + 300, 250, 200)
    stage = scr.grab(x + 400, y + 300, 250, 200)
    return np.median(side.mean(axis=2)) < 60 and (stage.mean(axis=2) > 200).mean() > 0.1


def first_preview(scr):
    home = tempfile.mkdtemp(prefix="korvane-bench-")
    env = dict(os.environ, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
               XDG_CONFIG_HOME=home + "/config")
    t0 = time.monotonic()
    proc = subprocess.Popen([str(BIN)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        win = None
        while time.monotonic() - t0 < 20:
            win = scr.find_role("main", proc.pid)
            if win and scr.viewable(win):
                break
            time.sleep(0.003)
        mapped = time.monotonic() - t0
        while time.monotonic() - t0 < 20:
            if shows_preview(scr, *scr.origin(win)):
                return mapped, time.monotonic() - t0
            time.sleep(0.002)
        raise RuntimeError("no preview within 20 s")
    finally:
        proc.terminate()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def slider_to_screen(scr):
    app = App()
    try:
        s = app.session
        wait_for(lambda: s.execute("const c = document.querySelector('.card header'); return !!c && c.title.includes('高质量')"), 30)
        win = wait_for(lambda: scr.find_role("main"))
        ox, oy = scr.origin(win)
        slider = s.execute("const r = document.querySelector('input[data-key=zigzag_height]').getBoundingClientRect();"
                           "return [r.left + r.width / 2, r.top + r.height / 2]")
        canvas = s.execute("const r = document.querySelector('canvas[data-role=preview]').getBoundingClientRect();"
                           "return [r.left, r.top, r.width, r.height]")
        cx, cy = int(ox + canvas[0] + canvas[2] * 0.3), int(oy + canvas[1] + canvas[3] * 0.3)
        pw, ph = int(canvas[2] * 0.4), int(canvas[3] * 0.4)
        scr.click(int(ox + slider[0]), int(oy + slider[1]))  # focuses the slider (and moves it)
        time.sleep(1.5)
        times = []
        for i in range(RUNS):
            before = scr.grab(cx, cy, pw, ph)
            t0 = time.monotonic()
            scr.key("Page_Up" if i % 2 == 0 else "Page_Down")
            while time.monotonic() - t0 < 5:
                if not np.array_equal(scr.grab(cx, cy, pw, ph), before):
                    break
            times.append((time.monotonic() - t0) * 1000)
            time.sleep(0.9)  # past the sharp pass that follows each change
        return times
    finally:
        app.quit()


def main():
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.8)
    try:
        scr = Screen()
        starts = [first_preview(scr) for _ in range(RUNS)]
        maps = [m for m, _ in starts]
        firsts = [f for _, f in starts]
        print(f"start to window mapped: median {statistics.median(maps) * 1000:.0f} ms", flush=True)
        print(f"start to first preview on screen: median {statistics.median(firsts) * 1000:.0f} ms, "
              f"min {min(firsts) * 1000:.0f}, max {max(firsts) * 1000:.0f} over {RUNS} starts", flush=True)
        times = slider_to_screen(scr)
        print(f"slider key to changed pixels on screen: median {statistics.median(times):.1f} ms, "
              f"min {min(times):.1f}, max {max(times):.1f} over {len(times)} changes ({os.cpu_count()} cores)",
              flush=True)
    finally:
        wm.terminate()
        wm.wait()


if __name__ == "__main__":
    main()
