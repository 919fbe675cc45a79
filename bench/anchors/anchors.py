#!/usr/bin/python3
"""Times Pillow and OpenCV on the inputs of the engine's anchor benchmarks and prints project ÷ anchor.

Every figure is the median over rounds that alternate the engine's benchmark program with the Python
libraries, so a busy machine slows both sides alike. All sides run on one thread.

    bench/anchors/anchors.py --build build [--rounds 5]
"""
import argparse
import io
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageFilter

try:
    import cv2

    cv2.setNumThreads(1)
except ImportError:  # the table then shows no OpenCV column values
    cv2 = None

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import start_document  # noqa: E402


# ---- Inputs, rebuilt from the formulas of bench/image/anchors.cpp ----

def ramp(w, h, ch, a, b):
    i = np.arange(w * h * ch, dtype=np.uint64)
    return ((i * np.uint64(a) + np.uint64(b)) & np.uint64(255)).astype(np.uint8).reshape(h, w, ch)


def photo(w, h):
    x = np.arange(w, dtype=np.uint32)[None, :]
    y = np.arange(h, dtype=np.uint32)[:, None]
    out = np.empty((h, w, 3), np.uint8)
    out[:, :, 0] = (x * 255 // w).astype(np.uint8)
    out[:, :, 1] = (y * 255 // h).astype(np.uint8)
    out[:, :, 2] = ((x * 7 + y * 13) & 255).astype(np.uint8)
    return out


def text_plane(w, h):
    out = np.zeros((h, w), np.uint8)
    y = np.arange(h * 3 // 10, h * 7 // 10)[:, None]
    x = np.arange(w // 10, w * 9 // 10)[None, :]
    out[h * 3 // 10:h * 7 // 10, w // 10:w * 9 // 10] = np.where((x // 37 + y // 23) % 3 == 0, 255, 0)
    return out


def three_pass_box_radius(sigma):
    t = sigma * sigma / 3.0
    l = np.floor((np.sqrt(12.0 * t + 1.0) - 1.0) / 2.0)
    return ((2 * l + 1) * (l * (l + 1) - 3 * t)) / (6 * (t - (l + 1) * (l + 1))) + l


def kernels(document_png):
    """name → (label, pillow callable or None, opencv callable or None)."""
    bg, ov = ramp(1800, 1200, 4, 7, 0), ramp(1800, 1200, 4, 13, 5)
    pbg, pov = Image.fromarray(bg, "RGBA"), Image.fromarray(ov, "RGBA")
    big = photo(4000, 3000)
    small = photo(1200, 800)
    pbig, psmall = Image.fromarray(big, "RGB"), Image.fromarray(small, "RGB")
    plane = text_plane(1800, 1200)
    pplane = Image.fromarray(plane, "L")
    fplane = plane.astype(np.float32) / 255.0
    r3 = three_pass_box_radius(8.0)
    k3 = 2 * int(round(r3)) + 1
    doc = Image.open(document_png)
    doc.load()
    doc_bgr = cv2.cvtColor(np.asarray(doc.convert("RGB")), cv2.COLOR_RGB2BGR) if cv2 else None

    def save(im, fmt, **kw):
        buf = io.BytesIO()
        im.save(buf, fmt, **kw)
        return buf

    rep = cv2.BORDER_REPLICATE if cv2 else None
    return {
        "composite": ("alpha composite RGBA 1800 × 1200", lambda: Image.alpha_composite(pbg, pov), None),
        "lanczos": ("Lanczos3 4000 × 3000 → 1000 × 750 (OpenCV: its Lanczos4, no antialiasing)",
                    lambda: pbig.resize((1000, 750), Image.LANCZOS),
                    (lambda: cv2.resize(big, (1000, 750), interpolation=cv2.INTER_LANCZOS4)) if cv2 else None),
        "bilinear_down": ("bilinear 4000 × 3000 → 1200 × 900 (photo mode)",
                          lambda: pbig.resize((1200, 900), Image.BILINEAR), None),
        "bilinear_up": ("bilinear 1200 × 800 → 1800 × 1200 (photo mode)",
                        lambda: psmall.resize((1800, 1200), Image.BILINEAR),
                        (lambda: cv2.resize(small, (1800, 1200), interpolation=cv2.INTER_LINEAR)) if cv2 else None),
        "box3": ("three-pass box blur, L 1800 × 1200, sigma 8",
                 lambda: pplane.filter(ImageFilter.GaussianBlur(8)),
                 (lambda: cv2.blur(cv2.blur(cv2.blur(plane, (k3, k3), borderType=rep), (k3, k3), borderType=rep),
                                   (k3, k3), borderType=rep)) if cv2 else None),
        "box1": ("one-pass box blur, L 1800 × 1200, radius 8",
                 lambda: pplane.filter(ImageFilter.BoxBlur(8)),
                 (lambda: cv2.blur(plane, (17, 17), borderType=rep)) if cv2 else None),
        "gaussian": ("Gaussian 1-channel float, 13 taps, 1800 × 1200 (Pillow: its box-based GaussianBlur of L)",
                     lambda: pplane.filter(ImageFilter.GaussianBlur(2)),
                     (lambda: cv2.GaussianBlur(fplane, (13, 13), 2.0, borderType=rep)) if cv2 else None),
        "jpeg": ("JPEG encode q92, 1200 × 800 document",
                 lambda: save(doc.convert("RGB"), "JPEG", quality=92),
                 (lambda: cv2.imencode(".jpg", doc_bgr, [cv2.IMWRITE_JPEG_QUALITY, 92])) if cv2 else None),
        "png": ("PNG encode level 6, 1200 × 800 document",
                lambda: save(doc, "PNG", compress_level=6),
                (lambda: cv2.imencode(".png", cv2.cvtColor(np.asarray(doc), cv2.COLOR_RGBA2BGRA),
                                      [cv2.IMWRITE_PNG_COMPRESSION, 6])) if cv2 else None),
    }


def time_call(fn, min_seconds):
    """Mean seconds per call over at least min_seconds (one warm-up call first)."""
    fn()
    n, start = 0, time.perf_counter()
    while True:
        fn()
        n += 1
        elapsed = time.perf_counter() - start
        if elapsed >= min_seconds:
            return elapsed / n


def engine_round(bench, min_seconds):
    out = subprocess.run([bench, "--benchmark_filter=^anchor/", "--benchmark_format=json",
                          f"--benchmark_min_time={min_seconds}"], check=True, capture_output=True, text=True)
    times = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        name = b["name"].split("/")[1]
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        times[name] = b["real_time"] * unit
    return times


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--min-time", type=float, default=0.3)
    args = ap.parse_args()
    bench = os.path.join(args.build, "korvane_bench")
    cmd = os.path.join(args.build, "korvane-cmd")

    with tempfile.TemporaryDirectory(prefix="korvane-anchors-") as tmp:
        document_png = os.path.join(tmp, "document.png")
        start_document.export(cmd, document_png, 1200, 800)
        table = kernels(document_png)
        samples = {k: {"engine": [], "pillow": [], "opencv": []} for k in table}
        for _ in range(args.rounds):
            for k, t in engine_round(bench, args.min_time).items():
                if k in samples:
                    samples[k]["engine"].append(t)
            for k, (_, pil, ocv) in table.items():
                samples[k]["pillow"].append(time_call(pil, args.min_time))
                if ocv:
                    samples[k]["opencv"].append(time_call(ocv, args.min_time))

    def med(v):
        return statistics.median(v) if v else None

    def ratio(a, b):
        return f"{a / b:.2f}" if a and b else "—"

    def ms(v):
        return f"{v * 1e3:.2f}" if v else "—"

    print(f"Kernels on one thread, medians of {args.rounds} alternated rounds (ms; ratio = engine ÷ anchor)")
    print()
    print("| kernel (same input) | engine | Pillow | OpenCV | ÷ Pillow | ÷ OpenCV |")
    print("|---|---|---|---|---|---|")
    for k, (label, _, _) in table.items():
        e, p, o = (med(samples[k][s]) for s in ("engine", "pillow", "opencv"))
        print(f"| {label} | {ms(e)} | {ms(p)} | {ms(o)} | {ratio(e, p)} | {ratio(e, o)} |")


if __name__ == "__main__":
    main()
