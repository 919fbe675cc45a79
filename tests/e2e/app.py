"""Starting korvane under WebDriver, calling it from its page, and looking at its X windows."""
import os
import re
import subprocess
import tempfile
import time
from pathlib import Path

from webdriver import Driver

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
BIN = Path(os.environ.get("KORVANE_BIN", ROOT / "build" / "korvane"))
CMD = ROOT / "build" / "korvane-cmd"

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


# Records every command the page sends in window.__spy: name and arguments (a page-drawn mask is kept
# aside in window.__lastMask and stands as ['sent']).
SPY = """
if (!window.__spy) {
  window.__spy = [];
  const real = window.fetch;
  window.fetch = function (url, init) {
    const name = decodeURIComponent(String(url).replace(/^.*\\/ipc\\//, ''));
    let args = null;
    const body = init && init.body instanceof Uint8Array ? new TextDecoder().decode(init.body) : init && init.body;
    try { args = JSON.parse(body); } catch (e) {}
    if (args && args.gpuMask) { window.__lastMask = args.gpuMask; args.gpuMask = ['sent']; }
    window.__spy.push({name, args});
    return real.apply(this, arguments);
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
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], capture_output=True)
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


def wait_for(predicate, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


def resize_window(app, w, h):
    """Asks for a main window whose page is w × h and waits until it is (the window manager may still be
    busy with the last request) and the page has laid itself out on the next frames; answers the size
    reached."""
    size = lambda: app.session.execute("return [innerWidth, innerHeight]")
    for _ in range(3):
        if size() == [w, h]:
            break
        app.invoke("plugin:window|set_size", {"size": {"Logical": {"width": w, "height": h}}})
        wait_for(lambda: size() == [w, h], 5)
    app.session.execute_async("return await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));")
    time.sleep(0.3)
    return size()


def answer_file_dialog(title, path, open_dialog=False):
    """Answers the shell's file dialog titled `title` with `path` through the keyboard: the location
    field of an open dialog (Ctrl+L) or the name field of a save dialog (Ctrl+A), typed slowly enough
    that a busy machine loses no key. Returns the dialog's window, or None when it never came."""
    wid = wait_for(lambda: find_by_title(title), 30)
    if wid is None:
        return None
    time.sleep(0.5)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], capture_output=True)
    subprocess.run(["xdotool", "key", "ctrl+l" if open_dialog else "ctrl+a"], capture_output=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "type", "--delay", "25", str(path)], capture_output=True)
    time.sleep(0.5)
    press(wid, "Return")
    return wid
