#!/usr/bin/python3
"""Every command that takes a picture, a canvas or a batch, run through korvane-cmd on the largest input it
accepts and on one just past its bound: wall time and peak memory of each run, as a markdown table.

    bench/bounds/largest_inputs.py [--build build] [--ort LIB] [--model models/isnet.onnx] [--only NAME]

Each run is a fresh korvane-cmd; its peak is its own maximum resident set, as /usr/bin/time reads it. The inputs are
made in a temporary folder (noise pictures: the costliest to decode), which is removed at the end; the
program's data and cache folders point into it too. Run it on a quiet machine.
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "anchors"))
from start_document import config  # noqa: E402


class Inputs:
    """Makes the input files once each, in the run's folder."""

    def __init__(self, root):
        self.root = root
        self.rng = np.random.default_rng(1)

    def path(self, name):
        return os.path.join(self.root, name)

    def noise(self, w, h, name=None):
        p = self.path(name or f"noise_{w}x{h}.png")
        if not os.path.exists(p):
            pixels = self.rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
            Image.fromarray(pixels).save(p, compress_level=1)
        return p

    def flat(self, w, h):
        """A picture past a bound is refused from its header: its content does not matter."""
        p = self.path(f"flat_{w}x{h}.png")
        if not os.path.exists(p):
            Image.new("RGB", (w, h), (90, 140, 200)).save(p, compress_level=1)
        return p

    def sparse(self, size, head=b"", name="sparse"):
        p = self.path(f"{name}_{size}.png")
        with open(p, "wb") as f:
            f.write(head)
            f.truncate(size)
        return p

    def png_header(self, w, h):
        ihdr = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
        chunk = struct.pack(">I", 13) + b"IHDR" + ihdr + struct.pack(">I", zlib.crc32(b"IHDR" + ihdr))
        return b"\x89PNG\r\n\x1a\n" + chunk

    def byte_list(self, data):
        """A JSON array of bytes, each three characters wide (spaces are allowed between the tokens)."""
        v = np.frombuffer(data, dtype=np.uint8)
        out = np.full((v.size, 4), ord(" "), dtype=np.uint8)
        out[:, 3] = ord(",")
        out[:, 2] = ord("0") + v % 10
        out[:, 1] = np.where(v >= 10, ord("0") + v // 10 % 10, ord(" "))
        out[:, 0] = np.where(v >= 100, ord("0") + v // 100, ord(" "))
        return b"[" + out.tobytes()[:-1] + b"]"


# ---- the rows: each function makes the command's arguments for the largest accepted input (over=False) or
# the input just past the bound (over=True), and says what the input is.


def export_canvas(io, over):
    w, h = 8192 + over, 4096
    return {"cfg": config(w, h), "format": "png", "path": io.path("out.png")}, f"{w}×{h} canvas, PNG"


def export_photo(io, over):
    cfg = config(1200, 800)
    photo = io.flat(8193, 4096) if over else io.noise(8192, 4096)
    cfg.update(embedded_mode=True, background_image_path=photo)
    return {"cfg": cfg, "format": "png", "path": io.path("out.png")}, f"{os.path.basename(photo)} photo, PNG"


def preview(io, over):
    # The preview scale stops at 0.05: the widest canvas gives a 32768-wide preview, under 200e6 pixels.
    w, h = 655360, 122069 + over
    return {"cfg": config(w, h), "targetWidth": 1}, f"{w}×{h} canvas (preview 32768×{round(h * 0.05)})"


def load_bytes(io, over):
    n = 5 * (1 << 26) + over
    return {"path": io.sparse(n, b"\x89PNG\r\n\x1a\n")}, f"{n} B file"


def image_size(io, over):
    n = 5 * (1 << 28) + over
    return {"path": io.sparse(n, io.png_header(16384, 16384), "header")}, f"{n} B PNG of 16384²"


def text3d_spec(chars, canvas_side):
    return {"text": "国" * chars, "fontSize": 300, "renderQuality": "高清", "figureWidth": canvas_side,
            "figureHeight": canvas_side, "dpi": 1}


TEXT3D = {}


def text3d(io, over):
    if "chars" not in TEXT3D:  # the sampling canvas of a long probe gives the width of one character
        probe = run(io.cmd, "text3d_render", {"spec": text3d_spec(4000, 100)}, io, [])
        m = re.search(r"(\d+)x(\d+)", probe[3])
        mw, mh = int(m.group(1)), int(m.group(2))
        margin = 2 * int(max(300 * 0.6 * 2.5, 40))
        per_char = (mw - margin) / 4000
        TEXT3D["chars"] = int(((1 << 26) // mh - margin) / per_char)
    n = TEXT3D["chars"] + over
    return {"spec": text3d_spec(n, 14142)}, f"{n} × 国 at 300 高清 (sampling ≤ 2^26), 14142² canvas"


def layer(path, scale=1.0, rotation=0):
    return {"path": path, "x": 0, "y": 0, "rotation": rotation, "scale": scale, "opacity": 1, "visible": True,
            "zIndex": 0, "cornerRadius": 0, "edgeFadeRadius": 0, "blendMode": "正常", "blendStrength": 1,
            "perspectiveEnabled": False, "perspectivePoints": []}


def collage_files(io):
    """The background and three distinct layers: 2^27 decoded pixels, the bound of one call."""
    return [io.noise(8192, 4096, f"collage_{i}.png") for i in range(4)]


def collage(io, over, scale=1.0, rotation=0, save=True):
    bg, *layers = collage_files(io)
    if over:
        bg = io.flat(8193, 4096)
    body = {"layers": [layer(p, scale, rotation) for p in layers], "bgPath": bg, "bgFit": "fill",
            "canvasW": 8192, "canvasH": 4096}
    if save:
        body.update(format="jpeg", savePath=io.path("collage.jpg"))
    what = f"{os.path.basename(bg)} background + 3 × 8192×4096 layers"
    return body, what + (", JPEG" if save else f", scale {scale}, rotation {rotation}")


def collage_preview(io, over):
    return collage(io, over, scale=100, rotation=30, save=False)


def piece(io, over):
    scale = 1.42 if over else 1.41  # the layer's whole picture against 2^26 pixels
    body = {"layers": [layer(io.noise(8192, 4096), scale)], "bgFit": "fill", "canvasW": 1600, "canvasH": 1600,
            "index": 0, "piece": "layer"}
    return body, f"8192×4096 layer at scale {scale}"


def cutout(io, over, save=True):
    p = io.flat(8193, 4096) if over else io.noise(8192, 4096)
    body = {"path": p, "model": "isnet.onnx"}
    if save:
        body["savePath"] = io.path("cut.png")
    return body, f"{os.path.basename(p)}, IS-Net"


def matte(io, over):
    return cutout(io, over, save=False)


def dual(io, over, mode="image"):
    light = io.flat(8193, 4096) if over else io.noise(8192, 4096)
    dark = io.noise(8192, 4096, "dark.png")
    body = {"lightPath": light, "darkPath": dark, "mode": mode, "qrContent": "https://example.com/柯梵",
            "savePath": io.path("dual.png")}
    return body, f"{os.path.basename(light)} ({mode})"


def dual_qr(io, over):
    return dual(io, over, "qr")


def mosaic_args(key, size, spacing, **extra):
    body = {"imagePath": "", "fragmentType": key, "size": size, "spacing": spacing, "randomness": 0.5,
            "seed": 7, "enhanceEnabled": True, "flowStrength": 0.5, "rotJitter": 20, "shadowIntensity": 0.5,
            "shadowBlur": 3, "dropoutRate": 0.2}
    body.update(extra)
    return body


def mosaic_picture(io, over):
    s = 1699 + over  # tile 1: s² canvas pixels and s² tiles at eight pixels each, within 26e6
    return mosaic_args("圆环碎片", 1, 0, imagePath=io.noise(s, s)), f"{s}² picture, ring tiles of 1"


def mosaic_text(io, over):
    s = max(s for s in range(1, 6000) if (s + 128) ** 2 + 8 * (-(-s // 4)) ** 2 <= 26_000_000) + over
    spec = {"text": "柯梵图片", "fontSize": 400, "color": "#000000", "canvasW": s, "canvasH": s}
    return mosaic_args("圆环碎片", 4, 16, textSpec=spec), f"{s}² text canvas, ring tiles of 4, spacing 16"


def gif(io, over, w, h, frames):
    data = io.rng.integers(0, 256, w * h * 4 * frames, dtype=np.uint8).tobytes()
    body = json.dumps({"data": 0, "frameCount": frames, "width": w, "height": h, "fps": 10, "loopCount": 0,
                       "maxWidth": 4096, "path": io.path("out.gif")}).encode()
    return body.replace(b'"data": 0', b'"data": ' + io.byte_list(data)), f"{frames} × {w}×{h} frames"


def gif_tiny(io, over):
    return gif(io, over, 1, 1, (1 << 24) // 17 + over)


def gif_one(io, over):
    return gif(io, over, 4095 + over, 4096, 1)


# command, bound, arguments; --out is given to every run (a picture's frame goes there).
ROWS = [
    ("export_document", "canvas ≤ 2^25 px", export_canvas),
    ("export_document", "photo ≤ 2^25 px (header)", export_photo),
    ("generate_preview", "preview ≤ 200e6 px", preview),
    ("load_image_bytes", "file ≤ 5 B × 2^26", load_bytes),
    ("get_image_size", "file ≤ 5 B × 2^28", image_size),
    ("text3d_render", "sampling ≤ 2^26 px, canvas ≤ 200e6", text3d),
    ("puzzle_render_command", "bg ≤ 2^25, files ≤ 2^27 px", collage),
    ("puzzle_render_command", "preview: only what shows", collage_preview),
    ("puzzle_piece", "whole layer ≤ 2^26 px", piece),
    ("puzzle_matte", "≤ 2^25 px (header)", matte),
    ("remove_bg", "≤ 2^25 px (header)", cutout),
    ("dual_generate", "each and common ≤ 2^25 px", dual),
    ("dual_generate", "light ≤ 2^25 px", dual_qr),
    ("mosaic_generate", "canvas + 8 × tiles ≤ 26e6", mosaic_picture),
    ("mosaic_generate", "canvas + 8 × tiles ≤ 26e6", mosaic_text),
    ("save_gif", "pixels + 16 × frames ≤ 2^24", gif_tiny),
    ("save_gif", "pixels + 16 × frames ≤ 2^24", gif_one),
]


def run(cmd, name, body, io, extra):
    """One fresh korvane-cmd: (wall s, peak MB, exit code, first line of its message). The peak is read by
    /usr/bin/time: a child forked from this process would count this process's memory as its own."""
    args_file, rss_file = io.path("args.json"), io.path("rss")
    with open(args_file, "wb") as f:
        f.write(body if isinstance(body, bytes) else json.dumps(body, ensure_ascii=False).encode())
    start = time.monotonic()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file, cmd, name, "@" + args_file, "--out",
                        io.path("answer.bin")] + extra, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       env=io.env)
    wall = time.monotonic() - start
    with open(rss_file) as f:
        peak_kb = int(f.read().split()[-1])
    for f in ("answer.bin", "out.png", "out.gif", "collage.jpg", "cut.png", "dual.png"):
        if os.path.exists(io.path(f)):  # answers and saved pictures are not kept between runs
            os.remove(io.path(f))
    err = p.stderr.decode(errors="replace").strip().splitlines()
    return wall, peak_kb / 1024, p.returncode, err[0] if err else ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--ort", help="libonnxruntime.so.1 (default: BUILD/resources)")
    ap.add_argument("--model", default="models/isnet.onnx")
    ap.add_argument("--only", help="run only the rows whose command holds this text")
    a = ap.parse_args()
    cmd = os.path.abspath(os.path.join(a.build, "korvane-cmd"))
    ort = os.path.abspath(a.ort or os.path.join(a.build, "resources", "libonnxruntime.so.1"))
    root = tempfile.mkdtemp(prefix="korvane-bounds-")
    try:
        io = Inputs(root)
        io.cmd = cmd
        res = os.path.join(root, "resources")
        os.mkdir(res)
        os.symlink(ort, os.path.join(res, "libonnxruntime.so.1"))
        os.symlink(os.path.abspath(a.model), os.path.join(res, "isnet.onnx"))
        io.env = dict(os.environ, HOME=root, XDG_DATA_HOME=root + "/data", XDG_CACHE_HOME=root + "/cache",
                      XDG_CONFIG_HOME=root + "/config")
        extra = ["--resource-dir", res]
        print(f"{os.cpu_count()} cores; load {os.getloadavg()[0]:.2f} at start\n")
        print("| command | bound | largest accepted input | wall s | peak MB | just over: answer | its time |")
        print("|---|---|---|---:|---:|---|---:|")
        for name, bound, make in ROWS:
            if a.only and a.only not in name:
                continue
            body, what = make(io, False)
            wall, peak, rc, msg = run(cmd, name, body, io, extra)
            ok = "" if rc == 0 else f" **failed: {msg}**"
            body, _ = make(io, True)
            owall, _, orc, omsg = run(cmd, name, body, io, extra)
            answer = omsg if orc != 0 else "**accepted**"
            print(f"| {name} | {bound} | {what}{ok} | {wall:.2f} | {peak:.0f} | {answer} | {owall:.2f} |",
                  flush=True)
        print(f"\nload {os.getloadavg()[0]:.2f} at the end")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
