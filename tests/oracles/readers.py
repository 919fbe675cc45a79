"""Every picture reader against Pillow: PNG of each colour type and bit depth, with and without a tRNS chunk,
plain and interlaced (written here sample by sample); JPEG baseline, progressive, grey and CMYK; WebP lossy
and lossless with alpha; GIF with a transparent colour; BMP of the depths read. Each entry holds the file,
its extension, the RGBA pixels Pillow shows (the RGB read is the same without alpha, which is checked
here), and the file cut at four points (inside the header, in the first rows, in the middle of the
picture data, one byte short) with whether Pillow refuses the cut file.

Where Pillow and a viewer part ways the PNG rule is written out instead (`rule` in the entry): 16-bit grey
by the high byte (Pillow keeps whole 16-bit numbers and clips them at 255), and a tRNS colour matched
against the stored samples (Pillow matches it against 8-bit pixels, so a grey below 8 bits or any 16-bit
picture never shows it as transparent)."""
import base64
import io
import json
import pathlib
import struct
import zlib

import numpy as np
from PIL import Image

here = pathlib.Path(__file__).parent
out = {}
rng = np.random.default_rng(50)


def b64(data):
    return base64.b64encode(bytes(data)).decode()


def pillow(data, mode):
    return np.asarray(Image.open(io.BytesIO(data)).convert(mode))


def pillow_refuses(data):
    try:
        Image.open(io.BytesIO(data)).load()
        return False
    except Exception:  # Pillow's refusals of a cut file vary in kind: SyntaxError, OSError, ...
        return True


def entry(name, data, ext, rgba, cuts, rule=None):
    rgba = np.asarray(rgba, dtype=np.uint8)
    whole = pillow(data, "RGBA")
    verdicts = []
    for where, at in cuts:
        assert 0 < at < len(data), (name, where, at)
        refused = pillow_refuses(data[:at])
        if not refused:
            # Pillow takes a file cut after its last pixel as the whole picture; no other cut is taken.
            assert where == "one byte short" and np.array_equal(pillow(data[:at], "RGBA"), whole), (name, where)
        verdicts.append({"where": where, "at": at, "pillow_refuses": refused})
    out[name] = {"file": b64(data), "ext": ext, "width": int(rgba.shape[1]), "height": int(rgba.shape[0]),
                 "rgba": b64(rgba.reshape(-1)), "cuts": verdicts}
    if rule:
        out[name]["rule"] = rule


def from_pillow(name, data, ext, cuts):
    rgba = pillow(data, "RGBA")
    assert np.array_equal(pillow(data, "RGB"), rgba[:, :, :3]), name
    entry(name, data, ext, rgba, cuts)


# ---- PNG, written sample by sample ----

def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


# Adam7: the first column and row of each pass and its steps.
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def pack(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", int(v)) for v in samples)
    if depth == 8:
        return bytes(int(v) for v in samples)
    per = 8 // depth
    packed = bytearray()
    for i in range(0, len(samples), per):
        byte = 0
        for j, v in enumerate(samples[i:i + per]):
            byte |= int(v) << (8 - depth * (j + 1))
        packed.append(byte)
    return bytes(packed)


def png(samples, colour_type, depth, plte=None, trns=None, interlace=False):
    """A PNG of samples (height × width × channels), with the chunks named and nothing else."""
    h, w, _ = samples.shape
    rows = []
    for xs, ys, dx, dy in ADAM7 if interlace else [(0, 0, 1, 1)]:
        sub = samples[ys::dy, xs::dx]
        if sub.shape[0] and sub.shape[1]:
            rows += [b"\0" + pack(r.reshape(-1), depth) for r in sub]
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, int(interlace))
    body = chunk(b"IHDR", ihdr)
    if plte is not None:
        body += chunk(b"PLTE", bytes(plte.reshape(-1).tolist()))
    if trns is not None:
        body += chunk(b"tRNS", trns)
    idat = zlib.compress(b"".join(rows))
    data = b"\x89PNG\r\n\x1a\n" + body + chunk(b"IDAT", idat) + chunk(b"IEND", b"")
    # Where the compressed rows start, and where their middle is.
    idat_at = 8 + len(body) + 8
    return data, idat_at, idat_at + len(idat) // 2


def png_rule(samples, colour_type, depth, plte, trns):
    """The picture a viewer shows: samples scaled to 8 bits (16 by the high byte), palette indices looked
    up, the tRNS colour or palette alphas applied to the stored samples."""
    h, w, _ = samples.shape
    to8 = (lambda v: v >> 8) if depth == 16 else (lambda v: v * 255 // ((1 << depth) - 1))
    rgba = np.full((h, w, 4), 255, dtype=np.int64)
    if colour_type == 3:
        rgba[:, :, :3] = plte[samples[:, :, 0]]
        alphas = np.array(list(trns or b"") + [255] * 256)
        rgba[:, :, 3] = alphas[samples[:, :, 0]]
        return rgba
    colour = samples[:, :, :3] if colour_type in (2, 6) else np.repeat(samples[:, :, :1], 3, axis=2)
    rgba[:, :, :3] = to8(colour)
    if colour_type in (4, 6):
        rgba[:, :, 3] = to8(samples[:, :, -1])
    if trns is not None:
        key = np.array(struct.unpack(">" + "H" * (len(trns) // 2), trns))
        rgba[np.all(samples == key, axis=2), 3] = 0
    return rgba


W, H = 7, 5
channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
kinds = [(0, d) for d in (1, 2, 4, 8, 16)] + [(2, 8), (2, 16), (4, 8), (4, 16), (6, 8), (6, 16)] + \
        [(3, d) for d in (1, 2, 4, 8)]
for colour_type, depth in kinds:
    top = (1 << depth) - 1 if colour_type != 3 else min((1 << depth) - 1, 11)
    samples = rng.integers(0, top + 1, (H, W, channels[colour_type]))
    plte = rng.integers(0, 256, (top + 1, 3)) if colour_type == 3 else None
    # The tRNS colour is the first pixel's, given to a few more pixels so that each pass holds some.
    trns_variants = [None]
    if colour_type in (0, 2):
        samples[1, 3] = samples[4, 6] = samples[2, 1] = samples[0, 0]
        trns_variants.append(struct.pack(">" + "H" * channels[colour_type], *map(int, samples[0, 0])))
    elif colour_type == 3:
        trns_variants.append(bytes([255, 0]) if depth < 8 else bytes([255, 0, 128, 64, 1]))
    for trns in trns_variants:
        rule = png_rule(samples, colour_type, depth, plte, trns)
        shown = np.asarray(rule, dtype=np.uint8)
        for interlace in (False, True):
            data, idat_at, idat_middle = png(samples, colour_type, depth, plte, trns, interlace)
            name = f"png_type{colour_type}_{depth}bit" + ("_trns" if trns else "") + ("_adam7" if interlace else "")
            cuts = [("header", 20), ("first rows", idat_at + 3), ("middle", idat_middle),
                    ("one byte short", len(data) - 1)]
            pillow_differs = not np.array_equal(pillow(data, "RGBA"), shown)
            reason = None
            if pillow_differs:
                assert depth == 16 or (trns is not None and colour_type == 0), name
                reason = "16-bit samples by the high byte" if depth == 16 and not trns else \
                    "the tRNS colour matched against the stored samples"
            else:
                assert np.array_equal(pillow(data, "RGB"), shown[:, :, :3]), name
            entry(name, data, "png", shown, cuts, reason)

# ---- JPEG ----

def jpeg_cuts(data):
    scan = data.index(b"\xff\xda")
    return [("header", 11), ("first rows", scan + 24), ("middle", (scan + len(data)) // 2),
            ("one byte short", len(data) - 1)]


photo = np.zeros((32, 8, 3), dtype=np.uint8)
for y in range(32):
    for x in range(8):
        photo[y, x] = (x * 30, y * 8, (x * y * 13) % 256)
for name, img, kwargs in [
    ("jpeg_baseline", Image.fromarray(photo), {}),
    ("jpeg_progressive", Image.fromarray(photo), {"progressive": True}),
    ("jpeg_grey", Image.fromarray(photo).convert("L"), {}),
    ("jpeg_cmyk", Image.fromarray(photo).convert("CMYK"), {}),
]:
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=90, **kwargs)
    data = buf.getvalue()
    from_pillow(name, data, "jpg", jpeg_cuts(data))
    if name == "jpeg_baseline":
        # Stray bytes before the scan's marker: libjpeg warns, the picture is whole, and it is read.
        scan = data.index(b"\xff\xda")
        stray = data[:scan] + b"\x00\x5a\x5a" + data[scan:]
        from_pillow("jpeg_stray_bytes_before_marker", stray, "jpg", jpeg_cuts(stray))

# ---- WebP with alpha ----

pic = np.concatenate([photo[:8], np.arange(64, dtype=np.uint8).reshape(8, 8, 1) * 4], axis=2)
pic[0, 0, 3] = 0
for name, kwargs in [("webp_lossy_alpha", {"quality": 80}), ("webp_lossless_alpha", {"lossless": True})]:
    buf = io.BytesIO()
    Image.fromarray(pic, "RGBA").save(buf, "WEBP", **kwargs)
    data = buf.getvalue()
    from_pillow(name, data, "webp", [("header", 20), ("first rows", 40), ("middle", len(data) // 2),
                                     ("one byte short", len(data) - 1)])

# ---- GIF with a transparent colour, plain and interlaced ----

for name, size in [("gif_transparent", (8, 6)), ("gif_transparent_interlaced", (16, 20))]:
    indices = rng.integers(0, 8, size[::-1]).astype(np.uint8)
    img = Image.fromarray(indices, "P")
    img.putpalette(rng.integers(0, 256, 24).tolist())
    buf = io.BytesIO()
    img.save(buf, "GIF", transparency=3, optimize=False)
    data = buf.getvalue()
    image_at = data.index(b"\x21\xf9\x04") + 8
    assert (data[image_at + 9] & 0x40 != 0) == (min(size) >= 16), name
    from_pillow(name, data, "gif", [("header", 11), ("first rows", image_at + 14), ("middle", (image_at + len(data)) // 2),
                                    ("one byte short", len(data) - 1)])

# ---- BMP: palette, grey, 24-bit and 32-bit (its fourth byte unused) ----

for name, img in [
    ("bmp_8bit_palette", Image.fromarray(photo[:6]).quantize(colors=16)),
    ("bmp_8bit_grey", Image.fromarray(photo[:6]).convert("L")),
    ("bmp_24bit", Image.fromarray(photo[:5, :7])),
    ("bmp_32bit", Image.fromarray(pic[:5, :7], "RGBA")),
]:
    buf = io.BytesIO()
    img.save(buf, "BMP")
    data = buf.getvalue()
    pixels_at = struct.unpack("<I", data[10:14])[0]
    from_pillow(name, data, "bmp", [("header", 20), ("first rows", pixels_at + 5),
                                    ("middle", (pixels_at + len(data)) // 2), ("one byte short", len(data) - 1)])

(here / "fixtures" / "readers.json").write_text(json.dumps(out, indent=0))
