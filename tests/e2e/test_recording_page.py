"""The recording bar and the region picker in the real program: the "GIF 录制" entry, choosing a region by
dragging on the picker, recording with the countdown, pause and stop, the preview, the right dock and
closing back to the main window. Screenshots go to build/screenshots/."""
import subprocess
import threading
import time
import unittest

from app import App, map_state, reload_page, wait_for, x_window
from test_frame import Page
from test_recording import SELECTED_AT, assert_top_centre, paint, rect


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)


class RecordingPage(unittest.TestCase):
    def test_entry_pick_record_preview_dock_and_close(self):
        app = App()
        stop = threading.Event()
        painter = threading.Thread(target=lambda: [
            (paint(c), time.sleep(0.2)) for c in ["#C83232", "#32C850", "#3250C8"] * 30 if not stop.is_set()])
        try:
            page = Page(app)
            main, bar, picker = x_window("main"), x_window("gif-control"), x_window("gif-region")
            page.click("[data-module=gif]")
            self.assertTrue(wait_for(lambda: map_state(bar) == "IsViewable"))
            self.assertTrue(wait_for(lambda: map_state(main) != "IsViewable"))
            assert_top_centre(self, bar)

            app.switch("gif-control")
            page.screenshot("gif-bar-idle")
            t0 = time.time()
            page.click("[data-act=region]")
            self.assertTrue(wait_for(lambda: map_state(picker) == "IsViewable"))
            shown_ms = (time.time() - t0) * 1000
            self.assertEqual(wait_for(lambda: rect(picker) == (0, 0, 1920, 1080) and "ok"), "ok")
            app.switch("gif-region")
            img_h = wait_for(lambda: page.run("const i = document.querySelector('.picker img');"
                                              " return i && i.complete ? i.clientHeight : 0"))
            dy = round(360 * img_h / 1080)
            xdo("mousemove", "300", "200", "mousedown", "1")
            xdo("mousemove", "600", "400")
            xdo("mousemove", "940", str(200 + dy))
            # The selection drawn up to the pointer: the tint just inside its far corner.
            self.assertTrue(wait_for(lambda: page.run(SELECTED_AT, 930, 190 + dy)))
            page.screenshot("gif-picker-selection")
            xdo("mouseup", "1")
            self.assertTrue(wait_for(lambda: map_state(picker) != "IsViewable"))
            app.switch("gif-control")
            self.assertEqual(wait_for(lambda: page.run(
                "return document.querySelector('[data-act=region]').textContent.trim()").endswith("640×360") and "ok"),
                "ok")

            painter.start()
            # Where the start button is on the screen: a second click there during the countdown (a
            # double click) must find no button, above all not "取消".
            cx, cy = page.run("const r = document.querySelector('[data-act=start]').getBoundingClientRect();"
                              " return [r.left + r.width / 2, r.top + r.height / 2];")
            sx, sy = rect(bar)[0] + cx, rect(bar)[1] + cy
            page.click("[data-act=start]")
            status = lambda: page.run("const s = document.querySelector('[data-status]'); return s ? s.textContent : ''")
            frames = lambda: page.run("const m = document.querySelector('.rec-bar .muted');"
                                      " return m ? parseInt(m.textContent) || 0 : 0")
            self.assertTrue(wait_for(lambda: status().endswith("s 后开始录制…")))
            # The bar fitted to the countdown's row: its place the same twice in a row.
            settled = lambda: (lambda a: (time.sleep(0.3), a == rect(bar))[1])(rect(bar))
            self.assertTrue(wait_for(settled))
            under = page.run("const e = document.elementFromPoint(arguments[0], arguments[1]);"
                             " return e ? (e.closest('button') ? e.closest('button').dataset.act : 'no button') : 'outside';",
                             sx - rect(bar)[0], sy - rect(bar)[1])
            self.assertIn(under, ("no button", "outside"))
            page.screenshot("gif-bar-counting")
            self.assertTrue(wait_for(lambda: page.run("return document.querySelector('.rec-bar').dataset.phase")
                                     == "recording"))
            self.assertTrue(wait_for(lambda: frames() >= 5))
            page.screenshot("gif-bar-recording")
            page.click("[data-act=pause]")
            self.assertTrue(wait_for(lambda: status() == "已暂停"))
            page.screenshot("gif-bar-paused")
            page.click("[data-act=pause]")
            self.assertTrue(wait_for(lambda: status() != "已暂停"))
            resumed = frames()
            self.assertTrue(wait_for(lambda: frames() >= resumed + 3))  # recording again
            page.click("[data-act=stop]")
            self.assertTrue(wait_for(lambda: status().startswith("编码中") or status() == "录制完成"))
            self.assertTrue(wait_for(lambda: status() == "录制完成", 60))
            stop.set()
            page.screenshot("gif-bar-preview")
            info = page.run("return document.querySelector('.rec-bar .muted').textContent")
            self.assertTrue(info.startswith("640×360 · "), info)

            page.click("[data-act=rerecord]")
            self.assertTrue(wait_for(lambda: map_state(picker) == "IsViewable"))
            for _ in range(6):  # a picker still taking the focus on a busy machine may miss the first key
                xdo("key", "Escape")
                if wait_for(lambda: map_state(picker) != "IsViewable", 5):
                    break
            self.assertTrue(wait_for(lambda: map_state(picker) != "IsViewable"))
            self.assertTrue(page.run("return document.querySelector('[data-act=region]').textContent.trim()")
                            .endswith("640×360"))

            page.click("[data-act=dock]")
            self.assertTrue(wait_for(lambda: rect(bar)[2] == 46), rect(bar))
            page.screenshot("gif-bar-right")
            page.click("[data-act=dock]")
            page.click("[data-act=close]")
            self.assertTrue(wait_for(lambda: map_state(bar) != "IsViewable"))
            self.assertTrue(wait_for(lambda: map_state(main) == "IsViewable"))
            print(f"\npicker shown {shown_ms:.0f} ms after the click", flush=True)
        finally:
            stop.set()
            if painter.is_alive():
                painter.join()
            app.quit()

    def test_reload_mid_recording_resumes_and_settings_survive_a_restart(self):
        app = App()
        try:
            page = Page(app)
            page.click("[data-module=gif]")
            app.switch("gif-control")
            page.click("[data-act=settings]")
            page.run("const r = document.querySelector('.settings input[type=range]');"
                     " r.value = '20'; r.dispatchEvent(new Event('input', {bubbles: true}));")
            self.assertEqual(page.run("return JSON.parse(localStorage.getItem('gif.settings.v1')).fps"), 20)
            rec = app.invoke("gif_screen_start", {"x": 0, "y": 0, "w": 320, "h": 240, "fps": 10, "duration": 0,
                                                  "maxWidth": 0, "delayMs": 0, "loopCount": 0})
            self.assertEqual(rec["status"], 200)
            phase = lambda: page.run("const b = document.querySelector('.rec-bar'); return b ? b.dataset.phase : ''")
            self.assertTrue(wait_for(lambda: phase() == "recording"))
            self.assertTrue(reload_page(app.session, "document.querySelector('.rec-bar')?.dataset.phase === 'recording'"),
                            phase())
            app.invoke("gif_rec_cancel", {"id": int(rec["text"])})
        finally:
            app.quit()
        again = App()
        try:
            again.switch("gif-control")
            page = Page(again)
            self.assertTrue(wait_for(lambda: page.run("return document.querySelector('.rec-bar') !== null")))
            page.click("[data-act=settings]")
            self.assertEqual(wait_for(lambda: page.run(
                "const r = document.querySelector('.settings input[type=range]'); return r ? r.value : ''")), "20")
        finally:
            again.quit()


if __name__ == "__main__":
    unittest.main()
