"""Start-up as the user sees it, read from the X server: from the moment the main window maps, no frame
of it is white, even over a white window behind it; the frame and the first preview follow. The first
and the last frame are saved to build/screenshots/."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import numpy as np
from PIL import Image

from app import BIN, ROOT
from xscreen import Screen

SHOTS = ROOT / "build" / "screenshots"


def light_share(frame):
    """How much of the rail, the inspector and the title and status bars is lighter than mid-grey: the
    columns that the page paints in its dark colours (its text is a small part of them)."""
    parts = [frame[40:-40, 4:52], frame[40:-40, -270:-10], frame[2:34, 200:-200], frame[-26:-2, 200:-200]]
    return max(float((p.mean(axis=2) > 128).mean()) for p in parts)


@unittest.skipUnless(shutil.which("openbox"), "needs a window manager")
class Startup(unittest.TestCase):
    def test_no_frame_is_white_from_the_moment_the_window_maps(self):
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        home = tempfile.mkdtemp(prefix="korvane-start-")
        env = dict(os.environ, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
                   XDG_CONFIG_HOME=home + "/config")
        proc = None
        try:
            time.sleep(0.5)
            scr = Screen()
            backdrop = scr.backdrop(1920, 1080)
            t0 = time.monotonic()
            proc = subprocess.Popen([str(BIN)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            win = None
            while time.monotonic() - t0 < 20:
                win = scr.find_role("main", proc.pid)
                if win and scr.viewable(win):
                    break
                time.sleep(0.001)
            self.assertTrue(win and scr.viewable(win), "the main window never mapped")
            frames = []
            while time.monotonic() - t0 < 3.0:
                x, y = scr.origin(win)
                frames.append((time.monotonic() - t0, scr.grab(x, y, 1280, 800)))
            SHOTS.mkdir(parents=True, exist_ok=True)
            for name, (_, f) in (("startup-first-frame", frames[0]), ("startup-after-3s", frames[-1])):
                Image.fromarray(np.ascontiguousarray(f)).save(SHOTS / f"{name}.png")
            self.assertGreater(len(frames), 30)
            white = [(round(t, 3), round(light_share(f), 2)) for t, f in frames if light_share(f) > 0.3]
            self.assertEqual(white, [], "frames with white where the page is dark (time, share)")
            # By then the page has painted its frame: the title bar colour at the top left.
            self.assertEqual(tuple(frames[-1][1][18, 200]), (0x18, 0x19, 0x1D))
            scr.destroy(backdrop)
        finally:
            if proc:
                proc.terminate()
                proc.wait()
            wm.terminate()
            wm.wait()
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
