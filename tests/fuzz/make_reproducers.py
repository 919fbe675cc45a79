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
