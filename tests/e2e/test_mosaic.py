"""The "文字拼接" module in the real program: entering it draws the default mosaic, the enhancement switch
shows its sliders, image mode asks for a picture and shows the picked one, a corrupt picture takes the
previous picture's mosaic off the canvas, and an export writes the drawn frame. Screenshots go to build/screenshots/."""
import base64
import tempfile
import unittest
from pathlib import Path

import numpy as np
from PIL import Image

from app import SPY, App, answer_file_dialog, canvas_digest_js, find_by_title, save_screenshot, wait_for, wait_quiet

PREVIEW = canvas_digest_js("canvas[data-mosaic-preview]")

PIXELS = """
const c = document.querySelector('canvas[data-mosaic-preview]');
const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
let s = '';
for (let i = 0; i < px.length; i += 32768) s += String.fromCharCode.apply(null, px.subarray(i, i + 32768));
return [c.width, c.height, btoa(s)];
"""


class Mosaic(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = App()
        cls.s = cls.app.session
        cls.s.execute(SPY)
        cls.s.execute("""window.__sawBusy = false;
            const meta = document.querySelector('[data-module-slot=mosaic] .meta');
            new MutationObserver(() => { if (meta.textContent.includes('· 渲染中…')) window.__sawBusy = true; })
                .observe(meta, {childList: true, characterData: true, subtree: true});""")
        cls.tmp = Path(tempfile.mkdtemp(prefix="korvane-mosaic-"))
        cls.s.execute("document.querySelector('[data-module=mosaic]').click()")

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()

    def meta(self):
        return self.s.execute("return document.querySelector('[data-module-slot=mosaic] .meta').textContent")

    def message(self):
        return self.s.execute(
            "const m = document.querySelector('[data-mosaic-message]'); return m ? m.textContent : ''")

    def preview(self):
        return self.s.execute_async(PREVIEW)

    def settle(self):
        wait_quiet(self.s, "return document.querySelector('[data-module-slot=mosaic] .meta').textContent.includes('渲染中')")

    def renders(self):
        return [c["args"] for c in self.s.execute("return window.__spy") if c["name"] == "mosaic_generate"]

    def click(self, selector):
        self.s.execute("document.querySelector(arguments[0]).click()", selector)

    def choose(self, key, value):
        self.s.execute("""const i = document.querySelector(`[data-key="${arguments[0]}"]`);
            i.value = arguments[1]; i.dispatchEvent(new Event('change', {bubbles: true}));""", key, value)

    def button(self, text):
        self.s.execute("""for (const b of document.querySelectorAll('[data-module-slot=mosaic] button'))
            if (b.textContent.trim() === arguments[0]) { b.click(); return; }
            throw new Error('no button ' + arguments[0]);""", text)

    def answer_dialog(self, title, path, open_dialog=False):
        self.assertIsNotNone(answer_file_dialog(title, path, open_dialog), title)
        self.assertTrue(wait_for(lambda: find_by_title(title) is None), title)

    def screenshot(self, name):
        save_screenshot(self.s, name)

    def set_mode(self, key):
        self.click(f"[data-input-mode={key}]")

    def test_1_entering_draws_the_default_mosaic(self):
        self.settle()
        self.assertTrue(wait_for(lambda: self.s.execute("return window.__sawBusy")))
        self.assertTrue(self.preview().startswith("1220x820:"), self.preview())
        self.assertEqual(self.message(), "生成完成")
        first = self.renders()[0]
        self.assertEqual(first["textSpec"]["text"], "柯梵图片")
        self.assertEqual(first["fragmentType"], "随机碎片")
        self.screenshot("mosaic-text")
        self.choose("type", "规则网格")
        self.settle()
        self.assertTrue(self.preview().startswith("1212x812:"), self.preview())

    def test_2_enhancement_shows_five_sliders(self):
        keys = ["flow", "rot", "shadow", "blur", "dropout"]
        count = "return arguments[0].filter(k => document.querySelector(`[data-key=${k}]`)).length"
        self.assertEqual(self.s.execute(count, keys), 0)
        self.click("[data-module-slot=mosaic] .switch-row")
        self.assertEqual(self.s.execute(count, keys), 5)
        self.settle()
        self.assertTrue(self.renders()[-1]["enhanceEnabled"])

    def test_3_image_mode(self):
        self.set_mode("image")
        self.settle()
        self.assertEqual(self.message(), "请先选择文字图")
        last = self.preview()
        n = len(self.renders())
        # A picture picked in the dialog: its size and its mosaic.
        pic = self.tmp / "pic.png"
        im = np.zeros((90, 160, 4), np.uint8)
        im[20:70, 30:130] = (255, 255, 255, 255)
        Image.fromarray(im, "RGBA").save(pic)
        self.button("选择文字图…")
        self.answer_dialog("选择文字图（PNG 带透明底，建议白字透明底）", pic, open_dialog=True)
        wait_for(lambda: "源图 160×90" in self.meta())
        self.settle()
        self.assertGreater(len(self.renders()), n)
        self.assertIsNone(self.renders()[-1]["textSpec"])
        self.assertIn("源图 160×90", self.s.execute(
            "return document.querySelector('[data-image-size]').textContent"))
        drawn = self.preview()
        self.assertNotEqual(drawn, last)
        self.screenshot("mosaic-image-enhanced")
        # A corrupt file: its message, and the previous picture's mosaic goes (an export refuses it too).
        bad = self.tmp / "bad.png"
        bad.write_bytes(b"not a png at all")
        self.button("更换图片…")
        self.answer_dialog("选择文字图（PNG 带透明底，建议白字透明底）", bad, open_dialog=True)
        wait_for(lambda: self.message().startswith("读取图片失败"))
        self.assertEqual(self.s.execute(
            "const c = document.querySelector('canvas[data-mosaic-preview]'); return [c.width, c.height]"), [0, 0])
        # Removing the picture.
        self.button("删除图片")
        self.settle()
        self.assertEqual(self.message(), "请先选择文字图")
        self.assertFalse(self.s.execute("return !!document.querySelector('[data-image-size]')"))
        self.set_mode("text")
        self.settle()

    def test_4_export_writes_the_drawn_frame(self):
        self.settle()
        out = self.tmp / "out.png"
        self.button("导出 PNG")
        self.answer_dialog("保存文字拼接图", out)
        wait_for(lambda: self.message().startswith("已保存"), 30)
        self.assertEqual(self.message(), f"已保存 → {out}")
        w, h, data = self.s.execute(PIXELS)
        saved = np.asarray(Image.open(out).convert("RGBA"))
        self.assertEqual(saved.shape, (h, w, 4))
        drawn = np.frombuffer(base64.b64decode(data), np.uint8).reshape(h, w, 4)
        # The canvas holds premultiplied pixels: compare where they are opaque.
        opaque = saved[..., 3] == 255
        self.assertTrue(opaque.any())
        self.assertTrue((drawn[opaque] == saved[opaque]).all())
        self.assertTrue((drawn[..., 3] == saved[..., 3]).all())


if __name__ == "__main__":
    unittest.main()
