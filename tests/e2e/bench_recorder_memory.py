"""Resident memory of the program around recordings made through the recording bar: 20 s at 30 fps of a
1280 × 720 region whose left part is noise that changes every frame (a GIF of a few hundred MB), finished,
previewed and closed, three times. Prints the resident memory of the program and of its web processes at
the start and after each close, and the stop-to-preview time. Run:
tests/e2e/run --bench tests/e2e/bench_recorder_memory.py"""
import os
import re
import subprocess
import threading
import time

import numpy as np
from Xlib import X, display

from app import App, wait_for, x_window, xprop
from test_frame import Page

SECONDS = int(os.environ.get("KORVANE_BENCH_SECONDS", "20"))
NOISE_W = int(os.environ.get("KORVANE_BENCH_NOISE_W", "480"))


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def children(pid):
    out = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            out += [int(c) for c in f.read().split()]
    return out


def memory(pid):
    web = [c for c in children(pid) if "WebKitWebProcess" in open(f"/proc/{c}/cmdline").read()]
    return rss_kb(pid) // 1024, sum(rss_kb(c) for c in web) // 1024


def breakdown(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        text = f.read()
    return {k: int(re.search(k + r":\s+(\d+)", text).group(1)) // 1024 for k in ("Rss", "Anonymous", "Shared_Clean", "Private_Dirty")}


def noise_painter(stop, ready):
    """Cycles ten pixmaps of noise (left part) over a grey desk, one every 25 ms."""
    d = display.Display()
    s = d.screen()
    win = s.root.create_window(0, 0, 1280, 720, 0, s.root_depth, background_pixel=s.white_pixel,
                               override_redirect=True)
    win.map()
    gc = win.create_gc()
    rng = np.random.default_rng(7)
    maps = []
    for _ in range(10):
        pm = win.create_pixmap(1280, 720, s.root_depth)
        img = np.full((720, 1280, 4), 200, np.uint8)
        img[:, :NOISE_W, :3] = rng.integers(0, 256, (720, NOISE_W, 3), dtype=np.uint8)
        for y in range(0, 720, 12):  # within the X request size
            pm.put_image(gc, 0, y, 1280, 12, X.ZPixmap, 24, 0, img[y:y + 12].tobytes())
        maps.append(pm)
    d.sync()
    ready.set()
    i = 0
    while not stop.is_set():
        win.copy_area(gc, maps[i % len(maps)], 0, 0, 1280, 720, 0, 0)
        d.sync()
        i += 1
        time.sleep(0.025)
    win.destroy()
    d.close()


def main():
    app = App()
    stop, ready = threading.Event(), threading.Event()
    painter = threading.Thread(target=noise_painter, args=(stop, ready))
    try:
        page = Page(app)
        pid = int(xprop(x_window("main"), "_NET_WM_PID").split("=")[1])
        app.switch("gif-control")
        wait_for(lambda: page.run("return document.querySelector('.rec-bar') !== null"))
        page.click("[data-act=settings]")
        for index, value in ((0, 30), (1, SECONDS)):
            page.run("const r = document.querySelectorAll('.settings input[type=range]')[%d];"
                     " r.value = '%d'; r.dispatchEvent(new Event('input', {bubbles: true}));" % (index, value))
        page.click("[data-act=settings]")
        painter.start()
        ready.wait(120)
        time.sleep(1.0)
        start = memory(pid)
        print(f"start: program {start[0]} MB, web processes {start[1]} MB", flush=True)
        phase = lambda: page.run("const b = document.querySelector('.rec-bar'); return b ? b.dataset.phase : ''")
        for run in range(3):
            app.invoke("open_gif_control")
            app.invoke("gif_region_commit", {"x": 0, "y": 0, "w": 1280, "h": 720})
            wait_for(lambda: page.run("return document.querySelector('[data-act=region]')?.textContent"
                                      ".includes('1280×720')"))
            page.click("[data-act=start]")
            wait_for(lambda: phase() == "recording", timeout=20)
            wait_for(lambda: phase() == "encoding", timeout=SECONDS + 30)
            t0 = time.monotonic()
            wait_for(lambda: phase() == "preview", timeout=300)
            shown = time.monotonic() - t0
            info = page.run("return document.querySelector('.rec-bar .muted').textContent")
            peak = memory(pid)
            page.click("[data-act=close]")
            wait_for(lambda: phase() == "idle")
            time.sleep(3.0)
            after = memory(pid)
            print(f"recording {run + 1}: {info}; encoding to preview {shown:.1f} s; in preview: program "
                  f"{peak[0]} MB, web {peak[1]} MB; closed: program {after[0]} MB "
                  f"({after[0] - start[0]:+d}), web {after[1]} MB ({after[1] - start[1]:+d})", breakdown(pid), flush=True)
            app.switch("gif-control")
    finally:
        stop.set()
        if painter.is_alive():
            painter.join()
        app.quit()


if __name__ == "__main__":
    main()
