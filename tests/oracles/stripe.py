"""Reference masks of the stripe family.

The random variant of the vertical stripes draws one numpy legacy `random_sample` per pixel from
RandomState(seed) (init_genrand seeding, 53-bit doubles); the zigzag stripes are transcribed with
float32 where the engine works in single precision.
"""
import json
import math
import os

import numpy as np

f32 = np.float32


def period_duty_m(density, intensity, size, scale):
    g = math.trunc(float(f32(density)) * (-1.533) + 100.0)
    g = max(g, 8)
    period = max(g * float(f32(scale)), 1.0)
    duty = float(f32(size)) * 0.005 + 0.1
    m = float(f32(intensity)) / 100.0
    return period, duty, m


def random_stripe(width, height, density, intensity, size, seed, offset_x, scale):
    period, duty, m = period_duty_m(density, intensity, size, scale)
    assert m < 0.3
    rs = np.random.RandomState(seed)
    u = rs.random_sample(width * height).reshape(height, width)
    a = float(f32(offset_x)) + np.arange(width, dtype=np.float64)
    on = ((a - period * np.floor(a / period)) / period) < duty
    r = m * 0.4 + 0.3
    v = 0.3 * u + np.where(on, r, 0.0)[None, :]
    return np.where(v > 0.5, 255, 0).astype(np.uint8)


def clamp(v, lo, hi):
    return min(max(v, lo), hi)


def snapped(v, lo, hi, step):
    v1 = clamp(float(f32(v)), lo, hi)
    return clamp(round((v1 - lo) / step) * step + lo, lo, hi)


def zigzag(width, height, zd, zh, zw, zg, thickness, scale):
    zr = round(snapped(zd, 0.2, 3.0, 0.01) * 100) / 100
    hr = max(round(snapped(zh, 5.0, 60.0, 0.1) * 10) / 10, 5.0)
    wr = max(round(snapped(zw, 2.0, 20.0, 0.1) * 10) / 10, 2.0)
    gr = max(round(snapped(zg, 1.0, 30.0, 0.1) * 10) / 10, 1.0)
    th = min(max(f32(thickness), f32(0)), f32(1))
    sc = float(max(f32(scale), f32(0.05)))
    lw = wr * sc
    q = wr * sc + gr * sc
    q32 = f32(q)
    e = clamp(zr * 0.08 + 0.12 * lw, 0.45, 1.35) * sc
    n = max(int(round(60 / zr)), 8)
    P = f32(max(sc * n, 1.0))
    A = f32(hr * sc)
    c = f32(float(th) * 1.1 + 0.45)
    out = np.zeros((height, width), dtype=np.uint8)
    for y in range(height):
        yf = f32(y)
        phi = (yf - P * np.floor(yf / P)) / P
        tri = f32(2) * phi if phi < f32(0.5) else f32(2) - f32(2) * phi
        s = A * tri
        p = np.arange(width, dtype=np.float32) + s
        L = (p - q32 * np.floor(p / q32)).astype(np.float64)
        to_right = np.abs(L - lw)
        dist = np.minimum(np.minimum(L, q - L), to_right)
        t = np.clip(dist / e, 0.0, 1.0)
        inside = L < lw
        val = np.where(inside, np.where(dist < e, 127.5 + t * 127.5, 255.0),
                       np.where(dist < e, (1.0 - t) * 127.5, 0.0))
        if zr >= 3:
            val = np.where(to_right < 2, np.where(inside, 255.0, 0.0), val)
        level = np.minimum(np.trunc(val), 255).astype(np.float32)
        o = (level - f32(127.5)) * c + f32(127.5)
        out[y] = np.minimum(np.trunc(np.clip(o, f32(0), f32(255))), 255).astype(np.uint8)
    return out


def main():
    cases = []
    for (w, h, d, i, s, seed, ox, sc) in [
        (37, 23, 30.0, 10.0, 50.0, 42, -13.5, 1.0),
        (64, 16, 80.0, 29.0, 20.0, 7, 3.0, 0.5),
        (16, 64, 0.0, 0.0, 100.0, 4294967295, 0.0, 2.0),
    ]:
        m = random_stripe(w, h, d, i, s, seed, ox, sc)
        cases.append({"width": w, "height": h, "density": d, "intensity": i, "size": s, "seed": seed,
                      "offset_x": ox, "scale": sc, "mask": m.tobytes().hex()})
    zig = []
    for (w, h, zd, zh, zw, zg, th, sc) in [
        (48, 130, 0.5, 60.0, 8.9, 6.4, 0.5, 1.0),
        (40, 50, 3.0, 12.3, 5.55, 2.0, 0.5, 1.0),
        (40, 70, 1.37, 33.3, 2.0, 1.0, 0.2, 0.37),
        (30, 40, 0.1, 4.0, 0.0, 0.0, 1.0, 0.01),
    ]:
        m = zigzag(w, h, zd, zh, zw, zg, th, sc)
        zig.append({"width": w, "height": h, "zigzag_density": zd, "zigzag_height": zh, "zigzag_width": zw,
                    "zigzag_gap": zg, "thickness": th, "scale": sc, "mask": m.tobytes().hex()})
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "fixtures", "stripe.json"), "w") as f:
        json.dump({"random_stripe": cases, "zigzag": zig}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
