"""The watermark module in the real program: previews follow the controls and the library, a refused
text shows the audit's refusal, exports match a full-size render, a photo switches the stage to photo
mode, a photo that is not a picture is refused with export disabled, and "奢侈品防伪纹" sends its page-drawn mask once and then only its key."""
import json
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import numpy as np
from PIL import Image

from app import (CMD, SPY, TEXT_BOX_INPUTS, App, answer_file_dialog, busy_processes, canvas_digest_js, find_by_title,
                 screen_centre, wait_for, wait_quiet)
from xscreen import Screen

# A digest of the preview canvas's pixels.
CANVAS_DIGEST = canvas_digest_js("canvas[data-role=preview]")


def guilloche(p, w, h, ox, oy):
    """The two line families of "奢侈品防伪纹" in single precision, sampled at (c + ox, j + oy)."""
    f = np.float32
    x = np.broadcast_to(np.arange(w, dtype=f)[None, :] + f(ox), (h, w))
    y = np.broadcast_to(np.arange(h, dtype=f)[:, None] + f(oy), (h, w))
    P = {k: f(v) for k, v in p.items()}
    cx, cy = f(w) / f(2), f(h) / f(2)
    dx, dy = (x - cx) / f(max(w, 1)), (y - cy) / f(max(h, 1))
    r, theta = np.sqrt(dx * dx + dy * dy), np.arctan2(dy, dx)
    warp = P["amplitude"] * np.sin((x * f(0.62) + y * f(0.12)) * P["k_warp"]) + \
        P["amp38"] * np.sin(theta * P["petals"] + r * P["radialFreq"])
    phase = y + warp
    phase = phase - P["spacing"] * np.floor(phase / P["spacing"])
    primary = np.minimum(phase, P["spacing"] - phase) < P["lineWidth"]
    cross = x * f(0.42) + y * f(0.91) + P["amp45"] * np.sin((x * f(0.16) - y * f(0.36)) * P["k_cross"])
    cross = cross - P["crossSpacing"] * np.floor(cross / P["crossSpacing"])
    secondary = (np.minimum(cross, P["crossSpacing"] - cross) < P["lineW58"]) & \
        (np.sin(x * f(0.019) + y * f(0.023)) > f(0.38))
    return primary | secondary


class Module(unittest.TestCase):
    """One run of the program with the command spy in its page, and the user's moves on the module."""

    @classmethod
    def setUpClass(cls):
        cls.app = App()
        cls.s = cls.app.session
        cls.s.execute(SPY)
        cls.tmp = Path(tempfile.mkdtemp(prefix="korvane-wm-"))
        assert wait_for(lambda: cls.s.execute("return document.querySelector('.card header').title !== ''"), 30)

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()

    def digest(self):
        return self.s.execute_async(CANVAS_DIGEST)

    def settle(self):
        """Waits until the previews a change brings are drawn, the high-quality pass included, and nothing
        more is running or queued."""
        wait_quiet(self.s, "return document.querySelector('[data-role=meta]').textContent.includes('渲染中')")

    def meta(self):
        return self.s.execute("return document.querySelector('[data-role=meta]').textContent")

    def new_preview(self, before):
        return wait_for(lambda: (lambda d: d if d and d != before else None)(self.digest()), 30)

    def calls(self, name):
        return [c["args"] for c in self.s.execute("return window.__spy") if c["name"] == name]

    def click(self, selector):
        self.s.execute("document.querySelector(arguments[0]).click()", selector)

    def set_slider(self, key, value):
        self.s.execute("""const i = document.querySelector(`input[data-key="${arguments[0]}"]`);
            i.value = arguments[1]; i.dispatchEvent(new Event('input', {bubbles: true}));""", key, value)

    def set_text(self, text):
        self.s.execute("""const t = document.querySelector('textarea[data-key=text]');
            t.value = arguments[0]; t.dispatchEvent(new Event('input', {bubbles: true}));
            t.dispatchEvent(new Event('change', {bubbles: true}));""", text)

    def tab(self, label):
        self.s.execute("""for (const b of document.querySelectorAll('.tabs button'))
            if (b.textContent.trim() === arguments[0]) b.click();""", label)

    def choose_pattern(self, name):
        self.tab("图案库")
        self.s.execute("document.querySelector(`.group:not(.recent) [data-pattern=\"${arguments[0]}\"]`).click()", name)
        self.tab("参数")

    def button(self, text):
        self.s.execute("""for (const b of document.querySelectorAll('button'))
            if (b.textContent.trim() === arguments[0] || b.title === arguments[0]) { b.click(); return; }
            throw new Error('no button ' + arguments[0]);""", text)

    def answer_dialog(self, title, path, open_dialog=False):
        self.assertIsNotNone(answer_file_dialog(title, path, open_dialog), title)

    def reset(self):
        self.button("恢复默认参数")
        self.settle()


class Watermark(Module):

    def test_first_preview_uses_start_values(self):
        self.reset()
        cfg = self.calls("generate_preview")[-1]["cfg"]
        defaults = json.loads(subprocess.run([str(CMD), "pattern_default_params", '{"patternType":"锯齿条纹"}'],
                                             capture_output=True, text=True).stdout)
        self.assertEqual([cfg["pattern_density"], cfg["pattern_intensity"], cfg["pattern_size"]], defaults)
        self.assertEqual(len(cfg), 64)
        self.assertEqual((cfg["text"], cfg["canvas_width"], cfg["canvas_height"], cfg["line_embed_enabled"]),
                         ("柯梵图片", 1200, 800, True))
        self.assertIn("高质量", self.s.execute("return document.querySelector('.card header').title"))

    def test_moving_a_slider_brings_a_new_preview(self):
        self.reset()
        before = self.digest()
        start = len(self.calls("generate_preview"))
        self.set_slider("zigzag_height", 30)
        self.assertIsNotNone(self.new_preview(before))
        self.settle()
        sent = self.calls("generate_preview")[start:]
        # One fast preview, then the sharp one after the pause.
        self.assertEqual([a["highQuality"] for a in sent], [False, True])
        self.assertEqual(sent[-1]["cfg"]["zigzag_height"], 30)
        self.assertRegex(self.meta(), r"1200 × 800px · \d+ms")

    def test_choosing_a_pattern_from_the_library_changes_the_preview(self):
        self.reset()
        before = self.digest()
        self.choose_pattern("网格")
        self.settle()
        self.assertNotEqual(self.digest(), before)
        self.assertEqual(self.calls("pattern_default_params")[-1], {"patternType": "网格"})
        title = self.s.execute("return document.querySelector('.card .title').textContent")
        self.assertEqual(title, "网格 · 柯梵图片")
        recent = self.s.execute("return JSON.parse(localStorage.getItem('korvane.recentPatterns.v1'))")
        self.assertEqual(recent[0], "网格")
        # Back and forth: the values left behind come back.
        self.set_slider("pattern_density", 77)
        self.settle()
        self.choose_pattern("条纹")
        self.settle()
        self.choose_pattern("网格")
        self.settle()
        self.assertEqual(self.calls("generate_preview")[-1]["cfg"]["pattern_density"], 77)

    def test_a_refused_text_shows_the_refusal_and_keeps_the_picture(self):
        self.reset()
        before = self.digest()
        self.set_text("稳赚计划")
        reason = json.loads(subprocess.run([str(CMD), "audit_text", '{"text":"稳赚计划"}'],
                                           capture_output=True, text=True).stdout)["reason"]
        error = wait_for(lambda: self.s.execute(
            "const e = document.querySelector('[data-role=error]'); return e && e.textContent"))
        self.assertEqual(error.strip(), f"· 内容审核未通过：{reason}")
        self.settle()
        self.assertEqual(self.digest(), before)
        self.assertEqual(self.calls("audit_text")[-1], {"text": "稳赚计划"})
        self.set_text("柯梵图片")
        self.settle()
        self.assertIsNone(self.s.execute("return document.querySelector('[data-role=error]')"))

    def test_a_refused_text_is_refused_before_the_save_dialog_and_said_once(self):
        self.reset()
        self.set_text("网络赌")
        self.settle()
        self.set_text("网络赌场")
        refusal = "内容审核未通过：包含赌博博彩相关内容"
        self.assertTrue(wait_for(lambda: self.s.execute(
            "const e = document.querySelector('[data-role=error]'); return e && e.textContent.includes(arguments[0])", refusal)))
        audits = len(self.calls("audit_text"))
        self.button("导出 PNG")
        self.assertTrue(wait_for(lambda: len(self.calls("audit_text")) > audits))
        self.settle()
        self.assertIsNone(find_by_title("导出图像"))
        self.assertNotIn("网络赌场", [c["cfg"]["text"] for c in self.calls("export_document")])
        footer = self.s.execute("return Array.from(document.querySelectorAll('.card footer [data-role]'), e => e.textContent)")
        self.assertEqual([t for t in footer if refusal in t], [refusal])
        # The picture of the allowed prefix is not shown as if it were of the refused text.
        self.assertEqual(self.s.execute(
            "return getComputedStyle(document.querySelector('canvas[data-role=preview]')).visibility"), "hidden")
        self.set_text("柯梵图片")
        self.settle()
        self.assertEqual(self.s.execute(
            "return getComputedStyle(document.querySelector('canvas[data-role=preview]')).visibility"), "visible")

    def test_the_detail_tooltip_stays_on_the_heading(self):
        self.settle()
        tips = self.s.execute("""const tip = (e) => { const t = e.closest('[title]'); return t ? t.title : ''; };
            const stage = document.querySelector('[data-module-slot=watermark] .card');
            return [tip(stage.querySelector('header')), tip(stage.querySelector('canvas[data-role=preview]')),
                    ...Array.from(stage.querySelectorAll('footer button'), tip)];""")
        self.assertTrue(tips[0].startswith("源 "), tips[0])
        self.assertEqual([t for t in tips[1:] if t.startswith("源 ")], [])

    def test_a_pick_in_the_library_leaves_the_chip_under_the_pointer(self):
        self.reset()
        self.tab("图案库")
        try:
            for name in ("扭曲网格", "干涉环", "龟裂纹", "砖块纹"):
                place = """const c = document.querySelector(`.group:not(.recent) [data-pattern="${arguments[0]}"]`);
                    c.scrollIntoView({block: 'center'}); const r = c.getBoundingClientRect();
                    return [Math.round(r.left), Math.round(r.top)];"""
                before = self.s.execute(place, name)
                chip = self.s.cmd("POST", "/element", {"using": "css selector",
                                                       "value": f'.group:not(.recent) [data-pattern="{name}"]'})
                self.s.cmd("POST", f"/element/{chip['element-6066-11e4-a52e-4f735466cecf']}/click", {})
                self.assertTrue(wait_for(lambda: self.s.execute(
                    "return JSON.parse(localStorage.getItem('korvane.recentPatterns.v1'))[0]") == name))
                self.settle()
                after = self.s.execute("""const c = document.querySelector(`.group:not(.recent) [data-pattern="${arguments[0]}"]`);
                    const r = c.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top)];""", name)
                self.assertEqual(after, before, name)
        finally:
            self.tab("参数")

    def export(self, label, path):
        self.button(label)
        self.answer_dialog("导出图像", path)
        message = wait_for(lambda: self.s.execute(
            "const e = document.querySelector('[data-role=export-message]'); return e && e.textContent"), 30)
        self.assertEqual(message, f"已导出 → {path}")
        return self.calls("export_document")[-1]

    def test_exports_match_a_full_size_render(self):
        self.reset()
        self.set_slider("zigzag_gap", 9)
        self.settle()
        for label, fmt, name in (("导出 PNG", "png", "out.png"), ("导出 JPG", "jpeg", "out.jpg")):
            with self.subTest(fmt):
                path = self.tmp / name
                args = self.export(label, path)
                self.assertEqual((args["format"], args["path"]), (fmt, str(path)))
                self.assertNotIn("quality", args)
                reference = self.tmp / ("ref." + name.split(".")[1])
                r = subprocess.run([str(CMD), "export_document", json.dumps(
                    {"cfg": args["cfg"], "format": fmt, "path": str(reference)})], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                got, want = Image.open(path), Image.open(reference)
                self.assertEqual(got.size, (1200, 800))
                self.assertEqual(got.tobytes(), want.tobytes())

    def test_loading_a_photo_switches_to_photo_mode(self):
        self.reset()
        photo = self.tmp / "photo.png"
        Image.new("RGB", (900, 600), (120, 160, 200)).save(photo)
        self.button("上传背景图…")
        self.answer_dialog("上传底图", photo, open_dialog=True)
        wait_for(lambda: "底图 900×600 · 嵌入 是" in self.s.execute("return document.querySelector('.card header').title"), 30)
        # The size shows as soon as it is read; the preview with the photo follows.
        wait_for(lambda: self.calls("generate_preview")[-1]["cfg"]["background_image_path"] == str(photo), 30)
        self.settle()
        cfg = self.calls("generate_preview")[-1]["cfg"]
        self.assertEqual(cfg["background_image_path"], str(photo))
        self.assertEqual(cfg["pattern_rect"], [150, 100, 600, 400])
        self.assertEqual(cfg["perspective_points"], [[150, 100], [750, 100], [750, 500], [150, 500]])
        self.assertEqual((cfg["embedded_mode"], cfg["outline_enabled"], cfg["line_embed_enabled"], cfg["hide_strength"],
                          cfg["text_bg_enabled"]), (True, True, False, 0.8, False))
        self.assertEqual(self.s.execute("return document.querySelectorAll('[aria-label^=\"透视角点\"]').length"), 4)
        self.assertTrue(self.s.execute("return document.querySelector('[data-section=\"图案尺寸\"]') !== null"))
        canvas = self.s.execute("const c = document.querySelector('canvas[data-role=preview]'); return [c.width, c.height]")
        self.assertAlmostEqual(canvas[0] / canvas[1], 1.5, delta=0.01)
        # Dragging a corner moves that point, kept inside the photo.
        self.s.execute("""
            const h = document.querySelector('[aria-label="透视角点 1"]');
            const r = h.getBoundingClientRect(), x = r.left + r.width / 2, y = r.top + r.height / 2;
            const ev = (type, dx, dy) => h.dispatchEvent(new PointerEvent(type, {bubbles: true, pointerId: 1,
                clientX: x + dx, clientY: y + dy, isPrimary: true}));
            ev('pointerdown', 0, 0); ev('pointermove', -2000, -2000); ev('pointerup', -2000, -2000);""")
        self.settle()
        last = self.calls("generate_preview")[-1]
        self.assertEqual(last["cfg"]["perspective_points"][0], [0, 0])
        self.assertTrue(last["highQuality"])
        # Dragging inside the quadrilateral moves all four points by the pointer's displacement.
        before = self.calls("generate_preview")[-1]["cfg"]["perspective_points"]
        self.s.execute("""
            const c = document.querySelector('canvas[data-role=preview]');
            const r = c.getBoundingClientRect(), x = r.left + r.width / 2, y = r.top + r.height / 2;
            const ev = (type, dx) => c.dispatchEvent(new PointerEvent(type, {bubbles: true, pointerId: 2,
                clientX: x + dx, clientY: y, isPrimary: true}));
            ev('pointerdown', 0); ev('pointermove', r.width / 9); ev('pointerup', r.width / 9);""")
        self.settle()
        moved = self.calls("generate_preview")[-1]["cfg"]["perspective_points"]
        for (x0, y0), (x1, y1) in zip(before, moved):
            self.assertAlmostEqual(x1, min(900, x0 + 100), delta=1.5)
            self.assertAlmostEqual(y1, y0, delta=0.01)
        # Turning a warp on moves nothing below it: its sliders kept their place while it was off.
        self.tab("参数")
        warps = """const sec = document.querySelector('[data-section="嵌入变换"]');
            if (!sec.classList.contains('open')) sec.querySelector('.section-head').click();
            const rows = Object.fromEntries(Array.from(sec.querySelectorAll('.switch-row'),
                r => [r.textContent.trim(), Math.round(r.getBoundingClientRect().top - sec.getBoundingClientRect().top)]));
            return [rows, document.querySelector('input[data-key=concave_convex_strength]').disabled];"""
        self.assertTrue(wait_for(lambda: len(self.s.execute(warps)[0]) == 3))
        before, disabled = self.s.execute(warps)
        self.assertTrue(disabled)
        self.s.execute("""for (const r of document.querySelectorAll('[data-section="嵌入变换"] .switch-row'))
            if (r.textContent.trim() === '凹凸变形') r.click();""")
        self.assertTrue(wait_for(lambda: self.s.execute(warps)[1] is False))
        self.assertEqual(self.s.execute(warps)[0], before)
        self.s.execute("""for (const r of document.querySelectorAll('[data-section="嵌入变换"] .switch-row'))
            if (r.textContent.trim() === '凹凸变形') r.click();""")
        self.settle()
        self.button("清除底图")
        self.settle()
        cfg = self.calls("generate_preview")[-1]["cfg"]
        self.assertEqual((cfg["embedded_mode"], cfg["pattern_rect"], cfg["perspective_points"], cfg["text_size"],
                          cfg["text_bg_enabled"], cfg["outline_enabled"]), (False, [300, 200, 600, 400], [], 260, True, False))

    def test_a_photo_that_is_not_a_picture_is_refused_and_not_exported(self):
        self.reset()
        notes = self.tmp / "notes.png"
        notes.write_bytes(b"not a picture at all")
        self.button("上传背景图…")
        self.answer_dialog("上传底图", notes, open_dialog=True)
        error = lambda: self.s.execute(
            "const e = document.querySelector('[data-role=preview-error]'); return e ? e.textContent : ''")
        # The size query refuses first ("读取图片失败"), then the preview over the photo with the decoder's own
        # words ("图片解码失败"): the state to wait for is the stage and the heading saying the same.
        refused = lambda t: t if t.startswith(("读取图片失败: ", "图片解码失败: ")) and t in self.meta() else None
        wait_for(lambda: refused(error()), 30)
        exports = "return [...document.querySelectorAll('[data-module=watermark] button')].filter(b => b.textContent.startsWith('导出'))" \
            ".map(b => b.disabled)"
        self.assertEqual(self.s.execute(exports), [True, True])
        self.assertEqual(self.s.execute("return document.querySelectorAll('[aria-label^=\"透视角点\"]').length"), 0)
        self.assertEqual(self.s.execute(
            "return getComputedStyle(document.querySelector('canvas[data-role=preview]')).visibility"), "hidden")
        self.button("清除底图")
        self.settle()
        self.assertEqual(error(), "")
        self.assertEqual(self.s.execute(exports), [False, False])

    def test_zoom_buttons_wheel_and_fit(self):
        self.reset()
        width = self.calls("generate_preview")[-1]["targetWidth"]
        zoom = lambda: self.s.execute("return document.querySelector('[data-role=zoom]').textContent")
        fit_shown = lambda: self.s.execute("return [...document.querySelectorAll('button')].some(b => b.title === '适应窗口')")
        self.assertFalse(fit_shown())
        self.button("放大")
        self.settle()
        self.assertEqual(zoom(), "150%")
        self.assertTrue(fit_shown())
        self.assertGreater(self.calls("generate_preview")[-1]["targetWidth"], width * 1.4)  # less a scroll bar
        for _ in range(20):  # the wheel stops at 400%
            self.s.execute("document.querySelector('canvas[data-role=preview]').dispatchEvent("
                           "new WheelEvent('wheel', {deltaY: -100, bubbles: true, cancelable: true}))")
        self.settle()
        self.assertEqual(zoom(), "400%")
        self.assertIn("缩放 400%", self.s.execute("return document.querySelector('.statusbar').textContent"))
        self.button("适应窗口")
        self.settle()
        self.assertEqual(zoom(), "100%")
        self.assertFalse(fit_shown())
        self.assertEqual(self.calls("generate_preview")[-1]["targetWidth"], width)


class Typing(Module):
    """A fast typist's burst in 内容 through the X server, with one core busy, and a click on the stage at once:
    every key lands in the box."""

    TEXTS = ("Copyright 2024 Zhang San Studio wait0", "Korvane Studio 2026 draft seven", "Zhang San 0123456789 final")

    def test_a_burst_of_keys_followed_at_once_by_a_click_keeps_every_key(self):
        screen = Screen()
        win = wait_for(lambda: screen.find_role("main"))
        with busy_processes(1):
            for text in self.TEXTS:
                self.settle()
                box = screen_centre(self.s, screen, win, "textarea[data-key=text]")
                stage = screen_centre(self.s, screen, win, "canvas[data-role=preview]")
                screen.click(*box)
                self.assertTrue(wait_for(lambda: self.s.execute(
                    "return document.activeElement?.dataset.key === 'text'"), 10))
                subprocess.run(["xdotool", "key", "ctrl+a"])
                self.s.execute(TEXT_BOX_INPUTS)
                start = time.monotonic()
                subprocess.run(["xdotool", "type", "--delay", "35", text])
                rate = len(text) / (time.monotonic() - start)
                screen.click(*stage)
                self.assertGreaterEqual(rate, 40, "the typist was slower than the test means")
                # The click has been handled once the box has lost the focus; the keys are all in by then or
                # never come.
                self.assertTrue(wait_for(lambda: self.s.execute(
                    "return document.activeElement?.dataset.key !== 'text'"), 10))
                value = "return document.querySelector('textarea[data-key=text]').value"
                wait_for(lambda: self.s.execute(value) == text, 5)
                self.assertEqual(self.s.execute(value), text)
                times = self.s.execute("return window.__typed")
                took = (len(times) - 1) / max(1e-3, (times[-1] - times[0]) / 1000)
                print(f"\n  typed {rate:.0f} keys/s, the box took {took:.0f} keys/s", end="", flush=True)
                self.settle()
        self.assertEqual(self.calls("generate_preview")[-1]["cfg"]["text"], self.TEXTS[-1])


class PageDrawnMask(Module):
    """The mask of "奢侈品防伪纹" drawn by the page against the engine's own."""

    def previews(self):
        return self.calls("generate_preview")

    def test_mask_is_sent_once_then_its_key_alone_and_agrees_with_the_engine(self):
        webgl2 = self.s.execute("return !!document.createElement('canvas').getContext('webgl2')")
        start = len(self.previews())
        self.choose_pattern("奢侈品防伪纹")
        self.settle()
        # The first preview of the new pattern may leave before its default values arrive; from the
        # values on, the mask travels once and then its key alone.
        defaults = json.loads(subprocess.run([str(CMD), "pattern_default_params", '{"patternType":"奢侈品防伪纹"}'],
                                             capture_output=True, text=True).stdout)
        sent = [a for a in self.previews()[start:] if a["cfg"]["pattern_type"] == "奢侈品防伪纹" and
                [a["cfg"]["pattern_density"], a["cfg"]["pattern_intensity"], a["cfg"]["pattern_size"]] == defaults]
        self.assertTrue(sent)
        if not webgl2:  # the engine draws the pattern itself
            self.assertTrue(all("gpuMask" not in a and "gpuMaskKey" not in a for a in sent))
            self.skipTest("no WebGL2 in this web view: fallback checked")
        first = sent[0]
        self.assertEqual(first.get("gpuMask"), ["sent"])
        key = first["gpuMaskKey"]
        # The key is the answer of preview_gpu_info for the settings and target the preview was sent with.
        info = subprocess.run([str(CMD), "preview_gpu_info",
                               json.dumps({"cfg": first["cfg"], "targetWidth": first.get("targetWidth")})],
                              capture_output=True, text=True)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertEqual(json.loads(key), json.loads(info.stdout))
        # The key follows the settings and the preview width: previews sent while the pattern's defaults
        # arrive or the stage settles its size may carry a new one.
        for later in sent[1:]:
            if later.get("targetWidth") != first.get("targetWidth") or later["cfg"] != first["cfg"]:
                continue
            self.assertEqual(later["gpuMaskKey"], key)
            self.assertNotIn("gpuMask", later)
        # The text does not enter the mask parameters: only the key travels.
        n = len(self.previews())
        self.set_text("柯梵A")
        self.settle()
        self.assertTrue(all(a.get("gpuMaskKey") == key and "gpuMask" not in a for a in self.previews()[n:]
                            if a.get("targetWidth") == first.get("targetWidth")))
        # Density does: a new mask.
        n = len(self.previews())
        self.set_slider("pattern_density", 40)
        self.settle()
        changed = self.previews()[n:]
        self.assertEqual(changed[0].get("gpuMask"), ["sent"])
        self.assertNotEqual(changed[0]["gpuMaskKey"], key)

        # The page's mask against the engine's pattern at the same size: render both without text,
        # black strokes on white, and compare the pixels that are on.
        w, h, mask = self.s.execute("return window.__lastMask")
        cfg = dict(changed[0]["cfg"], text="", pattern_color="#000000", bg_color="#FFFFFF",
                   line_embed_enabled=False, outline_enabled=False, text_bg_enabled=False)
        target = changed[0]["targetWidth"]
        tmp = Path(tempfile.mkdtemp(prefix="korvane-mask-"))

        def render(extra, name):
            args = tmp / (name + ".json")
            args.write_text(json.dumps(dict({"cfg": cfg, "targetWidth": target}, **extra)))
            out = tmp / (name + ".rgba")
            r = subprocess.run([str(CMD), "generate_preview", "@" + str(args), "--out", str(out)], capture_output=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            data = out.read_bytes()
            self.assertEqual(int.from_bytes(data[0:4], "little"), w)
            self.assertEqual(int.from_bytes(data[4:8], "little"), h)
            return np.frombuffer(data, np.uint8, offset=16).reshape(h, w, 4)[:, :, 0] < 128

        engine = render({}, "engine")
        page = np.array(mask, np.uint8).reshape(h, w)
        self.assertEqual(set(np.unique(page)), {0, json.loads(changed[0]["gpuMaskKey"])["value"]})
        page = page > 0
        used = render({"gpuMaskKey": "k", "gpuMask": [w, h, mask]}, "page")
        self.assertTrue((used == page).all())  # the backend drew with the page's mask
        params = json.loads(changed[0]["gpuMaskKey"])
        # The page samples each pixel at (c + 0.5, j - 0.5), the engine at (c, j): with strokes a pixel
        # or two wide that half-pixel shift alone moves every stroke edge. Both agree with the same
        # line families evaluated at their own sample points.
        self.assertGreater((guilloche(params, w, h, 0.5, -0.5) == page).mean(), 0.999)
        self.assertGreater((guilloche(params, w, h, 0, 0) == engine).mean(), 0.999)
        equal = (engine == page).mean()
        print(f"\npage-drawn mask {w}×{h}: {equal:.4%} of pixels equal to the engine's", flush=True)
        self.assertGreater(equal, 0.85)
        self.assertTrue(0.05 < page.mean() < 0.95)

    def test_without_webgl2_the_engine_draws_the_pattern(self):
        self.choose_pattern("奢侈品防伪纹")
        self.settle()
        # The page keeps its context once made: the one it holds is lost, and no new one can be made.
        self.s.execute("""const real = HTMLCanvasElement.prototype.getContext;
            window.__realGetContext = real;
            HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
              return kind === 'webgl2' ? null : real.call(this, kind, ...rest);
            };
            window.__realLost = WebGL2RenderingContext.prototype.isContextLost;
            WebGL2RenderingContext.prototype.isContextLost = () => true;""")
        try:
            before = self.s.execute_async(CANVAS_DIGEST)
            n = len(self.previews())
            self.set_slider("pattern_size", 80)  # new parameters: a new mask would be due
            self.settle()
            sent = self.previews()[n:]
            self.assertTrue(sent)
            self.assertTrue(all("gpuMask" not in a and "gpuMaskKey" not in a for a in sent))
            self.assertNotEqual(self.s.execute_async(CANVAS_DIGEST), before)
            self.assertEqual(self.s.execute("return document.querySelector('[data-role=error]')"), None)
        finally:
            self.s.execute("HTMLCanvasElement.prototype.getContext = window.__realGetContext;"
                           "WebGL2RenderingContext.prototype.isContextLost = window.__realLost")


if __name__ == "__main__":
    unittest.main()
