"""The collage module in the real program: pictures added through the open dialog, dragged, scaled by
the wheel and turned, the outline on the turned picture's corners, a guide while aligning, undo and redo,
PNG and JPG export through the save dialog equal to a direct render, and a missing file's message.
Screenshots go to build/screenshots/."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy as np
from PIL import Image

from app import CMD, SPY, App, answer_file_dialog, resize_window, save_screenshot, wait_for, wait_quiet, wait_still


# Pointer events on the collage canvas at display offsets from its top-left corner.
POINTER = """
const [steps, button] = arguments;
const c = document.querySelector('canvas[data-collage-canvas]');
const r = c.getBoundingClientRect();
for (const [type, x, y] of steps) {
  c.dispatchEvent(new PointerEvent(type, {bubbles: true, pointerId: 7, button: type === 'pointermove' ? -1 : button,
    buttons: type === 'pointerup' ? 0 : 1, clientX: r.left + x, clientY: r.top + y}));
}
"""

# The same, waiting after the first move until the page draws the moving layer itself (its own picture
# of the gesture is up); answers how many of the later steps found it up.
DRAG = """
const [steps] = arguments;
const c = document.querySelector('canvas[data-collage-canvas]');
const live = document.querySelector('canvas[data-collage-live]');
const r = c.getBoundingClientRect();
let shown = 0;
for (let i = 0; i < steps.length; i++) {
  const [type, x, y] = steps[i];
  c.dispatchEvent(new PointerEvent(type, {bubbles: true, pointerId: 7, button: type === 'pointermove' ? -1 : 0,
    buttons: type === 'pointerup' ? 0 : 1, clientX: r.left + x, clientY: r.top + y}));
  if (i === 1) for (let t = 0; t < 400 && live.style.display === 'none'; t++) await new Promise(res => setTimeout(res, 50));
  if (i >= 1 && live.style.display !== 'none') shown++;
}
return shown;
"""

# The canvas pixel under overlay points (overlay coordinates), and the overlay's outline points.
SAMPLE = """
const c = document.querySelector('canvas[data-collage-canvas]');
const layer = c.parentElement.getBoundingClientRect();
const r = c.getBoundingClientRect();
const ctx = c.getContext('2d');
return arguments[0].map(([x, y]) => {
  const px = Math.floor((x + layer.left - r.left) / r.width * c.width);
  const py = Math.floor((y + layer.top - r.top) / r.height * c.height);
  if (px < 0 || py < 0 || px >= c.width || py >= c.height) return null;
  return Array.from(ctx.getImageData(px, py, 1, 1).data);
});
"""


class Collage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="korvane-puzzle-"))
        Image.new("RGB", (400, 300), (220, 40, 40)).save(cls.tmp / "red.png")
        Image.new("RGB", (300, 200), (30, 60, 230)).save(cls.tmp / "blue.png")
        cls.app = App()
        cls.s = cls.app.session
        cls.s.execute(SPY)
        cls.s.execute("document.querySelector('[data-module=puzzle]').click()")
        assert wait_for(lambda: cls.s.execute("return !!document.querySelector('canvas[data-collage-canvas]')"))

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()

    # ---- helpers ----

    def shot(self, name):
        save_screenshot(self.s, f"puzzle_{name}")

    def button(self, text):
        self.s.execute("""for (const b of document.querySelectorAll('[data-module-slot=puzzle] button'))
            if (b.textContent.trim() === arguments[0] || b.title === arguments[0]) { b.click(); return; }
            throw new Error('no button ' + arguments[0]);""", text)

    def answer_dialog(self, title, path, open_dialog):
        self.assertIsNotNone(answer_file_dialog(title, path, open_dialog), title)

    def renders(self):
        return [c["args"] for c in self.s.execute("return window.__spy") if c["name"] == "puzzle_render_command"]

    def meta(self):
        return self.s.execute("return document.querySelector('.card .meta') ? "
                              "Array.from(document.querySelectorAll('.card .meta')).map(m => m.textContent).join('|') : ''")

    def settle(self):
        wait_quiet(self.s, "return Array.from(document.querySelectorAll('.card .meta'))"
                           ".some(m => m.textContent.includes('渲染中'))")

    def layer_count(self):
        return self.s.execute("return document.querySelectorAll('[data-collage-layers] li').length")

    def add(self, path):
        n = self.layer_count()
        self.button("添加素材…")
        self.answer_dialog("添加素材图（可多选）", path, True)
        self.assertTrue(wait_for(lambda: self.layer_count() == n + 1))
        self.settle()

    def last_layers(self):
        return self.renders()[-1]["layers"]

    def direct(self, args):
        """The same render by korvane-cmd: the frame's size and RGBA."""
        out = self.tmp / "direct.frame"
        body = dict(args)
        body.pop("savePath", None)
        r = subprocess.run([str(CMD), "puzzle_render_command", json.dumps(body), "--out", str(out)],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = out.read_bytes()
        w, h = int.from_bytes(data[0:4], "little"), int.from_bytes(data[4:8], "little")
        return np.frombuffer(data[16:], dtype=np.uint8).reshape(h, w, 4)

    def assert_shows_the_render(self):
        """Once a gesture is over, the page's own picture of it is gone and the canvas holds the engine's
        render of the final state: every opaque pixel as a direct render gives it (transparent ones have
        no colour on a canvas, and partly transparent ones lose a little to the canvas's premultiplied
        storage)."""
        self.assertTrue(wait_for(lambda: self.s.execute(
            "return document.querySelector('canvas[data-collage-live]').style.display === 'none' && "
            "document.querySelector('canvas[data-collage-canvas]').style.visibility === ''")))
        self.settle()
        want = self.direct(self.renders()[-1])
        got = base64.b64decode(self.s.execute("""const c = document.querySelector('canvas[data-collage-canvas]');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let s = ''; for (let i = 0; i < d.length; i += 8192) s += String.fromCharCode.apply(null, d.subarray(i, i + 8192));
            return btoa(s);"""))
        got = np.frombuffer(got, dtype=np.uint8).reshape(want.shape)
        opaque = want[:, :, 3] == 255
        self.assertTrue(opaque.any())
        np.testing.assert_array_equal(got[opaque], want[opaque])
        np.testing.assert_array_equal(got[:, :, 3], want[:, :, 3])

    # ---- the user's steps, in order ----

    def test_1_adds_two_pictures_through_the_open_dialog(self):
        self.add(self.tmp / "red.png")
        self.add(self.tmp / "blue.png")
        layers = self.last_layers()
        self.assertEqual([l["path"] for l in layers], [str(self.tmp / "red.png"), str(self.tmp / "blue.png")])
        self.assertEqual([layers[1]["x"], layers[1]["y"], layers[1]["scale"]], [250, 200, 1])
        size = self.s.execute("const c = document.querySelector('canvas[data-collage-canvas]'); return [c.width, c.height]")
        self.assertEqual(size, [800, 600])
        self.shot("two_layers")

    def test_2_drag_wheel_turn_and_the_outline_on_the_corners(self):
        scale = self.s.execute("const c = document.querySelector('canvas[data-collage-canvas]'); "
                               "return c.getBoundingClientRect().width / c.width")
        # Drag the blue layer (centre at canvas 400, 300) by 60 × 40 canvas units in ten steps: the page
        # draws the moving layer itself until the final render is on the canvas.
        x0, y0 = 400 * scale, 300 * scale
        steps = [["pointermove", x0 + k * 6 * scale, y0 + k * 4 * scale] for k in range(1, 11)]
        shown = self.s.execute_async(DRAG, [["pointerdown", x0, y0]] + steps + [["pointerup", x0 + 60 * scale, y0 + 40 * scale]])
        self.assertGreater(shown, 0)
        self.assert_shows_the_render()
        self.assertEqual([self.last_layers()[1]["x"], self.last_layers()[1]["y"]], [310, 240])
        # One wheel notch up: scale × 1.1.
        self.s.execute("""const c = document.querySelector('canvas[data-collage-canvas]');
            c.dispatchEvent(new WheelEvent('wheel', {bubbles: true, cancelable: true, deltaY: -100}));""")
        self.settle()
        self.assertEqual(self.last_layers()[1]["scale"], 1.1)
        # Turn it by 30 degrees with the slider.
        self.s.execute("""for (const row of document.querySelectorAll('[data-collage-props] .param-row'))
            if (row.querySelector('.param-label').textContent === '旋转') {
              const i = row.querySelector('input'); i.value = 30; i.dispatchEvent(new Event('input', {bubbles: true})); }""")
        self.settle()
        self.assertEqual(self.last_layers()[1]["rotation"], 30)
        pts = wait_for(lambda: self.s.execute(
            "const p = document.querySelector('polygon[data-outline]'); "
            "return p ? p.getAttribute('points').split(' ').map(s => s.split(',').map(Number)) : null"))
        self.assertIsNotNone(pts)
        cx, cy = sum(p[0] for p in pts) / 4, sum(p[1] for p in pts) / 4
        inner, outer = [], []
        for x, y in pts:
            d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
            inner.append([x + (cx - x) / d * 4, y + (cy - y) / d * 4])
            outer.append([x - (cx - x) / d * 4, y - (cy - y) / d * 4])
        blue = lambda p: p is not None and p[2] > 200 and p[0] < 60 and p[3] == 255
        self.assertTrue(all(blue(p) for p in self.s.execute(SAMPLE, inner)), self.s.execute(SAMPLE, inner))
        self.assertFalse(any(blue(p) for p in self.s.execute(SAMPLE, outer)), self.s.execute(SAMPLE, outer))
        self.shot("turned_outline")

    def test_3_guide_while_aligning(self):
        self.s.execute("""for (const r of document.querySelectorAll('.switch-row'))
            if (r.textContent.includes('磁性对齐')) r.click();""")
        scale = self.s.execute("const c = document.querySelector('canvas[data-collage-canvas]'); "
                               "return c.getBoundingClientRect().width / c.width")
        # The red layer (400 × 300 at 200, 150) is centred already: grab it at a corner away from blue and
        # move it 4 units; it snaps back to the centre with a vertical guide at 400.
        x0, y0 = 210 * scale, 160 * scale
        self.s.execute(POINTER, [["pointerdown", x0, y0], ["pointermove", x0 + 4 * scale, y0]], 0)
        guides = lambda: self.s.execute("return Array.from(document.querySelectorAll('line[data-guide]'), l => l.dataset.guide)")
        self.assertTrue(wait_for(lambda: "x" in guides()), guides())
        self.shot("guide")
        self.s.execute(POINTER, [["pointerup", x0 + 4 * scale, y0]], 0)
        self.settle()
        self.assertEqual(self.s.execute("return document.querySelectorAll('line[data-guide]').length"), 0)
        self.assertEqual(self.last_layers()[0]["x"], 200)

    def test_4_undo_and_redo(self):
        before = self.last_layers()[1]["rotation"]
        self.assertEqual(before, 30)
        key = """document.body.dispatchEvent(new KeyboardEvent('keydown', {bubbles: true, key: arguments[0],
            ctrlKey: true, shiftKey: arguments[1]}));"""
        # The red layer snapped back where it was, so its drag left nothing to undo: the turn and the
        # wheel are undone, and redone one by one.
        self.s.execute(key, "z", False)
        self.s.execute(key, "z", False)
        self.settle()
        self.assertEqual([self.last_layers()[1]["rotation"], self.last_layers()[1]["scale"]], [0, 1])
        self.s.execute(key, "z", True)
        self.settle()
        self.assertEqual([self.last_layers()[1]["rotation"], self.last_layers()[1]["scale"]], [0, 1.1])
        self.s.execute(key, "y", False)
        self.settle()
        self.assertEqual(self.last_layers()[1]["rotation"], 30)

    def test_5_exports_png_and_jpg_through_the_save_dialog(self):
        for jpeg, name in ((False, "out.png"), (True, "out.jpg")):
            target = self.tmp / name
            self.button("导出 JPG" if jpeg else "导出 PNG")
            self.answer_dialog("保存拼图", target, False)
            self.assertTrue(wait_for(lambda: target.exists() and target.stat().st_size > 0))
            self.settle()  # the export answered: the file is complete
            args = self.renders()[-1]
            self.assertEqual(args["savePath"], str(target))
            frame = self.direct(args).astype(int)
            saved = np.asarray(Image.open(target).convert("RGBA")).astype(int)
            self.assertEqual(saved.shape, frame.shape)
            if not jpeg:
                self.assertTrue(np.array_equal(saved, frame))
            else:
                a = frame[..., 3:4]
                over_white = (frame[..., :3] * a + 255 * (255 - a) + 127) // 255
                self.assertLess(np.abs(saved[..., :3] - over_white).mean(), 3)
        self.shot("exported")

    def test_6_context_menu_lock_and_a_perspective_corner(self):
        scale = self.s.execute("const c = document.querySelector('canvas[data-collage-canvas]'); "
                               "return c.getBoundingClientRect().width / c.width")
        # Right-click the red layer's free corner: it is selected and the menu opens there.
        self.s.execute("""const c = document.querySelector('canvas[data-collage-canvas]'); const r = c.getBoundingClientRect();
            c.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,
              clientX: r.left + arguments[0], clientY: r.top + arguments[1]}));""", 210 * scale, 160 * scale)
        items = self.s.execute("return Array.from(document.querySelectorAll('.menu button'), b => b.textContent)")
        self.assertEqual(items, ["复制图层", "抠图（去背景）", "粘贴图层", "锁定图层", "上移一层", "下移一层", "删除图层"])
        self.shot("context_menu")
        self.button("锁定图层")
        before = self.last_layers()[0]["x"]
        x0, y0 = 210 * scale, 160 * scale
        self.s.execute(POINTER, [["pointerdown", x0, y0], ["pointermove", x0 + 50 * scale, y0],
                                 ["pointerup", x0 + 50 * scale, y0]], 0)
        self.settle()
        self.assertEqual(self.last_layers()[0]["x"], before)
        self.assertIn("（已锁定）", self.s.execute("return document.querySelector('[data-collage-props] .head').textContent"))
        # The blue layer with perspective: switched on, nothing is sent until a corner moves.
        self.s.execute("document.querySelectorAll('[data-collage-layers] li')[1].click()")
        self.s.execute("""for (const r of document.querySelectorAll('[data-collage-props] .switch-row'))
            if (r.textContent.includes('透视变换')) r.click();""")
        self.settle()
        self.assertFalse(self.last_layers()[1]["perspectiveEnabled"])
        handle = self.s.execute("""const h = document.querySelector('rect[data-handle="2"]').getBoundingClientRect();
            return [h.left + h.width / 2, h.top + h.height / 2];""")
        # The handle hides once pressed; the pointer then moves over the canvas.
        self.s.execute("""const h = document.querySelector('rect[data-handle="2"]');
            const c = document.querySelector('canvas[data-collage-canvas]');
            const ev = (el, type, x, y) => el.dispatchEvent(new PointerEvent(type, {bubbles: true, pointerId: 9, button: 0,
              buttons: type === 'pointerup' ? 0 : 1, clientX: x, clientY: y}));
            ev(h, 'pointerdown', arguments[0], arguments[1]);
            for (let k = 1; k <= 10; k++) ev(c, 'pointermove', arguments[0] + 3 * k, arguments[1] + 2 * k);
            ev(c, 'pointerup', arguments[0] + 30, arguments[1] + 20);""", *handle)
        self.assert_shows_the_render()
        layer = self.last_layers()[1]
        self.assertTrue(layer["perspectiveEnabled"])
        self.assertEqual(len(layer["perspectivePoints"]), 4)
        self.shot("perspective")

    def test_7_missing_file_shows_the_readers_message(self):
        gone = self.tmp / "gone.png"
        shutil.copy(self.tmp / "red.png", gone)
        self.add(gone)
        os.unlink(gone)
        self.s.execute("""const c = document.querySelector('canvas[data-collage-canvas]');
            c.dispatchEvent(new WheelEvent('wheel', {bubbles: true, cancelable: true, deltaY: 100}));""")
        text = wait_for(lambda: self.s.execute(
            "const m = document.querySelector('[data-collage-message]'); return m ? m.textContent : ''"))
        self.assertTrue(text.startswith("读取图片失败: "), text)
        self.shot("missing_file")

    def test_8_inspector_fits_and_long_names_keep_both_ends(self):
        names = ["sticker_holiday_pack_001.png", "sticker_holiday_pack_002.png", "照片 测试 一.jpg",
                 "tiny_20x20.png", "phone_exif6.jpg"]
        for name in names:
            Image.new("RGB", (40, 30), (220, 40, 40)).save(self.tmp / name)
        # The open dialog answers all five at once (typing CJK into it is beyond the test's keyboard).
        self.s.execute("""
            const paths = arguments[0], real = window.fetch;
            window.fetch = (url, init) => {
              if (String(url).endsWith(encodeURIComponent('plugin:dialog|open'))) {
                window.fetch = real;
                return Promise.resolve(new Response(JSON.stringify(paths), {headers: {'Content-Type': 'application/json'}}));
              }
              return real(url, init);
            };""", [str(self.tmp / name) for name in names])
        n = self.layer_count()
        self.button("添加素材…")
        self.assertTrue(wait_for(lambda: self.layer_count() == n + len(names)))
        self.settle()
        # The whole window on the screen, so that its screenshots show all of it.
        self.app.invoke("plugin:window|set_position", {"position": {"Physical": {"x": 0, "y": 0}}})
        try:
            for w, h in ((960, 640), (1280, 800), (1920, 1080)):
                self.assertEqual(resize_window(self.app, w, h), [w, h])
                fit = self.s.execute("""
                    const pane = document.querySelector('[data-collage-pane]').closest('.inspector');
                    const redo = Array.from(pane.querySelectorAll('button')).find(b => b.textContent.trim() === '重做 (Ctrl+Shift+Z)');
                    const p = pane.getBoundingClientRect(), r = redo.getBoundingClientRect();
                    const rows = Array.from(document.querySelectorAll('[data-collage-layers] li')).map(li => {
                      const name = li.querySelector('.name'), lock = li.querySelector('button').getBoundingClientRect();
                      const box = name.getBoundingClientRect();
                      return [name.textContent, name.scrollWidth <= name.clientWidth && box.right <= lock.left && box.width > 0];
                    });
                    return {scroll: pane.scrollWidth - pane.clientWidth, redoInside: r.right <= p.right && r.right <= innerWidth, rows};""")
                self.assertEqual(fit["scroll"], 0, w)
                self.assertTrue(fit["redoInside"], w)
                shown = dict(zip([Path(r["path"]).name for r in self.last_layers()], fit["rows"]))
                for name in names:
                    text, inside = shown[name]
                    self.assertTrue(inside, (w, name, text))
                    # Whole, or its start and its end joined by one ellipsis, neither end empty.
                    if text != name:
                        start, _, end = text.partition("…")
                        self.assertTrue(start and end and name.startswith(start) and name.endswith(end), (w, name, text))
                self.assertNotEqual(shown[names[0]][0], shown[names[1]][0], w)
                # The screenshot shows the list's last rows, this test's names.
                self.s.execute("""const list = document.querySelector('[data-collage-layers]');
                    list.scrollIntoView({block: 'end'}); list.scrollTop = list.scrollHeight;""")
                wait_still(self.s)
                self.shot(f"layers_{w}x{h}")
        finally:
            resize_window(self.app, 1280, 800)

if __name__ == "__main__":
    unittest.main()
