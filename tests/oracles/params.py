"""Reference values for the parameter post-effects and the emergency dither.

The intensity drop-out draws from numpy's PCG64 stream (`default_rng(42 + sum of the key's code points)`),
the dither noise from numpy's legacy Mersenne Twister (`RandomState(seed).random_sample`); the density zoom
is computed in numpy single precision with numpy's half-to-even rint.
"""
import json
import math
import os

import numpy as np

W, H = 23, 17


def source_mask():
    # A deterministic pattern with grey levels: diagonal bands, values 0..250.
    y, x = np.mgrid[0:H, 0:W]
    return (((x * 3 + y * 5) % 11) * 25).astype(np.uint8)


def binarize(m):
    mn, mx = int(m.min()), int(m.max())
    if mn == mx:
        return (m != 0).astype(np.uint8)
    return (m > (mn + mx) // 2).astype(np.uint8)


def ra(v):
    return math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)


def drop_out_case(key, defaults, intensity):
    m = source_mask()
    b = binarize(m)
    p = min((intensity - defaults[1]) / -95.0, 0.55)
    seed = (42 + sum(ord(c) for c in key)) & 0xFFFFFFFF
    u = np.random.default_rng(seed).random(W * H).reshape(H, W)
    out = np.where(u < p, 0, b) * 255
    return {
        "key": key,
        "defaults": defaults,
        "values": [defaults[0], intensity, defaults[2]],
        "mask": m.flatten().tolist(),
        "expected": out.astype(np.uint8).flatten().tolist(),
        "first_draws": np.random.default_rng(seed).random(4).tolist(),
        "seed": seed,
    }


def zoom_case(key, defaults, density):
    m = source_mask()
    b = binarize(m)
    z = np.float32(min(max((density - defaults[0]) * (-0.0055) + 1.0, 0.74), 1.28))
    cy = np.float32((H - 1) * 0.5)
    cx = np.float32((W - 1) * 0.5)
    out = np.zeros_like(b)
    for y in range(H):
        ty = (np.float32(y) - cy) * z + cy
        sy = int(np.rint(np.float64(ty))) % H
        for x in range(W):
            tx = (np.float32(x) - cx) * z + cx
            sx = int(np.rint(np.float64(tx))) % W
            out[y, x] = b[sy, sx]
    return {
        "key": key,
        "defaults": defaults,
        "values": [density, defaults[1], defaults[2]],
        "mask": m.flatten().tolist(),
        "expected": (out * 255).astype(np.uint8).flatten().tolist(),
    }


def dither_case(d, i, s, w=37, h=29):
    a = min(max(d, 8.0), 78.0)
    b = min(max(i, 18.0), 82.0)
    c = min(max(s, 20.0), 72.0)
    if c >= 45:
        n, matrix, div = 4, [0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5], 15
    else:
        n, matrix, div = 2, [0, 2, 3, 1], 3
    matrix = np.array(matrix, dtype=np.float32)
    level = np.float32(b / 100.0 * (-0.43999999999999995) + 0.72)
    noise = a / 100.0 * 0.12
    seed = (ra(a * 17) + ra(c * 9) + 42) & 0xFFFFFFFF
    u = np.random.RandomState(seed).random_sample(w * h)
    out = []
    k = 0
    for y in range(h):
        for x in range(w):
            v = matrix[(y & (n - 1)) * n + (x & (n - 1))] / np.float32(div)
            on = (v >= level and u[k] >= noise) or (v < level and u[k] < noise)
            out.append(255 if on else 0)
            k += 1
    return {"values": [d, i, s], "width": w, "height": h, "seed": seed, "expected": out}


fixture = {
    "width": W,
    "height": H,
    "drop_out": [
        drop_out_case("条纹", [55.0, 100.0, 50.0], 97.0),
        drop_out_case("莫尔条纹", [35.0, 100.0, 30.0], 70.0),
        drop_out_case("织物", [55.0, 75.0, 32.0], 5.0),
    ],
    "zoom": [
        zoom_case("织物", [55.0, 75.0, 32.0], 56.0),
        zoom_case("随机点", [60.0, 40.0, 20.0], 100.0),
        zoom_case("准晶纹", [70.0, 45.0, 40.0], 0.0),
    ],
    "dither": [
        dither_case(25.0, 40.0, 15.0),
        dither_case(50.0, 70.0, 44.99),
        dither_case(90.0, 10.0, 45.0),
        dither_case(33.3, 61.7, 80.0),
    ],
}

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "fixtures", "params.json"), "w") as f:
    json.dump(fixture, f, separators=(",", ":"))
