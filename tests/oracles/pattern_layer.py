"""Reference SipHash-1-3 values for the pattern-layer cache key.

CPython hashes bytes with SipHash-1-3; with PYTHONHASHSEED=0 both keys are zero, which is the hash the
cache key uses. (CPython answers 0 for the empty text and maps -1 to -2; neither case is written here.)
"""
import json
import os
import random
import struct
import subprocess
import sys

if os.environ.get("PYTHONHASHSEED") != "0":
    env = dict(os.environ, PYTHONHASHSEED="0")
    sys.exit(subprocess.call([sys.executable] + sys.argv, env=env))


def sip13(data: bytes) -> int:
    h = hash(data) & 0xFFFFFFFFFFFFFFFF
    assert h != 0xFFFFFFFFFFFFFFFE
    return h


def f32(v):
    return struct.pack("<f", v)


def u32(v):
    return struct.pack("<I", v)


def cache_stream(pattern_type, density, intensity, size, seed, zz, scale, bg, pattern_rgb, thickness, enabled, w, h,
                 lumas):
    out = pattern_type.encode("utf-8") + b"\xff"
    out += f32(density) + f32(intensity) + f32(size) + u32(seed)
    out += b"".join(f32(v) for v in zz) + f32(scale)
    out += bytes(bg) + bytes(pattern_rgb) + f32(thickness) + bytes([1 if enabled else 0]) + u32(w) + u32(h)
    out += bytes(lumas)
    return out


def integer_luma(rgb):
    r, g, b = rgb
    return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16


rng = random.Random(7)
samples = []
for n in list(range(1, 20)) + [63, 64, 65]:
    data = bytes(rng.randrange(256) for _ in range(n))
    samples.append({"hex": data.hex(), "hash": str(sip13(data))})

# The settings record's defaults on a 1200 × 800 canvas: "#F7F7F7" background, black pattern.
bg = (0xF7, 0xF7, 0xF7)
stream = cache_stream("锯齿条纹", 100.0, 50.0, 50.0, 42, (0.5, 60.0, 8.9, 6.4), 1.0, bg, (0, 0, 0), 0.5, True, 1200,
                      800, (0, integer_luma(bg)))
fixture = {"samples": samples, "default_document_key": str(sip13(stream))}

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "fixtures", "pattern_layer.json"), "w") as f:
    json.dump(fixture, f, indent=1)
