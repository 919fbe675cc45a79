"""The dual-layer module in the real program: pictures chosen through the open dialogs, the preview on
its backdrops, the QR mode, and an export whose picture over black is a readable code."""
import io
import json
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy as np
from PIL import Image

from app import CMD, SPY, App, answer_file_dialog, save_screenshot, wait_for, wait_quiet

PANE = "[data-module-slot=dual]"


def zbar(path):
    r = subprocess.run(["zbarimg", "--raw", "-q", str(path)], capture_output=True, text=True)
    return r.stdout.rstrip("\n")


class Dual(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.app = App()
        cls.s = cls.app.session
        cls.s.execute(SPY)
        cls.tmp = Path(tempfile.mkdtemp(prefix="korvane-dual-"))
        x, y = np.meshgrid(np.arange(600), np.arange(400))
        light = np.stack([x * 255 // 599, y * 255 // 399, (x + y) % 256], axis=-1).astype(np.uint8)
        cls.light = cls.tmp / "light.png"
        Image.fromarray(light, "RGB").save(cls.light)
        cls.dark = cls.tmp / "dark.jpg"
        Image.fromarray(255 - light[:300, :500], "RGB").save(cls.dark, quality=95)
        cls.s.execute("document.querySelector('[data-module=dual]').click()")
        wait_for(lambda: cls.s.execute(f"return getComputedStyle(document.querySelector('{PANE}')).display") == "contents")

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()

    def q(self, script, *args):
        return self.s.execute(script, *args)

    def calls(self):
        return [c["args"] for c in self.q("return window.__spy") if c["name"] == "dual_generate"]

    def button(self, text):
        self.q("""for (const b of document.querySelectorAll(arguments[1] + ' button'))
            if (b.textContent.trim() === arguments[0] || b.title === arguments[0]) { b.click(); return; }
            throw new Error('no button ' + arguments[0]);""", text, PANE)

    def message(self):
        return self.q(f"const m = document.querySelector('{PANE} [data-role=message]'); return m && m.textContent")

    def meta(self):
        return self.q(f"return document.querySelector('{PANE} .meta').textContent")

    def canvas_size(self):
        return self.q(f"const c = document.querySelector('{PANE} canvas[data-role=preview]'); return [c.width, c.height]")

    def settle(self, count=0):
        """Waits for the count-th request and until the page has drawn its answer with nothing more to do."""
        self.assertTrue(wait_for(lambda: len(self.calls()) >= count), len(self.calls()))
        wait_quiet(self.s, f"return document.querySelector('{PANE} .meta').textContent.includes('渲染中')")

    def answer_dialog(self, title, path, open_dialog):
        self.assertIsNotNone(answer_file_dialog(title, path, open_dialog), title)

    def screenshot(self, name):
        """Saves the window as the user sees it and answers the colour just inside the preview area."""
        png = save_screenshot(self.s, name)
        x, y = self.q(f"const r = document.querySelector('{PANE} .module-preview').getBoundingClientRect();"
                      "return [Math.round(r.x + 6), Math.round(r.y + 6)]")
        return Image.open(io.BytesIO(png)).convert("RGB").getpixel((x, y))

    def test_pictures_qr_backdrops_and_export(self):
        # A light picture alone in image mode: the page names the missing dark picture and sends nothing.
        self.button("选择亮色图…")
        self.answer_dialog("选择亮色背景图", self.light, open_dialog=True)
        self.assertTrue(wait_for(lambda: self.message() == "请先选择暗色图", 30), self.message())
        self.assertEqual(self.calls(), [])

        self.button("选择暗色图…")
        self.answer_dialog("选择暗色背景图", self.dark, open_dialog=True)
        self.settle(1)
        self.assertEqual(self.calls()[-1]["lightPath"], str(self.light))
        self.assertEqual(self.message(), "生成完成")
        self.assertEqual(self.canvas_size(), [600, 400])
        self.assertIn("600×400", self.meta())
        self.assertEqual(self.q(f"return Array.from(document.querySelectorAll('{PANE} [data-role=light], {PANE} [data-role=dark]'), b => b.textContent.trim())"),
                         ["✓ 亮图已选", "✓ 暗图已选"])
        self.screenshot("dual-image-black")

        # QR mode: no dark picture button, the code over the photo.
        self.q(f"""const s = document.querySelector('{PANE} select[data-key=mode]');
            s.value = 'qr'; s.dispatchEvent(new Event('change', {{bubbles: true}}));""")
        self.settle(2)
        sent = self.calls()[-1]
        self.assertEqual((sent["mode"], sent["darkPath"], sent["qrContent"], sent["targetRatio"]),
                         ("qr", "", "https://example.com/", 0.78))
        self.assertIsNone(self.q(f"return document.querySelector('{PANE} [data-role=dark]')"))
        self.assertEqual(self.message(), "生成完成")
        self.assertEqual(self.canvas_size(), [600, 400])
        self.assertEqual(self.screenshot("dual-qr-black"), (16, 17, 20))

        # The backdrops change the colour and send nothing.
        before = len(self.calls())
        self.button("白底")
        self.assertEqual(self.q(f"return getComputedStyle(document.querySelector('{PANE} [data-role=backdrop]')).backgroundColor"),
                         "rgb(232, 233, 235)")
        # The backdrop fills the preview area around the picture.
        area, backdrop = self.q(f"""return ['.module-preview', '[data-role=backdrop]'].map(s => {{
            const r = document.querySelector('{PANE} ' + s).getBoundingClientRect();
            return [r.x, r.y, r.width, r.height].map(Math.round); }})""")
        self.assertEqual(backdrop, area)
        self.assertTrue(wait_for(lambda: self.screenshot("dual-qr-white") == (232, 233, 235)))
        self.button("黑底")
        self.assertEqual(self.q(f"return getComputedStyle(document.querySelector('{PANE} [data-role=backdrop]')).backgroundColor"),
                         "rgb(16, 17, 20)")
        self.settle()
        self.assertEqual(len(self.calls()), before)

        # Export: the file over black is a readable code, over white the photo.
        out = self.tmp / "dual-export.png"
        self.button("导出 PNG")
        self.answer_dialog("保存双层视觉图", out, open_dialog=False)
        wait_for(lambda: (self.message() or "").startswith("已保存"), 30)
        self.assertEqual(self.message(), f"已保存 → {out}")
        self.assertEqual(self.calls()[-1]["savePath"], str(out))
        picture = Image.open(out)
        self.assertEqual((picture.mode, picture.size), ("RGBA", (600, 400)))
        # The file holds the pixels the command answers.
        frame = self.tmp / "frame.bin"
        r = subprocess.run([str(CMD), "dual_generate", json.dumps({k: v for k, v in self.calls()[-1].items() if k != "savePath"}),
                            "--out", str(frame)], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(picture.tobytes(), frame.read_bytes()[16:])
        # Over white the photo's light plane, 128 + half its luma, within one level.
        rgb = np.asarray(Image.open(self.light), dtype=np.float64)
        luma = np.floor(0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2] + 0.5)
        white = Image.alpha_composite(Image.new("RGBA", picture.size, (255, 255, 255, 255)), picture)
        got = np.asarray(white, dtype=np.int16)[..., 0]
        self.assertLessEqual(np.abs(got - (128 + luma.astype(np.int16) // 2)).max(), 1)
        black = Image.alpha_composite(Image.new("RGBA", picture.size, (0, 0, 0, 255)), picture).convert("L")
        stretched = self.tmp / "over-black.png"
        Image.fromarray(np.minimum(np.asarray(black, dtype=np.uint16) * 2, 255).astype(np.uint8)).save(stretched)
        self.assertEqual(zbar(stretched), "https://example.com/")


if __name__ == "__main__":
    unittest.main()
