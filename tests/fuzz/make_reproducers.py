#!/usr/bin/env python3
# Writes the seed files of tests/fuzz/corpus: small valid files of each format, the hostile files that
# once crashed or stalled the decoders, and command bodies. Run from tests/fuzz/corpus with Debian python3-pil.
import struct, io
from PIL import Image

def lsd(w,h,gct=True):
    flags = 0x80 if gct else 0
    return struct.pack('<HHBBB', w, h, flags, 0, 0)
def gct(): return bytes([0,0,0, 255,255,255])
def imgdesc(l,t,w,h,flags=0): return b',' + struct.pack('<HHHHB', l,t,w,h,flags)
def lzw1(): return bytes([2, 2, 0x44, 0x01, 0])
def frame(w,h,data=None,l=0,t=0):
    return imgdesc(l,t,w,h) + (data if data is not None else lzw1())
def write(name, b):
    open(name,'wb').write(b); print(name, len(b))

write('decode_gif/frame_over_2g.gif', b'GIF89a' + lsd(1,1) + gct() + frame(65535,65535) + b';')
write('decode_gif/frame_zero_wide.gif', b'GIF89a' + lsd(1,1) + gct() + frame(0,5) + b';')
write('decode_gif/frame_larger_than_screen.gif', b'GIF89a' + lsd(1,1) + gct() + frame(46340,46340) + b';')
write('decode_gif/empty.gif', b'')
write('decode_gif/later_frame_broken.gif', b'GIF89a' + lsd(1,1) + gct() + frame(1,1) + imgdesc(0,0,65535,65535) + b'\x08\xff')

im = Image.new('RGB', (8, 8), (200, 30, 30))
buf = io.BytesIO(); im.save(buf, 'JPEG', progressive=True, quality=90); j = buf.getvalue()
def segments(b):
    i = 2; out = [b[:2]]
    while i < len(b):
        assert b[i] == 0xFF
        m = b[i+1]
        if m == 0xD9: out.append(b[i:i+2]); break
        L = struct.unpack('>H', b[i+2:i+4])[0]
        end = i + 2 + L
        if m == 0xDA:
            k = end
            while not (b[k] == 0xFF and b[k+1] != 0x00 and not (0xD0 <= b[k+1] <= 0xD7)): k += 1
            end = k
        out.append(b[i:end]); i = end
    return out
segs = segments(j)
scans = [s for s in segs if s[1] == 0xDA]
head = [s for s in segs[1:] if s[1] not in (0xDA, 0xD9)]
body = segs[0] + b''.join(head) + scans[0] + scans[-1] * 400 + b'\xff\xd9'
print('scans in plain file', len(scans))
write('decode_jpeg/scans_repeated.jpg', body)
write('decode_jpeg/plain_progressive.jpg', j)
buf = io.BytesIO(); im.save(buf, 'JPEG', quality=90); write('decode_jpeg/baseline.jpg', buf.getvalue())
buf = io.BytesIO(); Image.new('RGBA', (3, 2), (1, 2, 3, 4)).save(buf, 'PNG'); write('decode_png/small.png', buf.getvalue())
buf = io.BytesIO(); Image.new('RGB', (3, 2), (1, 2, 3)).save(buf, 'WEBP', lossless=True); write('decode_webp/small.webp', buf.getvalue())
buf = io.BytesIO(); Image.new('P', (3, 2)).save(buf, 'GIF'); write('decode_gif/small.gif', buf.getvalue())

# Bodies for the JSON and settings targets: a whole settings record and the hostile bodies.
import json
cfg = {"pattern_type": "奢侈品防伪纹", "pattern_density": 25, "pattern_intensity": 100, "pattern_size": 50,
       "pattern_thickness": 0.5, "pattern_enabled": True, "random_seed": 42, "zigzag_density": 10,
       "zigzag_height": 5, "zigzag_width": 10, "zigzag_gap": 2, "text": "柯梵", "text_size": 260,
       "font_path": "", "text_bg_enabled": False, "text_bg_color": "#FFFFFF", "multi_line_sizes": False,
       "line1_size": 100, "line2_size": 100, "line3_size": 100, "pattern_color": "#000000",
       "bg_color": "#FFFFFF", "text_color": "#000000", "bg_enabled": True, "canvas_width": 1200,
       "canvas_height": 800, "line_embed_enabled": True, "line_embed_strength": 0.5,
       "line_embed_darken": 0.3, "blend_mode": "对比度调制", "hide_strength": 0.55, "corner_radius": 0,
       "edge_fade_radius": 0, "outline_enabled": False, "outline_width": 2, "outline_color": "#FF0000",
       "embedded_mode": False, "pattern_rect": [300, 200, 600, 400],
       "perspective_points": [[0, 0], [10, 0], [10, 10], [0, 10]], "overlay_blend_mode": "正片叠底",
       "blend_strength": 1.0, "concave_convex_enabled": False, "concave_convex_strength": 0.0,
       "cylindrical_enabled": False, "cylindrical_strength": 0.0, "arc_enabled": False, "arc_strength": 0.0,
       "arc_control_points": [[0, 0], [1, 1]], "bg_texture_embed_enabled": False, "bg_cut_brightness": 0.5,
       "background_image_path": "", "preview_scale": 1.0, "text_deformation_enabled": True,
       "deformation_type": "拱形", "deformation_strength": 0.5, "deformation_direction": "向上",
       "wave_frequency": 2, "rotation_angle": 15, "text_fragmentation_enabled": True,
       "fragmentation_type": "随机碎片", "fragment_size": 12, "fragment_spacing": 2, "fragment_rotation": 30,
       "fragment_scatter": 0.3}
bodies = {
    'whole_settings.json': json.dumps({"cfg": cfg, "targetWidth": 600}, ensure_ascii=False).encode(),
    'not_utf8_in_wrong_type.json': b'{"cfg":{"canvas_width":"\xff"}}',
    'not_utf8_target_width.json': b'{"cfg":{"pattern_type":"\xe5\xa5\xa2"},"targetWidth":"\xff"}',
    'repeated_key.json': b'{"path":"a.png","path":"b.png","targetWidth":1,"targetWidth":2}',
    'mask_with_float.json': b'{"gpuMaskKey":"k","gpuMask":[2,2,[1.5,0,0,0]]}',
    'mask_bytes.json': b'{"gpuMaskKey":"k","gpuMask":[2,2,[0,255,7,-0]]}',
    'truncated.json': b'{"cfg":{"canvas_width":12',
    'nan.json': b'{"targetWidth":NaN}',
    'huge_number.json': b'{"targetWidth":1e309}',
    'bom.json': b'\xef\xbb\xbf{"path":"x"}',
    'trailing.json': b'{"path":"x"} {}',
    'deep.json': b'[' * 600 + b']' * 600,
    'nul_path.json': b'{"path":"a.png\\u0000.jpg"}',
}
for name, b in bodies.items():
    write('json_args/' + name, b)
    write('settings/' + name, b)
for name, b in [('png.bin', b'\x00' + open('decode_png/small.png', 'rb').read()),
                ('jpeg.bin', b'\x01' + open('decode_jpeg/baseline.jpg', 'rb').read()),
                ('gif.bin', b'\x02' + open('decode_gif/small.gif', 'rb').read()),
                ('webp.bin', b'\x03' + open('decode_webp/small.webp', 'rb').read()),
                ('bmp.bin', b'\x04BM' + bytes(12) + struct.pack('<III', 40, 3, 2) + bytes(16)),
                ('jpeg_ff_run.bin', b'\x01\xff\xd8' + b'\xff' * 2000)]:
    write('image_size/' + name, b)

# Windows bitmaps: what Pillow writes (24-bit, 8-bit palette), a top-down 32-bit picture with bit fields
# and an alpha mask, and the 66-byte file whose alpha mask would lie past the end of the data.
def bmp(width, height, bpp, compression, extra, pixels, offset=None, header=40):
    off = 14 + header + len(extra) if offset is None else offset
    info = struct.pack('<IiiHHIIiiII', header, width, height, 1, bpp, compression, len(pixels), 0, 0, 0, 0)
    info += bytes(header - 40)
    body = info + extra + pixels
    return b'BM' + struct.pack('<IHHI', 14 + len(body), 0, 0, off) + body
for name, mode in [('rgb24.bmp', 'RGB'), ('palette8.bmp', 'P')]:
    buf = io.BytesIO(); Image.new('RGB', (5, 3), (10, 200, 30)).convert(mode).save(buf, 'BMP')
    write('decode_bmp/' + name, buf.getvalue())
masks = struct.pack('<IIII', 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
write('decode_bmp/bitfields_alpha_top_down.bmp', bmp(2, -2, 32, 3, masks, bytes(range(16))))
write('decode_bmp/masks_past_end.bmp', bmp(1, 1, 32, 3, masks[:12], b'', offset=70))

# Pictures with an orientation tag, CMYK ink and 16-bit samples, for the decoders and the header reader.
exif6 = b'II*\x00\x08\x00\x00\x00\x01\x00\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00\x00'
small = Image.new('RGB', (6, 4), (10, 120, 200))
buf = io.BytesIO(); small.save(buf, 'JPEG', quality=90, exif=b'Exif\x00\x00' + exif6)
write('decode_jpeg/orientation6.jpg', buf.getvalue())
buf = io.BytesIO(); Image.new('CMYK', (6, 4), (10, 120, 200, 30)).save(buf, 'JPEG', quality=90)
write('decode_jpeg/cmyk.jpg', buf.getvalue())
buf = io.BytesIO(); Image.new('I;16', (6, 4), 0x12FF).save(buf, 'PNG', exif=exif6)
write('decode_png/grey16_orientation6.png', buf.getvalue())
buf = io.BytesIO(); small.save(buf, 'WEBP', lossless=True, exif=exif6)
write('decode_webp/orientation6.webp', buf.getvalue())
for name, b in [('jpeg_orientation6.bin', b'\x01' + open('decode_jpeg/orientation6.jpg', 'rb').read()),
                ('png_orientation6.bin', b'\x00' + open('decode_png/grey16_orientation6.png', 'rb').read()),
                ('webp_orientation6.bin', b'\x03' + open('decode_webp/orientation6.webp', 'rb').read())]:
    write('image_size/' + name, b)

# Scans whose total work passes the decoder's bound while their count stays under the scan cap: a
# 4096 × 2048 grey picture whose last scan (a refinement of every band, nearly all end-of-band runs) is
# repeated to 290 scans.
buf = io.BytesIO(); Image.new('L', (4096, 2048), 77).save(buf, 'JPEG', progressive=True, quality=90)
segs = segments(buf.getvalue())
scans = [s for s in segs if s[1] == 0xDA]
head = [s for s in segs[1:] if s[1] not in (0xDA, 0xD9)]
write('decode_jpeg/scans_usual.jpg', buf.getvalue())
write('decode_jpeg/scans_costly.jpg', segs[0] + b''.join(head) + b''.join(scans) + scans[-1] * (290 - len(scans)) + b'\xff\xd9')

# A 104-byte PNG (1 × 1, RGB) whose eXIf chunk, ahead of the pixel data, claims nearly 2 GiB: no reader may
# allocate what a chunk claims before its bytes are there.
import zlib
def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)
ihdr = png_chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 2, 0, 0, 0))
idat = png_chunk(b'IDAT', zlib.compress(b'\x00\x10\x20\x30'))
exif_claim = struct.pack('>I', 0x7FFFFFF0) + b'eXIf' + exif6
start = b'\x89PNG\r\n\x1a\n' + ihdr + exif_claim
write('decode_png/exif_2g.png', start + idat + png_chunk(b'IEND', b'') + b'\x00' * (104 - len(start) - len(idat) - 12))

# The first frame of a GIF larger than its logical screen (a 64 × 48 screen, a 100 × 80 frame at (0, 0)),
# plainly and interlaced: every reader shows the frame cut to the screen. Two colours in squares of 10,
# written with a fixed 9-bit LZW code (a clear code before the table would grow a bit).
def lzw_plain(indices):
    codes = [256]
    for i, v in enumerate(indices):
        if i and i % 254 == 0: codes.append(256)
        codes.append(v)
    codes.append(257)
    bits = 0; n = 0; out = bytearray()
    for c in codes:
        bits |= c << n; n += 9
        while n >= 8: out.append(bits & 0xFF); bits >>= 8; n -= 8
    if n: out.append(bits & 0xFF)
    blocks = b''.join(bytes([len(out[i:i+255])]) + bytes(out[i:i+255]) for i in range(0, len(out), 255))
    return bytes([8]) + blocks + b'\x00'
def squares(w, h, rows):
    return [((x // 10) + (y // 10)) % 2 for y in rows for x in range(w)]
def interlaced_rows(h):
    return [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)) for y in range(start, h, step)]
for name, flags, rows in [('frame_wider_than_screen.gif', 0, list(range(80))),
                          ('frame_wider_than_screen_interlaced.gif', 0x40, interlaced_rows(80))]:
    write('decode_gif/' + name, b'GIF89a' + lsd(64, 48) + gct() + imgdesc(0, 0, 100, 80, flags) +
          lzw_plain(squares(100, 80, rows)) + b';')
# An interlaced 65535 × 65535 frame on a 1 × 2 screen: its second row comes in the last pass, after half of
# the frame's rows, so it costs too much to show.
write('decode_gif/frame_interlaced_costly.gif', b'GIF89a' + lsd(1, 2) + gct() + imgdesc(0, 0, 65535, 65535, 0x40) + lzw1() + b';')
