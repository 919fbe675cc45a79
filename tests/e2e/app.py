"""Starting korvane under WebDriver, calling it from its page, and looking at its X windows."""
import base64
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from webdriver import Driver, WebDriverError

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
BIN = Path(os.environ.get("KORVANE_BIN", ROOT / "build" / "korvane"))
CMD = ROOT / "build" / "korvane-cmd"
SHOTS = ROOT / "build" / "screenshots"

# Calls a command the way the page does: POST /ipc/<name>. A binary answer comes back as its length and
# SHA-256, anything else as text.
INVOKE_JS = """
const [name, body, raw, headers] = arguments;
const init = {method: 'POST', headers: Object.assign({}, headers || {})};
if (raw !== null) {
  init.body = new Uint8Array(raw);
  init.headers['Content-Type'] = 'application/octet-stream';
} else {
  init.body = JSON.stringify(body);
  init.headers['Content-Type'] = 'application/json';
}
const r = await fetch('/ipc/' + encodeURIComponent(name), init);
const type = r.headers.get('Content-Type') || '';
if (type.startsWith('application/octet-stream')) {
  const buf = await r.arrayBuffer();
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', buf));
  return {status: r.status, type, length: buf.byteLength,
          sha256: Array.from(digest, b => b.toString(16).padStart(2, '0')).join('')};
}
return {status: r.status, type, text: await r.text()};
"""


# Records every command the page sends in window.__spy: name, arguments and whether its answer has come
# (a page-drawn mask is kept aside in window.__lastMask and stands as ['sent']).
SPY = """
if (!window.__spy) {
  window.__spy = [];
  const real = window.fetch;
  window.fetch = function (url, init) {
    const name = decodeURIComponent(String(url).replace(/^.*\\/ipc\\//, ''));
    let args = null;
    try { args = JSON.parse(init && init.body); } catch (e) {}
    if (args && args.gpuMask) { window.__lastMask = args.gpuMask; args.gpuMask = ['sent']; }
    const entry = {name, args, answered: false};
    window.__spy.push(entry);
    const answer = real.apply(this, arguments);
    const mark = () => { entry.answered = true; };
    answer.then(mark, mark);
    return answer;
  };
}
"""


def canvas_digest_js(selector):
    """A script answering 'WxH:' and a digest of the pixels of the canvas `selector`, or null while it
    holds no picture."""
    return """
const c = document.querySelector(%r);
if (!c || c.width <= 1) return null;
const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
const d = new Uint8Array(await crypto.subtle.digest('SHA-256', px));
return c.width + 'x' + c.height + ':' + Array.from(d.slice(0, 8), b => b.toString(16).padStart(2, '0')).join('');
""" % selector


class App:
    """One run of the program with a WebDriver session on its main window."""

    def __init__(self, args=("--automation",)):
        self.exit_file = Path(tempfile.mkstemp(prefix="korvane-exit-")[1])
        self.exit_file.unlink()
        os.environ["KORVANE_E2E_EXIT_FILE"] = str(self.exit_file)
        self.driver = Driver()
        try:
            self.session = self.driver.session(str(HERE / "launch-korvane"), list(args))
            self.session.set_timeouts(60000)
            self.labels = {}
            for handle in self.session.handles():
                self.session.switch(handle)
                self.labels[self.wait_label()] = handle
            self.switch("main")
        except Exception:
            self.driver.stop()
            raise

    def wait_label(self):
        deadline = time.time() + 20
        while time.time() < deadline:
            label = self.session.execute(
                "return document.readyState === 'complete' ? window.__KORVANE_WINDOW_LABEL__ : null")
            if label:
                return label
            time.sleep(0.1)
        raise RuntimeError("page did not load")

    def switch(self, label):
        self.session.switch(self.labels[label])

    def invoke(self, name, body=None, raw=None, headers=None):
        return self.session.execute_async(INVOKE_JS, name, body if body is not None else {},
                                          list(raw) if raw is not None else None, headers or {})

    def js(self, script, *args):
        return self.session.execute_async(script, *args)

    def exit_code(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.exit_file.exists() and self.exit_file.read_text().strip():
                return int(self.exit_file.read_text())
            time.sleep(0.1)
        return None

    def quit(self):
        self.session.close()
        self.driver.stop()


def client_module():
    """The page's command client module, as the page imports it."""
    for path in sorted((ROOT / "build" / "web-dist" / "_app" / "immutable").glob("ipc-*.js")):
        text = path.read_text()
        if "invoke" in text and len(text) < 1000:
            return "/_app/immutable/" + path.name
    raise RuntimeError("the page build has no command client module")


def cmd_error(name, json_text):
    """What korvane-cmd says for a failing command: the text the page must receive unchanged."""
    r = subprocess.run([str(CMD), name, json_text], capture_output=True, text=True)
    assert r.returncode == 1, r
    return r.stderr.rstrip("\n")


def x_window(label):
    """The X window id of the program's window with this label (its window role)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for wid in re.findall(r'^\s*(0x[0-9a-f]+) ".*": \("korvane"', tree, re.M):
        if f'WM_WINDOW_ROLE(STRING) = "{label}"' in xprop(wid, "WM_WINDOW_ROLE"):
            return wid
    return None


def press(wid, key):
    """Focuses a window and types a key into it, as a user would."""
    focus(wid)
    subprocess.run(["xdotool", "key", key], capture_output=True)


def find_by_title(title):
    ids = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True, text=True).stdout.split()
    return hex(int(ids[0])) if ids else None


def xprop(wid, *props):
    return subprocess.run(["xprop", "-id", wid, *props], capture_output=True, text=True).stdout


def map_state(wid):
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    m = re.search(r"Map State: (\w+)", out)
    return m.group(1) if m else None


def geometry(wid):
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    w = int(re.search(r"Width: (\d+)", out).group(1))
    h = int(re.search(r"Height: (\d+)", out).group(1))
    return w, h


def wait_for(predicate, timeout=30):
    """The first true value of `predicate`, asked every 0.1 s; after `timeout` seconds (a bound on a
    failure, never a pause that a test relies on) its last value."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


def wait_renders(session, name, since, busy_js, last=lambda args: True, timeout=60):
    """Waits until the page (watched by SPY) has sent the command `name` more than `since` times, the newest
    of them with arguments that `last` accepts, every command it sent has been answered and the script
    `busy_js` says the page no longer draws. Answers the arguments of the calls after the first `since`."""
    def state():
        calls = session.execute("return window.__spy")
        mine = [c["args"] for c in calls if c["name"] == name][since:]
        if mine and last(mine[-1]) and all(c["answered"] for c in calls) and not session.execute(busy_js):
            return mine
        return None
    found = wait_for(state, timeout)
    if not found:
        raise AssertionError(f"the page did not finish a new {name} within {timeout} s")
    return found


def reload_page(session, ready_js="true"):
    """Reloads the session's page and waits until the new document, not the old one still answering, has
    loaded and the script expression `ready_js` holds in it. Answers whether it did."""
    session.execute("window.__e2eOldDocument = true; location.reload()")

    def ready():
        try:
            return session.execute("return !window.__e2eOldDocument && document.readyState === 'complete'"
                                   f" && !!({ready_js})")
        except WebDriverError:  # between the two documents
            return False
    return wait_for(ready, 60)


def save_screenshot(session, name):
    """The session's window as the screen shows it, saved as build/screenshots/<name>.png; answers the PNG."""
    SHOTS.mkdir(parents=True, exist_ok=True)
    png = base64.b64decode(session.screenshot())
    (SHOTS / f"{name}.png").write_bytes(png)
    return png


def start_window_manager():
    """openbox on the test display once it has taken over the screen, or None where it is not installed."""
    if not shutil.which("openbox"):
        return None
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def running():  # the root names a live check window of this manager (a stopped one leaves a stale name)
        root = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout
        m = re.search(r"window id # (0x[0-9a-f]+)", root)
        return m is not None and "Openbox" in xprop(m.group(1), "_NET_WM_NAME")

    if not wait_for(running, 60):
        stop_window_manager(wm)
        raise RuntimeError("the window manager did not start")
    return wm


def stop_window_manager(wm):
    if wm is not None:
        wm.terminate()
        wm.wait()


def focus(wid):
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], capture_output=True)


def answer_file_dialog(title, path, open_dialog=False, keys=None, closes=True):
    """Answers the shell's file dialog titled `title` with `path` through the keyboard, as a user would: the
    location field of an open dialog (Ctrl+L) or the name field of a save dialog (Ctrl+A), or `keys`, then
    the path typed slowly and Return. A dialog still building itself on a busy machine can lose keys, and a
    completion popup of the location field can take the first Return, so the answer is given again until
    the dialog has gone (with closes=False, once: the path leads into a folder). Returns the dialog's
    window, or None when it never came."""
    keys = keys or (("ctrl+l",) if open_dialog else ("ctrl+a",))
    wid = None
    for _ in range(3):
        wid = wait_for(lambda: find_by_title(title), 60)
        if wid is None:
            return None
        wait_for(lambda: map_state(wid) == "IsViewable")
        focus(wid)
        for key in keys:
            subprocess.run(["xdotool", "key", key], capture_output=True)
        subprocess.run(["xdotool", "type", "--delay", "25", str(path)], capture_output=True)
        press(wid, "Return")
        if not closes:
            return wid
        for _ in range(2):
            if wait_for(lambda: find_by_title(title) is None, 5):
                return wid
            press(wid, "Return")
    return wid
