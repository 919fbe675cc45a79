"""References for line embedding: the Gaussian blur of a text mask in float32, and the line toning of a
pattern layer by that blurred text, transcribed from the engine's rules (numpy, float32 / float64)."""
import json
import math
import os

import numpy as np

f32 = np.float32


def blur_kernel(size):
    sigma = max(f32(0.5) * f32(size), f32(0.5))
    r = int(math.ceil(float(f32(3.0) * sigma)))
    s = float(sigma)
    denom = (s + s) * s
    kd = [math.exp(-(float(v) * float(v)) / denom) for v in range(-r, r + 1)]
    total = 0.0
    for k in kd:
        total += k
    stored = [f32(k) for k in kd]
    return r, [f32(float(k) / total) for k in stored]


def gaussian_blur(mask, size):
    h, w = mask.shape
    f = mask.astype(np.float32) / f32(255)
    if w == 0 or h == 0 or not (f32(size) > 0):
        return f
    r, k = blur_kernel(size)
    cols = np.clip(np.arange(w + 2 * r) - r, 0, w - 1)
    padded = f[:, cols]
    horiz = np.zeros((h, w), dtype=np.float32)
    for j in range(2 * r + 1):
        horiz = horiz + padded[:, j:j + w] * k[j]
    rows = np.clip(np.arange(h + 2 * r) - r, 0, h - 1)
    padded = horiz[rows, :]
    out = np.zeros((h, w), dtype=np.float32)
    for j in range(2 * r + 1):
        out = out + padded[j:j + h, :] * k[j]
    return out


def dilate(m):
    d = m.copy()
    d[1:, :] |= m[:-1, :]
    d[:-1, :] |= m[1:, :]
    d[:, 1:] |= m[:, :-1]
    d[:, :-1] |= m[:, 1:]
    return d


def line_embed(layer, blurred, inv, pattern, bg, strength, darken):
    h, w, n = layer.shape
    g = min(max(strength, 0.1), 1.0) ** 0.55
    dk = min(max(darken, 0.0), 1.0)
    diff = np.abs(layer[..., :3].astype(np.int64) - np.array(bg)) > 2
    stroke = diff.any(axis=-1)
    if n == 4:
        stroke &= layer[..., 3] != 0
    band = dilate(dilate(stroke)) & ~stroke
    out = layer.copy()
    for y in range(h):
        for x in range(w):
            T = float(blurred[y, x])
            if T <= 0:
                continue
            S = 1.0 if stroke[y, x] else 0.0
            R = 1.0 if band[y, x] else 0.0
            m = S * T
            u = R * T * (g + 0.22)
            t0 = (0.65 * g + 0.28) * (((1 - S) * T) * dk)
            C = min(max(S + R + t0, 0.0), 1.0)
            D = min(max(m + 0.55 * u, 0.0), 1.0)
            wv = 0.95 * t0
            E = 1 - wv
            q_off = 0.18 * wv
            t1 = 0.2 * t0
            F = 1 - t1
            q_on = 0.84 * t1
            G = 1 - u
            K = D * dk
            L = m * (0.78 * g + 0.1)
            for k in range(3):
                A = float(pattern[k])
                H = float(layer[y, x, k])
                A2 = min(max(2 * A - 255, 0.0), 255.0) if inv else A
                J = min(max((A2 - A) * (0.6 * g + 0.28) + A, 0.0), 255.0)
                L2 = u * J + G * ((1 - L) * H + L * J)
                if inv:
                    P = F * ((0.76 * K) * J + (1 - 0.08 * K) * L2)
                    q = q_on
                else:
                    P = E * ((1 - 0.96 * K) * L2)
                    q = q_off
                o = (1 - C) * H + C * (J * q + P)
                out[y, x, k] = int(min(max(o, 0.0), 255.0))
    return out


def text_mask(w, h, rng):
    m = np.zeros((h, w), dtype=np.uint8)
    m[h // 4: 3 * h // 4, w // 5: w // 2] = 255
    m[h // 3: h // 2, w // 2: 4 * w // 5] = 255
    edge = rng.integers(1, 255, size=(h, w)).astype(np.uint8)
    ring = dilate(m > 0) & ~(m > 0)
    m[ring] = edge[ring]
    return m


def main():
    rng = np.random.default_rng(20240501)
    blurs = []
    for (w, h, size) in [(23, 17, 0.0), (23, 17, 0.5), (23, 17, 3.4), (9, 30, 2.5), (31, 5, 7.1), (1, 1, 3.4),
                         (1, 12, 1.0), (40, 3, 19.0)]:
        mask = rng.integers(0, 256, size=(h, w)).astype(np.uint8)
        mask[mask < 128] = 0
        out = gaussian_blur(mask, size)
        blurs.append({"width": w, "height": h, "size": size, "mask": mask.tobytes().hex(),
                      "out": [float(v) for v in out.ravel()]})

    embeds = []
    for (w, h, n, inv, pattern, bg, strength, darken, blur) in [
        (26, 18, 3, False, (20, 40, 90), (250, 248, 240), 1.0, 0.56, 3.4),
        (26, 18, 4, True, (100, 230, 255), (10, 20, 30), 0.35, 0.9, 2.2),
        (20, 14, 3, True, (240, 200, 100), (0, 0, 0), 2.0, -1.0, 1.6),
    ]:
        tm = text_mask(w, h, rng)
        blurred = gaussian_blur(tm, blur)
        layer = np.zeros((h, w, n), dtype=np.uint8)
        layer[..., :3] = bg
        if n == 4:
            layer[..., 3] = 255
        for x0 in range(1, w, 5):
            layer[:, x0, :3] = pattern
            layer[:, x0, :3] = np.clip(layer[:, x0, :3].astype(int) + rng.integers(-3, 4, size=(h, 3)), 0, 255)
        if n == 4:
            layer[::4, ::3, 3] = 0
        layer[h // 2, :, :3] = np.array(bg) + np.array([2, 0, 0]) if bg[0] < 250 else np.array(bg) - [2, 0, 0]
        out = line_embed(layer, blurred, inv, pattern, bg, strength, darken)
        embeds.append({"width": w, "height": h, "channels": n, "light_pattern": inv, "pattern": list(pattern),
                       "background": list(bg), "strength": strength, "darken": darken, "blur_size": blur,
                       "text_mask": tm.tobytes().hex(), "layer": layer.tobytes().hex(),
                       "out": out.tobytes().hex()})

    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "fixtures", "embed.json"), "w") as f:
        json.dump({"gaussian_blur": blurs, "line_embed": embeds}, f)
        f.write("\n")


if __name__ == "__main__":
    main()
