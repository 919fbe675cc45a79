"""Texture pattern masks transcribed draw by draw on numpy's legacy MT19937 stream (RandomState).

RandomState(seed) seeds by init_genrand, random_sample() is the 53-bit double of two outputs and
randint(n) is the masked-rejection draw, so the masks below follow the same streams as the engine.
Masks are written as rows of '#' (255) and '.' (0).
"""
import json
import math
import os
import zlib

import numpy as np

F32 = np.float32


def f32(v):
    return float(F32(v))


def f32_str(v):
    s = str(F32(v))
    return s if any(c in s for c in ".eE") else s + ".0"


def render_seed(p, key, w, h):
    if p["seed_key"]:
        text = p["seed_key"]
    else:
        parts = [key, str(p["seed"]),
                 "pattern_density=" + f32_str(p["density"]),
                 "pattern_intensity=" + f32_str(p["intensity"]),
                 "pattern_size=" + f32_str(p["size"]),
                 "pattern_randomness=" + (f32_str(p["randomness"]) if p.get("randomness") is not None else ""),
                 "pattern_complexity="]
        text = "|".join(parts)
    base = (p["seed"] * 1000003 + zlib.crc32(text.encode())) & 0xFFFFFFFF
    return base ^ zlib.crc32(f"{w}x{h}".encode())


class Stream:
    def __init__(self, seed):
        self.rs = np.random.RandomState(seed)

    def bounded(self, n):
        return 0 if n < 2 else int(self.rs.randint(n))

    def uniform(self):
        return float(self.rs.random_sample())


def half_away(v):
    a = abs(v)
    f = math.floor(a)
    r = f + 1 if a - f >= 0.5 else f
    return int(math.copysign(r, v)) if r else 0


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


class Mask:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.m = [[0] * w for _ in range(h)]

    def rect(self, x0, x1, y0, y1):
        for y in range(max(y0, 0), min(y1, self.h)):
            for x in range(max(x0, 0), min(x1, self.w)):
                self.m[y][x] = 255

    def rows(self, a, b):
        self.rect(0, self.w, a, b)

    def cols(self, a, b):
        self.rect(a, b, 0, self.h)

    def text(self):
        return ["".join("#" if v == 255 else "." for v in r) for r in self.m]


def random_dots(p, w, h):
    m = Mask(w, h)
    count = int((float(w) * float(h)) * (p["density"] / 1000.0))
    if count < 1:
        return m
    g = Stream(render_seed(p, "随机点", w, h))
    r = max(tdiv(round(p["size"]), 20), 0) + 1
    prob = p["intensity"] / 100.0
    for _ in range(count):
        x = g.bounded(w)
        y = g.bounded(h)
        u = g.uniform()
        if u < prob:
            for dy in range(-r, r + 1):
                for dx in range(-r, r + 1):
                    if dx * dx + dy * dy <= r * r and 0 <= x + dx < w and 0 <= y + dy < h:
                        m.m[y + dy][x + dx] = 255
    return m


def dither(p, w, h):
    m = Mask(w, h)
    four = math.floor(p["size"] / 20.0) == 2
    mat = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]] if four else [[0, 2], [3, 1]]
    n = 4 if four else 2
    div = F32(15.0 if four else 3.0)
    t = F32((p["intensity"] + -50.0) / -200.0 + 0.5)
    for y in range(h):
        for x in range(w):
            if F32(mat[y % n][x % n]) / div > t:
                m.m[y][x] = 255
    if p["density"] > 0:
        g = Stream(render_seed(p, "抖动", w, h))
        prob = p["density"] / 100.0
        for y in range(h):
            for x in range(w):
                if g.uniform() < prob:
                    m.m[y][x] = 255 - m.m[y][x]
    return m


def fabric(p, w, h):
    m = Mask(w, h)
    g = Stream(render_seed(p, "织物", w, h))
    r = p["randomness"] if p.get("randomness") is not None else 60.0
    n = max(int((p["size"] / 100.0 + 0.3) * max(30.0 - math.floor(p["density"] / 3.0), 2.0)), 1)

    def jit(a, lim):
        j = g.bounded(5) - 2 if r > 50 else 0
        return min(max(a + j, 0), lim - 1)

    for a in range(0, w, n):
        x = jit(a, w)
        m.cols(x, x + 1)
    for a in range(0, h, n):
        y = jit(a, h)
        m.rows(y, y + 1)
    for y0 in range(0, h, 2 * n):
        for x0 in range(0, w, 2 * n):
            if g.uniform() < r / 200.0:
                m.rect(x0, x0 + 3, y0, y0 + 3)
    return m


def glitch(p, w, h):
    m = Mask(w, h)
    g = Stream(render_seed(p, "故障效果", w, h))
    y = 1 + g.bounded(4)
    level = round(min(max(p["intensity"], 0.0), 100.0))
    full = p.get("randomness") is not None and p["randomness"] <= 30.0
    if y < h:
        hmax = half_away(min(max(p["size"], 0.0), 100.0) / 100.0 * 9.0)
        d = min(max(min(max(p["density"], 0.0), 100.0) / 100.0, 0.1), 0.85)
        gap = 1.0 / d - 1.0
        while y < h:
            bh = 1 + g.bounded(hmax + 1)
            x0, x1 = 0, w
            if not full:
                third = w // 3
                x0 = g.bounded(third)
                x1 = w - g.bounded(third)
            m.rect(x0, x1, y, y + bh)
            u = g.uniform()
            y = y + bh + int(max(gap * bh * (u * 0.9 + 0.55), 1.0))
    if level > 60:
        for _ in range(level // 20):
            cx = g.bounded(w)
            cw = 1 + g.bounded(2)
            m.cols(cx, cx + cw)
    return m


def barcode(p, w, h):
    m = Mask(w, h)
    g = Stream(render_seed(p, "条码", w, h))
    widest = int((p["size"] / 100.0 + 0.4) * max(14.0 - math.floor(p["density"] / 6.0), 2.0))
    bound = max(widest, 2) - 1
    prob = p["intensity"] / 100.0
    x = 0
    while x < w:
        bw = g.bounded(bound)
        u = g.uniform()
        end = x + bw + 1
        if u < prob:
            m.cols(x, end)
        x = end
    return m


def scanline(p, w, h):
    m = Mask(w, h)
    dl = round(p["density"])
    il = round(p["intensity"])
    period = 10 + max(-tdiv(dl, 10), -8)
    line = max(int((p["size"] / 100.0 + 0.5) * max(tdiv(il, 25), 1)), 1)
    for y0 in range(0, h, period):
        m.rows(y0, y0 + line)
    if il > 50 and h >= 20:
        g = Stream(render_seed(p, "扫描线", w, h))
        for _ in range(h // 20):
            ry = g.bounded(h)
            extra = g.bounded(2)
            m.rows(ry, ry + 1 + extra)
    return m


def pixelated(p, w, h):
    m = Mask(w, h)
    g = Stream(render_seed(p, "像素化", w, h))
    dl = round(p["density"])
    div = 10 + max(tdiv(dl, 2), 0)
    b = max(min(w, h) // div, 1)
    f = max(int((p["size"] * 0.6 / 100.0 + 0.3) * b), 1)
    o = tdiv(b - f, 2)
    prob = p["intensity"] / 100.0
    for by in range(0, h, b):
        for bx in range(0, w, b):
            u = g.uniform()
            if u < prob and by + o < h and bx + o < w:
                m.rect(bx + o, bx + o + f, by + o, by + o + f)
    return m


GENERATORS = {
    "随机点": random_dots, "抖动": dither, "织物": fabric, "故障效果": glitch,
    "条码": barcode, "扫描线": scanline, "像素化": pixelated,
}

# (key, width, height, density, intensity, size, randomness, seed_key, seed)
CASES = [
    ("随机点", 41, 29, 25.0, 60.0, 37.3, None, "doc-seed-a", 7),
    ("随机点", 40, 31, 80.0, 100.0, 0.0, None, "", 12345),
    ("抖动", 33, 21, 12.5, 50.0, 45.0, None, "doc-seed-b", 0),
    ("抖动", 32, 20, 40.0, 71.3, 10.0, None, "", 99),
    ("织物", 47, 35, 50.0, 0.0, 30.0, None, "doc-seed-c", 3),
    ("织物", 47, 35, 60.0, 0.0, 10.0, 45.0, "doc-seed-c", 3),
    ("故障效果", 53, 40, 35.0, 85.0, 60.0, None, "doc-seed-d", 11),
    ("故障效果", 53, 40, 70.0, 61.0, 20.0, 20.0, "", 4242),
    ("条码", 60, 8, 25.0, 55.0, 50.0, None, "doc-seed-e", 1),
    ("条码", 61, 6, 90.0, 30.0, 100.0, None, "", 2),
    ("扫描线", 20, 61, 33.0, 80.0, 40.0, None, "doc-seed-f", 5),
    ("扫描线", 20, 45, 100.0, 75.0, 0.0, None, "", 6),
    ("像素化", 64, 48, 10.0, 50.0, 50.0, None, "doc-seed-g", 8),
    ("像素化", 57, 70, 3.0, 70.0, 100.0, None, "", 9),
]


def main():
    out = []
    for key, w, h, d, i, s, r, sk, seed in CASES:
        p = {"density": f32(d), "intensity": f32(i), "size": f32(s),
             "randomness": None if r is None else f32(r), "seed_key": sk, "seed": seed}
        m = GENERATORS[key](p, w, h)
        out.append({"key": key, "width": w, "height": h, "density": p["density"], "intensity": p["intensity"],
                    "size": p["size"], "randomness": p["randomness"], "seed_key": sk, "seed": seed,
                    "render_seed": render_seed(p, key, w, h), "rows": m.text()})
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "texture.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=0)


main()
