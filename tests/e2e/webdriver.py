"""A small WebDriver client over plain HTTP, enough to drive korvane through WebKitWebDriver."""
import base64
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request

from xscreen import window_png


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Driver:
    """One WebKitWebDriver process on a loopback port."""

    def __init__(self):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                self.request("GET", "/status")
                return
            except (OSError, WebDriverError):
                time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not start")

    def request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def session(self, binary, args=()):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        value = self.request("POST", "/session", caps, timeout=90)
        return Session(self, value["sessionId"])

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Session:
    def __init__(self, driver, sid):
        self.driver = driver
        self.sid = sid

    def cmd(self, method, path, body=None, timeout=60):
        if method == "GET" and path == "/screenshot":
            return self.screenshot()
        return self.driver.request(method, f"/session/{self.sid}{path}", body, timeout)

    def screenshot(self):
        """The current window as the X server shows it, base64 PNG as WebDriver answers. WebKit's own
        snapshot waits for a presentation update that a view without GPU compositing never reports
        while it is idle, so the screen is read instead (which is also what the user sees)."""
        describe = lambda: tuple(self.execute(
            "return [window.__KORVANE_WINDOW_LABEL__ || 'main', innerWidth, innerHeight]"))
        return base64.b64encode(window_png(describe)).decode()

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=60):
        """Runs an async function body; its awaited result comes back."""
        wrapped = ("const done = arguments[arguments.length - 1];"
                   "(async () => {" + script + "})(...Array.from(arguments).slice(0, -1))"
                   ".then(v => done({ok: v}), e => done({error: String(e && e.message || e)}));")
        value = self.cmd("POST", "/execute/async", {"script": wrapped, "args": list(args)}, timeout)
        if "error" in value:
            raise WebDriverError(value["error"])
        return value.get("ok")

    def handles(self):
        return self.cmd("GET", "/window/handles")

    def switch(self, handle):
        self.cmd("POST", "/window", {"handle": handle})

    def set_timeouts(self, script_ms):
        self.cmd("POST", "/timeouts", {"script": script_ms})

    def close(self):
        try:
            self.driver.request("DELETE", f"/session/{self.sid}")
        except (OSError, WebDriverError):
            pass
