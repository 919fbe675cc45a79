"""Masks of the advanced generators that draw no random numbers, transcribed pixel by pixel in Python
doubles (numpy float32 where single precision is asked) with the C library's trigonometry.

Masks are written one row per string, two hex digits per pixel.
"""
import json
import math
import os

import numpy as np

F32 = np.float32
TWO_PI = 6.283185307179586


def f32(v):
    return float(F32(v))


def clamp100(v):
    return float(min(max(F32(v), F32(0.0)), F32(100.0)))


def trunc_u8(v):
    return min(max(int(v), 0), 255)


def half_away(v):
    a = abs(v)
    f = math.floor(a)
    r = f + 1 if a - f >= 0.5 else f
    return int(math.copysign(r, v)) if r else 0


def soft_grey(i):
    return trunc_u8(255.0 * (i / 200.0 + 0.6)) if F32(i) < F32(80.0) else 255


def concentric(p, w, h):
    d, s, i = clamp100(p["density"]), clamp100(p["size"]), clamp100(p["intensity"])
    cx, cy = float(w // 2), float(h // 2)
    sp = max((d * -0.67 + 74.0) * (s * 0.0094 + 0.48), 4.0)
    lw = min(max((i * 0.052 + 0.85) * (s * 0.0055 + 0.7), 0.55), sp * 0.42)
    v = trunc_u8(i * 1.05 + 150.0)
    out = []
    for y in range(h):
        row = []
        for x in range(w):
            r = math.sqrt((y - cy) ** 2 + (x - cx) ** 2)
            l = math.fmod(r, sp)
            row.append(v if min(l, sp - l) <= lw * 0.5 else 0)
        out.append(row)
    return out


def checkerboard(p, w, h):
    m = max(min(w, h), 1)
    cap = max(math.floor(m / 2.0), 2.0)
    d, s, i = clamp100(p["density"]), clamp100(p["size"]), clamp100(p["intensity"])
    c = round((s * 0.0052 + 0.7) * (m / max(d * 0.5 + 8.0, 1.0)))
    c = int(min(max(c, 2), cap))
    r = half_away((i / 100.0 * 0.6 + 0.3) * c)
    r = min(max(r, 1), c)
    e = (c - r) // 2
    return [[255 if e <= x % c < c - e and e <= y % c < c - e and (x // c + y // c) % 2 == 1 else 0
             for x in range(w)] for y in range(h)]


def swirl(p, w, h):
    period = max(80.0 - float(np.floor(F32(p["density"]))), 8.0)
    lw = max(math.floor(period / 10.0), 2.0)
    cx, cy = w * 0.5, h * 0.5
    r0 = max((w + h) * 0.5, 1.0)
    t = p["size"] / 50.0
    v = soft_grey(p["intensity"])
    out = []
    for y in range(h):
        row = []
        for x in range(w):
            dy, dx = y - cy, x - cx
            th = math.atan2(dy, dx)
            r = math.sqrt(dy * dy + dx * dx) + 0.001
            sx = cx + r * math.cos(th + t * (r / r0))
            row.append(v if sx - period * math.floor(sx / period) < lw else 0)
        out.append(row)
    return out


def cafe_wall(p, w, h):
    t = max(40 - round(p["density"]), 8)
    sh = half_away(round(p["size"]) / 100.0 * t) % t
    m = [[0] * w for _ in range(h)]
    for y0 in range(0, h, t):
        ry = y0 // t
        o = sh if ry % 2 == 1 else 0
        n = 0
        while n * t < w + t:
            x0 = o + n * t
            if x0 < w and (n + ry) % 2 == 1:
                for y in range(y0, min(h, y0 + t - 1)):
                    for x in range(max(x0, 0), min(w, x0 + t - 1)):
                        m[y][x] = 255
            n += 1
    for y0 in range(0, h, t):
        m[y0] = [128] * w
    for y in range(h):
        for x in range(0, w, t):
            m[y][x] = max(m[y][x], 128)
    u = (p["intensity"] - 80.0) * 2.0
    return [[trunc_u8(min(max(b + u, 0.0), 255.0)) for b in row] for row in m]


def dot_array(p, w, h):
    pitch = max(60.0 - p["density"], 6.0)
    half = pitch * 0.5
    rad = max(p["size"] // 8.0 + 1.0, 1.0)
    r2 = rad * rad
    v = soft_grey(p["intensity"])
    return [[v if (math.fmod(y, pitch) - half) ** 2 + (math.fmod(x, pitch) - half) ** 2 <= r2 else 0
             for x in range(w)] for y in range(h)]


def flow_wave(p, w, h):
    d = p["density"]
    kx = TWO_PI / max(90.0 - d, 10.0)
    ky = TWO_PI / max(d * -1.3 + 120.0, 14.0)
    lw = p["intensity"] / 100.0 * 0.1 + 0.04
    a = lw * -0.6 + 1.0
    f = p["size"] / 100.0 * 1.4 + 0.6
    out = []
    for y in range(h):
        ph = math.sin(f * (y * 0.02)) * 1.2
        ty = ky * y
        row = []
        for x in range(w):
            g = ph + (ty + kx * x)
            fr = g - math.floor(g)
            row.append(255 if fr < lw or fr > a else 0)
        out.append(row)
    return out


def lissajous(p, w, h):
    d, s = p["density"], p["size"]
    fx = (TWO_PI / max(80.0 - d, 10.0)) * (s // 20.0 + 1.0)
    fy = (TWO_PI / max(d * -0.9 + 80.0, 10.0)) * (s // 25.0 + 2.0)
    c = (50.0 - p["intensity"]) / 300.0 + 0.1
    return [[255 if math.cos(fy * y) * math.sin(fx * x) > c else 0 for x in range(w)] for y in range(h)]


GENERATORS = {"同心圆": concentric, "棋盘格": checkerboard, "旋涡扭曲": swirl, "咖啡墙错觉": cafe_wall,
              "圆点阵": dot_array, "流动波": flow_wave, "李萨如波纹": lissajous}

# (key, width, height, density, intensity, size)
CASES = [
    ("同心圆", 41, 33, 37.5, 64.4, 71.0),
    ("同心圆", 40, 30, 100.0, 0.0, 0.0),
    ("棋盘格", 45, 31, 12.3, 41.0, 66.6),
    ("棋盘格", 40, 40, 100.0, 100.0, 100.0),
    ("旋涡扭曲", 41, 33, 55.5, 50.0, 80.0),
    ("旋涡扭曲", 40, 30, 75.3, 90.0, 12.0),
    ("咖啡墙错觉", 47, 35, 22.0, 91.5, 37.0),
    ("咖啡墙错觉", 40, 30, 35.0, 30.0, 50.0),
    ("圆点阵", 45, 31, 40.4, 12.0, 33.3),
    ("圆点阵", 40, 30, 54.0, 85.0, 10.0),
    ("流动波", 45, 31, 66.0, 48.0, 21.0),
    ("流动波", 40, 30, 5.0, 100.0, 100.0),
    ("李萨如波纹", 45, 31, 42.0, 47.0, 55.0),
    ("李萨如波纹", 40, 30, 90.0, 90.0, 20.0),
]


def main():
    out = []
    for key, w, h, d, i, s in CASES:
        p = {"density": f32(d), "intensity": f32(i), "size": f32(s)}
        m = GENERATORS[key](p, w, h)
        out.append({"key": key, "width": w, "height": h, "density": p["density"], "intensity": p["intensity"],
                    "size": p["size"], "rows": ["".join(f"{b:02x}" for b in row) for row in m]})
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "advanced.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=0)


main()
