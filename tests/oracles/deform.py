"""Fragments of the text-mask fragmentation, drawn from CPython's random.Random(42) with randint and
uniform; the oval fragments are also drawn with Pillow's ellipse into the expected mask."""
import json
import math
import os
import random

from PIL import Image, ImageDraw

W, H = 61, 43
DEG = 0.017453292519943295


def box_mask():
    return [200 if 6 <= y <= 36 and 4 <= x <= 56 else 0 for y in range(H) for x in range(W)]


def text_mask():
    out = []
    for y in range(H):
        for x in range(W):
            on = (x // 9 + y // 7) % 3 == 0 and not 20 <= x < 30
            out.append(30 + (x * 7 + y * 13) % 200 if on else 0)
    return out


def region_mean(m, x0, y0, x1, y1):
    s, c = 0.0, 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            v = m[y * W + x]
            if v:
                s += v
                c += 1
    if c == 0:
        return None
    return max(0, min(255, int(s / max(c, 1))))


def tiles(m, kind, size, spacing, rotation, scatter, rnd):
    shapes = []
    pitch = int(size + spacing)
    if pitch < 1:
        pitch = 10
    g = int(size)
    w = size * 0.5
    ks, kr = (0.6, 0.8) if kind == "规则网格" else (1.0, 1.0)
    if g < 1:
        return shapes
    for ty in range(0, H, pitch):
        for tx in range(0, W, pitch):
            q = region_mean(m, tx, ty, min(tx + g, W), min(ty + g, H))
            if q is None:
                continue
            cx = (math.floor(w) + tx) + rnd.uniform(ks * -(scatter * size), ks * (size * scatter))
            cy = (math.floor(w) + ty) + rnd.uniform(ks * -(scatter * size), ks * (size * scatter))
            beta = rnd.uniform(-(rotation * kr), kr * rotation) * DEG
            if kind == "随机碎片":
                n = rnd.randint(5, 7)
                pts = []
                for i in range(n):
                    angle = beta + ((i * 6.283185307179586) / n + rnd.uniform(-0.7, 0.7))
                    radius = w * rnd.uniform(0.4, 1.4)
                    pts.append([cx + math.cos(angle) * radius, cy + math.sin(angle) * radius])
                shapes.append({"e": False, "pts": pts, "v": q})
            elif kind == "规则网格":
                u = [rnd.uniform(0.8, 1.2) for _ in range(8)]
                local = [(-w * u[0], -w * u[1]), (w * u[2], -w * u[3]), (w * u[4], w * u[5]), (-w * u[6], w * u[7])]
                cb, sb = math.cos(beta), math.sin(beta)
                pts = [[cx + (lx * cb - ly * sb), cy + (ly * cb + lx * sb)] for lx, ly in local]
                shapes.append({"e": False, "pts": pts, "v": q})
            else:
                pts = [[cx - size * 0.4, cy - size * 0.3], [size * 0.4 + cx, size * 0.3 + cy]]
                shapes.append({"e": True, "pts": pts, "v": q})
    return shapes


def strips(m, size, spacing, rotation, scatter, rnd):
    shapes = []
    p = max(int(size), 1)
    length = max(int(size + size), 1)
    pitch = p + max(int(spacing), 0)
    for v in range(0, H, pitch):
        v1 = min(v + p, H)
        if region_mean(m, 0, v, W, v1) is None:
            continue
        for sx in range(0, W, length):
            q = region_mean(m, sx, v, min(sx + length, W), v1)
            if q is None:
                continue
            cx = (length // 2 + sx) + rnd.uniform((-(scatter * length)) * 0.5, (scatter * length) * 0.5)
            cy = (p // 2 + v) + rnd.uniform(-(scatter * p), scatter * p)
            angle = rnd.uniform(-rotation, rotation) * DEG
            ca, sa = math.cos(angle), math.sin(angle)
            hl, hp = length * 0.4, p * 0.4
            local = [(-hl, -hp), (hl, -hp), (hl, hp), (-hl, hp)]
            pts = [[cx + (lx * ca - ly * sa), cy + (lx * sa + ly * ca)] for lx, ly in local]
            shapes.append({"e": False, "pts": pts, "v": q})
    return shapes


def shapes_of(m, case, rnd):
    if case["type"] == "条状碎片":
        return strips(m, case["size"], case["spacing"], case["rotation"], case["scatter"], rnd)
    return tiles(m, case["type"], case["size"], case["spacing"], case["rotation"], case["scatter"], rnd)


def main():
    cases = [
        {"type": "随机碎片", "size": 12.0, "spacing": 2.0, "rotation": 30.0, "scatter": 0.3},
        {"type": "规则网格", "size": 9.5, "spacing": 1.5, "rotation": 45.0, "scatter": 0.5},
        {"type": "有机形状", "size": 14.0, "spacing": 0.0, "rotation": 10.0, "scatter": 0.8},
        {"type": "条状碎片", "size": 6.0, "spacing": 3.0, "rotation": 20.0, "scatter": 0.4},
        {"type": "随机碎片", "size": 7.7, "spacing": -1.0, "rotation": 0.0, "scatter": 0.0},
    ]
    for case in cases:
        rnd = random.Random(42)
        case["box_shapes"] = shapes_of(box_mask(), case, rnd)
        case["text_shapes"] = shapes_of(text_mask(), case, rnd)
        if case["type"] == "有机形状":
            im = Image.new("L", (W, H), 0)
            draw = ImageDraw.Draw(im)
            for s in case["text_shapes"]:
                (x0, y0), (x1, y1) = s["pts"]
                draw.ellipse([x0, y0, x1, y1], fill=s["v"])
            case["text_mask"] = im.tobytes().hex()
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "fixtures", "deform.json"), "w") as f:
        json.dump({"w": W, "h": H, "cases": cases}, f, separators=(",", ":"), ensure_ascii=False)


if __name__ == "__main__":
    main()
