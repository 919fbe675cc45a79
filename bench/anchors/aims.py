#!/usr/bin/python3
"""The engine's speed aims on this machine: thread scaling and cost per pixel of the starting document,
the generators on all workers, PNG encoding, the whole korvane-cmd export, and the CPU time of an export
beside the equivalent Pillow script (export_pillow.py).

    bench/anchors/aims.py --build build [--runs 5]
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import start_document  # noqa: E402

# Generators that draw from a random stream keep the calling thread.
RANDOM_STREAM = {"maze", "craquelure", "fabric", "barcode", "dither", "scanline", "pixelated", "random_dots",
                 "glitch"}


def bench_json(bench, pattern, min_time):
    out = subprocess.run([bench, f"--benchmark_filter={pattern}", "--benchmark_format=json",
                          f"--benchmark_min_time={min_time}"], check=True, capture_output=True, text=True)
    res = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        res[b["name"].removesuffix("/real_time")] = (b["real_time"] * unit, b)
    return res


def child_times(args):
    """(wall seconds, CPU seconds of the child) of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(args, check=True, capture_output=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--min-time", type=float, default=0.5)
    args = ap.parse_args()
    bench = os.path.join(args.build, "korvane_bench")
    cmd = os.path.join(args.build, "korvane-cmd")

    r = bench_json(bench, "^aim/", args.min_time)
    print("Render of the starting document (ms; speed-up = 1 worker ÷ 8 workers; ns per pixel on 8)")
    print()
    print("| size | 1 worker | 8 workers | speed-up | ns/px (8) | ns/px (1) |")
    print("|---|---|---|---|---|---|")
    per_px = {}
    for w in (1200, 2400, 4800, 9600):
        h = w * 2 // 3
        t1, t8 = r[f"aim/render/{w}/1"][0], r[f"aim/render/{w}/8"][0]
        per_px[w] = t8 / (w * h) * 1e9
        print(f"| {w} × {h} | {t1 * 1e3:.1f} | {t8 * 1e3:.1f} | {t1 / t8:.2f} | {per_px[w]:.1f} | "
              f"{t1 / (w * h) * 1e9:.1f} |")
    print()
    print(f"Cost per pixel 9600 × 6400 ÷ 1200 × 800 on 8 workers: {per_px[9600] / per_px[1200]:.2f}")
    bw = {n: r[f"aim/memory_write/{n}"][1]["bytes_per_second"] / 1e9 for n in (1, 8)}
    print(f"Memory writes (the ceiling of a pass writing a whole canvas): {bw[1]:.1f} GB/s on 1 worker, "
          f"{bw[8]:.1f} GB/s on 8 ({bw[8] / bw[1]:.2f}×)")
    print("Render work on 8 workers (CPU of all threads ÷ 1-worker time): " +
          ", ".join(f"{w} {r[f'aim/render/{w}/8'][1]['work_ms'] / (r[f'aim/render/{w}/1'][0] * 1e3):.2f}"
                    for w in (1200, 2400, 4800, 9600)))
    print(f"PNG encode of the 1200 × 800 document on 8 workers: {r['aim/png_1200x800'][0] * 1e3:.1f} ms")
    print()

    g = bench_json(bench, "^catalogue/.*/threads:8", 0.1)
    slow = sorted(((t, n.split("/")[1]) for n, (t, _) in g.items()), reverse=True)
    over = [(t, n) for t, n in slow if t > 0.025 and n not in RANDOM_STREAM]
    print(f"Generators at 1200 × 800 on 8 workers: slowest {slow[0][1]} {slow[0][0] * 1e3:.1f} ms; "
          f"{len(over)} of the position-only ones over 25 ms" +
          (": " + ", ".join(f"{n} {t * 1e3:.1f}" for t, n in over) if over else ""))
    print("Slowest ten: " + ", ".join(f"{n} {t * 1e3:.1f}" for t, n in slow[:10]))
    print()

    with tempfile.TemporaryDirectory(prefix="korvane-aims-") as tmp:
        out = os.path.join(tmp, "doc.png")
        walls = [child_times(start_document.export_args(cmd, out, 1200, 800))[0] for _ in range(args.runs)]
        print(f"korvane-cmd export_document, starting document, whole process: "
              f"{statistics.median(walls) * 1e3:.0f} ms (median of {args.runs})")
        print()
        print("CPU time of an export (s; median of alternated runs)")
        print()
        print("| size | engine | Pillow script | ÷ Pillow |")
        print("|---|---|---|---|")
        # 6400 × 4800: the largest 4 : 3 canvas within the bound on a full-size document (2^25 pixels).
        for w, h, runs in ((1200, 800, args.runs), (6400, 4800, max(1, args.runs // 2))):
            eng, pil = [], []
            for _ in range(runs):
                eng.append(child_times(start_document.export_args(cmd, out, w, h))[1])
                pil.append(child_times([sys.executable, os.path.join(HERE, "export_pillow.py"), str(w), str(h),
                                        os.path.join(tmp, "pil.png")])[1])
            e, p = statistics.median(eng), statistics.median(pil)
            print(f"| {w} × {h} | {e:.2f} | {p:.2f} | {e / p:.2f} |")


if __name__ == "__main__":
    main()
