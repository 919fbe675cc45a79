"""Reference masks of the extra and commercial pattern families.

Each rule is written out again here, independently of the C++ code, in plain Python: the extra family in
Python floats (IEEE double, the C library's sin/atan2/sqrt/fmod through `math`), the commercial family in
numpy float32 scalars with the C library's sinf, cosf, atan2f and hypotf called through ctypes, so each
mask is exact to the bit. Masks are stored zlib-compressed and base64-encoded.

Writes fixtures/extracomm_masks.json.
"""

import base64
import ctypes
import json
import math
import os
import zlib

import numpy as np

libm = ctypes.CDLL("libm.so.6")
for name in ("sinf", "cosf"):
    getattr(libm, name).restype = ctypes.c_float
    getattr(libm, name).argtypes = [ctypes.c_float]
for name in ("atan2f", "hypotf"):
    getattr(libm, name).restype = ctypes.c_float
    getattr(libm, name).argtypes = [ctypes.c_float, ctypes.c_float]
libm.round.restype = ctypes.c_double
libm.round.argtypes = [ctypes.c_double]

F = np.float32


def sinf(v):
    assert isinstance(v, np.float32), type(v)
    return F(libm.sinf(float(v)))


def cosf(v):
    assert isinstance(v, np.float32), type(v)
    return F(libm.cosf(float(v)))


def atan2f(y, x):
    assert isinstance(y, np.float32) and isinstance(x, np.float32)
    return F(libm.atan2f(float(y), float(x)))


def hypotf(x, y):
    assert isinstance(y, np.float32) and isinstance(x, np.float32)
    return F(libm.hypotf(float(x), float(y)))


def RA(v):
    """Round half away from zero (C round)."""
    return int(libm.round(float(v)))


def clamp(v):
    v = F(v)
    if v < F(0):
        return 0.0
    if v > F(100):
        return 100.0
    return float(v)


TWO_PI = 6.283185307179586


# ----------------------------------------------------------------------------------------------
# Extra family: double precision.

def frac(v):
    return v - math.floor(v)


def fract(v):
    return v - math.trunc(v)


def theta_prime(yc, xc):
    t = math.atan2(yc, xc)
    return t + TWO_PI if t < 0 else t


def chain_link(D, I, S, W, H):
    i, s = I / 100, S / 100
    R = max(15 - 0.07 * D, 5)
    v = 1.25 * R
    r2 = R * (0.2 * s + 0.72)
    a = 2.6 * i + 0.7
    b = 0.6 * a

    def px(x, y):
        k = RA(y / v)
        o = R if k & 1 else 0.0
        dy = y - v * k
        n = RA((x - o) / (2 * R))
        dx = x - (o + 2 * R * n)
        q = math.sqrt(dy * dy + dx * dx)
        return abs(q - R) <= a or abs(q - r2) <= b
    return px


def fish_scale(D, I, S, W, H):
    i, s = I / 100, S / 100
    P = max(34 - 0.2 * D, 9)
    r = 0.5 * P
    v = 0.72 * P
    lo = -0.35 * r
    hi = r * (0.5 * s + 0.5)
    t = 2.4 * i + 0.8

    def px(x, y):
        k = RA(y / v)
        dy = y + P * k * (-0.72)
        if dy <= lo:
            return False
        o = r if k & 1 else 0.0
        n = RA((x - o) / P)
        dx = x - (o + n * P)
        q = math.sqrt(dy * dy + dx * dx)
        return dy < hi and abs(q - r) <= t
    return px


def sound_wave(D, I, S, W, H):
    d, i, s = D / 100, I / 100, S / 100
    f = 0.075 * d + 0.01
    f2 = 2.13 * f
    f3 = 3.37 * f
    P = max(150 - 1.15 * D, 20)
    a = P * (0.05 * i + 0.02)
    A = P * (0.3 * s + 0.12)

    def px(x, y):
        k = RA(y / P)
        ph = 1.7 * k
        ph2 = ph * 1.3
        ph3 = ph * 0.9
        c = P * k
        w = (math.sin(ph + f * x) + 0.55 * math.sin(ph2 + f2 * x)) + 0.3 * math.sin(ph3 + f3 * x)
        return abs(y - (c + A * w)) <= a
    return px


def fingerprint(D, I, S, W, H):
    d, i, s = D / 100, I / 100, S / 100
    e = 0.55 * d + 0.1
    b = 0.3 * i + 0.1
    g = 14 * s

    def px(x, y):
        Y = y - 0.62 * H
        X = x - 0.5 * W
        v = g * math.sin(5 * math.atan2(Y, X)) + e * math.sqrt(Y * Y + X * X)
        fv = frac(v)
        return fv < b or fv > 1 - b
    return px


def houndstooth(D, I, S, W, H):
    i, s = I / 100, S / 100
    T = max(30 - 0.16 * D, 9)
    f = (0.55 * i + 0.72) * (T * (0.14 * s + 0.1))
    lo = 0.5 * T - f
    hi = 0.5 * T + f

    def px(x, y):
        u = math.fmod(x, 2 * T)
        v = math.fmod(y, 2 * T)
        bx = u if u < T else u - T
        by = v if v < T else v - T
        if (u < T) == (v < T):
            off = ((bx < f and by < f) or (bx < f and by > T - f) or (bx > T - f and by > T - f)
                   or (bx > T - f and by < f))
            return not off
        return lo < bx < hi and lo < by < hi
    return px


def radial_wave(D, I, S, W, H):
    d, i, s = D / 100, I / 100, S / 100
    g = 0.08 * i + 0.03
    h = 1 - 0.5 * g
    B = (20 * d + 6) / 60
    E = 0.45 * s + 0.55

    def px(x, y):
        xc = x - 0.5 * W
        yc = y - 0.5 * H
        rho = math.sqrt(yc * yc + xc * xc)
        q = B * rho
        v = q + E * math.sin(0.2 * q)
        return frac(v) > h or frac(v) < g
    return px


def basket_weave(D, I, S, W, H):
    i, s = I / 100, S / 100
    T = max(28 - 0.14 * D, 8)
    f = min(T * (0.1 * i + (0.1 * s + 0.07)), 0.42 * T)

    def px(x, y):
        u = math.fmod(x, T)
        v = math.fmod(y, T)
        p = math.floor(x / T) + math.floor(y / T)
        if v < f:
            return u < f or u > T - f or p % 2 == 0
        if p % 2 == 1:
            return u < f or u > T - f
        return v > T - f
    return px


def spiral_guilloche(D, I, S, W, H):
    d, i = D / 100, I / 100
    n = RA(11 * d + 3)
    q = (100 - S) * 0.55 + 14
    l = 0.05 * i + 0.02

    def px(x, y):
        xc = x - 0.5 * W
        yc = y - 0.5 * H
        rho = math.sqrt(yc * yc + xc * xc)
        v = n * (theta_prime(yc, xc) / TWO_PI) + rho / q
        return fract(v) < l or fract(v) > 1 - l
    return px


def diamond_interference(D, I, S, W, H):
    d, i, s = D / 100, I / 100, S / 100
    g = -0.08 * i + 0.94
    u = (7 * d + 1) / 42
    a = u * (0.75 * s + 0.55)

    def px(x, y):
        return (abs(math.sin(u * (y + x))) + abs(math.sin(a * (x - y)))) * 0.5 > g
    return px


def rays_and_rings(n, I, q, core, outer_symmetric, W, H):
    # n rays of width m (in turns) and rings of period q and width l beyond the core radius.
    i = I / 100
    m = 0.05 * i + 0.012
    l = 0.06 * i + 0.02

    def px(x, y):
        xc = x - 0.5 * px.W
        yc = y - 0.5 * px.H
        rho = math.sqrt(yc * yc + xc * xc)
        ray = fract(n * (theta_prime(yc, xc) / TWO_PI)) < m
        if rho > core:
            t = fract(rho / q)
            return ray or t < l or (outer_symmetric and t > 1 - l)
        return ray
    px.W, px.H = W, H
    return px


def mackay(D, I, S, W, H):
    d = D / 100
    n = RA(96 * d + 24)
    q = (30 - 0.25 * D) + 0.1 * S
    return rays_and_rings(n, I, q, 4.0, False, W, H)


def starburst(D, I, S, W, H):
    d = D / 100
    n = RA(56 * d + 8)
    q = (44 - 0.35 * D) + 0.18 * S
    return rays_and_rings(n, I, q, 0.5 * q, True, W, H)


def hermann(D, I, S, W, H):
    i, s = I / 100, S / 100
    T = max(30 - 0.16 * D, 9)
    g = i * (0.1 * T) + 1
    f = max(0.1 * T + s * T * 0.28, g)

    def px(x, y):
        u = math.fmod(x, T)
        v = math.fmod(y, T)
        return (v < g or u < g) and not (v < f and u < f)
    return px


def zollner(D, I, S, W, H):
    i, s = I / 100, S / 100
    T = max(30 - 0.16 * D, 10)
    m = 3 * i + 1
    o = max(0.5 * T + s * T * 0.5, 6)
    a = 0.16 * T

    def px(x, y):
        k = math.floor(y / o)
        sig = a if k % 2 == 0 else -a
        w = (math.fmod(y, o) / o) * sig
        c = math.fmod(x, T)
        if c < m:
            return True
        return 0 <= w + (c - m) < m
    return px


def honeycomb(D, I, S, W, H):
    i, s = I / 100, S / 100
    P = max(34 - 0.2 * D, 9)
    R = 0.5 * P
    lw = 2.2 * i + 0.8
    ri = R * (0.3 * s + 0.62)
    g = P * 1.7320508075688772 * 0.25 * 2
    c = 1.5 * R
    h = 0.75 * R
    k = 0.8660254037844386

    def px(x, y):
        z = RA(y / g)
        n = RA(x / c)
        best = (1.7976931348623157e308, 0.0, 0.0)
        for r in (z - 1, z, z + 1):
            sr = h if r % 2 == 1 else 0.0
            dy = y - g * r
            for col in (n - 1, n, n + 1):
                dx = x - (sr + c * col)
                e = dy * dy + dx * dx
                if e < best[0]:
                    best = (e, dx, dy)
        _, dx, dy = best
        hd = max(abs(dx), 0.5 * abs(dx) + abs(dy) * k)
        return abs(hd - R) <= lw or abs(hd - ri) <= 0.7 * lw
    return px


def vibration(D, I, S, W, H):
    d, i, s = D / 100, I / 100, S / 100
    fx = 0.42 * d + 0.06
    fy = fx * (0.22 * s + 1.08)
    l = -0.76 * i + 0.88

    def px(x, y):
        return (math.sin(fy * y) + math.sin(fx * x)) * 0.5 > l
    return px


EXTRA = [chain_link, fish_scale, sound_wave, fingerprint, houndstooth, radial_wave, basket_weave,
         spiral_guilloche, diamond_interference, mackay, hermann, zollner, honeycomb, starburst, vibration]


# ----------------------------------------------------------------------------------------------
# Commercial family: double-precision derivation, single-precision pixels.

PI = F(3.1415927)


def fmod32(a, m):
    assert isinstance(a, np.float32) and isinstance(m, np.float32), (type(a), type(m))
    return a - np.floor(a / m) * m


def dist32(a, m):
    r = fmod32(a, m)
    return min(r, m - r)


def level(i):
    return min(math.trunc(105 * i + 150), 255)


def fine_plaid(d, i, s, W, H):
    a = F(24 - 18.2 * d)
    b = F(0.8999999999999999 * s + 0.55)
    cw = (24 - 18.2 * d) * (3 * s + 3)
    c = F(cw)
    e = F(2.1 * s + 1.1)
    q = F(cw * 1.7)
    h = max(F((0.8999999999999999 * s + 0.55) * 0.8), F(0.5))

    def px(X, Y):
        ry = int(np.floor(Y / c))
        row_on = dist32(Y, a) < b or dist32(Y, c) < e
        return (row_on or dist32(X, a) < b or dist32(X, c) < e
                or ((int(np.floor(X / c)) + ry) % 2 == 0 and dist32(Y + X, q) < h))
    return px


def woven_mesh(d, i, s, W, H):
    P = 30 - 23 * d
    w = F(P * (0.12000000000000001 * s + 0.08))
    A = F(1.4000000000000001 * s + 0.45)
    Pf = F(P)
    P27 = F(P * 2.7)
    P24 = F(P * 2.4)

    def px(X, Y):
        sx = sinf(((Y + Y) * PI) / P27)
        sy = sinf(((X + X) * PI) / P24)
        U = sx * A + X
        V = sy * A + Y
        return w > dist32(U, Pf) or w > dist32(V, Pf)
    return px


def contour_line(d, i, s, W, H):
    f = F(0.014500000000000002 * i + 0.0065)
    b = F(0.155 - 0.12 * d)
    g = 3.1999999999999997 * s + 1.4
    g1, g2, g3 = F(g), F(g * 0.78), F(g * 1.35)
    mh, mw = F(max(H, 1)), F(max(W, 1))

    def px(X, Y):
        u = Y / mh
        v = u * F(0.34)
        A = u * F(2.45)
        n = X / mw
        Fv = (sinf((v + n * F(1.95)) * g1 * PI) * F(0.56)
              + sinf((A + n * F(-0.82)) * g2 * PI + F(1.1)) * F(0.34)) + sinf((u + n) * g3 * PI + F(2.4)) * F(0.22)
        return dist32(Fv, b) < f
    return px


def gradient_dot(d, i, s, W, H):
    c = F(28 - 22 * d)
    hc = c * F(0.5)
    Fw = F(2.4 * s + 1)
    r0 = c * F(0.26 * s + 0.2)
    mh, mw = F(max(H, 1)), F(max(W, 1))

    def px(X, Y):
        t = Y / mh
        fy = cosf((t - F(0.5)) * PI)
        t2 = t * F(1.4)
        dy = (Y - np.floor(Y / c) * c) - hc
        n = X / mw
        p = sinf((t2 + n * F(2.2)) * PI * Fw)
        fx = cosf((n - F(0.5)) * PI)
        dx = (X - np.floor(X / c) * c) - hc
        rho = (fy * (fx * F(0.16)) + F(0.84)) * (r0 * (p * F(0.22) + F(0.78)))
        return dy * dy + dx * dx <= rho * rho
    return px


def rosette_mesh(d, i, s, W, H):
    h = F(210 - 148 * d)
    v = F((210 - 148 * d) * 0.5)
    J = max(h, F(6))
    m = F(24 - 17 * d)
    o = F((24 - 17 * d) * 1.42)
    u = F(3.2 * s + 1.2)
    B = F((3.2 * s + 1.2) * 0.82)
    C = F(0.73 * i + 0.42)
    A = max(F((0.73 * i + 0.42) * 0.75), F(0.35))
    Dr = F(0.3600000000000001 * s + 0.72)
    E = F(0.11999999999999998 * i + 0.085)
    H1 = F(21 * d + 13)
    F1 = F((21 * d + 13) * 0.72)
    K1 = F(7 * s + 5)
    G1 = F((7 * s + 5) + 2)

    def px(X, Y):
        M3 = sinf((Y / J) * PI * u) * F(3)
        N = np.floor(Y / h)
        ox = fmod32(N, F(2)) * v
        yp = ((Y - N * h) / h + F(-0.5)) * F(2)
        e = ox + X
        xp = ((e - np.floor(e / h) * h) / h + F(-0.5)) * F(2)
        rho = hypotf(xp, yp) + F(0.0001)
        th = atan2f(yp, xp)
        ros = abs(sinf(th * K1 + rho * H1) + sinf((th * G1 - rho * F1) + F(1.4)) * F(0.62)) < E and rho < Dr
        d1 = dist32(M3 + (Y * F(0.35) + X * F(0.76)), m) < C
        d2 = (dist32((Y * F(0.91) + X * F(-0.42)) + sinf((X / J) * PI * B) * F(2.4), o) < A
              and sinf((Y + X) * F(0.017)) > F(-0.28))
        return ros or d1 or d2
    return px


def circuit_trace(d, i, s, W, H):
    l = F(42 - 32 * d)
    m = F((42 - 32 * d) * 0.5)
    p = 2.9 * s + 1.9
    r2 = F(p) * F(p)
    o = F(2.2 * s + 1)
    vx = F((42 - 32 * d) * 0.18)
    vy = F((42 - 32 * d) * 0.82)
    h2 = F(p * 0.72) * F(p * 0.72)

    def crem(a, b):
        return int(math.fmod(a, b))

    def px(X, Y):
        G = int(np.floor(Y / l))
        by = Y - np.floor(Y / l) * l
        Cy = (by - m) * (by - m)
        Ey = (by - vy) * (by - vy)
        hband = abs(by - m) < o
        K = int(np.floor(X / l))
        bx = X - np.floor(X / l) * l
        k = crem(5 * G + 3 * K, 5)
        return ((Cy + (bx - m) * (bx - m) <= r2 and k < 3) or (crem(G + 2 * K, 4) != 1 and abs(bx - m) < o)
                or (crem(2 * G + K, 4) != 2 and hband) or (k > 2 and Ey + (bx - vx) * (bx - vx) <= h2))
    return px


def poster_halftone(d, i, s, W, H):
    b = F(0.4 * i + 0.52)
    ti = max(math.trunc(24 - 19 * d), 4)
    t = F(ti)
    hv = t * F(0.5)
    Hs = F(max((0.26 * s + 0.2) * ti, 1))

    def px(X, Y):
        dy = (Y - np.floor(Y / t) * t) - hv
        Gy = Y * F(0.021)
        Ey = Y * F(0.049)
        dx = (X - np.floor(X / t) * t) - hv
        z = (sinf(Gy + X * F(0.037)) * F(0.055) + sinf((X * F(0.013) - Ey) + F(1.7)) * F(0.035)) + b
        z = min(max(z, F(0.42)), F(0.96))
        rho = z * Hs
        return dy * dy + dx * dx <= rho * rho
    return px


def ticket_security(d, i, s, W, H):
    h = 22 - 16 * d
    r = F(h)
    lb = max(F(h * 0.8), F(4))
    Bp = F(h * 1.35)
    o = F(1.8 * s + 0.8)
    v = F(0.09999999999999999 * i + 0.08)
    w = F(50 * d + 28)
    A = F(7 * s + 5)
    sy, sx = F(max(H, 1)), F(max(W, 1))
    cx, cy = F(W) * F(0.5), F(H) * F(0.5)

    def px(X, Y):
        yp = (Y - cy) / sy
        border = Y < r or Y > sy - r
        xp = (X - cx) / sx
        rho = hypotf(xp, yp)
        th = atan2f(yp, xp)
        return (fmod32(Y * F(0.4) + X, r) < o or fmod32(Y + X * F(-0.28), Bp) < o
                or (abs(sinf(rho * w + th * A)) < v and rho < F(0.42))
                or ((border or X < r or X > sx - r) and fmod32(Y + X, lb) < o))
    return px


def banknote_engraving(d, i, s, W, H):
    g = F((0.4 * i + 0.15) - 0.35)
    p = 2.05 * s + 0.75
    t = F(p)
    l = max(F(p * 0.72), F(0.75))
    q = 18 - 13.8 * d
    v = F(q)
    o = F(q * 1.55)
    T = 140 - 104 * d
    k1 = F(TWO_PI / T)
    k2 = F(TWO_PI / (T * 0.82))
    a1 = F(15 * s + 3)
    a2 = F((15 * s + 3) * 0.65)

    def px(X, Y):
        Fy, Hy, Jy = Y * F(0.18), Y * F(0.28), Y * F(0.78)
        first = fmod32(sinf((Fy + X) * k1) * a1 + Y, v) < t
        second = (fmod32((Jy + X * F(0.62)) + sinf((X * F(0.75) - Hy) * k2) * a2, o) < l
                  and sinf((Y + X) * F(0.018)) > g)
        return first or second
    return px


def guilloche(d, i, s, W, H):
    q = (1.25 * i + 0.45) * (0.32999999999999996 * s + 0.85)
    r = 8.1 * s + 2.4
    T = 150 - 104 * d
    P0 = F(15 - 10.4 * d)
    P1 = F((15 - 10.4 * d) * 1.72)
    P2 = F(q)
    P3 = max(F(0.58 * q), F(0.45))
    P4, P5, P6 = F(r), F(0.38 * r), F(0.45 * r)
    P7 = F(5 * s + 4)
    P8 = F(24 * d + 18)
    P9 = F(TWO_PI / T)
    P10 = F(TWO_PI / (1.25 * T))
    cx, cy = F(W) * F(0.5), F(H) * F(0.5)
    sx, sy = F(max(W, 1)), F(max(H, 1))

    def px(X, Y):
        xp = (X - cx) / sx
        yp = (Y - cy) / sy
        rho = hypotf(xp, yp)
        th = atan2f(yp, xp)
        a = (P4 * sinf((Y * F(0.12) + X * F(0.62)) * P9) + P5 * sinf(th * P7 + rho * P8)) + Y
        first = dist32(a, P0) < P2
        e = (Y * F(0.91) + X * F(0.42)) + P6 * sinf((X * F(0.16) - Y * F(0.36)) * P10)
        second = dist32(e, P1) < P3 and sinf(Y * F(0.023) + X * F(0.019)) > F(0.38)
        return first or second
    return px


COMMERCIAL = [fine_plaid, woven_mesh, contour_line, gradient_dot, rosette_mesh, circuit_trace, poster_halftone,
              ticket_security, banknote_engraving, guilloche]


def render_extra(gen, D, I, S, W, H):
    D, I, S = clamp(D), clamp(I), clamp(S)
    px = gen(D, I, S, W, H)
    return bytes(255 if px(float(x), float(y)) else 0 for y in range(H) for x in range(W))


def render_commercial(gen, D, I, S, W, H):
    d, i, s = clamp(D) / 100, clamp(I) / 100, clamp(S) / 100
    px = gen(d, i, s, W, H)
    L = level(i)
    return bytes(L if px(F(x), F(y)) else 0 for y in range(H) for x in range(W))


PARAMS = [(50, 50, 50), (0, 100, 100), (100, 0, 0), (37.5, 73.25, 12.0), (88.88, 21.5, 63.4)]
SIZES = [(97, 71)]


def guilloche_numbers(d, i, s):
    """The eleven drawing numbers and the level, from fractions in double precision."""
    q = (1.25 * i + 0.45) * (0.32999999999999996 * s + 0.85)
    r = 8.1 * s + 2.4
    T = 150 - 104 * d
    p = [F(15 - 10.4 * d), F((15 - 10.4 * d) * 1.72), F(q), max(F(q * 0.58), F(0.45)), F(r), F(r * 0.38),
         F(r * 0.45), F(5 * s + 4), F(24 * d + 18), F(TWO_PI / T), F(TWO_PI / (T * 1.25))]
    return [float(v) for v in p], level(i)


def main():
    rng = np.random.default_rng(7)
    numbers = []
    fractions = [(0.5, 0.5, 0.5), (0.0, 0.0, 0.0), (1.0, 1.0, 1.0), (0.3333, 0.6667, 0.1)]
    fractions += [tuple(round(float(v), 4) for v in rng.random(3)) for _ in range(40)]
    for (d, i, s) in fractions:
        p, lv = guilloche_numbers(d, i, s)
        numbers.append({"d": d, "i": i, "s": s, "p": p, "level": lv})

    cases = []
    for family, gens, render in (("extra", EXTRA, render_extra), ("commercial", COMMERCIAL, render_commercial)):
        for gen in gens:
            sizes = SIZES + ([(1, 1), (2, 3)] if family == "commercial" else [(1, 1), (4, 3)])
            for (D, I, S) in PARAMS:
                for (W, H) in sizes:
                    mask = render(gen, D, I, S, W, H)
                    cases.append({
                        "generator": gen.__name__,
                        "density": D, "intensity": I, "size": S,
                        "width": W, "height": H,
                        "mask": base64.b64encode(zlib.compress(mask, 9)).decode("ascii"),
                    })
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "extracomm_masks.json")
    with open(out, "w") as f:
        json.dump({"cases": cases, "guilloche_params": numbers}, f, indent=0)
    print(f"wrote {len(cases)} cases to {out}")


if __name__ == "__main__":
    main()
