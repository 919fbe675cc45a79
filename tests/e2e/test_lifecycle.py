"""Start and end of the program: storage kept across a restart and shared by the windows, exit code 0
when the main window is closed (also while a recording runs), 101 without a display."""
import json
import os
import subprocess
import unittest

from app import BIN, App, wait_for


class Lifecycle(unittest.TestCase):
    def test_storage_is_shared_and_survives_a_restart_and_closing_main_exits_0(self):
        app = App()
        try:
            app.js("localStorage.setItem('korvane.railOpen.v1', 'true');")
            app.switch("gif-region")
            self.assertEqual(wait_for(lambda: app.js("return localStorage.getItem('korvane.railOpen.v1');")), "true")
            app.switch("main")
            app.js("setTimeout(() => fetch('/ipc/plugin:window%7Cclose', {method: 'POST', body: '{}'}), 300);")
            self.assertEqual(app.exit_code(), 0)
        finally:
            app.quit()
        again = App()
        try:
            self.assertEqual(again.js("return localStorage.getItem('korvane.railOpen.v1');"), "true")
        finally:
            again.quit()

    def test_closing_main_during_a_recording_exits_0(self):
        app = App()
        try:
            started = app.invoke("gif_screen_start", {"x": 0, "y": 0, "w": 640, "h": 360, "fps": 30, "duration": 0,
                                                      "maxWidth": 0, "delayMs": 0, "loopCount": 0})
            self.assertEqual(started["status"], 200, started)
            status = lambda: json.loads(app.invoke("gif_screen_status", {"id": int(started["text"])})["text"])
            self.assertTrue(wait_for(lambda: status()["frames"] >= 3), status())
            app.js("setTimeout(() => fetch('/ipc/plugin:window%7Cclose', {method: 'POST', body: '{}'}), 300);")
            self.assertEqual(app.exit_code(), 0)
        finally:
            app.quit()

    def test_without_a_display_start_up_fails_with_101(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        r = subprocess.run([str(BIN)], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 101)
        self.assertIn("korvane:", r.stderr)


if __name__ == "__main__":
    unittest.main()
