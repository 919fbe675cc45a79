#!/usr/bin/python3
"""Reference masks of the grid, moire and wave generators on small canvases.

Every formula is evaluated pixel by pixel with CPython's math module (the platform C library's double
functions). Single-precision steps round each intermediate to binary32 with struct, and call the C
library's powf and tanhf through ctypes, so the bytes show where a value must be narrowed.
Writes fixtures/gridwave.json: for each case the key, D, I, S, width, height and the mask as hex.
"""
import ctypes
import json
import math
import os
import struct

libm = ctypes.CDLL("libm.so.6")
libm.powf.restype = ctypes.c_float
libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]
libm.tanhf.restype = ctypes.c_float
libm.tanhf.argtypes = [ctypes.c_float]

PI = 3.141592653589793
TWO_PI = 6.283185307179586


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def R(v):  # ties to even
    return float(round(v))


def fmod_floor(a, m):
    return a - m * math.floor(a / m)


def byte(v):
    if not (v > 0):
        return 0
    return min(int(v), 255)


def clamp(v, lo, hi):
    return min(max(v, lo), hi)


def blank(w, h):
    return [[0] * w for _ in range(h)]


# ---- grid family ----

def grid(D, I, S, W, H):
    s = max(80 - R(D), 5)
    w = min(max(math.floor(I / 20) + (math.floor(R(S) / 12) + 1), 1), 0.45 * s)
    m = blank(W, H)
    for y in range(H):
        for x in range(W):
            if fmod_floor(y, s) < w or fmod_floor(x, s) < w:
                m[y][x] = 255
    return m


def hexagon(D, I, S, W, H):
    c = max(80 - int(R(D)), 10)
    Ri = int(R(I))
    t = max(12 - int(Ri / 10), 3)
    n = max(int(Ri / 25), 1)
    r0 = max(0.4 * S + 3, 3) * 0.9
    py = 1.5 * c
    px = c * 1.7320508075688772
    rv = int(H / py) + 2
    rc = int(W / px) + 2
    m = blank(W, H)
    for v in range(-2, rv + 1):
        for k in range(-2, rc + 1):
            cx = px * k
            cy = py * v
            if k & 1:
                cy += py / 2
            a = 0
            while a < 360:
                th = a * PI / 180
                for j in range(n):
                    rho = r0 + j
                    X = math.trunc(cx + math.cos(th) * rho)
                    Y = math.trunc(cy + math.sin(th) * rho)
                    if X >= 0 and Y >= 0 and X < W and Y < H:
                        m[Y][X] = 255
                a += t
    return m


def warped_grid(D, I, S, W, H):
    s = max(60 - D, 6)
    w = max(math.floor(s / 6), 1)
    L = S + 1
    A = I / 50
    m = blank(W, H)
    for y in range(H):
        sy = math.sin(y * TWO_PI / L)
        for x in range(W):
            d = A * (sy + math.sin(x * TWO_PI / L))
            if min(fmod_floor(y - d, s), fmod_floor(x + d, s)) < w:
                m[y][x] = 255
    return m


def fisheye_grid(D, I, S, W, H):
    F = math.floor(D)
    s = max(70 - F, 6)
    w = max(math.floor(s / 6), 2)
    rn = max((W + H) * 0.5, 1)
    E = S / 120
    cx, cy = W / 2, H / 2
    lvl = byte((I / 250 + 0.6) * 255) if I < 85 else 255
    m = blank(W, H)
    for y in range(H):
        for x in range(W):
            dy, dx = y - cy, x - cx
            k = E * (math.sqrt(dy * dy + dx * dx) / rn) + 1
            if min(fmod_floor(cy + dy * k, s), fmod_floor(cx + dx * k, s)) < w:
                m[y][x] = lvl
    return m


def rotating_grid(D, I, S, W, H):
    q = int(math.trunc(S)) // 15 if S >= 0 else -(int(-math.trunc(S)) // 15)
    s = max(70 - D, 6)
    w = max(math.floor(s / (10 - min(q, 8))), 1)
    g = I / 200 + 0.6 if I < 80 else 1.0
    lvl = byte(g * 255)
    cx, cy = W / 2, H / 2
    m = blank(W, H)
    for y in range(H):
        for x in range(W):
            a = fmod_floor(math.atan2(y - cy, x - cx) + TWO_PI, TWO_PI)
            ms = []
            for phi in (a - 0.3, a + 0.3):
                p = math.cos(phi) * x + math.sin(phi) * y
                ms.append(fmod_floor(p, s))
            if min(ms) < w:
                m[y][x] = lvl
    return m


def perspective_grid(D, I, S, W, H):
    F = math.floor(D)
    s = max(60 - F, 6)
    w = max(math.floor(math.floor(I / 30) + 1), 1)
    k = f32(clamp(S / 25, 0, 2.5))
    den = f32(float(max(H - 1, 1)))
    cx = W * 0.5
    m = blank(W, H)
    for y in range(H):
        z = f32(f32(f32(f32(float(y)) / den) * k) + 1.0)
        rt = fmod_floor(y / z, s)
        for x in range(W):
            X = cx + (x - cx) / z
            if min(rt, fmod_floor(X, s)) < w:
                m[y][x] = 255
    return m


# ---- moire family ----

def base(T, a):
    return byte((math.tanh(T) * a + 1) * 0.5 * 255)


def gamma(b, e):
    u = f32(f32(float(b)) / 255.0)
    return byte(f32(libm.powf(u, e) * 255.0))


def shaded(T, a, plain, e):
    b = base(T, a)
    return b if plain else gamma(b, e)


def falling_exponent(I):
    return f32(f32(I / -100.0) + 2.0)


def wave_pair(D, S, slope, start, spread, spread_start):
    # The first wavelength grows with the density, the second is longer by a share that grows with the size.
    l1 = slope * D + start
    l2 = l1 + l1 * (S / 100 * spread + spread_start)
    return TWO_PI / l1, TWO_PI / l2


def moire_cross(D, I, S, W, H):
    k1, k2 = wave_pair(D, S, 0.35, 10, 0.11, 0.05)
    mm = clamp(I / 50, 0.1, 2)
    e = f32(1.0 / f32(mm))
    m = blank(W, H)
    for y in range(H):
        ry1, ry2 = math.sin(k1 * y), math.sin(k2 * y)
        for x in range(W):
            T = (((ry1 + math.sin(k1 * x)) * 0.5) + ((ry2 + math.sin(k2 * x)) * 0.5)) * 0.5 * 2.5
            m[y][x] = shaded(T, 0.85, I == 50, e)
    return m


def moire_circle(D, I, S, W, H):
    k1, k2 = wave_pair(D, S, 0.3, 6, 0.13, 0.05)
    e = falling_exponent(I)
    cx, cy = W / 2, H / 2
    m = blank(W, H)
    for y in range(H):
        for x in range(W):
            r = max(math.sqrt((y - cy) ** 2 + (x - cx) ** 2), 0.1)
            T = (math.sin(k1 * r) + math.sin(k2 * r)) * 0.5 * 2.5
            m[y][x] = shaded(T, 0.8, I == 100, e)
    return m


def moire_square(D, I, S, W, H):
    k1, k2 = wave_pair(D, S, 0.4, 8, 0.12, 0.04)
    e = falling_exponent(I)
    m = blank(W, H)
    for y in range(H):
        for x in range(W):
            T = ((math.sin(k1 * x) * math.sin(k1 * y) + math.sin(k2 * x) * math.sin(k2 * y)) * 0.5) * 2
            m[y][x] = shaded(T, 0.8, I == 100, e)
    return m


def moire_stripe(D, I, S, W, H):
    al = clamp(0.2 * S + 1.5, 0.5, 10) * 0.017453292519943295
    sa, ca = math.sin(al), math.cos(al)
    k = TWO_PI / (0.17 * D + 4)
    q = f32(max(I / 100, 0.2))
    m = blank(W, H)
    for y in range(H):
        u = sa * y
        for x in range(W):
            v = byte(((math.sin(k * x) + math.sin(k * (u + ca * x))) * 0.5 + 1) * 127.5)
            if I == 100:
                m[y][x] = v
            else:
                p = min(f32(v * q), 255.0)
                m[y][x] = byte(p)
    return m


def moire_hexagon(D, I, S, W, H):
    k1, k2 = wave_pair(D, S, 0.35, 10, 0.11, 0.05)
    e = math.inf if I == 0 else f32(100.0 / I)
    m = blank(W, H)
    for y in range(H):
        t = 0.8660254037844386 * y
        for x in range(W):
            p1, p2, p3 = x, t + x / 2, t - x / 2
            A = (math.sin(k1 * p3) + (math.sin(k1 * p1) + math.sin(k1 * p2))) / 3
            B = (math.sin(k2 * p3) + (math.sin(k2 * p1) + math.sin(k2 * p2))) / 3
            T = ((A + B) * 0.5) * 2.2
            m[y][x] = shaded(T, 0.85, I == 100, e)
    return m


def moire_diagonal(D, I, S, W, H):
    k1, k2 = wave_pair(D, S, 0.6, 6, 0.14, 0.06)
    e = falling_exponent(I)
    m = blank(W, H)
    for y in range(H):
        for x in range(W):
            d = (y + x) * 0.7071067811865476
            T = (math.sin(k1 * d) + math.sin(k2 * d)) * 0.5 * 2.8
            m[y][x] = shaded(T, 0.9, I == 100, e)
    return m


def interference_ring(D, I, S, W, H):
    D, I, S = clamp(D, 0, 100), clamp(I, 0, 100), clamp(S, 0, 100)
    l1 = max((D / 100 * (-21.5) + 26) * (S / 100 * 1.03 + 0.52), 4)
    l2 = l1 * 1.055
    c = I / 100 * 0.8999999999999999 + 0.55
    cx, cy = W // 2, H // 2
    m = blank(W, H)
    for y in range(H):
        for x in range(W):
            r = math.sqrt((y - cy) ** 2 + (x - cx) ** 2)
            phi = (r + r) * PI
            v = (c * ((math.sin(phi / l1) + math.sin(phi / l2)) * 0.5) + 1) * 127.5
            m[y][x] = byte(clamp(v, 0, 255))
    return m


# ---- wave family ----

def shear_wave(D, I, S, W, H):
    f = 1 / max(100 - D, 8)
    dl = I / 100 * 0.1 + 0.03
    m = blank(W, H)
    for y in range(H):
        u = (S / 100 * 0.9) * (y - H / 2)
        for x in range(W):
            C = f * (u + x)
            if C - math.floor(C) < dl:
                m[y][x] = 255
    return m


def double_spiral(D, I, S, W, H):
    D, I, S = clamp(D, 0, 100), clamp(I, 0, 100), clamp(S, 0, 100)
    c, t = S / 100, I / 100
    g = max((D / 100 * (-29.5) + 36) * (c * 0.36 + 0.82), 5)
    n = clamp(R(c * 5 + 2), 2, 7)
    h = g * 0.34
    lw = clamp((c * 0.29999999999999993 + 0.88) * (t * 1.62 + 0.58), 0.5, h)
    lvl = byte(math.trunc(t * 105 + 150))
    k = g * n / TWO_PI
    cx, cy = W / 2, H / 2
    m = blank(W, H)
    for y in range(H):
        for x in range(W):
            dy, dx = y - cy, x - cx
            r = math.sqrt(dy * dy + dx * dx) + 0.001
            s = k * math.atan2(dy, dx)
            A = fmod_floor(r - s, g)
            B = fmod_floor(s + r, g)
            if min(A, g - A) <= lw / 2 or min(B, g - B) <= lw / 2:
                m[y][x] = lvl
    return m


def bars(D, I, S, W, H, profile):
    mm = D * 0.002
    P = int(1 / mm) if mm > 0 else 50
    hw = max(I * 0.07, 2.2)
    A = S * 0.3
    lvl = 255 if I / 100 == 1.0 else byte((I / 100) * 255)
    m = blank(W, H)
    for y in range(H):
        shift = math.trunc(A * profile((y % P) / P))
        for x in range(W):
            v = math.fmod(float(x + shift), 2 * hw)
            if v < hw:
                m[y][x] = lvl
    return m


def sawtooth_wave(D, I, S, W, H):
    return bars(D, I, S, W, H, lambda f: f)


def triangle_wave(D, I, S, W, H):
    def prof(f):
        p = f + f if f < 0.5 else 2 - (f + f)
        return math.pow(p, 0.7)
    return bars(D, I, S, W, H, prof)


def halftone_angle(D, I, S, W, H):
    Ps = max(D * (-0.5) + 56, 5)
    half = Ps * 0.5
    rd = max(Ps * (S / 100 * 0.16 + 0.1), 1.5)
    sn, cs = 0.2570805518921551, 0.9663899781345132
    lvl = byte((I / 200 + 0.6) * 255) if I < 80 else 255
    m = blank(W, H)
    for y in range(H):
        for x in range(W):
            a1 = fmod_floor(x * cs - y * sn, Ps) - half
            b1 = fmod_floor(y * cs + x * sn, Ps) - half
            a2 = fmod_floor(y * sn + x * cs, Ps) - half
            b2 = fmod_floor(y * cs - x * sn, Ps) - half
            if rd * rd > min(a1 * a1 + b1 * b1, a2 * a2 + b2 * b2):
                m[y][x] = lvl
    return m


def pentad_interference(D, I, S, W, H):
    D, I, S = clamp(D, 0, 100), clamp(I, 0, 100), clamp(S, 0, 100)
    N = W * H
    mf = 3 if N > 3000000 else 2 if N > 1200000 else 1
    gw = max(-(-W // mf), 2)
    gh = max(-(-H // mf), 2)
    lam = max((D / 100 * (-78) + 96) * (S / 100 * 1.1300000000000001 + 0.42), 6)
    k = TWO_PI / lam
    T = math.trunc((50 - I) * 1.6) + 127
    red = [[0] * gw for _ in range(gh)]
    for i in range(gh):
        for j in range(gw):
            s = [
                math.sin(k * j),
                math.sin(k * (i * 0.9510565162951535 + j * 0.30901699437494745) + 0.72),
                math.sin(k * (i * 0.5877852522924732 + j * (-0.8090169943749473)) + 1.44),
                math.sin(k * (i * (-0.587785252292473) + j * (-0.8090169943749475)) + 2.16),
                math.sin(k * (j * 0.30901699437494723 - i * 0.9510565162951536) + 2.88),
            ]
            acc = 0.0
            for v in s:
                acc = f32(acc + f32(v))
            val = libm.tanhf(f32(f32(acc / 5.0) * f32(1.6)))
            red[i][j] = byte(f32(f32(val + 1.0) * 127.5))
    m = blank(W, H)
    for y in range(H):
        for x in range(W):
            if red[y // mf][x // mf] > T:
                m[y][x] = 255
    return m


GENERATORS = {
    "网格": (grid, (64, 68, 34)),
    "六边形": (hexagon, (68, 80, 18)),
    "扭曲网格": (warped_grid, (35, 70, 40)),
    "鱼眼网格": (fisheye_grid, (60, 85, 40)),
    "旋转网格": (rotating_grid, (40, 80, 60)),
    "透视网格": (perspective_grid, (40, 92, 30)),
    "摩尔纹交叉": (moire_cross, (5, 50, 50)),
    "摩尔纹圆形": (moire_circle, (5, 50, 50)),
    "摩尔纹方格": (moire_square, (5, 50, 50)),
    "莫尔条纹": (moire_stripe, (35, 100, 30)),
    "摩尔纹六边形": (moire_hexagon, (5, 50, 50)),
    "摩尔纹斜线": (moire_diagonal, (5, 50, 50)),
    "干涉环": (interference_ring, (50, 70, 40)),
    "剪切波": (shear_wave, (42, 65, 40)),
    "双螺旋": (double_spiral, (72, 90, 50)),
    "锯齿波": (sawtooth_wave, (45, 80, 25)),
    "三角波": (triangle_wave, (40, 75, 30)),
    "斜网点屏": (halftone_angle, (62, 74, 42)),
    "五向干涉": (pentad_interference, (55, 65, 40)),
}

# Values of D, I and S as single-precision floats: each case's defaults, the ends of the range, and
# in-between values that sit on the branch edges of several generators.
EXTRA = [(0.0, 0.0, 0.0), (100.0, 100.0, 100.0), (24.5, 84.9, 62.5), (12.3, 33.3, 7.7)]
SIZES = [(41, 29), (48, 32), (33, 40), (64, 20), (37, 37)]
# Cases aimed at one generator's own edges: arm-count ties, the halftone's smallest dot, the bar
# generators' long row period and near-full intensity, the fisheye's last grey level.
OWN = {
    "双螺旋": [(72.0, 90.0, 10.0), (72.0, 50.0, 30.0)],
    "斜网点屏": [(100.0, 79.0, 0.0)],
    "锯齿波": [(1.0, 99.0, 100.0), (25.0, 31.0, 100.0)],
    "三角波": [(1.0, 99.0, 100.0), (25.0, 31.0, 100.0)],
    "鱼眼网格": [(69.0, 84.9, 0.0)],
    "透视网格": [(40.0, 92.0, 62.5)],
    "莫尔条纹": [(35.0, 10.0, 42.5), (35.0, 70.0, 30.0)],
}


def main():
    cases = []
    for key, (fn, dflt) in GENERATORS.items():
        triples = [tuple(float(v) for v in dflt)] + EXTRA + OWN.get(key, [])
        for n, (d, i, s) in enumerate(triples):
            d, i, s = f32(d), f32(i), f32(s)
            w, h = SIZES[n % len(SIZES)]
            mask = fn(d, i, s, w, h)
            data = bytes(v for row in mask for v in row)
            cases.append({"key": key, "d": d, "i": i, "s": s, "w": w, "h": h, "mask": data.hex()})
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "gridwave.json")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "w") as f:
        json.dump({"cases": cases}, f, ensure_ascii=False, indent=0)


if __name__ == "__main__":
    main()
