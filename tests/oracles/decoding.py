"""Pictures as viewers show them, with the pixels Pillow decodes from them: 16-bit PNG (with and without
gAMA and sRGB chunks), CMYK and YCCK JPEG, the eight EXIF orientations in JPEG, PNG and WebP, and the
bitmaps of the BMP fuzz seeds. Each entry holds the file, the format's extension and the upright RGBA
pixels; a portrait taken by a phone (stored on its side, orientation 6) serves the features' tests."""
import base64
import io
import json
import pathlib
import struct
import zlib

import numpy as np
from PIL import Image, ImageOps

here = pathlib.Path(__file__).parent
out = {}


def entry(name, data, ext, rgba, note=None):
    rgba = np.asarray(rgba, dtype=np.uint8)
    out[name] = {"file": base64.b64encode(data).decode(), "ext": ext, "width": int(rgba.shape[1]),
                 "height": int(rgba.shape[0]), "rgba": rgba.reshape(-1).tolist()}
    if note:
        out[name]["note"] = note


def pillow_rgba(data):
    """What Pillow shows: the picture turned upright by its orientation tag, as RGBA."""
    return np.asarray(ImageOps.exif_transpose(Image.open(io.BytesIO(data))).convert("RGBA"))


# ---- 16-bit PNG, written by hand so that exactly the chunks named are present ----

def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, colour_type, samples, extra=b""):
    """A 16-bit PNG of big-endian samples (rows of width × channels values), with `extra` chunks first."""
    rows = samples.astype(">u2").reshape(height, -1)
    raw = b"".join(b"\x00" + r.tobytes() for r in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 16, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


# Values a scanner writes: 10·257, 50·257 and 128·257 read as 10, 50 and 128; 0x12FF shows that the high
# byte is taken (18), not the rounded quotient v/257 (19).
levels = np.array([10 * 257, 50 * 257, 128 * 257, 0x12FF, 0xFFFF, 0, 0x8000, 0x00FF, 0x7F80], dtype=np.uint32)
rgb16 = np.stack([levels, levels[::-1], (levels * 7) % 65536], axis=1).reshape(3, 3, 3)
srgb = chunk(b"sRGB", b"\x00")
gama_linear = chunk(b"gAMA", struct.pack(">I", 100000))
for name, extra in [("rgb16.png", b""), ("rgb16_srgb.png", srgb), ("rgb16_gama.png", gama_linear)]:
    data = png(3, 3, 2, rgb16, extra)
    entry(name, data, "png", pillow_rgba(data))

alpha16 = np.concatenate([rgb16, (levels[::-1] * 3 % 65536).reshape(3, 3, 1)], axis=2)
data = png(3, 3, 6, alpha16)
entry("rgba16.png", data, "png", pillow_rgba(data))

# Pillow keeps 16-bit grey as whole numbers (its RGB conversion would clip them at 255); a viewer shows
# the high byte, as for colour samples.
grey16 = levels.reshape(3, 3)
data = png(3, 3, 0, grey16, gama_linear)
grey = (np.asarray(Image.open(io.BytesIO(data)), dtype=np.uint32) >> 8).astype(np.uint8)
entry("grey16_gama.png", data, "png", np.stack([grey, grey, grey, np.full_like(grey, 255)], axis=2),
      "high byte of Pillow's 16-bit grey values")

# An 8-bit PNG that says its samples are linear light: shown as stored, like the 16-bit ones.
im8 = Image.new("RGB", (4, 2))
im8.putdata([(i * 30, 255 - i * 30, (i * 77) % 256) for i in range(8)])
buf = io.BytesIO()
im8.save(buf, "PNG")
plain = buf.getvalue()
data = plain[:33] + gama_linear + plain[33:]
entry("rgb8_gama.png", data, "png", pillow_rgba(data))

# ---- CMYK and YCCK JPEG ----

ink = np.zeros((8, 16, 4), dtype=np.uint8)
for y in range(8):
    for x in range(16):
        ink[y, x] = (x * 16, y * 32, (x * y * 9) % 256, (x + y) * 11)
buf = io.BytesIO()
Image.fromarray(ink, "CMYK").save(buf, "JPEG", quality=95)
cmyk = buf.getvalue()
entry("cmyk.jpg", cmyk, "jpg", pillow_rgba(cmyk))

# YCCK: the same four-channel JPEG with its Adobe segment's transform byte set to 2, so that the first three
# channels are read as Y, Cb and Cr of the inverted inks.
adobe = cmyk.index(b"\xff\xee\x00\x0eAdobe")
assert cmyk[adobe + 15] == 0, "Pillow's CMYK JPEG carries transform 0"
ycck = cmyk[:adobe + 15] + b"\x02" + cmyk[adobe + 16:]
entry("ycck.jpg", ycck, "jpg", pillow_rgba(ycck))

# ---- EXIF orientation ----

def exif_block(orientation, big_endian=False, type_code=3):
    """A TIFF block with one directory holding the orientation (SHORT, or LONG when type_code is 4)."""
    e = ">" if big_endian else "<"
    head = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, 8)
    value = struct.pack(e + "H", orientation) + b"\0\0" if type_code == 3 else struct.pack(e + "I", orientation)
    return head + struct.pack(e + "HHHI", 1, 0x0112, type_code, 1) + value + struct.pack(e + "I", 0)


# A stored picture with a different colour in each corner block, so any flip or turn shows.
stored = Image.new("RGB", (24, 16))
for y in range(16):
    for x in range(24):
        stored.putpixel((x, y), ((x // 8) * 110, (y // 8) * 200, 60 + (x // 8) * 40 + (y // 8) * 90))
for o in range(1, 9):
    buf = io.BytesIO()
    stored.save(buf, "JPEG", quality=95, exif=b"Exif\0\0" + exif_block(o, big_endian=o % 2 == 1))
    data = buf.getvalue()
    entry(f"orientation_{o}.jpg", data, "jpg", pillow_rgba(data))

buf = io.BytesIO()
stored.save(buf, "PNG", exif=exif_block(6))
data = buf.getvalue()
entry("orientation_6.png", data, "png", pillow_rgba(data))

# The eXIf chunk moved after the pixel data (older writers put it there): still honoured.
iend = data.rindex(b"IEND") - 4
exif_at = data.index(b"eXIf") - 4
exif_len = struct.unpack(">I", data[exif_at:exif_at + 4])[0] + 12
moved = data[:exif_at] + data[exif_at + exif_len:iend] + data[exif_at:exif_at + exif_len] + data[iend:]
assert Image.open(io.BytesIO(moved)).size == (24, 16)
entry("orientation_8_after_data.png", moved.replace(exif_block(6), exif_block(8)), "png",
      pillow_rgba(moved.replace(exif_block(6), exif_block(8))))

buf = io.BytesIO()
stored.save(buf, "WEBP", lossless=True, exif=exif_block(5, type_code=4))
data = buf.getvalue()
entry("orientation_5.webp", data, "webp", pillow_rgba(data))

# The phone's portrait: 64 × 32 stored, red on the left and blue on the right; upright it is 32 × 64 with
# red above blue.
phone = Image.new("RGB", (64, 32), (220, 30, 30))
phone.paste((30, 40, 220), (32, 0, 64, 32))
buf = io.BytesIO()
phone.save(buf, "JPEG", quality=95, exif=b"Exif\0\0" + exif_block(6))
data = buf.getvalue()
entry("portrait_6.jpg", data, "jpg", pillow_rgba(data))

# ---- BMP: the fuzz seeds that Pillow reads ----

for path in sorted((here.parent / "fuzz" / "corpus" / "decode_bmp").glob("*.bmp")):
    data = path.read_bytes()
    try:
        rgba = pillow_rgba(data)
    except Exception:  # the seeds include damaged files; those are the decoder's refusal tests
        continue
    entry("seed_" + path.name, data, "bmp", rgba)

(here / "fixtures" / "decoding.json").write_text(json.dumps(out))
