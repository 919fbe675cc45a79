"""Small WebP (lossless), GIF and PNG files made by Pillow, with the pixels Pillow decodes from them."""
import base64
import io
import json
import pathlib

from PIL import Image

img = Image.new("RGB", (7, 5))
for y in range(5):
    for x in range(7):
        img.putpixel((x, y), (x * 36, y * 60, (x * y * 17) % 256))
rgba = img.convert("RGBA")
rgba.putpixel((0, 0), (10, 20, 30, 0))

out = {}
for name, fmt, src, kwargs in [
    ("lossless.webp", "WEBP", rgba, {"lossless": True}),
    ("palette.gif", "GIF", img.quantize(colors=16), {}),
    ("plain.png", "PNG", rgba, {}),
]:
    buf = io.BytesIO()
    src.save(buf, fmt, **kwargs)
    data = buf.getvalue()
    decoded = Image.open(io.BytesIO(data)).convert("RGBA")
    out[name] = {"file": base64.b64encode(data).decode(), "width": decoded.width, "height": decoded.height,
                 "rgba": list(decoded.tobytes())}

path = pathlib.Path(__file__).parent / "fixtures" / "images.json"
path.write_text(json.dumps(out))
