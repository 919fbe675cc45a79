"""Craquelure masks on numpy's PCG64 stream (default_rng): the seed points, then the survival draws.

default_rng(seed) is PCG64 seeded through SeedSequence(seed), and random() is (next 64 bits >> 11) × 2⁻⁵³,
the engine's Pcg64 draw. The distance field is evaluated in float32 as the engine does.
Masks are written as rows of '#' (255) and '.' (0).
"""
import json
import os
import zlib

import numpy as np

F32 = np.float32


def f32(v):
    return float(F32(v))


def render_seed(seed_key, seed, w, h):
    base = (seed * 1000003 + zlib.crc32(seed_key.encode())) & 0xFFFFFFFF
    return base ^ zlib.crc32(f"{w}x{h}".encode())


def craquelure(p, w, h):
    rng = np.random.default_rng(render_seed(p["seed_key"], p["seed"], w, h) ^ 0x58774F00)
    c = min(max(int(p["density"] * -0.3 + 48.0), 8), 48)
    rows = max((h + c - 1) // c, 1)
    cols = max((w + c - 1) // c, 1)
    n = rows * cols
    fx = rng.random(n)
    fy = rng.random(n)
    e = F32(c)
    px = np.empty(n, dtype=np.float32)
    py = np.empty(n, dtype=np.float32)
    for j in range(rows):
        for k in range(cols):
            i = j * cols + k
            px[i] = min(max(e * F32(k) + e * F32(fx[i]), F32(0)), F32(w - 1))
            py[i] = min(max(e * F32(j) + e * F32(fy[i]), F32(0)), F32(h - 1))
    thinned = F32(p["intensity"]) < F32(80)
    survive = rng.random((h, w)) < p["intensity"] / 100.0 if thinned else None
    period = F32(max(int(p["size"]) + 1, 8))
    crack = F32(max(int(p["size"] / 24.0), 1))
    out = []
    for y in range(h):
        cj = min(rows - 1, y // c)
        line = []
        for x in range(w):
            ck = min(cols - 1, x // c)
            best = None
            for j in range(max(cj - 1, 0), min(cj + 1, rows - 1) + 1):
                for k in range(max(ck - 1, 0), min(ck + 1, cols - 1) + 1):
                    i = j * cols + k
                    dx = F32(x) - px[i]
                    dy = F32(y) - py[i]
                    d2 = dx * dx + dy * dy
                    best = d2 if best is None or d2 < best else best
            dd = np.fmod(np.sqrt(best), period)
            on = dd < crack and (not thinned or survive[y, x])
            line.append("#" if on else ".")
        out.append("".join(line))
    return out


# (width, height, density, intensity, size, seed_key, seed)
CASES = [
    (70, 50, 50.0, 100.0, 0.0, "doc-seed-a", 7),
    (70, 50, 50.0, 45.5, 0.0, "doc-seed-a", 7),
    (71, 50, 50.0, 45.5, 0.0, "doc-seed-a", 7),
    (90, 40, 100.0, 79.9, 75.0, "doc-seed-b", 0),
    (64, 48, 20.0, 90.0, 60.0, "doc-seed-c", 2),
    (5, 3, 0.0, 100.0, 0.0, "tiny", 1),
]


def main():
    out = []
    for w, h, d, i, s, sk, seed in CASES:
        p = {"density": f32(d), "intensity": f32(i), "size": f32(s), "seed_key": sk, "seed": seed}
        out.append({"width": w, "height": h, "density": p["density"], "intensity": p["intensity"],
                    "size": p["size"], "seed_key": sk, "seed": seed, "rows": craquelure(p, w, h)})
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "craquelure.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=0)


main()
