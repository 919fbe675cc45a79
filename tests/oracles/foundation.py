"""Reference values for the random streams, float text, seed hashing and luma.

MT19937 seeded by one integer is numpy's legacy RandomState; seeded by a key array it is CPython's
random.Random; PCG64 and SeedSequence are numpy's. Float text is numpy's shortest positional form.
"""
import json
import pathlib
import random
import zlib

import numpy as np

SEEDS = [0, 1, 42, 5489, 123456789, 4294967295]
out = {"mt_genrand": [], "mt_by_array": [], "pcg64": [], "seedseq": []}

for s in SEEDS:
    bg = np.random.MT19937()
    bg._legacy_seeding(s)
    raw = [int(v) for v in bg.random_raw(1300)]  # crosses two regenerations
    rs = np.random.RandomState(s)
    samples = [float(v) for v in rs.random_sample(700)]  # 1400 words: regeneration mid-pair
    rs = np.random.RandomState(s)
    bounded = []
    for n in [1, 2, 3, 5, 7, 100, 1000, 65537, 4294967295]:
        bounded.append([n, [int(rs.randint(0, n, dtype=np.int64)) for _ in range(5)]])
    out["mt_genrand"].append({"seed": s, "raw": raw, "random_sample": samples, "bounded": bounded})

    r = random.Random(s)
    bits = [r.getrandbits(32) for _ in range(1300)]
    r = random.Random(s)
    floats = [r.random() for _ in range(700)]
    out["mt_by_array"].append({"seed": s, "getrandbits32": bits, "random": floats})

    pcg = np.random.PCG64(s)
    raws = [int(v) for v in pcg.random_raw(50)]
    doubles = [float(v) for v in np.random.default_rng(s).random(50)]
    out["pcg64"].append({"seed": s, "raw": raws, "random": doubles})

    ss = np.random.SeedSequence(s)
    out["seedseq"].append({"seed": s, "pool": [int(v) for v in ss.pool],
                           "state_u64": [int(v) for v in ss.generate_state(8, dtype=np.uint64)]})

# Float text.
f64_values = [0.0, 100.0, 25.0, 12.5, 0.1, 33.33, 1e-7, 1e20, 0.5, 99.99, 1.0 / 3.0, 2.0 / 3.0, 123456.789,
              -4.25, 5e-324, 1.7976931348623157e308]
f64_values += [i / 100.0 for i in range(0, 10001, 37)]
f32_values = [0.1, 12.34, 25.0, 100.0, 0.0, 1e-7, 1e20, 33.33, 7.7, 0.55, 2.0 / 3.0]
f32_values += [i / 100.0 for i in range(0, 10001, 41)]
out["py_float_str"] = [[v, np.format_float_positional(np.float64(v), unique=True, trim="0")]
                       for v in f64_values]
out["py_f32_str"] = [[float(np.float32(v)), np.format_float_positional(np.float32(v), unique=True, trim="0")]
                     for v in f32_values]
# Where Python's own repr is positional it must agree with the positional form.
for v, text in out["py_float_str"]:
    if 1e-4 <= abs(v) < 1e16:
        assert repr(v) == text, (v, repr(v), text)


def f32s(v):
    return np.format_float_positional(np.float32(v), unique=True, trim="0")


def render_seed_for(seed_key, key, seed, d, i, s, randomness, complexity, w, h):
    if seed_key:
        t = seed_key
    else:
        parts = [key, str(seed), "pattern_density=" + f32s(d), "pattern_intensity=" + f32s(i),
                 "pattern_size=" + f32s(s),
                 "pattern_randomness=" + (f32s(randomness) if randomness is not None else ""),
                 "pattern_complexity=" + (f32s(complexity) if complexity is not None else "")]
        t = "|".join(parts)
    base = (seed * 1000003 + zlib.crc32(t.encode("utf-8"))) & 0xFFFFFFFF
    return base ^ zlib.crc32(f"{w}x{h}".encode())


cases = [
    ["", "迷宫", 42, 25.0, 50.0, 50.0, None, None, 1200, 800],
    ["", "龟裂纹", 4294967295, 12.34, 0.1, 100.0, 30.0, 70.0, 640, 480],
    ["", "织物", 0, 0.0, 0.0, 0.0, 55.5, None, 1, 1],
    ["seed text|a=1.0", "迷宫", 7, 1.0, 2.0, 3.0, None, None, 1200, 800],
    ["seed text|a=1.0", "织物", 7, 9.0, 9.0, 9.0, None, None, 1200, 800],
]
out["render_seed_for"] = [c + [render_seed_for(*c)] for c in cases]

# Pillow's 'L' conversion of RGB.
from PIL import Image  # noqa: E402

colors = [(0, 0, 0), (255, 255, 255), (247, 247, 247), (255, 0, 0), (0, 255, 0), (0, 0, 255), (12, 200, 99),
          (128, 128, 128), (1, 2, 3), (254, 1, 127)]
out["luma"] = [[r, g, b, Image.new("RGB", (1, 1), (r, g, b)).convert("L").getpixel((0, 0))]
               for r, g, b in colors]

path = pathlib.Path(__file__).parent / "fixtures" / "foundation.json"
path.write_text(json.dumps(out, separators=(",", ":"), ensure_ascii=False))
