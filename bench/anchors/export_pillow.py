#!/usr/bin/python3
"""The starting document exported by a Pillow + numpy script, step for step as the engine does it:
anti-aliased zigzag lines, coloured onto the background, the text mask and its box, a Gaussian-blurred
text field, line toning with its two-pixel band, the hide-strength mix, RGBA out and a PNG file.

It is the yardstick for the engine's whole-export CPU time (bench/anchors/aims.py), not a second
implementation: its pixels are close to the engine's, not equal.

    export_pillow.py WIDTH HEIGHT OUT.png
"""
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"


def zigzag(w, h, lw=8.9, gap=6.4, height=60.0, density=0.5):
    q = lw + gap
    period = np.float32(max(2.0 * height / density / 2.0, 2.0))
    edge = 1.0
    y = np.arange(h, dtype=np.float32)[:, None]
    phi = np.mod(y, period) / period
    tri = np.where(phi < 0.5, 2 * phi, 2 - 2 * phi)
    p = np.arange(w, dtype=np.float32)[None, :] + np.float32(height) * tri
    cell = np.mod(p, np.float32(q)).astype(np.float64)
    to_right = np.abs(cell - lw)
    dist = np.minimum(np.minimum(cell, q - cell), to_right)
    t = np.clip(dist / edge, 0.0, 1.0)
    inside = cell < lw
    soft = dist < edge
    value = np.where(inside, np.where(soft, 127.5 + t * 127.5, 255.0), np.where(soft, (1.0 - t) * 127.5, 0.0))
    return np.minimum(value, 255.0).astype(np.uint8)


def text_masks(w, h, text="柯梵图片", size=260):
    font = ImageFont.truetype(FONT, size)
    text_im = Image.new("L", (w, h), 0)
    draw = ImageDraw.Draw(text_im)
    l, t, r, b = draw.textbbox((0, 0), text, font=font)
    x, y = (w - (r - l)) // 2 - l, (h - (b - t)) // 2 - t
    draw.text((x, y), text, fill=255, font=font)
    box_im = Image.new("L", (w, h), 0)
    ImageDraw.Draw(box_im).rounded_rectangle((x + l - 20, y + t - 20, x + r + 20, y + b + 20), 12, fill=255)
    return np.asarray(text_im), np.asarray(box_im)


def main():
    w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    bg = np.array([247, 247, 247], np.float64)
    pattern = np.array([0, 0, 0], np.float64)

    mask = zigzag(w, h)
    on = (mask > 127)[:, :, None]
    layer = np.where(on, pattern.astype(np.uint8), bg.astype(np.uint8))

    text, _box = text_masks(w, h)
    blurred = np.asarray(Image.fromarray(text).filter(ImageFilter.GaussianBlur(1.7)), np.float64) / 255.0

    stroke = np.any(np.abs(layer.astype(np.int16) - bg.astype(np.int16)) > 2, axis=2)
    grown = stroke.copy()
    for _ in range(2):
        g = grown.copy()
        g[1:, :] |= grown[:-1, :]
        g[:-1, :] |= grown[1:, :]
        g[:, 1:] |= grown[:, :-1]
        g[:, :-1] |= grown[:, 1:]
        grown = g

    g = 1.0 ** 0.55
    dk = 0.56
    tt = blurred
    s = stroke.astype(np.float64)
    rb = (grown & ~stroke).astype(np.float64)
    m = s * tt
    u = rb * tt * (g + 0.22)
    t0 = (0.65 * g + 0.28) * (((1.0 - s) * tt) * dk)
    c = np.clip(s + rb + t0, 0, 1)
    d = np.clip(m + 0.55 * u, 0, 1)
    e = 1.0 - 0.95 * t0
    q_off = 0.18 * 0.95 * t0
    kk = d * dk
    lv = m * (0.78 * g + 0.1)
    hv = layer.astype(np.float64)
    j = np.clip(pattern * (0.6 * g + 0.28) * 0 + pattern, 0, 255)[None, None, :]
    l2 = u[..., None] * j + (1.0 - u)[..., None] * ((1.0 - lv)[..., None] * hv + lv[..., None] * j)
    p = e[..., None] * ((1.0 - 0.96 * kk)[..., None] * l2)
    toned = (1.0 - c)[..., None] * hv + c[..., None] * (j * q_off[..., None] + p)
    toned = np.where((tt > 0)[..., None], np.clip(toned, 0, 255), hv)
    mixed = np.clip(0.55 * np.trunc(toned) + 0.45 * hv, 0, 255).astype(np.uint8)

    rgba = np.dstack([mixed, np.full((h, w), 255, np.uint8)])
    Image.fromarray(rgba, "RGBA").save(out, "PNG", compress_level=6)


if __name__ == "__main__":
    main()
