"""The cut-out module in the real program with the tiny red-minus-blue models in the user's model folder:
choosing a photograph cuts it out, the model buttons re-run it, the erase brush and undo, the edge feather,
PNG and JPEG exports, and a batch with one undecodable file. Dialogs are answered by keyboard; screenshots
go to build/screenshots/."""
import base64
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from PIL import Image

from app import ROOT, SPY, App, answer_file_dialog, find_by_title, focus, save_screenshot, wait_for, wait_quiet

FIXTURES = ROOT / "tests" / "oracles" / "fixtures" / "matting"

def xdotool(*args):
    subprocess.run(["xdotool", *args], capture_output=True)


# Alpha at canvas points, and the whole canvas as RGBA bytes when asked.
ALPHA_AT = """
const c = document.querySelector('canvas[data-matting-canvas]');
const ctx = c.getContext('2d');
return arguments[0].map(([x, y]) => ctx.getImageData(x, y, 1, 1).data[3]);
"""
CANVAS_BYTES = """
const c = document.querySelector('canvas[data-matting-canvas]');
const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
let s = '';
for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
return [c.width, c.height, btoa(s)];
"""
# A stroke of pointer events across the canvas, in canvas pixels.
STROKE = """
const c = document.querySelector('canvas[data-matting-canvas]');
const r = c.getBoundingClientRect();
const k = r.width / c.width;
const ev = (type, [x, y]) => c.dispatchEvent(new PointerEvent(type, {bubbles: true, pointerId: 7, isPrimary: true,
    clientX: r.left + x * k, clientY: r.top + y * k}));
const pts = arguments[0];
ev('pointerdown', pts[0]);
for (const p of pts.slice(1)) ev('pointermove', p);
ev('pointerup', pts[pts.length - 1]);
"""


class Matting(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import os
        models = Path(os.environ["XDG_DATA_HOME"]) / "com.korvane.pictavo" / "models"
        models.mkdir(parents=True, exist_ok=True)
        shutil.copy(FIXTURES / "red_minus_blue.onnx", models / "u2netp.onnx")
        shutil.copy(FIXTURES / "red_minus_blue_isnet.onnx", models / "isnet.onnx")
        cls.tmp = Path(tempfile.mkdtemp(prefix="korvane-matting-"))
        cls.photo = cls.tmp / "disc.png"
        shutil.copy(FIXTURES / "disc.png", cls.photo)
        cls.app = App()
        cls.s = cls.app.session
        cls.s.execute(SPY)
        cls.s.execute("document.querySelector('.rail [data-module=matting]').click()")

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def answer_dialog(self, title, path, keys=("ctrl+l",), closes=True):
        self.assertIsNotNone(answer_file_dialog(title, path, keys=keys, closes=closes), title)

    def confirm_dialog(self, title, keys):
        """Presses `keys` in the dialog (its Open button, say) until it has gone: a folder still loading
        on a busy machine may take the first presses for nothing."""
        for _ in range(6):
            wid = find_by_title(title)
            if wid is None:
                return
            focus(wid)
            for key in keys:
                xdotool("key", key)
            wait_for(lambda: find_by_title(title) is None, 5)
        self.assertIsNone(find_by_title(title), title)

    def choose_photo(self):
        self.click('[data-action=choose]')
        self.answer_dialog("选择要抠图的图片", self.photo)
        assert wait_for(lambda: self.msg() == "抠图完成", 120), self.msg()

    def click(self, css):
        self.s.execute("document.querySelector(arguments[0]).click()", css)

    def msg(self):
        return self.s.execute("const m = document.querySelector('[data-matting-msg]'); return m ? m.textContent : ''")

    def alpha(self, *points):
        return self.s.execute(ALPHA_AT, [list(p) for p in points])

    def canvas(self):
        w, h, data = self.s.execute(CANVAS_BYTES)
        return Image.frombytes("RGBA", (w, h), base64.b64decode(data))

    def set_slider(self, key, value):
        self.s.execute("""const i = document.querySelector(`input[data-key="${arguments[0]}"]`);
            i.value = arguments[1]; i.dispatchEvent(new Event('input', {bubbles: true}));""", key, value)
        wait_quiet(self.s)

    def screenshot(self, name):
        save_screenshot(self.s, name)

    def cutouts(self):
        return [c["args"]["model"] for c in self.s.execute("return window.__spy") if c["name"] == "remove_bg"]

    def test_1_choosing_a_photo_cuts_it_out(self):
        self.choose_photo()
        self.assertEqual(self.canvas().size, (480, 360))
        # The disc is kept, the ground and the small island go, the hole inside the disc is filled.
        self.assertEqual(self.alpha((250, 220), (20, 20), (408, 258), (170, 150)), [255, 0, 0, 166])
        meta = self.s.execute("return document.querySelector('[data-module-slot=matting] .meta').textContent")
        self.assertEqual(meta, "AI 前景分割（U2-Net · 纯本地） · 480×360")
        self.screenshot("matting-cutout")

    def test_2_model_buttons_rerun_the_cut_out(self):
        before = len(self.cutouts())
        self.click('[data-model=isnet]')
        self.assertTrue(wait_for(lambda: len(self.cutouts()) > before and self.msg() == "抠图完成", 60))
        wait_quiet(self.s, timeout=120)
        self.assertEqual(self.cutouts()[-1], "isnet.onnx")
        self.assertIn("IS-Net", self.s.execute("return document.querySelector('.pane-title small').textContent"))
        self.assertEqual(self.alpha((250, 220), (20, 20)), [255, 0])
        self.click('[data-model=u2netp]')
        self.assertTrue(wait_for(lambda: self.cutouts()[-1] == "u2netp.onnx" and self.msg() == "抠图完成", 120))

    def test_3_erase_then_undo(self):
        wait_quiet(self.s)
        self.click('[data-brush=erase]')
        self.s.execute(STROKE, [[230, 230], [260, 230], [290, 230]])
        wait_quiet(self.s)
        state = self.s.execute("""return [document.querySelector('[data-brush=erase]').className,
            document.querySelector('[data-action=undo]').disabled]""")
        self.assertEqual(self.alpha((260, 230), (260, 280)), [0, 255], state)
        self.screenshot("matting-erased")
        self.click('[data-action=undo]')
        wait_quiet(self.s)
        self.assertEqual(self.alpha((260, 230)), [255])
        self.click('[data-brush=restore]')

    def test_4_feather_then_back_to_none(self):
        sharp = self.canvas().tobytes()
        self.set_slider("feather", 5)
        edge = self.alpha((200, 60), (200, 100))
        self.assertTrue(0 < edge[0] < 255, edge)
        self.assertEqual(edge[1], 255)
        self.screenshot("matting-feathered")
        self.set_slider("feather", 0)
        self.assertEqual(self.canvas().tobytes(), sharp)

    def test_5_exports_png_and_jpeg(self):
        shown = self.canvas()
        png = self.tmp / "out.png"
        self.click('[data-action=export-png]')
        self.answer_dialog("保存抠图结果", png, keys=("ctrl+a",))
        self.assertTrue(wait_for(lambda: self.msg() == f"已保存 → {png}", 20), self.msg())
        saved = Image.open(png).convert("RGBA")
        self.assertEqual(saved.size, shown.size)
        self.assertEqual(saved.getchannel("A").tobytes(), shown.getchannel("A").tobytes())
        self.assertEqual(saved.getpixel((250, 220)), shown.getpixel((250, 220)))
        jpg = self.tmp / "out.jpg"
        self.click('[data-action=export-jpg]')
        self.answer_dialog("保存抠图结果", jpg, keys=("ctrl+a",))
        self.assertTrue(wait_for(lambda: self.msg() == f"已保存 → {jpg}", 20), self.msg())
        flat = Image.open(jpg).convert("RGB")
        self.assertTrue(all(v > 245 for v in flat.getpixel((20, 20))), flat.getpixel((20, 20)))
        r, g, b = flat.getpixel((250, 220))
        self.assertTrue(r > 200 and b < 60, (r, g, b))

    def test_6_batch_of_three_with_one_undecodable(self):
        inputs = self.tmp / "batch"
        out = self.tmp / "batch-out"
        inputs.mkdir()
        out.mkdir()
        shutil.copy(FIXTURES / "disc.png", inputs / "a.b.png")
        (inputs / "broken.png").write_bytes(b"not a picture")
        Image.open(FIXTURES / "disc.png").convert("RGB").save(inputs / "c.jpg", quality=95)
        self.click('[data-action=batch]')
        # Into the folder, every file of it, then the output folder typed in and taken with the Open button.
        title = "选择要批量抠图的图片（可多选）"
        self.answer_dialog(title, f"{inputs}/", closes=False)
        self.confirm_dialog(title, ("ctrl+a", "alt+o"))
        # Out of the recent files first (where the Open button stays off), then the folder's path.
        self.answer_dialog("选择输出目录", f"{out}/", keys=("alt+Home", "ctrl+l"), closes=False)
        self.confirm_dialog("选择输出目录", ("alt+o",))
        expected = f"批量完成：成功 2 张，失败 1 张 → {out}\n失败文件：broken.png"
        self.assertTrue(wait_for(lambda: self.msg() == expected, 60), self.msg())
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["a.b_抠图.png", "c_抠图.png"])
        self.screenshot("matting-batch")


    def test_7_a_missing_model_is_offered_as_unavailable_and_the_choice_is_kept(self):
        import os
        models = Path(os.environ["XDG_DATA_HOME"]) / "com.korvane.pictavo" / "models"
        fast = models / "u2netp.onnx"
        if not self.s.execute("return !!document.querySelector('[data-action=remove]')"):
            self.choose_photo()
        self.click('[data-model=u2netp]')
        wait_quiet(self.s, timeout=120)
        hidden = self.tmp / "u2netp.onnx"
        shutil.move(fast, hidden)
        try:
            # Back in the module, the page asks again which models are in place.
            self.s.execute("document.querySelector('.rail [data-module=watermark]').click()")
            self.s.execute("document.querySelector('.rail [data-module=matting]').click()")
            state = lambda: self.s.execute("""const b = document.querySelector('[data-model=u2netp]');
                const hint = document.querySelector('[data-model-hint=u2netp]');
                return [b.disabled, b.textContent.trim(), hint ? hint.textContent : null,
                        document.querySelector('[data-model=isnet]').classList.contains('selected')];""")
            want = [True, "极速（未安装）", f"「极速」模型未安装：将 u2netp.onnx 放入 {models} 即可使用", True]
            self.assertEqual(wait_for(lambda: state() == want) and state(), want)
            self.screenshot("matting-model-missing")
            before = len(self.cutouts())
            self.click('[data-action=cutout]')
            self.assertTrue(wait_for(lambda: len(self.cutouts()) > before and self.msg() == "抠图完成", 120), self.msg())
            self.assertEqual(self.cutouts()[-1], "isnet.onnx")
        finally:
            shutil.move(hidden, fast)
        # The user's own choice outlives the page.
        self.s.execute("document.querySelector('.rail [data-module=watermark]').click()")
        self.s.execute("document.querySelector('.rail [data-module=matting]').click()")
        self.assertTrue(wait_for(lambda: self.s.execute("return !document.querySelector('[data-model=u2netp]').disabled")))
        self.click('[data-model=isnet]')
        wait_quiet(self.s, timeout=120)
        self.assertEqual(self.s.execute("return localStorage.getItem('korvane.mattingModel.v1')"), "isnet")
        self.click('[data-model=u2netp]')
        wait_quiet(self.s, timeout=120)
        self.assertEqual(self.s.execute("return localStorage.getItem('korvane.mattingModel.v1')"), "u2netp")

    def test_8_the_collage_cuts_out_with_the_model_chosen_here(self):
        self.click('[data-model=isnet]')
        wait_quiet(self.s, timeout=120)
        self.s.execute("document.querySelector('.rail [data-module=puzzle]').click()")
        self.assertTrue(wait_for(lambda: self.s.execute("return !!document.querySelector('canvas[data-collage-canvas]')")))
        self.s.execute("""for (const b of document.querySelectorAll('[data-module-slot=puzzle] button'))
            if (b.textContent.trim() === '添加素材…') { b.click(); return; }""")
        self.assertIsNotNone(answer_file_dialog("添加素材图（可多选）", self.photo, True))
        self.assertTrue(wait_for(lambda: self.s.execute("return document.querySelectorAll('[data-collage-layers] li').length") == 1))
        # A new layer sits in the middle of the canvas: the menu opens on it there.
        self.s.execute("""const c = document.querySelector('canvas[data-collage-canvas]'); const r = c.getBoundingClientRect();
            c.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,
              clientX: r.left + r.width / 2, clientY: r.top + r.height / 2}));""")
        self.s.execute("""for (const b of document.querySelectorAll('.menu button'))
            if (b.textContent === '抠图（去背景）') { b.click(); return; }
            throw new Error('no cut-out in the menu');""")
        mattes = lambda: [c["args"]["model"] for c in self.s.execute("return window.__spy") if c["name"] == "puzzle_matte"]
        self.assertTrue(wait_for(lambda: mattes() != []))
        self.assertEqual(mattes(), ["isnet.onnx"])
        self.assertTrue(wait_for(lambda: self.s.execute(
            "return document.querySelector('[data-collage-layers] li').textContent.includes('抠图')"), 120))

if __name__ == "__main__":
    unittest.main()
