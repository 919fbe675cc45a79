"""Typing into the page on a Chinese desktop, as the user's own mouse and keyboard do it through the X server,
with no input method, with an X input method server running (uim-xim) and with XMODIFIERS naming a server
that is not running: the window keeps drawing what the page does."""
import os
import shutil
import subprocess
import unittest

import numpy as np

from app import start_app_under_window_manager, stop_window_manager, wait_for
from xscreen import Screen

TEXT_BOX = ".inspector[data-module=watermark] textarea[data-key=text]"
TABS = ".inspector[data-module=watermark] .segmented"
# What a caret's blink can change at most in the text box; typed text changes far more.
CARET_PIXELS = 60


CHINESE = {"中": "U4E2D", "文": "U6587"}


def map_chinese_keys():
    """Puts the Chinese characters on spare keys before anyone reads the keyboard map, as a keyboard that
    has them would: an input method server with an old copy of the map would take them for other keys."""
    table = subprocess.run(["xmodmap", "-pke"], capture_output=True, text=True, check=True).stdout
    spare = [line.split()[1] for line in table.splitlines() if line.strip().endswith("=")]
    if len(spare) < len(CHINESE):
        raise RuntimeError("no spare keys on the test display")
    for code, name in zip(spare[-len(CHINESE):], CHINESE.values()):
        subprocess.run(["xmodmap", "-e", f"keycode {code} = {name}"], check=True)


def live_xim_servers():
    return subprocess.run(["xprop", "-root", "XIM_SERVERS"], capture_output=True, text=True).stdout


class ChineseDesktop:
    """One run of the program with LANG=zh_CN.UTF-8, no GTK_IM_MODULE and the XMODIFIERS of `xmodifiers`
    (None: unset), after `start_server` has brought up the input method server, if any."""

    xmodifiers = None

    @classmethod
    def start_server(cls):
        return None

    @classmethod
    def setUpClass(cls):
        locales = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
        if "zh_CN.utf8" not in locales:
            raise RuntimeError("the zh_CN.UTF-8 locale is missing: scripts/setup generates it")
        cls.saved = {k: os.environ.get(k) for k in ("LANG", "LC_ALL", "LC_CTYPE", "GTK_IM_MODULE", "XMODIFIERS")}
        for k in cls.saved:
            os.environ.pop(k, None)
        os.environ["LANG"] = "zh_CN.UTF-8"
        if cls.xmodifiers is not None:
            os.environ["XMODIFIERS"] = cls.xmodifiers
        map_chinese_keys()
        cls.server = cls.start_server()
        try:
            cls.wm, cls.app = start_app_under_window_manager()
        except Exception:
            cls.stop_server()
            cls.restore_environment()
            raise
        cls.screen = Screen()
        cls.win = wait_for(lambda: cls.screen.find_role("main"))

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()
        stop_window_manager(cls.wm)
        cls.stop_server()
        cls.restore_environment()

    @classmethod
    def stop_server(cls):
        if cls.server is not None:
            cls.server.terminate()
            cls.server.wait()

    @classmethod
    def restore_environment(cls):
        for k, v in cls.saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v

    def run_js(self, script, *args):
        return self.app.session.execute(script, *args)

    def box(self, css):
        """The element's rectangle in root coordinates."""
        r = self.run_js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                        "return [r.left, r.top, r.width, r.height]", css)
        x, y = self.screen.origin(self.win)
        return int(x + r[0]), int(y + r[1]), int(r[2]), int(r[3])

    def shown(self, rect):
        x, y, w, h = rect
        return self.screen.grab(x, y, w, h).astype(np.int16)

    def changed_pixels(self, a, b):
        return int(np.count_nonzero(np.abs(a - b).max(axis=2) > 24))

    def test_typing_and_a_tab_click_show_on_screen(self):
        session = self.app.session
        self.assertTrue(wait_for(lambda: self.run_js(f"return !!document.querySelector('{TEXT_BOX}')")))
        text = self.run_js(f"return document.querySelector('{TEXT_BOX}').value")
        rect = self.box(TEXT_BOX)
        # The window shows its page before anything is clicked.
        self.assertTrue(wait_for(lambda: self.changed_pixels(self.shown(rect), self.shown(rect)) == 0
                                 and self.shown(rect).std() > 0))
        before = self.shown(rect)

        # A click into the text box: the page takes the focus, and the screen shows its focus ring.
        self.screen.click(rect[0] + rect[2] // 2, rect[1] + rect[3] // 2)
        self.assertTrue(wait_for(lambda: session.execute("return document.activeElement?.dataset.key") == "text"))
        self.assertTrue(wait_for(lambda: self.changed_pixels(self.shown(rect), before) > CARET_PIXELS),
                        "the focused text box is not drawn")
        focused = self.shown(rect)

        # Typed letters and Chinese characters reach the page through the input method and show.
        for key in ["a", "b", "c", *CHINESE.values()]:
            self.screen.key(key)
        value = lambda: self.run_js(f"return document.querySelector('{TEXT_BOX}').value")
        self.assertTrue(wait_for(lambda: value() == text + "abc中文"), value())
        self.assertTrue(wait_for(lambda: self.changed_pixels(self.shown(rect), focused) > CARET_PIXELS),
                        "the typed text is not drawn")

        # A click on the other tab switches the inspector on screen too.
        tab = self.run_js("return Array.from(document.querySelectorAll(arguments[0] + ' button'))"
                          ".findIndex(b => b.textContent.trim() === '图案库')", TABS)
        self.assertGreaterEqual(tab, 0)
        tab_rect = self.box(f"{TABS} button:nth-child({tab + 1})")
        inspector = self.box(TABS)
        inspector = (inspector[0], inspector[1], inspector[2], 300)
        shown_before = self.shown(inspector)
        self.screen.click(tab_rect[0] + tab_rect[2] // 2, tab_rect[1] + tab_rect[3] // 2)
        self.assertTrue(wait_for(lambda: not self.run_js(f"return !!document.querySelector('{TEXT_BOX}')")))
        self.assertTrue(wait_for(lambda: self.changed_pixels(self.shown(inspector), shown_before)
                                 > inspector[2] * inspector[3] // 10), "the pattern library is not drawn")


class NoInputMethod(ChineseDesktop, unittest.TestCase):
    pass


class InputMethodServerNotRunning(ChineseDesktop, unittest.TestCase):
    xmodifiers = "@im=nothere"


@unittest.skipUnless(shutil.which("uim-xim"), "uim-xim is not installed (scripts/setup installs it)")
class InputMethodServer(ChineseDesktop, unittest.TestCase):
    xmodifiers = "@im=uim"

    @classmethod
    def start_server(cls):
        server = subprocess.Popen(["uim-xim"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: "@server=uim" in live_xim_servers(), 60):
            server.terminate()
            server.wait()
            raise RuntimeError("uim-xim did not announce itself")
        return server


if __name__ == "__main__":
    unittest.main()
