"""A save of a file that another program holds locked waits off the window: meanwhile the page's other
commands are answered at once, the page goes on drawing and shows itself busy; the save writes once the
file is let go, and answers that the file is held once it gives up, leaving the file as it was.

The program is started with KORVANE_SAVE_LOCK_WAIT_MS, which shortens a save's wait for a locked file
from a minute to a few seconds."""
import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from app import REQUEST_JS, App, wait_for, x_window, xprop

LOCK_WAIT_MS = 4000
BUSY = "写入失败: 文件正被其他程序或保存占用，请稍后再试"
# Generous against a loaded machine, and far below the wait: a command that queued behind the save would
# take the whole wait.
ANSWERED_WITHIN_MS = 1000

# Another program's lock on the file, as flock(1) or a backup tool holds it, until its input closes.
HOLDER = ("import fcntl, sys\n"
          "f = open(sys.argv[1], 'rb')\n"
          "fcntl.flock(f, fcntl.LOCK_EX)\n"
          "print('held', flush=True)\n"
          "sys.stdin.read()\n")

# Sends a command without waiting for it; its answer lands in window.__save.
START_SAVE = REQUEST_JS + """
window.__save = null;
fetch('/ipc/' + encodeURIComponent(name), init).then(async r => {
  window.__save = {status: r.status, text: r.headers.get('Content-Type').startsWith('application/octet-stream')
    ? 'bytes' : await r.text()};
}, e => { window.__save = {status: 0, text: String(e)}; });
"""

# A trivial command and two display frames, timed in the page, while the save is still unanswered.
MEANWHILE = """
let t = performance.now();
const r = await fetch('/ipc/audit_text', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                          body: JSON.stringify({text: 'hello'})});
const answer = await r.text();
const answered = performance.now() - t;
const saveAnswered = window.__save !== null;
t = performance.now();
await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));
return {status: r.status, answer, answered, drawn: performance.now() - t, saveAnswered};
"""


# The save dialog answers with the path given, at once: the page then exports as after a user's choice.
CHOOSE_PATH = """
const path = arguments[0];
const real = window.__e2eRealFetch = window.__e2eRealFetch || window.fetch;
window.fetch = function (url, init) {
  if (decodeURIComponent(String(url)).endsWith('/ipc/plugin:dialog|save')) {
    return Promise.resolve(new Response(JSON.stringify(path), {headers: {'Content-Type': 'application/json'}}));
  }
  return real.apply(this, arguments);
};
"""

# The watermark stage: whether it says it is rendering, whether its export buttons can be pressed, and the
# line under it that answers an export.
WATERMARK_STAGE = """
const stage = document.querySelector('.watermark-stage');
const exports = [...stage.querySelectorAll('button')].filter(b => b.textContent.startsWith('导出'));
return {busy: stage.querySelector('[data-role=meta]').textContent.includes('渲染中'),
        exportable: exports.map(b => !b.disabled),
        message: stage.querySelector('[data-role=export-message]')?.textContent || ''};
"""


class SaveWait(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.environ["KORVANE_SAVE_LOCK_WAIT_MS"] = str(LOCK_WAIT_MS)
        try:
            cls.app = App()
        finally:
            del os.environ["KORVANE_SAVE_LOCK_WAIT_MS"]
        cls.s = cls.app.session
        cls.pid = int(xprop(x_window("main"), "_NET_WM_PID").split("=")[1])
        cls.folder = Path(tempfile.mkdtemp(dir=os.environ["KORVANE_E2E_HOME"]))

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()

    def hold(self, path):
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(path)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        return holder

    def program_has_open(self, path):
        """Whether the program holds the file open: a save of it has come to its lock."""
        target = os.path.realpath(path)
        fds = Path(f"/proc/{self.pid}/fd")
        for fd in fds.iterdir():
            try:
                if os.readlink(fd) == target:
                    return True
            except OSError:
                pass
        return False

    def start_save(self, name, path, body=None, raw=None):
        headers = {"x-path-hex": str(path).encode().hex()} if raw is not None else {}
        self.s.execute(START_SAVE, name, body if body is not None else {}, list(raw) if raw is not None else None,
                       headers)
        # The save waits with the file open; one that answered first held the page until it gave up.
        seen = wait_for(lambda: "waiting" if self.program_has_open(path) else self.s.execute("return window.__save"))
        self.assertEqual(seen, "waiting", "the save was never seen waiting for the file")

    def save_answer(self):
        return wait_for(lambda: self.s.execute("return window.__save"), LOCK_WAIT_MS / 1000 + 60)

    def test_a_save_waiting_for_a_locked_file_holds_up_nothing_and_then_says_the_file_is_held(self):
        saves = {
            "write_bytes": lambda path: {"raw": b"new bytes"},
            "export_document": lambda path: {"body": {"cfg": {"canvas_width": 120, "canvas_height": 80},
                                                      "format": "png", "path": str(path)}},
            # A render command saves what it made when given a save path.
            "text3d_render": lambda path: {"body": {"spec": {"text": "Hi"}, "savePath": str(path)}},
        }
        for name, call in saves.items():
            with self.subTest(name):
                path = self.folder / f"{name}.png"
                old = os.urandom(4096)
                path.write_bytes(old)
                holder = self.hold(path)
                self.start_save(name, path, **call(path))

                meanwhile = self.s.execute_async(MEANWHILE)
                self.assertEqual(meanwhile["status"], 200, meanwhile)
                self.assertFalse(json.loads(meanwhile["answer"])["blocked"])
                self.assertFalse(meanwhile["saveAnswered"], "the save gave up before the page was answered")
                self.assertLess(meanwhile["answered"], ANSWERED_WITHIN_MS, meanwhile)
                self.assertLess(meanwhile["drawn"], ANSWERED_WITHIN_MS, meanwhile)

                self.assertEqual(self.save_answer(), {"status": 400, "text": BUSY})
                self.assertEqual(path.read_bytes(), old)
                self.assertEqual(sorted(p.name for p in self.folder.iterdir() if p.name.startswith(".")), [])
                holder.stdin.close()
                holder.wait()
                path.unlink()

    def test_the_watermark_stage_shows_itself_busy_while_its_export_waits(self):
        path = self.folder / "watermark.png"
        old = os.urandom(4096)
        path.write_bytes(old)
        stage = lambda: self.s.execute(WATERMARK_STAGE)
        self.assertTrue(wait_for(lambda: not stage()["busy"]), stage())
        holder = self.hold(path)
        self.s.execute(CHOOSE_PATH, str(path))
        self.s.execute("""for (const b of document.querySelectorAll('.watermark-stage button'))
            if (b.textContent.trim() === '导出 PNG') b.click();""")
        self.assertTrue(wait_for(lambda: self.program_has_open(path)), "the export never came to the file")
        self.assertEqual(stage(), {"busy": True, "exportable": [False, False], "message": ""})
        answered = wait_for(lambda: stage()["message"], LOCK_WAIT_MS / 1000 + 60)
        self.assertEqual(answered, BUSY)
        self.assertEqual(stage(), {"busy": False, "exportable": [True, True], "message": BUSY})
        self.assertEqual(path.read_bytes(), old)
        holder.stdin.close()

    def test_a_save_writes_once_the_other_program_lets_the_file_go(self):
        path = self.folder / "let-go.bin"
        path.write_bytes(b"old bytes")
        holder = self.hold(path)
        self.start_save("write_bytes", path, raw=b"new bytes")
        self.assertIsNone(self.s.execute("return window.__save"))
        holder.stdin.close()
        holder.wait()
        self.assertEqual(self.save_answer(), {"status": 200, "text": "null"})
        self.assertEqual(path.read_bytes(), b"new bytes")


if __name__ == "__main__":
    unittest.main()
