#!/usr/bin/python3
"""Draws the logo (64 x 64, also the window icon) and the document icon (128 x 128) into public/."""
from pathlib import Path

from PIL import Image, ImageDraw

OUT = Path(__file__).resolve().parent.parent / "public"


def draw(size: int) -> Image.Image:
    scale = 4
    s = size * scale
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((0, 0, s - 1, s - 1), radius=s // 5, fill=(30, 34, 44, 255))
    # Diagonal stripes: the line patterns that carry the text.
    step = s // 8
    for i in range(-8, 16):
        x = i * step
        d.line((x, s, x + s, 0), fill=(70, 120, 210, 255), width=max(1, s // 40))
    # A bold "K" cut out of the stripes.
    w = s // 7
    d.rectangle((s * 0.26, s * 0.2, s * 0.26 + w, s * 0.8), fill=(245, 245, 250, 255))
    d.polygon([(s * 0.26 + w, s * 0.5), (s * 0.62, s * 0.2), (s * 0.62 + w, s * 0.2),
               (s * 0.26 + w * 1.6, s * 0.52)], fill=(245, 245, 250, 255))
    d.polygon([(s * 0.26 + w * 1.2, s * 0.46), (s * 0.66 + w, s * 0.8), (s * 0.66, s * 0.8),
               (s * 0.26 + w * 0.6, s * 0.55)], fill=(245, 245, 250, 255))
    return img.resize((size, size), Image.LANCZOS)


if __name__ == "__main__":
    OUT.mkdir(exist_ok=True)
    draw(64).save(OUT / "logo.png", optimize=True)
    draw(128).save(OUT / "favicon.png", optimize=True)
