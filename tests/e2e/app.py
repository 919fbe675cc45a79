"""Starting korvane under WebDriver, calling it from its page, and looking at its X windows."""
import base64
import contextlib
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

# The request of a command as the page sends it: POST /ipc/<name> with a raw or a JSON body, in `init`.
REQUEST_JS = """
const [name, body, raw, headers] = arguments;
const init = {method: 'POST', headers: Object.assign({}, headers || {})};
if (raw !== null) {
  init.body = new Uint8Array(raw);
  init.headers['Content-Type'] = 'application/octet-stream';
} else {
  init.body = JSON.stringify(body);
  init.headers['Content-Type'] = 'application/json';
}
"""

# Calls a command the way the page does. A binary answer comes back as its length and SHA-256, anything
# else as text.
INVOKE_JS = REQUEST_JS + """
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


# Records every command the page sends in window.__spy, name and arguments (a page-drawn mask is kept
# aside in window.__lastMask and stands as ['sent']), and counts the work the page still has before it:
# commands not yet answered or whose answer it is still reading, timers of up to 2 s (the pauses after
# a change before a render) and animation frames asked for.
SPY = """
if (!window.__spy) {
  window.__spy = [];
  const work = window.__e2eWork = {reads: 0, timers: new Set(), frames: new Set()};
  const done = () => { work.reads--; };
  const real = window.fetch;
  window.fetch = function (url, init) {
    const name = decodeURIComponent(String(url).replace(/^.*\\/ipc\\//, ''));
    let args = null;
    const body = init && init.body instanceof Uint8Array ? new TextDecoder().decode(init.body) : init && init.body;
    try { args = JSON.parse(body); } catch (e) {}
    if (args && args.gpuMask) { window.__lastMask = args.gpuMask; args.gpuMask = ['sent']; }
    window.__spy.push({name, args});
    work.reads++;
    const answer = real.apply(this, arguments);
    answer.then(response => {
      for (const read of ['arrayBuffer', 'json', 'text', 'blob']) {
        const body = response[read].bind(response);
        response[read] = () => { work.reads++; const p = body(); p.then(done, done); return p; };
      }
      done();
    }, done);
    return answer;
  };
  const timeout = window.__e2eSetTimeout = window.setTimeout.bind(window);
  const clear = window.clearTimeout.bind(window);
  window.setTimeout = function (fn, ms, ...rest) {
    if (typeof fn !== 'function' || !(Number(ms) <= 2000)) return timeout(fn, ms, ...rest);
    const id = timeout(() => { work.timers.delete(id); fn(...rest); }, ms);
    work.timers.add(id);
    return id;
  };
  window.clearTimeout = function (id) { work.timers.delete(id); clear(id); };
  const frame = window.__e2eFrame = window.requestAnimationFrame.bind(window);
  const cancel = window.cancelAnimationFrame.bind(window);
  window.requestAnimationFrame = function (fn) {
    const id = frame(t => { work.frames.delete(id); fn(t); });
    work.frames.add(id);
    return id;
  };
  window.cancelAnimationFrame = function (id) { work.frames.delete(id); cancel(id); };
}
"""

# Counts the keys, presses and clicks that reach the page in window.__input and keeps where the pointer
# last moved to (page coordinates), so that a test knows its real input has arrived.
INPUT_COUNTER = """
if (!window.__input) {
  window.__input = {keydown: 0, mousedown: 0, click: 0, at: null};
  for (const type of ['keydown', 'mousedown', 'click']) window.addEventListener(type, () => window.__input[type]++, true);
  window.addEventListener('mousemove', e => { window.__input.at = [e.clientX, e.clientY]; }, true);
}
"""

# Whether the page has drawn a frame since the last change and runs no transition or animation that ends
# (the endless ones, a scrolling notice say, go on).
STILL = """
await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r())));
return document.getAnimations().every(a => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity);
"""

# Whether the page (watched by SPY) has nothing left to do: no command, timer or frame outstanding, also
# after the callbacks of one more frame and task have run.
QUIET = """
const work = window.__e2eWork;
const idle = () => work.reads === 0 && work.timers.size === 0 && work.frames.size === 0;
if (!idle()) return false;
await new Promise(r => window.__e2eFrame(() => window.__e2eSetTimeout(r, 0)));
return idle();
"""


# Times in window.__typed (page milliseconds) each input of the watermark text box from now on.
TEXT_BOX_INPUTS = """
window.__typed = [];
if (!window.__typedWatch) {
  window.__typedWatch = true;
  document.addEventListener('input', e => { if (e.target.dataset.key === 'text') window.__typed.push(performance.now()); }, true);
}"""


def screen_centre(session, screen, win, selector):
    """The centre of the page's element `selector` in root coordinates of the X window `win`."""
    r = session.execute("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                        "return [r.left + r.width / 2, r.top + r.height / 2]", selector)
    x, y = screen.origin(win)
    return int(x + r[0]), int(y + r[1])


@contextlib.contextmanager
def busy_processes(count):
    """`count` processes that each keep a core busy while the block runs."""
    busy = [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL) for _ in range(count)]
    try:
        yield
    finally:
        for p in busy:
            p.kill()
            p.wait()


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
            # The program's three windows, each once its page has loaded.
            self.labels = {}
            deadline = time.time() + 60
            while not {"main", "gif-control", "gif-region"} <= set(self.labels) and time.time() < deadline:
                for handle in self.session.handles():
                    if handle not in self.labels.values():
                        self.session.switch(handle)
                        self.labels[self.wait_label()] = handle
                time.sleep(0.1)
            self.switch("main")
        except Exception:
            self.driver.stop()
            raise

    def wait_label(self):
        deadline = time.time() + 60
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

    def exit_code(self, timeout=60):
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


def wait_quiet(session, busy_js="return false", timeout=60):
    """Waits until the page (watched by SPY) has done what a change asked of it: the pause before a render
    over, every command answered and read, nothing left waiting, and the script `busy_js` saying that
    the page no longer shows itself busy."""
    if not wait_for(lambda: session.execute_async(QUIET) and not session.execute(busy_js), timeout):
        raise AssertionError(f"the page was still busy after {timeout} s")


def wait_still(session, timeout=60):
    """Waits until the page shows its last change at rest: drawn, with no transition or animation running
    that ends."""
    if not wait_for(lambda: session.execute_async(STILL), timeout):
        raise AssertionError(f"the page was still moving after {timeout} s")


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


def resize_window(app, w, h):
    """Asks for a main window whose page is w × h and waits until it is (the window manager may still be
    busy with the last request) and the page shows the new size at rest; answers the size reached."""
    size = lambda: app.session.execute("return [innerWidth, innerHeight]")
    for _ in range(3):
        if size() == [w, h]:
            break
        app.invoke("plugin:window|set_size", {"size": {"Logical": {"width": w, "height": h}}})
        wait_for(lambda: size() == [w, h], 10)
    wait_still(app.session)
    return size()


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


def maximised_as_the_program_sees_it(app, wid, maximised):
    """Waits for the window manager's maximised state of window `wid`, then for the program's own (the
    window controls toggle by what the toolkit knows, which a busy machine tells it later). True once both
    agree with `maximised`."""
    in_wm = lambda: ("_NET_WM_STATE_MAXIMIZED_VERT" in xprop(wid, "_NET_WM_STATE")) == maximised
    known = "true" if maximised else "false"
    return bool(wait_for(in_wm)) and bool(wait_for(lambda: app.invoke("plugin:window|is_maximized")["text"] == known))


def start_app_under_window_manager():
    """The window manager, then the program under it; the manager is stopped again if the program fails to
    start. Answers (window manager, App)."""
    wm = start_window_manager()
    try:
        return wm, App()
    except Exception:
        stop_window_manager(wm)
        raise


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
