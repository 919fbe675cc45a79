"""Start-up as the user sees it, read from the X server: from the moment the main window maps, no frame
of it is white, even over a white window behind it; the frame and the first preview follow. The first
and the last frame looked at are saved to build/screenshots/."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import numpy as np
from PIL import Image

from app import BIN, SHOTS, start_window_manager, stop_window_manager
from xscreen import Screen


def light_share(frame):
    """How much of the rail, the inspector and the title and status bars is lighter than mid-grey: the
    columns that the page paints in its dark colours (its text is a small part of them)."""
    parts = [frame[40:-40, 4:52], frame[40:-40, -270:-10], frame[2:34, 200:-200], frame[-26:-2, 200:-200]]
    return max(float((p.mean(axis=2) > 128).mean()) for p in parts)


@unittest.skipUnless(shutil.which("openbox"), "needs a window manager")
class Startup(unittest.TestCase):
    def test_no_frame_is_white_from_the_moment_the_window_maps(self):
        wm = start_window_manager()
        home = tempfile.mkdtemp(prefix="korvane-start-")
        env = dict(os.environ, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
                   XDG_CONFIG_HOME=home + "/config")
        proc = None
        try:
            scr = Screen()
            backdrop = scr.backdrop(1920, 1080)
            proc = subprocess.Popen([str(BIN)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            win = None
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                win = scr.find_role("main", proc.pid)
                if win and scr.viewable(win):
                    break
                time.sleep(0.001)
            self.assertTrue(win and scr.viewable(win), "the main window never mapped")
            # Every frame from the map until the page has painted its frame (the title bar colour at the top
            # left) and a while after, at least 3 s and 30 frames however busy the machine is.
            t0 = time.monotonic()
            first = last = None
            white, count = [], 0
            painted = lambda: tuple(last[18, 200]) == (0x18, 0x19, 0x1D)
            while not (count >= 30 and painted() and time.monotonic() - t0 >= 3.0):
                if time.monotonic() - t0 > 60:
                    break
                x, y = scr.origin(win)
                last = scr.grab(x, y, 1280, 800)
                first = last if first is None else first
                count += 1
                if light_share(last) > 0.3:
                    white.append((round(time.monotonic() - t0, 3), round(light_share(last), 2)))
            SHOTS.mkdir(parents=True, exist_ok=True)
            for name, f in (("startup-first-frame", first), ("startup-last-frame", last)):
                Image.fromarray(np.ascontiguousarray(f)).save(SHOTS / f"{name}.png")
            self.assertEqual(white, [], "frames with white where the page is dark (time, share)")
            self.assertTrue(painted(), "the page never painted its frame")
            scr.destroy(backdrop)
        finally:
            if proc:
                proc.terminate()
                proc.wait()
            stop_window_manager(wm)
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
