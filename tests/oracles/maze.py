"""Maze masks carved on numpy's legacy MT19937 stream (RandomState), two draws per carved cell.

RandomState(seed) seeds by init_genrand and random_sample() is the engine's 53-bit double.
Masks are written as rows of '#' (255) and '.' (0).
"""
import json
import math
import os
import zlib

import numpy as np


def f32(v):
    return float(np.float32(v))


def render_seed(seed_key, seed, w, h):
    base = (seed * 1000003 + zlib.crc32(seed_key.encode())) & 0xFFFFFFFF
    return base ^ zlib.crc32(f"{w}x{h}".encode())


def maze(p, w, h):
    rs = np.random.RandomState(render_seed(p["seed_key"], p["seed"], w, h))
    cs = max(int((p["size"] / 100.0 + 0.3) * max(20.0 - math.floor(p["density"] / 5.0), 4.0)), 3)
    cols, rows = w // cs, h // cs
    wall = [[1] * cols for _ in range(rows)]
    if rows >= 3 and cols >= 3:
        for r in range(1, rows - 1, 2):
            for c in range(1, cols - 1, 2):
                wall[r][c] = 0
                u1 = rs.random_sample()
                if c + 2 <= cols - 2 and u1 < 0.5:
                    wall[r][c + 1] = 0
                u2 = rs.random_sample()
                if r + 2 <= rows - 2 and u2 < 0.5:
                    wall[r + 1][c] = 0
    m = [["."] * w for _ in range(h)]
    if cs <= h and cs <= w:
        for r in range(rows):
            for c in range(cols):
                if wall[r][c]:
                    for y in range(r * cs, (r + 1) * cs):
                        for x in range(c * cs, (c + 1) * cs):
                            m[y][x] = "#"
    return ["".join(r) for r in m]


# (width, height, density, size, seed_key, seed)
CASES = [
    (61, 45, 50.0, 0.0, "doc-seed-a", 7),
    (62, 45, 50.0, 0.0, "doc-seed-a", 7),
    (80, 56, 100.0, 100.0, "doc-seed-b", 3),
    (20, 25, 0.0, 0.0, "doc-seed-c", 0),
]


def main():
    out = []
    for w, h, d, s, sk, seed in CASES:
        p = {"density": f32(d), "size": f32(s), "seed_key": sk, "seed": seed}
        out.append({"width": w, "height": h, "density": p["density"], "size": p["size"], "seed_key": sk,
                    "seed": seed, "rows": maze(p, w, h)})
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "maze.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=0)


main()
