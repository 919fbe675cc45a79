"""Every module of the main window at 960 × 640, 1280 × 800 and 1920 × 1080 under a window manager, in the
states that bring its messages: nothing lies outside the window, no horizontal scroll bar shows, no text is
cut without a tooltip that holds it, no short label is squeezed onto two lines, no control is covered, and
every message line is whole in view. The shell's file dialogs are answered by the page's own road to them,
so that each module reaches its states quickly; screenshots go to build/screenshots/fit-*."""
import os
import shutil
import tempfile
import unittest
from pathlib import Path

from PIL import Image

from app import (maximised_as_the_program_sees_it, reload_page, resize_window, start_app_under_window_manager,
                 stop_window_manager, wait_for, wait_still, x_window, xprop)
from test_frame import Page
from test_online import ANNOUNCEMENTS, CHECK, SECRET, Fake
from xscreen import Screen

SIZES = ((960, 640), (1280, 800), (1920, 1080))
FIXTURES = Path(__file__).resolve().parents[1] / "oracles" / "fixtures" / "matting"

# Answers the shell's open and save dialogs by their titles, in order; a title without an answer left
# is cancelled. The answers a test gives are the paths a user would pick.
DIALOGS = """
window.__dialogAnswers = window.__dialogAnswers || {};
Object.assign(window.__dialogAnswers, arguments[0]);
if (!window.__dialogsAnswered) {
  window.__dialogsAnswered = true;
  const real = window.fetch;
  window.fetch = function (url, init) {
    const name = decodeURIComponent(String(url).replace(/^.*\\/ipc\\//, ''));
    if (name === 'plugin:dialog|open' || name === 'plugin:dialog|save') {
      const args = JSON.parse(init.body);
      const title = (args.options || args).title;
      const queue = window.__dialogAnswers[title] || [];
      const answer = queue.length ? queue.shift() : null;
      return Promise.resolve(new Response(JSON.stringify(answer), {headers: {'Content-Type': 'application/json'}}));
    }
    return real.apply(this, arguments);
  };
}
"""

# What a user would find wrong with the window as it is: a list of findings, empty when all is well.
AUDIT = """
const W = innerWidth, H = innerHeight, out = [];
const cs = e => getComputedStyle(e);
const clips = s => s.overflowX !== 'visible' || s.overflowY !== 'visible';
const scrolls = s => ['auto', 'scroll'].includes(s.overflowX) || ['auto', 'scroll'].includes(s.overflowY);
const label = e => e.tagName.toLowerCase() + (typeof e.className === 'string' && e.className.trim()
  ? '.' + e.className.trim().split(/\\s+/).join('.') : '') + ' "' + (e.textContent || '').trim().slice(0, 40) + '"';
const ownText = e => Array.from(e.childNodes).filter(n => n.nodeType === 3).map(n => n.textContent).join('').trim();
const titled = (e, text) => { for (let a = e, i = 0; a && i < 5; a = a.parentElement, i++)
  if (a.title && a.title.includes(text)) return true; return false; };
// The part of an element left by its clipping ancestors, and whether a scroll box or a plain clip cut it.
function seen(e) {
  const r = e.getBoundingClientRect();
  let b = {l: r.left, t: r.top, r: r.right, b: r.bottom}, scrolled = false, clipped = false;
  for (let a = e.parentElement; a; a = a.parentElement) {
    const s = cs(a);
    if (!clips(s)) continue;
    const q = a.getBoundingClientRect();
    const c = {l: Math.max(b.l, q.left), t: Math.max(b.t, q.top), r: Math.min(b.r, q.right), b: Math.min(b.b, q.bottom)};
    if (c.l > b.l + 1 || c.t > b.t + 1 || c.r < b.r - 1 || c.b < b.b - 1) { if (scrolls(s)) scrolled = true; else clipped = true; }
    b = c;
  }
  return {r, b, scrolled, clipped};
}
const all = Array.from(document.body.querySelectorAll('*')).filter(e => {
  if (e.closest('svg') && e.tagName.toLowerCase() !== 'svg') return false;
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && cs(e).visibility !== 'hidden';
});
if (document.documentElement.scrollWidth > W + 1) out.push('page scrolls sideways');
for (const e of all) {
  const s = cs(e), v = seen(e), text = ownText(e);
  if (!v.scrolled && !v.clipped && (v.r.left < -1 || v.r.top < -1 || v.r.right > W + 1 || v.r.bottom > H + 1))
    out.push('outside the window: ' + label(e));
  const control = e.matches('button:not(:disabled), input:not(:disabled), select, textarea, [role=switch]');
  if (control && v.clipped) out.push('control cut by its box: ' + label(e));
  if ((['auto', 'scroll'].includes(s.overflowX)) && e.scrollWidth > e.clientWidth + 1)
    out.push('horizontal scroll bar: ' + label(e));
  if (text && !['textarea', 'select', 'option', 'input'].includes(e.tagName.toLowerCase())) {
    const cut = (s.overflowX !== 'visible' && e.scrollWidth > e.clientWidth + 1)
      || (s.overflowY !== 'visible' && e.scrollHeight > e.clientHeight + 1) || v.clipped;
    if (cut && !titled(e, e.textContent.trim())) out.push('text cut without a tooltip: ' + label(e));
    if (text.length <= 6 && !/\\s/.test(text) && s.whiteSpace !== 'pre-line') {
      const tops = new Set();
      for (const n of e.childNodes) {
        if (n.nodeType !== 3 || !n.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        for (const q of range.getClientRects()) if (q.width > 0) tops.add(Math.round(q.top));
      }
      if (tops.size > 1) out.push('label squeezed onto ' + tops.size + ' lines: ' + label(e));
    }
  }
  if (control && !e.closest('.modal-mask, .update-lock') && !document.querySelector('.modal-mask, .update-lock')) {
    const cx = (v.b.l + v.b.r) / 2, cy = (v.b.t + v.b.b) / 2;
    if (v.b.r - v.b.l > 2 && v.b.b - v.b.t > 2 && cx > 0 && cy > 0 && cx < W && cy < H) {
      const hit = document.elementFromPoint(cx, cy);
      if (hit && hit !== e && !e.contains(hit) && !hit.contains(e)) out.push('covered: ' + label(e) + ' by ' + label(hit));
    }
  }
}
for (const m of document.querySelectorAll('[data-message-line]')) {
  if (m.getClientRects().length === 0) continue;  // another module's, not shown
  const v = seen(m);
  const whole = Math.abs(v.b.l - v.r.left) < 1 && Math.abs(v.b.t - v.r.top) < 1 && Math.abs(v.b.r - v.r.right) < 1
    && Math.abs(v.b.b - v.r.bottom) < 1 && v.r.left >= 0 && v.r.top >= 0 && v.r.right <= W && v.r.bottom <= H;
  const hit = document.elementFromPoint((v.r.left + v.r.right) / 2, (v.r.top + v.r.bottom) / 2);
  if (!whole || !(hit && m.contains(hit))) out.push('message not in view: ' + label(m));
}
return out;
"""

MESSAGES = """
return Array.from(document.querySelectorAll(`[data-module-slot="${arguments[0]}"] [data-message-line]`),
  m => [m.textContent, m.dataset.messageLine, getComputedStyle(m).color]);
"""

SUCCESS = "rgb(52, 211, 153)"
FAILURE = "rgb(248, 113, 113)"


def picture(path, size, colour=(200, 40, 40)):
    Image.new("RGB", size, colour).save(path)
    return str(path)


@unittest.skipUnless(shutil.which("openbox"), "needs a window manager, as a user's desktop has")
class Fit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        models = Path(os.environ["XDG_DATA_HOME"]) / "com.korvane.pictavo" / "models"
        models.mkdir(parents=True, exist_ok=True)
        shutil.copy(FIXTURES / "red_minus_blue.onnx", models / "u2netp.onnx")
        cls.tmp = Path(tempfile.mkdtemp(prefix="korvane-fit-"))
        cls.tall = picture(cls.tmp / "tall.png", (1200, 1600))
        cls.wm, cls.app = start_app_under_window_manager()
        cls.page = Page(cls.app)
        assert wait_for(lambda: cls.page.run("return !!document.querySelector('.main-view')"))

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()
        stop_window_manager(cls.wm)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_js(self, script, *args):
        return self.page.run(script, *args)

    def answer(self, **answers):
        self.run_js(DIALOGS, answers)

    def resize(self, w, h):
        self.assertEqual(resize_window(self.app, w, h), [w, h])

    def module(self, key):
        self.page.click(f".rail [data-module='{key}']")
        wait_for(lambda: self.run_js(
            f"return getComputedStyle(document.querySelector('[data-module-slot=\"{key}\"]')).display") == "contents")

    def messages(self, key):
        return self.run_js(MESSAGES, key)

    def wait_message(self, key, start, timeout=30):
        found = wait_for(lambda: next((m for m in self.messages(key) if m[0].startswith(start)), None), timeout)
        self.assertIsNotNone(found, f"{key}: no message starting {start!r}; have {self.messages(key)}")
        return found

    def audit_all_sizes(self, name):
        for w, h in SIZES:
            self.resize(w, h)
            self.page.screenshot(f"fit-{name}-{w}x{h}")
            self.assertEqual(self.run_js(AUDIT), [], f"{name} at {w}×{h}")

    def set_text(self, css, value):
        self.run_js("""const t = document.querySelector(arguments[0]);
            t.value = arguments[1]; t.dispatchEvent(new Event('input', {bubbles: true}));
            t.dispatchEvent(new Event('change', {bubbles: true}));""", css, value)

    def test_watermark(self):
        self.module("watermark")
        wait_for(lambda: self.run_js("return document.querySelector('[data-module-slot=watermark] canvas').width > 1"), 30)
        self.audit_all_sizes("watermark")

        # A refused text: the heading cuts it at a narrow stage, its tooltip and the line under the stage
        # hold it whole; the old picture stays, and refits when the window grows again.
        self.resize(960, 640)
        self.set_text("[data-module-slot=watermark] textarea", "稳赚计划")
        refusal = self.wait_message("watermark", "内容审核未通过：")
        self.assertEqual(refusal[1:], ["failure", FAILURE])
        self.assertIn(refusal[0], self.run_js("return document.querySelector('[data-module-slot=watermark] .meta').title"))
        self.assertEqual(self.run_js(AUDIT), [])
        narrow = self.run_js("return document.querySelector('[data-role=preview]').getBoundingClientRect().width")
        self.resize(1920, 1080)
        self.assertTrue(wait_for(lambda: self.run_js(
            "return document.querySelector('[data-role=preview]').getBoundingClientRect().width") > narrow * 1.5), "refit")
        self.assertTrue(self.messages("watermark"))
        self.audit_all_sizes("watermark-refused")

        # A refused text is refused before the save dialog, once, on the preview's line; exports say how
        # they went in the colour of their kind.
        self.answer(**{"导出图像": [str(self.tmp / "水印.png")]})
        self.page.click("[data-module-slot=watermark] footer .btn-primary")
        refusals = lambda: [m for m in self.messages("watermark") if m[0].startswith("内容审核")]
        self.assertEqual(len(refusals()), 1)
        self.assertEqual(refusals()[0][1:], ["failure", FAILURE])
        self.set_text("[data-module-slot=watermark] textarea", "柯梵图片")
        wait_for(lambda: not [m for m in self.messages("watermark") if m[0].startswith("内容审核")], 30)
        self.page.click("[data-module-slot=watermark] footer .btn-primary")
        saved = self.wait_message("watermark", "已导出 → ")
        # The dialog's one answer went to this export: the refused one never asked for a file.
        self.assertTrue(saved[0].endswith("水印.png"), saved[0])
        self.assertEqual(saved[1:], ["success", SUCCESS])
        self.audit_all_sizes("watermark-exported")

        # A tall photo: the text size reads rounded and its label keeps one line.
        self.answer(**{"上传底图": [self.tall]})
        self.page.click("[data-module-slot=watermark] .photo .btn-ghost")
        size = wait_for(lambda: self.run_js("""const r = Array.from(document.querySelectorAll('[data-module-slot=watermark] .param-row'))
            .find(r => r.querySelector('.param-label').textContent === '字号'); const v = r && r.querySelector('.param-value').textContent;
            return v && v.includes('(') ? v : null"""), 30)
        self.assertRegex(size, r"^\d+(\.\d)?px \(\d+%\)$")
        self.audit_all_sizes("watermark-photo")
        self.page.click("[data-module-slot=watermark] [title='清除底图']")

    def test_matting(self):
        self.module("matting")
        self.audit_all_sizes("matting-empty")
        self.answer(**{"选择要抠图的图片": [self.tall]})
        self.page.click("[data-module-slot=matting] [data-action=choose]")
        done = self.wait_message("matting", "抠图完成", 60)
        self.assertEqual(done[1:], ["success", SUCCESS])
        self.assertTrue(self.run_js("return !!document.querySelector('[data-module-slot=matting] [data-section=修整涂抹] .section-body')"))
        for w, h in SIZES:
            self.resize(w, h)
            # At 100 % the whole photograph shows on the stage.
            fit = self.run_js("""const c = document.querySelector('[data-matting-canvas]').getBoundingClientRect();
                const s = document.querySelector('[data-matting-stage]').getBoundingClientRect();
                return [c.left >= s.left, c.top >= s.top, c.right <= s.right, c.bottom <= s.bottom, Math.round(c.width / c.height * 1600)]""")
            self.assertEqual(fit, [True, True, True, True, 1200], f"{w}×{h}")
        self.audit_all_sizes("matting-done")

        # A batch with a file that fails names it.
        self.answer(**{"选择要批量抠图的图片（可多选）": [[self.tall, str(self.tmp / "gone.png")]],
                       "选择输出目录": [str(self.tmp)]})
        self.page.click("[data-module-slot=matting] [data-action=batch]")
        batch = self.wait_message("matting", "批量完成", 60)
        self.assertEqual(batch[0], f"批量完成：成功 1 张，失败 1 张 → {self.tmp}\n失败文件：gone.png")
        self.audit_all_sizes("matting-batch")

    def test_text3d(self):
        self.module("3d")
        self.audit_all_sizes("3d-empty")
        self.set_text("[data-module-slot='3d'] textarea", "  ")
        self.page.click("[data-module-slot='3d'] [data-action=preview]")
        self.assertEqual(self.wait_message("3d", "请输入文字")[1:], ["failure", FAILURE])
        self.audit_all_sizes("3d-no-text")
        self.set_text("[data-module-slot='3d'] textarea", "柯梵图片Pro")

    def test_dual(self):
        self.module("dual")
        placeholder = "return (document.querySelector('[data-module-slot=dual] [data-role=placeholder]') || {}).textContent"
        self.assertEqual(self.run_js(placeholder), "选择亮色图和暗色图后自动预览")
        self.audit_all_sizes("dual-empty")
        self.answer(**{"选择亮色背景图": [self.tall, picture(self.tmp / "tiny.png", (40, 40))]})
        self.page.click("[data-module-slot=dual] [data-role=light]")
        self.assertEqual(self.wait_message("dual", "请先选择暗色图")[1:], ["failure", FAILURE])
        self.audit_all_sizes("dual-no-dark")
        # A photo too small for a readable code says so.
        self.run_js("const s = document.querySelector('[data-module-slot=dual] [data-key=mode]'); s.value = 'qr';"
                    "s.dispatchEvent(new Event('change', {bubbles: true}))")
        self.page.click("[data-module-slot=dual] [data-role=light]")
        self.assertEqual(self.wait_message("dual", "图片太小")[1:], ["failure", FAILURE])
        self.audit_all_sizes("dual-small-photo")

    def test_mosaic(self):
        self.module("mosaic")
        self.assertEqual(self.wait_message("mosaic", "生成完成", 60)[1:], ["success", SUCCESS])
        tops = self.run_js("return ['canvasW', 'canvasH'].map(k => Math.round(document.querySelector("
                           "`[data-module-slot=mosaic] [data-key=${k}]`).getBoundingClientRect().top))")
        self.assertEqual(tops[0], tops[1])
        self.assertTrue(self.run_js("return document.querySelector('[data-module-slot=mosaic] .card header .btn-primary')"
                                    ".textContent.trim() === '导出 PNG'"))
        self.assertTrue(self.run_js("return !!document.querySelector('[data-module-slot=mosaic] .color-row input[type=color]')"))
        self.audit_all_sizes("mosaic")



@unittest.skipUnless(shutil.which("openbox"), "needs a window manager, as a user's desktop has")
class Notices(Fit):
    """The announcement strip and the update card beside every module control, and the forced-update
    overlay under which the title bar's own window buttons still answer real clicks."""

    @classmethod
    def setUpClass(cls):
        cls.fake = Fake()
        cls.saved = {k: os.environ.get(k) for k in ("KORVANE_CA_FILE", "KORVANE_API_KEY", "KORVANE_API_SECRET",
                                                     "KORVANE_SERVICE_BASE_URL", "KORVANE_TIME_SERVICE_URL")}
        os.environ.update({"KORVANE_CA_FILE": cls.fake.cert, "KORVANE_API_KEY": "e2ekey01", "KORVANE_API_SECRET": SECRET,
                           "KORVANE_SERVICE_BASE_URL": cls.fake.url(""),
                           "KORVANE_TIME_SERVICE_URL": cls.fake.url("/api/server/_stm")})
        cls.fake.control("/_fake/config", {"secret": SECRET})
        cls.fake.script(ANNOUNCEMENTS, [{"json": {"code": 200, "data": {"list": [
            {"title": "系统公告", "content": "新版本上线，欢迎体验。" * 12}]}}}])
        cls.fake.script(CHECK, [{"json": {"code": 200, "data": {
            "has_update": True, "latest_version": "5.0.0", "update_title": "更快的导出",
            "update_content": "修复若干问题，" * 20, "download_url": "https://example.com/k.deb"}}}])
        try:
            super().setUpClass()
        except Exception:
            cls.fake.stop()
            raise
        cls.screen = Screen()

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()  # the program may have ended through its close button
        except Exception:
            cls.app.driver.stop()
            stop_window_manager(cls.wm)
        cls.fake.stop()
        for k, v in cls.saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v

    # The module tests of the base class do not run again here.
    test_watermark = test_matting = test_text3d = test_dual = test_mosaic = None

    def real_click(self, css):
        r = self.run_js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                        "return [r.left + r.width / 2, r.top + r.height / 2]", css)
        x, y = self.screen.origin(self.screen.find_role("main"))
        self.screen.click(int(x + r[0]), int(y + r[1]))

    def test_a_update_card_covers_no_control(self):
        self.assertTrue(wait_for(lambda: self.run_js("return !!document.querySelector('.update-banner')"), 30))
        for key in ("watermark", "matting", "3d", "dual", "mosaic"):
            self.module(key)
            self.audit_all_sizes(f"notices-{key}")

    def test_b_window_buttons_answer_under_the_forced_overlay(self):
        self.fake.script(CHECK, [{"json": {"code": 200, "data": {"has_update": True, "latest_version": "6.0.0",
                                                                 "is_forced": True, "download_url": "https://example.com/k.deb"}}}])
        self.assertTrue(reload_page(self.app.session, "document.querySelector('.update-lock')"))
        self.resize(1280, 800)
        self.page.screenshot("fit-forced-overlay")
        on_top = "const b = document.querySelector(arguments[0]).getBoundingClientRect(); return document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2).closest(arguments[0]) !== null"
        for control in ("minimise", "maximise", "close"):
            self.assertTrue(self.run_js(on_top, f"[data-window-control={control}]"), control)
        main = x_window("main")
        state = lambda: xprop(main, "_NET_WM_STATE")
        title = "return document.querySelector('[data-window-control=maximise]').title"

        def settled(maximised):
            # The window manager's state first, then the program's own (the button toggles by what the
            # toolkit knows, which a busy machine tells it later), then the page laid out at the window's
            # new width and at rest, so that the next click lands on the button where it is drawn.
            self.assertTrue(maximised_as_the_program_sees_it(self.app, main, maximised))
            self.assertTrue(wait_for(lambda: self.run_js(title) == ("还原" if maximised else "最大化")))
            window = self.screen.find_role("main")
            self.assertTrue(wait_for(lambda: self.run_js("return innerWidth") == self.screen.attributes(window).width))
            wait_still(self.app.session)

        self.real_click("[data-window-control=maximise]")
        settled(True)
        self.real_click("[data-window-control=maximise]")
        settled(False)
        self.real_click("[data-window-control=minimise]")
        self.assertTrue(wait_for(lambda: "_NET_WM_STATE_HIDDEN" in state()))
        self.app.invoke("plugin:window|unminimize")
        self.assertTrue(wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in state()))
        self.assertTrue(wait_for(lambda: self.screen.viewable(self.screen.find_role("main"))))
        self.real_click("[data-window-control=close]")
        self.assertEqual(self.app.exit_code(), 0)


if __name__ == "__main__":
    unittest.main()
