"""Reference values for the fragment mosaic: CPython's random stream (getrandbits, random, randrange),
Pillow's paste with a mask, rank filters, ellipses, lines, arcs, pie slices and Gaussian blur, and a small
reference mosaic built from those pieces (the expanding rotation written out in its rounding rules).

Pictures are summarised by a 64-bit FNV-1a hash of their bytes; `python3 mosaic.py dump KEY SEED SPACING
ENH SIZE` prints one reference picture's bytes in hex for a closer look.
"""
import json
import math
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter

PI = 3.141592653589793


def fnv(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def bits(im):
    return im.tobytes().hex()


# --- stream ---------------------------------------------------------------------------------------------

def stream_cases():
    out = []
    for seed in [0, 1, 42, 2 ** 31, 2 ** 32 - 1]:
        r = random.Random(seed)
        u32 = [r.getrandbits(32) for _ in range(8)]
        f64 = [r.random() for _ in range(8)]
        below = [r.randrange(n) for n in range(1, 301)]
        tail = r.getrandbits(32)
        out.append({"seed": seed, "u32": u32, "f64": f64, "below": below, "tail": tail})
    return out


# --- primitives -----------------------------------------------------------------------------------------

def paste_cases():
    rnd = random.Random(3)
    cases = []
    for k in range(12):
        cw, ch = rnd.randint(3, 9), rnd.randint(3, 9)
        tw, th = rnd.randint(1, 6), rnd.randint(1, 6)
        canvas = bytes(rnd.randrange(256) for _ in range(cw * ch * 4))
        tile = bytearray(rnd.randrange(256) for _ in range(tw * th * 4))
        for i in range(0, len(tile), 4 * 3):
            tile[i + 3] = [0, 255][i % 2]
        x, y = rnd.randint(-5, cw), rnd.randint(-5, ch)
        dst = Image.frombytes("RGBA", (cw, ch), canvas)
        t = Image.frombytes("RGBA", (tw, th), bytes(tile))
        dst.paste(t, (x, y), t)
        cases.append({"cw": cw, "ch": ch, "canvas": canvas.hex(), "tw": tw, "th": th, "tile": bytes(tile).hex(),
                      "x": x, "y": y, "out": bits(dst)})
    return cases


def rank_cases():
    rnd = random.Random(5)
    cases = []
    for w, h in [(1, 1), (1, 5), (6, 1), (7, 5), (12, 9)]:
        data = bytes(rnd.choice([0, 0, 255, 255, rnd.randrange(256)]) for _ in range(w * h))
        im = Image.frombytes("L", (w, h), data)
        hi = im.filter(ImageFilter.MaxFilter(3))
        lo = im.filter(ImageFilter.MinFilter(3))
        diff = bytes(a - b for a, b in zip(hi.tobytes(), lo.tobytes()))
        cases.append({"w": w, "h": h, "mask": data.hex(), "max": bits(hi), "min": bits(lo), "edge": diff.hex()})
    return cases


def ellipse_cases():
    rnd = random.Random(11)
    cases = []
    w, h = 30, 26
    for _ in range(60):
        x0, y0 = rnd.randint(-4, 12), rnd.randint(-4, 12)
        x1, y1 = x0 + rnd.randint(0, 22), y0 + rnd.randint(0, 18)
        width = rnd.randint(1, 9)
        im = Image.new("L", (w, h), 0)
        ImageDraw.Draw(im).ellipse((x0, y0, x1, y1), outline=255, width=width)
        solid = Image.new("L", (w, h), 0)
        ImageDraw.Draw(solid).ellipse((x0, y0, x1, y1), fill=255)
        cases.append({"w": w, "h": h, "box": [x0, y0, x1, y1], "width": width, "band": bits(im), "solid": bits(solid)})
    return cases


def line_cases():
    rnd = random.Random(13)
    cases = []
    w, h = 24, 20
    fixed = [([(0, 0), (3, 0)], 1), ([(5, 5), (5, 5)], 3), ([(2, 3), (2, 3), (9, 9)], 1),
             ([(-4, 2), (30, 17)], 5), ([(12, -3), (12, 25)], 2)]
    for pts, width in fixed:
        im = Image.new("L", (w, h), 0)
        ImageDraw.Draw(im).line(pts, fill=255, width=width)
        cases.append({"w": w, "h": h, "points": [list(p) for p in pts], "width": width, "mask": bits(im)})
    for _ in range(50):
        n = rnd.randint(2, 6)
        pts = [(rnd.randint(-6, w + 5), rnd.randint(-6, h + 5)) for _ in range(n)]
        width = rnd.choice([1, 1, 2, 3, 4, 6])
        im = Image.new("L", (w, h), 0)
        ImageDraw.Draw(im).line(pts, fill=255, width=width)
        cases.append({"w": w, "h": h, "points": [list(p) for p in pts], "width": width, "mask": bits(im)})
    return cases


def arc_cases():
    rnd = random.Random(17)
    cases = []
    for _ in range(80):
        tw, th = rnd.randint(5, 30), rnd.randint(5, 30)
        q = rnd.randint(2, 5)
        start = rnd.randint(0, 300)
        end = start + 60 + rnd.randint(0, 120)
        rings = rnd.randint(2, 3)
        im = Image.new("L", (tw, th), 0)
        d = ImageDraw.Draw(im)
        boxes = []
        for i in range(rings):
            box = (i * q, i * q, tw - 1 - i * q, th - 1 - i * q)
            if box[2] < box[0] or box[3] < box[1]:
                break
            d.arc(box, start, end, fill=255, width=q)
            boxes.append(list(box))
        cases.append({"w": tw, "h": th, "q": q, "start": start, "end": end, "boxes": boxes, "mask": bits(im)})
    return cases


def shadow_plane(alpha_bytes, w, h, k, r):
    m = bytes(((a * k + 128) + ((a * k + 128) >> 8)) >> 8 for a in alpha_bytes)
    im = Image.frombytes("L", (w, h), m)
    if r > 0:
        im = im.filter(ImageFilter.GaussianBlur(r))
    return im.tobytes()


def shadow_cases():
    rnd = random.Random(19)
    cases = []
    for w, h, k, r in [(9, 7, 102, 2.0), (12, 12, 255, 0.0), (5, 11, 40, 1.5), (16, 10, 200, 8.0), (3, 3, 77, 0.4)]:
        alpha = bytes(rnd.choice([0, 255, rnd.randrange(256)]) for _ in range(w * h))
        cases.append({"w": w, "h": h, "k": k, "r": r, "alpha": alpha.hex(), "out": shadow_plane(alpha, w, h, k, r).hex()})
    return cases


# --- expanding rotation, written out -------------------------------------------------------------------

def round15(v):
    """v·10^15 rounded half away from zero, divided by 10^15."""
    x = v * 1e15
    a = abs(x)
    r = math.floor(a)
    if a - r >= 0.5:
        r += 1
    return math.copysign(r, x) / 1e15


def rotate_expand(data, w, h, deg):
    if not math.isfinite(deg):
        deg = 0.0
    theta = deg * -0.017453292519943295
    s = round15(math.sin(theta))
    c = round15(math.cos(theta))
    fw, fh = float(w), float(h)
    t1 = (c * (-fw / 2.0) + s * (-fh / 2.0) + 0.0) + fw / 2.0
    t2 = (-s * (-fw / 2.0) + c * (-fh / 2.0) + 0.0) + fh / 2.0
    xs, ys = [], []
    for px, py in ((0, 0), (fw, 0), (fw, fh), (0, fh)):
        xs.append(c * px + s * py + t1)
        ys.append(-s * px + c * py + t2)
    nw = int(math.ceil(max(xs)) - math.floor(min(xs)))
    nh = int(math.ceil(max(ys)) - math.floor(min(ys)))
    ox = -float(nw - w) / 2.0
    oy = -float(nh - h) / 2.0
    n1 = c * ox + s * oy + t1
    n2 = -s * ox + c * oy + t2
    out = bytearray(nw * nh * 4)
    for i in range(nh):
        fi = i + 0.5
        for j in range(nw):
            fj = j + 0.5
            sx = n1 + (fi * s + fj * c)
            sy = n2 + (fi * c + fj * -s)
            sx = -1 if sx < 0 else int(sx)
            sy = -1 if sy < 0 else int(sy)
            if 0 <= sx < w and 0 <= sy < h:
                o = (i * nw + j) * 4
                p = (sy * w + sx) * 4
                out[o:o + 4] = data[p:p + 4]
    return bytes(out), nw, nh


def rotate_cases():
    rnd = random.Random(23)
    cases = []
    for w, h, deg in [(10, 10, 45), (7, 4, 30), (9, 6, -17.5), (5, 8, 90), (6, 8, 90), (5, 8, -90), (12, 5, 3),
                      (8, 8, 179), (13, 9, -6)]:
        data = bytes(rnd.randrange(1, 256) for _ in range(w * h * 4))
        im = Image.frombytes("RGBA", (w, h), data)
        pil = im.rotate(deg, Image.NEAREST, expand=True)
        ours, nw, nh = rotate_expand(data, w, h, deg)
        cases.append({"w": w, "h": h, "deg": deg, "tile": data.hex(), "pil_w": pil.width, "pil_h": pil.height,
                      "pil": bits(pil), "ref_w": nw, "ref_h": nh, "ref": ours.hex()})
    return cases


# --- reference mosaic ----------------------------------------------------------------------------------

class Stream:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def f64(self):
        return self.r.random()

    def below(self, n):
        return self.r.randrange(n)


def new_mask(tw, th):
    return Image.new("L", (tw, th), 0)


def poly(m, pts):
    if len(pts) >= 2:
        ImageDraw.Draw(m).polygon([(float(x), float(y)) for x, y in pts], fill=255)


def ellipse(m, x0, y0, x1, y1, value=255):
    x0, y0, x1, y1 = int(x0), int(y0), int(x1), int(y1)
    if x1 < x0 or y1 < y0:
        return
    ImageDraw.Draw(m).ellipse((x0, y0, x1, y1), fill=value)


def lines(m, pts, width):
    ImageDraw.Draw(m).line([tuple(p) for p in pts], fill=255, width=width)


def mask_organic(st, tw, th, **_):
    m = new_mask(tw, th)
    u = st.f64()
    if u > 0.5:
        ellipse(m, 0, 0, tw, th)
    else:
        ellipse(m, tw >> 2, 0, ((3 * tw) & 0xFFFFFFFF) >> 2, th)
    return m


def mask_triangle(st, tw, th, **_):
    r = st.below(4)
    hw, hh = tw // 2, th / 2
    pts = [[(hw, 0), (0, th), (tw, th)], [(0, 0), (tw, 0), (hw, th)], [(0, hh), (tw, 0), (tw, th)],
           [(0, 0), (0, th), (tw, hh)]][r]
    m = new_mask(tw, th)
    poly(m, pts)
    return m


def mask_hex(st, tw, th, **_):
    m = new_mask(tw, th)
    poly(m, [(tw * 0.25, 0), (tw * 0.75, 0), (tw, th * 0.5), (tw * 0.75, th), (tw * 0.25, th), (0, th * 0.5)])
    return m


def mask_diamond(st, tw, th, **_):
    m = new_mask(tw, th)
    poly(m, [(tw // 2, 0), (tw, th // 2), (tw // 2, th), (0, th // 2)])
    return m


def mask_ring(st, tw, th, t, **_):
    mm = max(t // 4, 2)
    m = new_mask(tw, th)
    ellipse(m, 0, 0, tw - 1, th - 1)
    x1, y1 = max(tw - mm - 1, 0), max(th - mm - 1, 0)
    if x1 >= mm and y1 >= mm:
        ellipse(m, mm, mm, x1, y1, 0)
    return m


def mask_radial(st, tw, th, tx, ty, W, H, **_):
    dxc = W / 2 - (tx + tw / 2)
    dyc = H / 2 - (ty + th / 2)
    dist = math.hypot(dxc, dyc)
    ux, uy = dxc / (dist + 1e-06), dyc / (dist + 1e-06)
    half = min(tw, th) * 0.5
    reach = max(tw, th) * 0.75
    m = new_mask(tw, th)
    poly(m, [(tw / 2 - uy * half, th / 2 + ux * half), (tw / 2 + uy * half, th / 2 - ux * half),
             (tw / 2 + reach * ux, th / 2 + reach * uy)])
    return m


def mask_sector(st, tw, th, **_):
    start = st.below(301)
    end = start + 40 + st.below(101)
    m = new_mask(tw, th)
    ImageDraw.Draw(m).pieslice((0, 0, tw - 1, th - 1), start, end, fill=255)
    return m


def crack_line(m, tw, th, a, width):
    L = float(max(tw, th))
    p = (int(tw / 2 - L * math.cos(a)), int(th / 2 - L * math.sin(a)))
    q = (int(tw / 2 + L * math.cos(a)), int(th / 2 + L * math.sin(a)))
    lines(m, [p, q], width)


def mask_crack(st, tw, th, t, **_):
    w1 = max(t >> 3, 1)
    w2 = max(w1 - 1, 1)
    m = new_mask(tw, th)
    a = st.f64() * PI
    crack_line(m, tw, th, a, w1)
    if st.f64() > 0.6:
        w = st.f64()
        crack_line(m, tw, th, a + (w * 0.5 + 0.7), w2)
    return m


def mask_random_polygon(st, tw, th, **_):
    n = 5 + st.below(3)
    half = min(tw, th) * 0.5
    pts = []
    for i in range(n):
        u = st.f64()
        v = st.f64()
        a = (6.283185307179586 * i) / n + (u * 0.5 - 0.25)
        r = half * (v * 0.4 + 0.6)
        pts.append((tw / 2 + math.cos(a) * r, th / 2 + math.sin(a) * r))
    m = new_mask(tw, th)
    poly(m, pts)
    return m


def mask_halftone(st, tw, th, **_):
    u = st.f64()
    r = int((u * 0.25 + 0.25) * min(tw, th))
    cx, cy = tw // 2, th // 2
    m = new_mask(tw, th)
    ellipse(m, cx - r, cy - r, cx + r, cy + r)
    return m


def mask_zigzag(st, tw, th, t, **_):
    q = float(max(4, t // 3))
    n = max(3, int(th / q))
    amp = max(2, int(tw * 0.2))
    pts = []
    for i in range(n + 1):
        x = tw * 0.5 + amp if i % 2 == 0 else tw * 0.5 - amp
        pts.append((int(x), int((th * i) / n)))
    m = new_mask(tw, th)
    lines(m, pts, max(t // 4, 2))
    return m


def mask_diag(st, tw, th, t, **_):
    e = max(2, t // 5)
    m = new_mask(tw, th)
    o = 0
    while True:
        poly(m, [(o - th, 0), (o - th + e, 0), (o + e, th), (o, th)])
        if o >= tw + th:
            break
        o += 2 * e
    return m


def mask_wavy(st, tw, th, t, **_):
    L = float(max(4, int(th * 0.6)))
    amp = max(2, int(tw * 0.15))
    count = (max(th, 2) - 1) // 2 + 1
    pts = []
    for k in range(count):
        y = 2 * k
        pts.append((int(tw * 0.5 + math.sin(((y / L) * 2) * PI) * amp), y))
    m = new_mask(tw, th)
    if len(pts) >= 2:
        lines(m, pts, max(t // 4, 2))
    return m


def mask_twist(st, tw, th, t, **_):
    band = max(2, t // 5)
    src = bytearray(tw * th)
    y = 0
    while y < th:
        for r in range(y, min(y + band, th - 1) + 1):
            src[r * tw:(r + 1) * tw] = b"\xff" * tw
        y += 2 * band
    A = float(max(1, t // 6))
    out = bytearray(tw * th)
    for k in range(th):
        u = st.f64()
        f = u * 0.5999999999999999 + 0.8
        d = int(math.sin(((k / th) * PI) * f) * A)
        for l in range(tw):
            if 0 <= l + d < tw:
                out[k * tw + l + d] = src[k * tw + l]
    return Image.frombytes("L", (tw, th), bytes(out))


def mask_crosshatch(st, tw, th, t, **_):
    h = max(2, t // 5) // 2
    cx, cy = tw // 2, th // 2
    out = bytearray(tw * th)
    for y in range(th):
        for x in range(max(0, cx - h), min(cx + h, tw - 1) + 1):
            out[y * tw + x] = 255
    for y in range(max(0, cy - h), min(cy + h, th - 1) + 1):
        out[y * tw:(y + 1) * tw] = b"\xff" * tw
    return Image.frombytes("L", (tw, th), bytes(out))


def mask_trapezoid(st, tw, th, **_):
    u1, u2, u3 = st.f64(), st.f64(), st.f64()
    wt = (u1 * 0.5 + 0.5) * tw
    wb = (u2 * 0.5 + 0.5) * tw
    sh = (u3 * 0.4 - 0.2) * tw
    tl = (tw - wt) * 0.5 + sh
    bl = (tw - wb) * 0.5 - sh
    m = new_mask(tw, th)
    poly(m, [(tl, 0), (wt + tl, 0), (wb + bl, th), (bl, th)])
    return m


def mask_chamfer(st, tw, th, **_):
    u = st.f64()
    c = max(int((u * 0.24999999999999997 + 0.1) * min(tw, th)), 1)
    m = new_mask(tw, th)
    poly(m, [(c, 0), (tw - c, 0), (tw, c), (tw, th - c), (tw - c, th), (c, th), (0, th - c), (0, c)])
    return m


def mask_lowpoly(st, tw, th, **_):
    u1 = st.f64()
    if u1 <= 0.5:
        st.f64()
    v = st.f64()
    m = new_mask(tw, th)
    poly(m, [(0, 0), (tw, 0), (tw, th)] if v > 0.5 else [(0, 0), (0, th), (tw, th)])
    return m


def mask_noise(st, tw, th, tx, ty, params, **_):
    thr = params["randomness"] * 0.5 + 0.1
    out = bytearray(tw * th)
    for j in range(th):
        Y = ty + j
        cy = math.cos(Y * 0.13)
        for i in range(tw):
            X = tx + i
            v = ((cy + math.sin(X * 0.1)) + math.sin((X + Y) * 0.07)) / 3
            out[j * tw + i] = 255 if v > thr else 0
    return Image.frombytes("L", (tw, th), bytes(out))


def mask_dotgrid(st, tw, th, t, **_):
    r = max(1, t // 6)
    step = max(3, t // 3)
    m = new_mask(tw, th)
    if r < tw:
        cy = r
        while cy < th:
            cx = r
            while cx < tw:
                if st.f64() < 0.7:
                    ellipse(m, cx - r, cy - r, cx + r, cy + r)
                cx += step
            cy += step
    return m


class GiveUp(Exception):
    pass


def mask_concentric(st, tw, th, t, **_):
    q = max(t // 6, 2)
    r = st.below(2)
    start = st.below(301)
    end = start + 60 + st.below(121)
    if tw < 2 * q + 1 or th < 2 * q + 1 or (r == 1 and (tw < 4 * q + 1 or th < 4 * q + 1)):
        raise GiveUp()
    m = new_mask(tw, th)
    d = ImageDraw.Draw(m)
    for i in range(2 + r):
        d.arc((i * q, i * q, tw - 1 - i * q, th - 1 - i * q), start, end, fill=255, width=q)
    return m


# key: (factor, mask, rotation, jitter, dropout, flow, shadow, checker, alpha kind)
SHAPES = {
    "随机碎片": (10, None, "whole15", "offset", False, False, False, False, "keep"),
    "规则网格": (6, None, "none", "none", False, False, False, False, "keep"),
    "有机形状": (8, mask_organic, "none", "half", False, False, False, False, "mask"),
    "条状碎片": (6, None, "quarter", "spacing", False, False, False, False, "keep"),
    "三角碎片": (8, mask_triangle, "tri30", "spacing", False, False, False, False, "mask"),
    "蜂窝碎片": (8, mask_hex, "jitter", "offset", True, True, False, False, "mask"),
    "菱形碎片": (8, mask_diamond, "jitter", "offset", True, True, False, False, "mask"),
    "圆环碎片": (8, mask_ring, "jitter", "offset", True, True, True, False, "mask"),
    "放射碎片": (8, mask_radial, "none", "offset", True, True, True, False, "mask"),
    "扇形碎片": (8, mask_sector, "jitter", "offset", False, True, True, False, "mask"),
    "棋盘碎片": (6, None, "jitter", "offset", True, False, False, True, "keep"),
    "波纹条带": (8, mask_wavy, "jitter", "offset", False, True, False, False, "mask"),
    "裂缝碎片": (6, mask_crack, "jitter", "offset", False, False, False, False, "mask"),
    "半调圆点": (8, mask_halftone, "jitter", "offset", False, True, True, False, "mask"),
    "之字条带": (8, mask_zigzag, "jitter", "offset", False, True, False, False, "mask"),
    "同心圆段": (8, mask_concentric, "jitter", "offset", False, True, True, False, "mask"),
    "交叉条带": (8, mask_crosshatch, "jitter", "offset", False, True, False, False, "mask"),
    "梯形碎片": (8, mask_trapezoid, "jitter", "offset", False, True, True, False, "mask"),
    "低多边形": (8, mask_lowpoly, "jitter", "offset", False, True, False, False, "mask"),
    "斜向条带": (8, mask_diag, "jitter", "offset", False, True, False, False, "mask"),
    "噪声阈值": (8, mask_noise, "none", "offset", False, True, False, False, "mask"),
    "倒角碎片": (8, mask_chamfer, "jitter", "offset", False, True, False, False, "mask"),
    "网格圆点": (8, mask_dotgrid, "none", "offset", False, True, False, False, "mask"),
    "扭曲条带": (8, mask_twist, "jitter", "offset", False, True, False, False, "mask"),
    "随机多边形": (8, mask_random_polygon, "jitter", "offset", True, True, True, False, "mask"),
    "像素块": (6, None, "jitter", "offset", True, False, True, False, "pixelate"),
}


def edge_mask(img):
    a = img.getchannel("A")
    hi = a.filter(ImageFilter.MaxFilter(3)).tobytes()
    lo = a.filter(ImageFilter.MinFilter(3)).tobytes()
    return bytes(x - y for x, y in zip(hi, lo))


def pixelate(tile):
    tw, th = tile.size
    sw = tw >> 1 if tw > 3 else 1
    sh = th >> 1 if th > 3 else 1
    src = tile.tobytes()
    small = bytearray(sw * sh * 4)
    for r in range(sh):
        y = min(th - 1, int(((r + 0.5) * th) / sh))
        for c in range(sw):
            x = min(tw - 1, int(((c + 0.5) * tw) / sw))
            small[(r * sw + c) * 4:(r * sw + c) * 4 + 4] = src[(y * tw + x) * 4:(y * tw + x) * 4 + 4]
    out = bytearray(tw * th * 4)
    for y in range(th):
        sy = min(sh - 1, int(((y + 0.5) * sh) / th))
        for x in range(tw):
            sx = min(sw - 1, int(((x + 0.5) * sw) / tw))
            out[(y * tw + x) * 4:(y * tw + x) * 4 + 4] = small[(sy * sw + sx) * 4:(sy * sw + sx) * 4 + 4]
    return Image.frombytes("RGBA", (tw, th), bytes(out))


def rotate_image(tile, deg):
    data, nw, nh = rotate_expand(tile.tobytes(), tile.width, tile.height, deg)
    return Image.frombytes("RGBA", (nw, nh), data)


def shadow_of(tile, k, r):
    plane = shadow_plane(tile.getchannel("A").tobytes(), tile.width, tile.height, k, r)
    im = Image.new("RGBA", tile.size, (0, 0, 0, 0))
    im.putalpha(Image.frombytes("L", tile.size, plane))
    return im


def mosaic(img, key, size, spacing, params, seed):
    spec = SHAPES.get(key, SHAPES["随机碎片"])
    k, maskfn, rot, jit, dropout, flow, shadow, checker, alpha = spec
    W, H = img.size
    s = max(spacing, 0)
    t = max(size, 1)
    canvas = Image.new("RGBA", (W + k * s, H + k * s), (0, 0, 0, 0))
    st = Stream(seed)
    enh = params["enhance"]
    drop = params["dropout_rate"] if enh else 0.0
    em = edge_mask(img) if (dropout and drop > 0) else None
    rad = params["light_angle"] * 0.017453292519943295
    lc, ls = math.cos(rad), math.sin(rad)
    sa = int(min(max(params["shadow_intensity"] * 255 / 100, 0.0), 255.0))
    do_rot = rot == "jitter" and enh and params["rot_jitter"] > 0
    do_flow = flow and enh and params["flow_strength"] > 0 and params["flow_period"] > 0
    do_shadow = shadow and enh and sa != 0
    g = 6.283185307179586 / params["flow_period"]
    O = int(params["randomness"] * s)
    alpha_bytes = img.getchannel("A").tobytes()
    if key == "规则网格" or spec is SHAPES["规则网格"]:
        stride = t + s
    else:
        stride = t
    tile_w = 3 * t if spec is SHAPES["条状碎片"] else t
    col_stride = stride if spec is SHAPES["规则网格"] else tile_w
    ty = 0
    while ty < H:
        th = min(ty + t, H) - ty
        tx = 0
        while tx < W:
            tw = min(tx + tile_w, W) - tx
            cur_tx = tx
            tx += col_stride
            if not any(alpha_bytes[(ty + r) * W + cur_tx + c] for r in range(th) for c in range(tw)):
                continue
            if checker and ((cur_tx // t + ty // t) % 2):
                continue
            if em is not None:
                if st.f64() < drop:
                    total = 0.0
                    for r in range(th):
                        for c in range(tw):
                            total += em[(ty + r) * W + cur_tx + c]
                    m = total / max(tw * th, 1)
                    if m / 255 <= 0.2:
                        continue
                    if st.f64() > params["edge_keep"]:
                        continue
            tile = img.crop((cur_tx, ty, cur_tx + tw, ty + th))
            if alpha == "mask":
                try:
                    m = maskfn(st, tw, th, t=t, tx=cur_tx, ty=ty, W=W, H=H, params=params)
                except GiveUp:
                    return img.copy()
                tile.putalpha(m)
            elif alpha == "pixelate":
                tile = pixelate(tile)
            if do_rot:
                u = st.f64()
                ang = (2 * params["rot_jitter"]) * u - params["rot_jitter"]
                tile = rotate_image(tile, ang)
            elif rot == "quarter":
                if st.f64() > 0.5:
                    tile = rotate_image(tile, 90.0)
            fx = fy = 0.0
            if do_flow:
                fs = params["flow_strength"]
                fx = fs * (math.cos(g * (ty - 37) * 0.7) + math.sin(g * (cur_tx + 37))) * 0.5
                fy = fs * (math.cos(g * (ty + 37)) - math.sin(g * (cur_tx - 37) * 0.5)) * 0.5
            dx = dy = 0
            if jit == "offset":
                base = 2 * s - O
                if O >= 0:
                    dx = st.below(2 * O + 1)
                    dy = st.below(2 * O + 1)
            elif jit == "spacing":
                base = s
                dx = st.below(2 * s + 1)
                dy = st.below(2 * s + 1)
            elif jit == "half":
                h = s >> 1
                base = 2 * s - h
                dx = st.below(2 * h + 1)
                dy = st.below(2 * h + 1)
            else:
                base = 2 * s
            if rot == "whole15" and params["randomness"] > 0.5:
                kk = st.below(31)
                if kk != 15:
                    tile = rotate_image(tile, float(kk - 15))
            elif rot == "tri30":
                tile = rotate_image(tile, float(st.below(61) - 30))
            X = int(fx + float(base + cur_tx + dx))
            Y = int(fy + float(base + ty + dy))
            if do_shadow:
                S = shadow_of(tile, sa, params["shadow_blur"])
                f = (st.f64() * 0.6 - 0.3) + 1
                canvas.paste(S, (X + int(lc * 2 * f), Y + int(ls * 2 * f)), S)
            canvas.paste(tile, (X, Y), tile)
        ty += stride
    return canvas


def picture():
    """64 × 48 RGBA: colour gradients, a soft-edged blob of alpha and a fully transparent band."""
    W, H = 64, 48
    data = bytearray(W * H * 4)
    for y in range(H):
        for x in range(W):
            o = (y * W + x) * 4
            data[o] = (x * 4) & 255
            data[o + 1] = (y * 5) & 255
            data[o + 2] = (x * y) & 255
            d = math.hypot(x - 30, (y - 22) * 1.3)
            a = 0 if x >= 56 else max(0, min(255, int((26 - d) * 40)))
            data[o + 3] = a
    return Image.frombytes("RGBA", (W, H), bytes(data))


def params_for(enh):
    p = {"randomness": 0.7, "flow_strength": 0.0, "flow_period": 160.0, "rot_jitter": 0.0, "shadow_intensity": 0.0,
         "shadow_blur": 0.0, "light_angle": 135.0, "dropout_rate": 0.0, "edge_keep": 0.65, "enhance": False}
    if enh:
        p.update({"enhance": True, "rot_jitter": 6.0, "shadow_intensity": 40.0, "shadow_blur": 2.0,
                  "flow_strength": 8.0, "dropout_rate": 0.2})
    return p


SIZES = [10, 16]


def mosaic_cases():
    img = picture()
    cases = []
    for key in SHAPES:
        for seed in (7, 42):
            for spacing in (0, 3):
                for enh in (False, True):
                    for size in SIZES:
                        out = mosaic(img, key, size, spacing, params_for(enh), seed)
                        cases.append({"key": key, "seed": seed, "spacing": spacing, "enhance": enh, "size": size,
                                      "w": out.width, "h": out.height, "fnv": fnv(out.tobytes())})
    return {"picture": img.tobytes().hex(), "cases": cases}


# --- BMP files the page's dialog offers, as Pillow decodes them -------------------------------------------

def bmp_cases():
    import io
    import struct
    rnd = random.Random(29)
    cases = []

    def add(name, data):
        im = Image.open(io.BytesIO(data))
        rgba = im.convert("RGBA")
        cases.append({"name": name, "file": data.hex(), "w": rgba.width, "h": rgba.height, "rgba": bits(rgba)})

    for mode, w, h in [("RGB", 5, 3), ("RGB", 4, 4), ("P", 7, 2), ("RGBA", 3, 5)]:
        im = Image.new("RGB", (w, h))
        im.putdata([tuple(rnd.randrange(256) for _ in range(3)) for _ in range(w * h)])
        if mode == "P":
            im = im.quantize(5)
        elif mode == "RGBA":
            im = im.convert("RGBA")
            im.putalpha(Image.frombytes("L", (w, h), bytes(rnd.randrange(256) for _ in range(w * h))))
        buf = io.BytesIO()
        im.save(buf, "BMP")
        add("%s %dx%d" % (mode, w, h), buf.getvalue())

    # 32-bit bit fields with an alpha mask (V4 header), rows top-down.
    w, h = 3, 2
    pixels = bytes(rnd.randrange(256) for _ in range(w * h * 4))
    header = struct.pack("<IiiHHIIiiII", 108, w, -h, 1, 32, 3, len(pixels), 2835, 2835, 0, 0)
    header += struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000) + b"BGRs" + bytes(36) + bytes(12)
    off = 14 + len(header)
    add("bitfields alpha top-down", b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off) + header + pixels)
    return cases


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "dump":
        key, seed, spacing, enh, size = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1", int(sys.argv[6])
        out = mosaic(picture(), key, size, spacing, params_for(enh), seed)
        print(out.width, out.height, out.tobytes().hex())
        return
    data = {"stream": stream_cases(), "paste": paste_cases(), "rank": rank_cases(), "ellipse": ellipse_cases(),
            "lines": line_cases(), "arc": arc_cases(), "shadow": shadow_cases(), "rotate": rotate_cases(),
            "mosaic": mosaic_cases(), "bmp": bmp_cases()}
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "fixtures", "mosaic.json"), "w") as f:
        json.dump(data, f, separators=(",", ":"), ensure_ascii=False)


if __name__ == "__main__":
    main()
