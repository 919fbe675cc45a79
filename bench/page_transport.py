#!/usr/bin/python3
"""Measures how long a binary answer takes from "ready in the program" to "held by the page", for the
app scheme and for the fast road (reusable sealed memfd slots read by the web-process extension), the
latter into fresh page memory per answer and into a page buffer reused across calls. The page's clock is
coarsened to about 1 ms, so small figures carry that error (and may even come out below zero).

Run after a build: bench/page_transport.py  (starts its own Xvfb and D-Bus session through tests/e2e/run's
helpers). Prints the median and the spread of 15 runs per size and road.
"""
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

SIZES = {"1 MB": 1_000_000, "8.6 MB": 1800 * 1200 * 4, "16 MB": 16_000_000}
RUNS = 15

MEASURE_JS = """
const [module, path, runs, road, reuse] = arguments;
const ipc = await import(module);
Object.defineProperty(window, '__korvaneFrameRoad', {value: road, configurable: true});
const plainFetch = window.fetch;
let ready = 0;
window.fetch = async (...a) => { const r = await plainFetch(...a); ready = Number(r.headers.get('x-korvane-ready-us')); return r; };
const out = [];
try {
  for (let i = 0; i < runs + 2; i++) {
    const bytes = await ipc.invoke('load_image_bytes', {path}, reuse ? {reuse: 'bench'} : {});
    const held = (performance.timeOrigin + performance.now()) * 1000;
    if (i >= 2) out.push((held - ready) / 1000);
    if (bytes.byteLength === 0) throw new Error('empty');
  }
} finally {
  window.fetch = plainFetch;
  Object.defineProperty(window, '__korvaneFrameRoad', {value: true, configurable: true});
}
return out;
"""


def main():
    if "DISPLAY" not in os.environ or "KORVANE_E2E_HOME" not in os.environ:
        # Re-run inside the end-to-end environment (Xvfb, D-Bus, fresh data folders).
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, str(ROOT / "tests/e2e/harness.py"),
                                       "--bench", __file__])
    from app import App, client_module
    tmp = Path(tempfile.mkdtemp(prefix="korvane-bench-"))
    app = App()
    try:
        print(f"{'size':>8} {'road':>12} {'median ms':>10} {'min':>7} {'max':>7}")
        for label, size in SIZES.items():
            path = tmp / f"{size}.bin"
            path.write_bytes(os.urandom(size))
            for road in ("scheme", "memfd", "memfd+reuse"):
                times = app.js(MEASURE_JS, client_module(), str(path), RUNS, road != "scheme", road == "memfd+reuse")
                print(f"{label:>8} {road:>12} {statistics.median(times):10.1f} {min(times):7.1f} {max(times):7.1f}")
    finally:
        app.quit()


if __name__ == "__main__":
    main()
