"""Collage compositing, rotation and resizing by Pillow, and the warp's homography by numpy, for the
collage renderer's tests."""
import json
import math
import pathlib
import random

import numpy as np
from PIL import Image, ImageChops

rng = random.Random(20261217)


def rgba_picture(w, h, opaque=False):
    img = Image.new("RGBA", (w, h))
    px = []
    for y in range(h):
        for x in range(w):
            a = 255 if opaque else rng.choice([0, 255, 255, rng.randrange(256)])
            px.append((rng.randrange(256), rng.randrange(256), rng.randrange(256), a))
    img.putdata(px)
    return img


def smooth_picture(w, h, opaque):
    """Gradients with some texture: what photographs look like to a resampler."""
    img = Image.new("RGBA", (w, h))
    px = []
    for y in range(h):
        for x in range(w):
            a = 255 if opaque else min(255, max(0, int(300 - 4 * abs(x - w / 2) - 3 * abs(y - h / 2))))
            wave = int(128 + 100 * math.sin(x / 5.0) * math.cos(y / 7.0))
            px.append(((x * 255) // max(1, w - 1), (y * 255) // max(1, h - 1), wave, a))
    img.putdata(px)
    return img


def flat(img):
    return list(img.tobytes())


out = {}

# Normal compositing: one layer over a background of the same size.
dst = rgba_picture(13, 11)
src = rgba_picture(13, 11)
out["composite"] = {"w": 13, "h": 11, "dst": flat(dst), "src": flat(src),
                    "out": flat(Image.alpha_composite(dst, src))}

# Multiply: the product blended toward the layer's own colours, pasted through the layer's alpha.
out["multiply"] = []
for k in (0.0, 0.35, 1.0):
    layer_rgb = src.convert("RGB")
    mult = ImageChops.multiply(layer_rgb, dst.convert("RGB"))
    blended = Image.blend(layer_rgb, mult, k)
    res = dst.copy()
    res.paste(blended, (0, 0), src.getchannel("A"))
    out["multiply"].append({"k": k, "out": flat(res)})

# Rotation with expanded bounds.
pic = smooth_picture(40, 28, opaque=False)
out["rotate"] = {"w": 40, "h": 28, "src": flat(pic), "cases": []}
for angle in (30.0, -47.5, 135.0, 12.25):
    r = pic.rotate(angle, Image.BICUBIC, expand=True)
    out["rotate"]["cases"].append({"angle": angle, "w": r.width, "h": r.height, "out": flat(r)})

# Resizing an opaque picture.
pic = smooth_picture(37, 29, opaque=True)
out["resize"] = {"w": 37, "h": 29, "src": flat(pic), "cases": []}
for name, flt, scale in (("triangle", Image.BILINEAR, 0.4), ("triangle", Image.BILINEAR, 1.7),
                         ("lanczos", Image.LANCZOS, 0.6), ("lanczos", Image.LANCZOS, 1.45)):
    w, h = math.floor(37 * scale + 0.5), math.floor(29 * scale + 0.5)
    r = pic.convert("RGB").resize((w, h), flt).convert("RGBA")
    out["resize"]["cases"].append({"filter": name, "scale": scale, "w": w, "h": h, "out": flat(r)})

# The warp's map from destination back to the picture: numpy solves the same eight equations.
out["homography"] = []
for w, h, quad in ((120, 80, [(60, 55), (190, 70), (170, 160), (50, 140)]),
                   (300, 200, [(50, 50), (410, 80), (380, 300), (70, 260)])):
    src_pts = [(0, 0), (w, 0), (w, h), (0, h)]
    a, rhs = [], []
    for (x, y), (u, v) in zip(src_pts, quad):
        a.append([u, v, 1, 0, 0, 0, -x * u, -x * v])
        rhs.append(x)
        a.append([0, 0, 0, u, v, 1, -y * u, -y * v])
        rhs.append(y)
    coeffs = np.linalg.solve(np.array(a, dtype=float), np.array(rhs, dtype=float))
    out["homography"].append({"w": w, "h": h, "quad": quad, "coeffs": [float(c) for c in coeffs]})

path = pathlib.Path(__file__).parent / "fixtures" / "collage.json"
path.write_text(json.dumps(out))
