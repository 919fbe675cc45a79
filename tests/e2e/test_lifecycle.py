"""Start and end of the program: storage kept across a restart and shared by the windows, exit code 0
when the main window is closed (also while a recording runs), 101 without a display, an end signal ends it
as the signal would, and a save a kill cut short is put back at the next start, with the user told."""
import json
import os
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

from app import BIN, CMD, App, find_by_title, press, wait_for, x_window, xprop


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

    def test_a_user_signal_ends_the_program_as_it_would_by_default(self):
        # The web engine's own use of the signal made it crash here.
        app = App()
        try:
            pid = int(xprop(x_window("main"), "_NET_WM_PID").split("=")[1])
            os.kill(pid, signal.SIGUSR1)
            self.assertEqual(app.exit_code(), 128 + signal.SIGUSR1)
        finally:
            app.quit()

    def test_a_save_killed_in_its_middle_is_put_back_at_the_next_start_and_the_user_is_told(self):
        folder = Path(tempfile.mkdtemp(dir=os.environ["KORVANE_E2E_HOME"]))
        path, other = folder / "picture.bin", folder / "other-name.bin"
        old = os.urandom(40_000_000)
        path.write_bytes(old)
        os.link(path, other)  # saved in place
        # A large picture saved over it, killed once its first bytes are in the file.
        cfg = json.dumps({"cfg": {"canvas_width": 6000, "canvas_height": 6000}})
        saver = subprocess.Popen([str(CMD), "generate_preview", cfg, "--out", str(path)], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        watch = os.open(path, os.O_RDONLY)
        while os.pread(watch, 64, 0) == old[:64] and saver.poll() is None:
            pass
        os.close(watch)
        saver.kill()
        saver.wait()
        cut = path.read_bytes()
        app = App()
        try:
            if cut == old or len(cut) != len(old):
                # The save was not cut in its middle (before its first byte, or after its last).
                self.assertIsNone(find_by_title("上次保存未完成"))
                return
            dialog = wait_for(lambda: find_by_title("上次保存未完成"))
            self.assertTrue(path.read_bytes() == old)
            self.assertEqual(other.stat().st_ino, path.stat().st_ino)
            self.assertEqual(sorted(p.name for p in folder.iterdir()), ["other-name.bin", "picture.bin"])
            press(dialog, "Return")
            wait_for(lambda: find_by_title("上次保存未完成") is None)
        finally:
            app.quit()


if __name__ == "__main__":
    unittest.main()
