"""Reference planes for the box blur and the three-pass Gaussian (Pillow's BoxBlur and GaussianBlur on
8-bit grey images) and the legacy numpy normal stream of the noisy edge fade."""
import json
import os
import random

import numpy as np
from PIL import Image, ImageFilter


def plane(w, h, seed):
    rnd = random.Random(seed)
    im = Image.new("L", (w, h))
    data = []
    for y in range(h):
        for x in range(w):
            v = 255 if (x // 5 + y // 4) % 3 == 0 else rnd.randrange(60)
            data.append(v)
    im.putdata(data)
    return im


def main():
    base = [(23, 17, 1), (9, 31, 2), (40, 6, 3), (1, 12, 4)]
    box = []
    for w, h, seed in base:
        im = plane(w, h, seed)
        for radius in (0.5, 1, 1.7, 2.25, 3, 10, 45):
            out = im.filter(ImageFilter.BoxBlur(radius))
            box.append({"w": w, "h": h, "radius": radius, "in": im.tobytes().hex(), "out": out.tobytes().hex()})
    gauss = []
    for w, h, seed in base[:3]:
        im = plane(w, h, seed)
        for sigma in (0.6, 1, 2, 3.3, 5, 8):
            out = im.filter(ImageFilter.GaussianBlur(sigma))
            gauss.append({"w": w, "h": h, "sigma": sigma, "in": im.tobytes().hex(), "out": out.tobytes().hex()})
    normals = []
    for seed in (0, 7, 12345, 4294967295):
        normals.append({"seed": seed, "values": np.random.RandomState(seed).standard_normal(301).tolist()})
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "fixtures", "blur.json"), "w") as f:
        json.dump({"box": box, "gaussian": gauss, "normals": normals}, f, separators=(",", ":"))


if __name__ == "__main__":
    main()
