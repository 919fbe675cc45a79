"""Pillow's alpha_composite of a grey level c at alpha a over opaque white, for every (a, c).

The JPEG encoder flattens RGBA the same way; row a of the table holds the 256 results for alpha a.
"""
import json
import os

import numpy as np
from PIL import Image

c = np.tile(np.arange(256, dtype=np.uint8), (256, 1))
a = np.repeat(np.arange(256, dtype=np.uint8)[:, None], 256, axis=1)
src = np.stack([c, c, c, a], axis=-1)
white = Image.new("RGBA", (256, 256), (255, 255, 255, 255))
out = np.asarray(Image.alpha_composite(white, Image.fromarray(src, "RGBA")))
assert (out[..., 0] == out[..., 1]).all() and (out[..., 3] == 255).all()

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "fixtures", "export.json"), "w") as f:
    json.dump({"over_white": [out[i, :, 0].tobytes().hex() for i in range(256)]}, f, indent=0)
    f.write("\n")
