"""Geometric pattern masks transcribed pixel by pixel in Python doubles (and numpy float32 where the
rules ask for single precision), with the C library's sin and tanhf.

Masks are written one row per string, two hex digits per pixel.
"""
import ctypes
import json
import math
import os

import numpy as np

F32 = np.float32
LIBM = ctypes.CDLL("libm.so.6")
LIBM.tanhf.restype = ctypes.c_float
LIBM.tanhf.argtypes = [ctypes.c_float]

C = 0.7071067811865476
TWO_PI = 6.283185307179586


def f32(v):
    return float(F32(v))


def fmod_floor(a, p):
    return a - p * math.floor(a / p)


def trunc_u8(v):
    return min(max(int(v), 0), 255)


def grey(i):
    return trunc_u8(255.0 * i / 100.0)


def half_away(v):
    a = abs(v)
    f = math.floor(a)
    r = f + 1 if a - f >= 0.5 else f
    return int(math.copysign(r, v)) if r else 0


def scale(m, i):
    if F32(i) == F32(100.0):
        return m
    return [[trunc_u8(b * i / 100.0) for b in row] for row in m]


def diag(w, h, on, level):
    return [[level if on(((y + x) * C), ((x - y) * C), x, y) else 0 for x in range(w)] for y in range(h)]


def crosshatch(p, w, h):
    s = max(p["density"] * -0.4 + 50.0, 5.0)
    g = max(p["size"] // 25.0 + 1.0, 1.0)
    return diag(w, h, lambda u, v, x, y: fmod_floor(u, s) < g or fmod_floor(v, s) < g, grey(p["intensity"]))


def herringbone(p, w, h):
    d = max(p["density"] * -0.36 + 40.0, 4.0)
    f = max(p["size"] * 0.1 + 1.2, 1.5)
    hh = f + f
    return diag(w, h, lambda u, v, x, y: fmod_floor(u if int(y // d) % 2 == 0 else v, hh) < f,
                grey(p["intensity"]))


def chevron(p, w, h):
    d = max(p["density"] * -0.22 + 26.0, 3.0)
    t = max(d * ((p["size"] * 0.28) / 100.0 + 0.1), 1.2)
    period = d + d
    return diag(w, h, lambda u, v, x, y: fmod_floor(u if x < w // 2 else v, period) < t,
                trunc_u8((1.0 * 255.0 * p["intensity"]) / 100.0))


COS = [1.0, 0.8090169943749475, 0.30901699437494745, -0.30901699437494734, -0.8090169943749473, -1.0,
       -0.8090169943749475, -0.30901699437494756, 0.30901699437494723, 0.8090169943749473]
SIN = [0.0, 0.5877852522924731, 0.9510565162951535, 0.9510565162951536, 0.5877852522924732,
       1.2246467991473532e-16, -0.587785252292473, -0.9510565162951535, -0.9510565162951536, -0.5877852522924734]


def quasicrystal(p, w, h):
    n = w * h
    f = 1 if n <= 1200000 else (2 if n <= 3000000 else 3)
    rows = max((h + f - 1) // f, 2)
    cols = max((w + f - 1) // f, 2)
    k = TWO_PI / max(120.0 - float(np.floor(F32(p["density"]))), 12.0)
    t = int((50.0 - p["intensity"]) * 1.8) + 127
    phi = [(p["size"] * m) / 100.0 for m in range(10)]
    level = [[0] * cols for _ in range(rows)]
    for gy in range(rows):
        for gx in range(cols):
            acc = F32(0.0)
            for m in range(10):
                acc = F32(acc + F32(math.sin(phi[m] + k * (gx * COS[m] + gy * SIN[m]))))
            v = F32(LIBM.tanhf(float(F32(acc / F32(10.0) * F32(1.8)))))
            level[gy][gx] = min(int(F32((v + F32(1.0)) * F32(127.5))), 255)
    return [[255 if level[y // f][x // f] > t else 0 for x in range(w)] for y in range(h)]


def brick(p, w, h):
    face = p.get("pattern_luma") if p.get("pattern_luma") is not None else 0
    mortar = p.get("bg_luma") if p.get("bg_luma") is not None else 247
    m = [[mortar] * w for _ in range(h)]
    bh = int(max(p["density"] * 0.3, 5.0))
    bw = int(max(p["size"] * 0.4, 10.0))
    y0 = 0
    while y0 < h + bh:
        shift = -(bw // 2) if (y0 // bh) % 2 == 1 else 0
        xl = shift
        while xl < w + bw:
            l, r = max(xl, 0), min(xl + bw, w)
            t, b = max(y0, 0), min(y0 + bh, h)
            if l < r and t < b:
                for y in range(t, b):
                    for x in range(l, r):
                        m[y][x] = face
                if r - l >= 3 and b - t >= 3:
                    for x in range(l, r):
                        m[t][x] = mortar
                        m[b - 1][x] = mortar
                    for y in range(t, b):
                        m[y][l] = mortar
                        m[y][r - 1] = mortar
            xl += bw
        y0 += bh
    return scale(m, p["intensity"])


def diamond(p, w, h):
    m = [[0] * w for _ in range(h)]
    r = max(int(p["size"] * 0.16), 3)
    pitch = half_away(((100.0 - p["density"]) / 40.0 + 1.5) * r)
    cy = 0
    while cy < h + pitch:
        shift = r if (cy // pitch) % 2 == 1 else 0
        j = 0
        while j * pitch < w + pitch:
            cx = shift + j * pitch
            for y in range(max(cy - r, 0), min(cy + r, h - 1) + 1):
                for x in range(max(cx - r, 0), min(cx + r, w - 1) + 1):
                    if abs(x - cx) + abs(y - cy) <= r:
                        m[y][x] = 255
            j += 1
        cy += pitch
    return scale(m, p["intensity"])


GENERATORS = {"交叉线": crosshatch, "鱼骨纹": herringbone, "准晶纹": quasicrystal, "砖块纹": brick,
              "人字纹": chevron, "菱形纹": diamond}

# (key, width, height, density, intensity, size, pattern_luma, bg_luma)
CASES = [
    ("交叉线", 37, 23, 33.3, 70.0, 61.7, None, None),
    ("交叉线", 30, 20, 100.0, 100.0, 25.0, None, None),
    ("鱼骨纹", 37, 23, 47.1, 55.5, 12.3, None, None),
    ("鱼骨纹", 30, 20, 100.0, 100.0, 80.0, None, None),
    ("准晶纹", 45, 31, 95.0, 50.0, 50.0, None, None),
    ("准晶纹", 40, 30, 88.8, 33.3, 7.5, None, None),
    ("砖块纹", 47, 29, 41.0, 64.2, 73.0, 30, 200),
    ("砖块纹", 33, 21, 0.0, 100.0, 0.0, None, None),
    ("人字纹", 37, 23, 62.5, 45.0, 33.0, None, None),
    ("人字纹", 31, 20, 0.0, 100.0, 100.0, None, None),
    ("菱形纹", 41, 27, 30.0, 77.7, 45.0, None, None),
    ("菱形纹", 30, 20, 100.0, 50.0, 0.0, None, None),
]


def main():
    out = []
    for key, w, h, d, i, s, pl, bl in CASES:
        p = {"density": f32(d), "intensity": f32(i), "size": f32(s), "pattern_luma": pl, "bg_luma": bl}
        m = GENERATORS[key](p, w, h)
        out.append({"key": key, "width": w, "height": h, "density": p["density"], "intensity": p["intensity"],
                    "size": p["size"], "pattern_luma": pl, "bg_luma": bl,
                    "rows": ["".join(f"{b:02x}" for b in row) for row in m]})
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "geometric.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=0)


main()
