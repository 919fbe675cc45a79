"""Reference masks for the ellipse and pie-slice fills and values of the integer alpha composite,
asked of Pillow's ImageDraw and Image.alpha_composite."""
import json
import os
import random

from PIL import Image, ImageDraw


def mask_bits(im):
    return "".join("1" if v else "0" for v in im.tobytes())


def ellipse_cases():
    cases = []
    w, h = 24, 18
    boxes = [
        (0, 0, 1, 1), (0, 0, 4, 0), (2, 2, 2, 2), (1, 1, 20, 15), (3, 2, 8, 16), (-5, -4, 10, 9),
        (10, 8, 30, 25), (0, 0, 23, 17), (4.7, 3.2, 17.9, 12.99), (-3.5, 2.5, 6.5, 9.5), (5, 5, 6, 14),
        (0, 7, 23, 8), (2, 2, 3, 2),
    ]
    for box in boxes:
        im = Image.new("L", (w, h), 0)
        ImageDraw.Draw(im).ellipse(box, fill=255)
        cases.append({"w": w, "h": h, "box": list(box), "mask": mask_bits(im)})
    return cases


def pieslice_cases():
    cases = []
    w, h = 26, 20
    specs = [
        ((1, 1, 24, 18), 0, 360), ((1, 1, 24, 18), 10, 370), ((1, 1, 24, 18), 30, 30),
        ((1, 1, 24, 18), 270, 90), ((1, 1, 24, 18), 0, 90), ((1, 1, 24, 18), 45, 135),
        ((1, 1, 24, 18), 180, 270), ((1, 1, 24, 18), -45, 45), ((1, 1, 24, 18), 100, 350),
        ((0, 0, 12, 12), 90, 180), ((0, 0, 13, 7), 200, 210), ((3, 2, 20, 19), 300, 20),
        ((-6, -4, 15, 12), 15, 200), ((2, 2, 2, 2), 0, 90), ((5, 5, 6, 6), 0, 180),
        ((0, 0, 25, 19), 359, 1), ((4, 3, 21, 16), -120, -30), ((4, 3, 21, 16), 720, 800),
    ]
    for box, start, end in specs:
        im = Image.new("L", (w, h), 0)
        ImageDraw.Draw(im).pieslice(box, start, end, fill=255)
        cases.append({"w": w, "h": h, "box": list(box), "start": start, "end": end, "mask": mask_bits(im)})
    return cases


def composite_cases():
    rnd = random.Random(7)
    pixels = [((0, 0, 255, 255), (255, 0, 0, 128)), ((10, 20, 30, 40), (200, 100, 50, 0))]
    for _ in range(200):
        bg = tuple(rnd.randrange(256) for _ in range(4))
        ov = tuple(rnd.randrange(256) for _ in range(4))
        pixels.append((bg, ov))
    for a in (0, 1, 254, 255):
        for b in (0, 1, 128, 255):
            pixels.append(((12, 200, 99, a), (250, 3, 77, b)))
    n = len(pixels)
    bg = Image.new("RGBA", (n, 1))
    ov = Image.new("RGBA", (n, 1))
    bg.putdata([p[0] for p in pixels])
    ov.putdata([p[1] for p in pixels])
    out = Image.alpha_composite(bg, ov)
    return {
        "background": [list(p[0]) for p in pixels],
        "overlay": [list(p[1]) for p in pixels],
        "out": [list(p) for p in out.getdata()],
    }


def main():
    data = {"ellipse": ellipse_cases(), "pieslice": pieslice_cases(), "composite": composite_cases()}
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "fixtures", "raster.json"), "w") as f:
        json.dump(data, f, separators=(",", ":"))


if __name__ == "__main__":
    main()
