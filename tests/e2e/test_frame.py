"""The main window's frame in the real program: the rail and its memory across a restart, the dialogs,
the window controls (under a window manager), the status bar and the error banner. Screenshots of the
window go to build/screenshots/."""
import json
import re
import subprocess
import time
import unittest

from app import (INPUT_COUNTER, ROOT, App, cmd_error, geometry, map_state, maximised_as_the_program_sees_it,
                 resize_window, save_screenshot, start_app_under_window_manager, stop_window_manager, wait_for, wait_still, x_window, xprop)
from webdriver import WebDriverError
from xscreen import IS_VIEWABLE, Screen

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
DIALOGS = [("help", "使用帮助", "使用帮助"), ("feedback", "意见反馈", "意见反馈"), ("contact", "联系我们", "联系我们"),
           ("partner", "招代理", "招代理"), ("agreement", "使用协议", "用户服务协议"), ("about", "关于", "关于")]
MODULE_LABELS = ["视觉水印", "智能抠图", "3D 文字", "自由拼图", "双层视觉", "文字拼接", "GIF 录制"]


def page_module(stem):
    """A page module kept with its exports by the page build, as the page itself imports it."""
    for path in sorted((ROOT / "build" / "web-dist" / "_app" / "immutable").glob(f"{stem}-*.js")):
        if len(path.read_text()) < 1000:
            return "/_app/immutable/" + path.name
    raise RuntimeError(f"the page build has no {stem} module")


class Page:
    """Real pointer input and screenshots through WebDriver."""

    def __init__(self, app):
        self.app = app
        self.session = app.session

    def find(self, css):
        return self.session.cmd("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def click(self, css):
        self.session.cmd("POST", f"/element/{self.find(css)}/click", {})

    def click_at(self, x, y):
        self.session.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "actions": [
            {"type": "pointerMove", "x": x, "y": y, "origin": "viewport"},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        self.session.cmd("DELETE", "/actions")

    def double_click_at(self, x, y):
        click = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        self.session.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "actions": [
            {"type": "pointerMove", "x": x, "y": y, "origin": "viewport"}, *click, *click]}]})
        self.session.cmd("DELETE", "/actions")

    def key(self, value):
        self.session.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]}]})
        self.session.cmd("DELETE", "/actions")

    def run(self, script, *args):
        return self.session.execute(script, *args)

    def screenshot(self, name):
        """The window as the X server shows it (what the user sees, scroll bars and all)."""
        return save_screenshot(self.session, name)

    def rail(self):
        return self.run("""
            const rail = document.querySelector('.rail');
            return {width: Math.round(rail.getBoundingClientRect().width),
                    labels: Array.from(rail.querySelectorAll('[data-module] span'), s => s.textContent),
                    titles: Array.from(rail.querySelectorAll('[data-module]'), b => b.dataset.tip),
                    toggle: [rail.querySelector('[data-rail-toggle]').title,
                             rail.querySelector('[data-rail-toggle]').textContent.trim()],
                    stored: localStorage.getItem('korvane.railOpen.v1')};""")

    def dialog(self):
        return self.run("""
            const d = document.querySelector('.modal-mask');
            return d ? [d.dataset.dialog, d.querySelector('.modal-head b').textContent] : null;""")

    def status(self):
        return self.run("return Array.from(document.querySelectorAll('.statusbar span:not(.right)'), s => s.textContent)")


def png_size(png):
    return int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")


class RailAcrossRestart(unittest.TestCase):
    def test_rail_is_remembered_across_a_restart_and_the_close_control_ends_the_program(self):
        app = App()
        try:
            page = Page(app)
            # Screenshots once the version is known and the logo drawn.
            wait_for(lambda: page.run("return document.querySelector('[data-status=version]').textContent === 'v4.1.9'"
                                      " && document.querySelector('.brand img').complete"))
            closed = wait_for(lambda: (lambda r: r if r["width"] == 56 else None)(page.rail()))
            self.assertEqual(closed, {"width": 56, "labels": [], "titles": MODULE_LABELS,
                                      "toggle": ["展开导航", ""], "stored": None})
            shot = page.screenshot("main-rail-closed")
            self.assertEqual(png_size(shot), (1280, 800))
            page.click("[data-rail-toggle]")
            opened = wait_for(lambda: (lambda r: r if r["width"] == 148 else None)(page.rail()))
            self.assertEqual(opened, {"width": 148, "labels": MODULE_LABELS, "titles": MODULE_LABELS,
                                      "toggle": ["收起导航", "收起"], "stored": "1"})
            page.screenshot("main-rail-open")
            page.click("[data-dialog-button=help]")
            self.assertEqual(wait_for(page.dialog), ["help", "使用帮助"])
            page.screenshot("main-help-dialog")
            page.click(".modal-x")
            self.assertTrue(wait_for(lambda: page.dialog() is None))
            page.click("[data-dialog-button=about]")
            self.assertEqual(wait_for(page.dialog), ["about", "关于"])
            page.screenshot("main-about-dialog")
            page.click(".modal-x")
            try:
                page.click("[data-window-control=close]")
            except WebDriverError:
                pass  # the program may end before the click is answered
            self.assertEqual(app.exit_code(), 0)
        finally:
            app.quit()
        again = App()
        try:
            page = Page(again)
            self.assertEqual(wait_for(lambda: page.rail()["width"] == 148), True)
            page.click("[data-rail-toggle]")
            self.assertEqual(wait_for(lambda: page.rail()["width"] == 56), True)
            self.assertEqual(page.rail()["stored"], "0")
        finally:
            again.quit()


class Frame(unittest.TestCase):
    """One run under a window manager, so that minimise and maximise have someone to act on them."""

    @classmethod
    def setUpClass(cls):
        cls.wm, cls.app = start_app_under_window_manager()
        cls.page = Page(cls.app)
        cls.main = wait_for(lambda: x_window("main"))

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()
        stop_window_manager(cls.wm)

    def setUp(self):
        self.page.click("[data-module=watermark]")

    def test_each_dialog_opens_and_closes_by_its_mask_its_cross_or_esc_but_not_inside(self):
        page = self.page
        for key, button, title in DIALOGS:
            self.assertEqual(page.run("return document.querySelector(arguments[0]).title",
                                      f"[data-dialog-button={key}]"), button)
            page.click(f"[data-dialog-button={key}]")
            self.assertEqual(wait_for(page.dialog), [key, title])
            page.screenshot(f"main-dialog-{key}")
            page.click(".modal-head b")
            page.click(".modal-card")
            self.assertEqual(page.dialog(), [key, title])
            page.click(".modal-x")
            self.assertTrue(wait_for(lambda: page.dialog() is None), key)
            page.click(f"[data-dialog-button={key}]")
            wait_for(page.dialog)
            page.click_at(8, 790)  # the dimmed mask, far from any card
            self.assertTrue(wait_for(lambda: page.dialog() is None), key)
            page.click(f"[data-dialog-button={key}]")
            wait_for(page.dialog)
            page.key("\ue00c")  # Esc, as the help's key list says
            self.assertTrue(wait_for(lambda: page.dialog() is None), key)
        page.click("[data-dialog-button=about]")
        self.assertEqual(wait_for(page.dialog), ["about", "关于"])
        about = page.run("return document.querySelector('.modal-card').innerText")
        for text in ("柯梵图片Pro", "版本 v4.1.9", "专业的视觉水印与图像处理工具", "支持 71 种图案水印、智能抠图、GIF 录制、"):
            self.assertIn(text, about)
        page.click(".modal-x")
        self.assertTrue(wait_for(lambda: page.dialog() is None))
        page.click("[data-dialog-button=agreement]")
        self.assertEqual(wait_for(page.dialog), ["agreement", "用户服务协议"])
        agreement = page.run("""
            const card = document.querySelector('.modal-card');
            return [card.getBoundingClientRect().width, card.innerText.split('\\n')[2]];""")
        self.assertGreaterEqual(agreement[0], 480)
        self.assertLessEqual(agreement[0], 560)
        self.assertEqual(agreement[1], "版本生效日期：2026年8月18日 · 本协议具有法律约束力")
        page.click(".modal-x")

    def test_modules_switch_the_stage_and_the_status_bar_and_gif_opens_the_bar(self):
        page = self.page
        status = wait_for(lambda: (lambda s: s if s[-1] == "v4.1.9" else None)(page.status()))
        self.assertEqual(status[:2], ["71 种图案", "视觉水印"])
        self.assertIn("缩放 100%", status)
        self.assertTrue(all(re.fullmatch(r"渲染 \d+ms", s) for s in status if s.startswith("渲染")), status)
        page.click("[data-module=matting]")
        self.assertTrue(wait_for(lambda: page.status() == ["71 种图案", "智能抠图", "v4.1.9"]), page.status())
        shown = page.run("return Array.from(document.querySelectorAll('[data-module-placeholder], [data-matting-stage]'))"
                         ".filter(e => e.getClientRects().length > 0).map(e => e.textContent || 'matting')")
        self.assertEqual(len(shown), 1)
        self.assertIn("选择图片后自动预览", shown[0])
        self.assertEqual(page.run("return document.querySelector('.rail .current').dataset.module"), "matting")
        # The recording entry opens the bar in place of the main window and leaves the stage as it was.
        page.click("[data-module=gif]")
        bar, main = x_window("gif-control"), x_window("main")
        self.assertTrue(wait_for(lambda: map_state(bar) == "IsViewable" and map_state(main) != "IsViewable"))
        self.app.invoke("close_gif_control")
        self.app.invoke("show_main_window")
        self.assertTrue(wait_for(lambda: map_state(main) == "IsViewable" and map_state(bar) != "IsViewable"))
        self.assertTrue(wait_for(lambda: page.status() == ["71 种图案", "智能抠图", "v4.1.9"]), page.status())
        self.assertEqual(page.run("return document.querySelector('.rail .current').dataset.module"), "matting")

    def screen_rect(self, screen, win, css):
        r = self.page.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                          "return [r.left, r.top, r.width, r.height]", css)
        x, y = screen.origin(win)
        return int(x + r[0]), int(y + r[1]), int(r[2]), int(r[3])

    def test_a_rail_tooltip_shows_beside_the_rail_and_an_instant_click_on_the_next_entry_gets_through(self):
        screen = Screen()
        win = wait_for(lambda: screen.find_role("main"))
        page = self.page
        for round in range(3):
            page.click("[data-module=watermark]")
            x, y, w, h = self.screen_rect(screen, win, "[data-module='3d']")
            # The pointer comes to rest on 3D 文字, the way a hand brings it there.
            subprocess.run(["xdotool", "mousemove", str(x + w // 2 - 1), str(y + h // 2)])
            subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
            self.assertTrue(wait_for(lambda: page.run(
                "const t = document.querySelector('[data-rail-tip]'); return t && t.textContent === '3D 文字'")))
            tip = self.screen_rect(screen, win, "[data-rail-tip]")
            rail = self.screen_rect(screen, win, ".rail")
            target = self.screen_rect(screen, win, "[data-module=puzzle]")
            # Beside the rail, clear of the entry below; no window of the toolkit over that entry either.
            self.assertGreaterEqual(tip[0], rail[0] + rail[2], tip)
            self.assertFalse(any(t[0] < target[0] + target[2] and target[0] < t[0] + t[2] and t[1] < target[1] + target[3]
                                 and target[1] < t[1] + t[3] for t in screen.tooltip_windows()))
            if round == 0:
                page.screenshot("main-rail-tooltip")
            # On to 自由拼图 and a click at once.
            screen.click(target[0] + target[2] // 2, target[1] + target[3] // 2)
            self.assertTrue(wait_for(lambda: page.run("return document.querySelector('.rail .current').dataset.module")
                                     == "puzzle", 10), f"round {round}: the click did not get through")
            self.assertTrue(wait_for(lambda: page.run("return document.querySelector('[data-rail-tip]') === null")))

    def test_a_tooltip_goes_when_its_control_opens_a_dialog(self):
        if not self.wm:
            self.skipTest("no window manager")
        screen = Screen()
        win = wait_for(lambda: screen.find_role("main"))
        # At 960 × 640 the dialog's title comes where the tooltip shows.
        self.assertEqual(resize_window(self.app, 960, 640), [960, 640])
        self.addCleanup(resize_window, self.app, 1280, 800)
        x, y, w, h = self.screen_rect(screen, win, "[data-dialog-button=help]")

        def rest():
            # From outside the window, where the toolkit forgets the press of the last rest.
            subprocess.run(["xdotool", "mousemove", "1910", "1070"])
            subprocess.run(["xdotool", "mousemove", str(x + w // 2 - 1), str(y + h // 2)])
            subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
            return wait_for(lambda: screen.tooltip_windows())

        # A press on the tooltip itself reaches what lies under it.
        tips = rest()
        self.assertTrue(tips, "no tooltip on 使用帮助")
        self.page.run(INPUT_COUNTER)
        presses = self.page.run("return window.__input.mousedown")
        tx, ty, tw, th = tips[0]
        screen.click(tx + tw // 2, ty + th // 2)
        self.assertTrue(wait_for(lambda: self.page.run("return window.__input.mousedown") > presses),
                        "the tooltip took the press")
        self.assertTrue(rest(), "no tooltip on 使用帮助")
        # A click, and the hand that made it moving on a pixel as the dialog opens.
        subprocess.run(["xdotool", "click", "1", "mousemove_relative", "--", "1", "0"])
        self.assertEqual(wait_for(self.page.dialog), ["help", "使用帮助"])
        wait_still(self.page.session)
        # The toolkit brings a tooltip back after its pause; none comes over the dialog.
        self.assertFalse(wait_for(lambda: screen.tooltip_windows(), 3), screen.tooltip_windows())
        self.page.screenshot("main-help-without-tooltip")
        self.page.click(".modal-x")
        self.assertTrue(wait_for(lambda: self.page.dialog() is None))

    def test_shared_controls_carry_the_theme(self):
        r = self.page.run("""
            const box = document.createElement('div');
            box.innerHTML = '<button class="btn-primary" disabled>导出</button><button class="btn-secondary">a</button>' +
              '<div class="segmented"><button class="selected">一</button><button>二</button></div>' +
              '<div class="mode-cards"><button class="mode-card selected"><b>A</b><span>a</span></button></div>' +
              '<input class="text-input">';
            document.body.appendChild(box);
            const style = sel => getComputedStyle(box.querySelector(sel));
            const input = box.querySelector('.text-input');
            input.focus();
            const r = {
              disabled: [style('.btn-primary').opacity, style('.btn-primary').cursor, style('.btn-primary').height],
              secondaryHeight: style('.btn-secondary').height,
              segment: style('.segmented .selected').backgroundColor,
              mode: style('.mode-card.selected').borderTopColor,
              focus: [getComputedStyle(input).borderTopColor, getComputedStyle(input).height],
              body: [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).fontSize],
              bars: ['.titlebar', '.rail', '.statusbar'].map(s => getComputedStyle(document.querySelector(s)).backgroundColor),
            };
            box.remove();
            return r;""")
        accent = "rgb(16, 185, 129)"
        self.assertEqual(r, {"disabled": ["0.45", "not-allowed", "32px"], "secondaryHeight": "32px", "segment": accent,
                             "mode": accent, "focus": [accent, "32px"], "body": ["rgb(18, 19, 22)", "13px"],
                             "bars": ["rgb(24, 25, 29)", "rgb(22, 23, 27)", "rgb(20, 21, 25)"]})

    def test_window_controls_minimise_and_maximise(self):
        if not self.wm:
            self.skipTest("no window manager")
        page = self.page
        state = lambda: xprop(self.main, "_NET_WM_STATE")
        self.assertEqual(page.run("return document.querySelector('[data-window-control=maximise]').title"), "最大化")
        page.click("[data-window-control=maximise]")
        self.assertTrue(maximised_as_the_program_sees_it(self.app, self.main, True))
        self.assertEqual(wait_for(lambda: page.run(
            "return document.querySelector('[data-window-control=maximise]').title") == "还原"), True)
        page.click("[data-window-control=maximise]")
        self.assertTrue(maximised_as_the_program_sees_it(self.app, self.main, False))
        self.assertEqual(wait_for(lambda: page.run(
            "return document.querySelector('[data-window-control=maximise]').title") == "最大化"), True)
        # A double click on the title bar's own strip toggles maximise too.
        self.assertEqual(page.run("return document.elementFromPoint(300, 18).className.split(' ')[0]"), "strip")
        page.double_click_at(300, 18)
        self.assertTrue(maximised_as_the_program_sees_it(self.app, self.main, True))
        # Past twice the double-click time, so that the next presses start a new count (not a third click).
        time.sleep(1.0)
        page.double_click_at(300, 18)
        self.assertTrue(maximised_as_the_program_sees_it(self.app, self.main, False))
        # Clicked from the page: a WebDriver click waits for a drawing that a minimised window may never make.
        page.run("document.querySelector('[data-window-control=minimise]').click()")
        self.assertTrue(wait_for(lambda: "_NET_WM_STATE_HIDDEN" in state()))
        self.app.invoke("plugin:window|unminimize")
        self.assertTrue(wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in state()))

    def test_real_double_clicks_on_the_title_bar_maximise_and_a_real_drag_moves_the_window(self):
        # XTest input through the X server, as a user's mouse gives it: the window manager sees it too.
        if not self.wm:
            self.skipTest("no window manager")
        screen = Screen()
        win = wait_for(lambda: screen.find_role("main"))
        maximised = lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in xprop(self.main, "_NET_WM_STATE")
        self.page.run(INPUT_COUNTER)
        if maximised():
            self.page.click("[data-window-control=maximise]")
            self.assertTrue(wait_for(lambda: not maximised()))
        # The toolkit counts a press within twice the double-click time of the last pair's first press as
        # that pair's third click: each pair starts a second after the one before, at least.
        first_press = 0.0

        def after_the_last_pair():
            time.sleep(max(0.0, first_press + 1.0 - time.time()))
            return time.time()

        for delay in (40, 120, 200, 80):
            was = maximised()
            # The page laid out for the window's new size and at rest, and the pointer come to rest on the
            # strip and seen there by the page.
            size = geometry(self.main)
            self.assertTrue(wait_for(lambda: self.page.run("return [innerWidth, innerHeight]") == list(size)))
            wait_still(self.page.session)
            x, y = screen.origin(win)
            self.page.run("window.__input.at = null")
            subprocess.run(["xdotool", "mousemove", str(x + 300), str(y + 18)])
            self.assertTrue(wait_for(lambda: self.page.run("return window.__input.at") == [300, 18]))
            self.assertEqual(self.page.run("return document.elementFromPoint(300, 18).className.split(' ')[0]"), "strip")
            first_press = after_the_last_pair()
            subprocess.run(["xdotool", "click", "--repeat", "2", "--delay", str(delay), "1"])
            self.assertTrue(wait_for(lambda: maximised() != was), f"double click {delay} ms apart")
        self.assertFalse(maximised())
        after_the_last_pair()
        # A drag: the press reaches the page, which hands the move to the window manager; the pointer
        # travels on until the window follows (a busy machine may start the move late), then lets go.
        pressed = self.page.run("return window.__input.mousedown")
        x, y = screen.origin(win)
        subprocess.run(["xdotool", "mousemove", str(x + 300), str(y + 18), "mousedown", "1"])
        self.assertTrue(wait_for(lambda: self.page.run("return window.__input.mousedown") > pressed))
        for step in range(1, 61):
            subprocess.run(["xdotool", "mousemove", str(x + 300 + 4 * step), str(y + 18 + 2 * step)])
            if step >= 10 and screen.origin(win) != (x, y):
                break
            time.sleep(0.03)
        subprocess.run(["xdotool", "mouseup", "1"])
        self.assertTrue(wait_for(lambda: screen.origin(win) != (x, y)), "the window follows a drag")
        self.assertFalse(maximised())

    def test_the_rail_toggle_tooltip_follows_the_rail_while_the_pointer_rests(self):
        if not self.wm:
            self.skipTest("no window manager")
        # The restart test expects no stored rail state, whatever happens here.
        self.addCleanup(self.page.run, "localStorage.removeItem('korvane.railOpen.v1')")
        screen = Screen()
        win = wait_for(lambda: screen.find_role("main"))

        def tooltip():
            """The pixels of the shown tooltip window, or None."""
            for w in screen.children(screen.root):
                a = screen.attributes(w)
                if not (a and a.override_redirect and a.map_state == IS_VIEWABLE and 20 < a.width < 300
                        and 15 < a.height < 100 and a.x >= 0 and a.y >= 0):
                    continue
                x, y = screen.origin(w)
                pixels = screen.grab(x, y, a.width, a.height)
                if pixels is not None:
                    return pixels.tobytes()
            return None

        def centre(css):
            r = self.page.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                              "return [r.left + r.width / 2, r.top + r.height / 2]", css)
            x, y = screen.origin(win)
            return int(x + r[0]), int(y + r[1])

        def point(css):
            x, y = centre(css)
            subprocess.run(["xdotool", "mousemove", str(x), str(y)])
            time.sleep(0.05)
            subprocess.run(["xdotool", "mousemove", str(x + 1), str(y)])

        def wiggle():
            x, y = centre(".rail .toggle svg")  # where the pointer rests whether the rail is open or not
            subprocess.run(["xdotool", "mousemove", str(x + 2), str(y)])
            time.sleep(0.05)
            subprocess.run(["xdotool", "mousemove", str(x + 1), str(y)])

        def shows(expected):
            return wait_for(lambda: tooltip() == expected)

        def real_click(previous):
            """A click of the pointer; once the rail has followed it, a small move shows the new tooltip."""
            was = self.page.run(open_state)
            subprocess.run(["xdotool", "click", "1"])
            self.assertTrue(wait_for(lambda: self.page.run(open_state) != was))
            wiggle()
            return wait_for(lambda: (lambda t: t if t is not None and t != previous and tooltip() == t else None)(tooltip()))

        # The tooltip of each state, as the pointer's own clicks and a small move show them.
        open_state = "return document.querySelector('.rail').classList.contains('open')"
        self.assertFalse(self.page.run(open_state))
        point(".rail .toggle svg")
        closed = wait_for(lambda: (lambda t: t if t is not None and tooltip() == t else None)(tooltip()))
        self.assertIsNotNone(closed)
        opened = real_click(closed)
        self.assertTrue(self.page.run(open_state))
        self.assertIsNotNone(opened)
        real_click(opened)
        self.assertFalse(self.page.run(open_state))
        self.assertTrue(shows(closed))
        # Opened while the pointer rests on it, by a click that is not the pointer's (the page's own, which
        # no synthesised press of the view comes with): the shown tooltip follows the new state at once.
        self.page.run("document.querySelector('[data-rail-toggle]').click()")
        self.assertTrue(wait_for(lambda: self.page.run(open_state)))
        self.assertTrue(shows(opened), "the tooltip still reads 展开导航")
        self.page.click("[data-rail-toggle]")
        self.assertTrue(wait_for(lambda: not self.page.run(open_state)))

    def test_zz_command_and_script_errors_show_in_the_banner(self):
        # Runs last in this class: nothing clears the banner.
        page = self.page
        self.assertIsNone(page.run("return document.querySelector('.error-banner')"))
        page.run("import(arguments[0]).then(c => { c.call('get_image_size', {}); });", page_module("command"))
        banner = wait_for(lambda: page.run("const b = document.querySelector('.error-banner'); return b && b.textContent"))
        self.assertEqual(banner, "Promise: " + cmd_error("get_image_size", json.dumps({})))
        page.run("setTimeout(() => { throw new Error('第二个错误'); }, 0);")
        self.assertEqual(wait_for(lambda: page.run(
            "return document.querySelector('.error-banner').textContent") == "JS: 第二个错误"), True)
        box = page.run("""
            const r = document.querySelector('.error-banner').getBoundingClientRect();
            return [Math.round(innerHeight - r.bottom), Math.round(r.left + r.width / 2), innerWidth / 2];""")
        self.assertEqual(box[0], 14)
        self.assertAlmostEqual(box[1], box[2], delta=1)


if __name__ == "__main__":
    unittest.main()
