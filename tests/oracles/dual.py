"""Pillow's alpha_composite of a grey level c at alpha a over opaque white and over opaque black, for
every (a, c): how a dual-layer picture looks on each background.

Row a of each table holds the 256 results for alpha a, as hexadecimal bytes.
"""
import json
import os

import numpy as np
from PIL import Image

c = np.tile(np.arange(256, dtype=np.uint8), (256, 1))
a = np.repeat(np.arange(256, dtype=np.uint8)[:, None], 256, axis=1)
src = Image.fromarray(np.stack([c, c, c, a], axis=-1), "RGBA")
tables = {}
for name, level in (("over_white", 255), ("over_black", 0)):
    ground = Image.new("RGBA", (256, 256), (level, level, level, 255))
    out = np.asarray(Image.alpha_composite(ground, src))
    assert (out[..., 0] == out[..., 1]).all() and (out[..., 3] == 255).all()
    tables[name] = [out[i, :, 0].tobytes().hex() for i in range(256)]

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "fixtures", "dual.json"), "w") as f:
    json.dump(tables, f, indent=0)
    f.write("\n")
