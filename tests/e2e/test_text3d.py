"""The 3D text module in the real program: "生成预览" draws the letters, moving 厚度 brings a new picture,
the standard and high-definition exports go through the save dialog and agree in size, and an empty
text shows the engine's message. Screenshots go to build/screenshots/."""
import json
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

from PIL import Image

from app import CMD, SPY, App, answer_file_dialog, canvas_digest_js, save_screenshot, wait_for, wait_quiet

CANVAS_DIGEST = canvas_digest_js('canvas[data-preview="3d"]')


class Text3d(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.app = App()
        cls.s = cls.app.session
        cls.s.execute(SPY)
        cls.tmp = Path(tempfile.mkdtemp(prefix="korvane-3d-"))
        cls.s.execute("document.querySelector('.rail [data-module=\"3d\"]').click()")
        assert wait_for(lambda: cls.s.execute("return !!document.querySelector('[data-pane=\"3d\"]')"), 30)

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()

    def screenshot(self, name):
        save_screenshot(self.s, name)

    def digest(self):
        return self.s.execute_async(CANVAS_DIGEST)

    def message(self):
        return self.s.execute("const m = document.querySelector('[data-message]'); return m ? m.textContent : ''")

    def settle(self):
        wait_quiet(self.s, "return document.querySelector('[data-action=preview]').disabled", 120)

    def calls(self):
        return [c["args"] for c in self.s.execute("return window.__spy") if c["name"] == "text3d_render"]

    def set_control(self, key, value, event="input"):
        self.s.execute("""const i = document.querySelector(`[data-pane="3d"] [data-key="${arguments[0]}"]`);
            i.value = arguments[1]; i.dispatchEvent(new Event(arguments[2], {bubbles: true}));""", key, value, event)

    def click(self, action):
        self.s.execute("document.querySelector(`[data-action=${arguments[0]}]`).click()", action)

    def preview(self):
        self.click("preview")
        self.settle()

    def answer_dialog(self, title, path):
        self.assertIsNotNone(answer_file_dialog(title, path), title)

    def test_a_preview_draws_then_depth_brings_a_new_picture(self):
        self.set_control("text", "柯梵图片Pro")
        self.preview()
        self.assertEqual(self.message(), "渲染完成")
        first = self.digest()
        self.assertIsNotNone(first)
        spec = self.calls()[-1]["spec"]
        self.assertEqual((spec["previewFast"], spec["ssaa"], spec["extrudeDepth"]), (True, 1, 120))
        self.assertNotIn("savePath", self.calls()[-1])
        self.screenshot("text3d-preview")
        sent = len(self.calls())
        self.set_control("depth", "300")
        picture = wait_for(lambda: (lambda d: d if d and d != first else None)(self.digest()), 60)
        self.assertIsNotNone(picture)
        self.settle()
        self.assertEqual(len(self.calls()), sent + 1)
        self.assertEqual(self.calls()[-1]["spec"]["extrudeDepth"], 300)
        self.screenshot("text3d-depth")

    def open_section(self, title):
        self.s.execute("""for (const b of document.querySelectorAll('[data-pane="3d"] .section-head'))
            if (b.textContent.trim() === arguments[0] && b.getAttribute('aria-expanded') === 'false') b.click();""", title)

    def export(self, quality, name):
        self.open_section("高级")
        self.set_control("quality", quality, "change")
        path = self.tmp / name
        self.click("export")
        self.answer_dialog("保存3D文字", path)
        message = wait_for(lambda: (lambda m: m if m == f"已保存 → {path}" else None)(self.message()), 120)
        self.assertEqual(message, f"已保存 → {path}")
        return path, self.calls()[-1]

    def test_standard_and_high_definition_exports_agree_in_size(self):
        self.set_control("text", "柯梵图片Pro")
        self.set_control("depth", "120")
        self.preview()
        standard, args = self.export("标准", "standard.png")
        self.assertEqual((args["spec"]["ssaa"], args["spec"]["previewFast"]), (1, False))
        # The file holds the pixels of the frame the command answers for the same record.
        frame = self.tmp / "frame.bin"
        r = subprocess.run([str(CMD), "text3d_render", json.dumps({"spec": args["spec"]}), "--out", str(frame)],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = frame.read_bytes()
        w, h = struct.unpack("<II", data[:8])
        self.assertEqual(Image.open(standard).size, (w, h))
        self.assertEqual(Image.open(standard).tobytes(), data[16:])
        hd, args = self.export("高清", "hd.png")
        self.assertEqual((args["spec"]["ssaa"], args["spec"]["dpi"], args["spec"]["previewFast"]), (2, 400, False))
        a, b = Image.open(standard), Image.open(hd)
        self.assertEqual(a.mode, "RGBA")
        self.assertLessEqual(abs(a.size[0] - b.size[0]), 2, (a.size, b.size))
        self.assertLessEqual(abs(a.size[1] - b.size[1]), 2, (a.size, b.size))
        self.screenshot("text3d-exported")

    def test_empty_text_asks_for_a_text_and_sends_nothing(self):
        sent = len(self.calls())
        self.set_control("text", " \n ")
        self.preview()
        self.assertEqual(self.message(), "请输入文字")
        self.assertEqual(len(self.calls()), sent)
        self.screenshot("text3d-empty")
        self.set_control("text", "柯梵图片Pro")


if __name__ == "__main__":
    unittest.main()
