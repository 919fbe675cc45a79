#!/usr/bin/python3
"""Draws the two sample scan codes of the contact dialog into public/: code-like pictures that encode
nothing (the contact channels they stand for are placeholders)."""
import hashlib
from pathlib import Path

from PIL import Image, ImageDraw

OUT = Path(__file__).resolve().parent.parent / "public"
CELLS = 25
CELL = 8
MARGIN = 16


def finder(d, x, y):
    c = lambda n: MARGIN + n * CELL
    d.rectangle((c(x), c(y), c(x + 7) - 1, c(y + 7) - 1), fill=0)
    d.rectangle((c(x + 1), c(y + 1), c(x + 6) - 1, c(y + 6) - 1), fill=255)
    d.rectangle((c(x + 2), c(y + 2), c(x + 5) - 1, c(y + 5) - 1), fill=0)


def in_finder(x, y):
    return any(fx - 1 <= x <= fx + 7 and fy - 1 <= y <= fy + 7 for fx, fy in ((0, 0), (CELLS - 7, 0), (0, CELLS - 7)))


def draw(seed: str, name: str):
    size = CELLS * CELL + 2 * MARGIN
    img = Image.new("L", (size, size), 255)
    d = ImageDraw.Draw(img)
    bits = b"".join(hashlib.sha256(f"{seed}{i}".encode()).digest() for i in range(4))
    for y in range(CELLS):
        for x in range(CELLS):
            i = y * CELLS + x
            if not in_finder(x, y) and bits[i // 8] >> (i % 8) & 1:
                d.rectangle((MARGIN + x * CELL, MARGIN + y * CELL, MARGIN + (x + 1) * CELL - 1,
                             MARGIN + (y + 1) * CELL - 1), fill=0)
    for fx, fy in ((0, 0), (CELLS - 7, 0), (0, CELLS - 7)):
        finder(d, fx, fy)
    img.save(OUT / name, optimize=True)


draw("sample-service", "contact-service.png")
draw("sample-group", "contact-group.png")
