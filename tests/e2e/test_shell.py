"""The running program: its windows, the served page and its policy, command calls of every kind,
shell services, events and the window label."""
import hashlib
import os
import tempfile
import unittest
from pathlib import Path

from app import ROOT, App, client_module, cmd_error, geometry, map_state, wait_for, x_window, xprop

TITLES = {"main": "柯梵图片Pro", "gif-control": "GIF 录制", "gif-region": "选择录制区域"}


# Runs a page action and waits for the answers of the commands it sends (a listener's registration, say).
ANSWERED = """
const answered = async (action) => {
  const real = window.fetch, sent = [];
  window.fetch = function () { const p = real.apply(this, arguments); sent.push(p.catch(() => null)); return p; };
  let result;
  try { result = action(); } finally { window.fetch = real; }
  await Promise.all(sent);
  return result;
};
"""


class Shell(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = App()
        cls.tmp = Path(tempfile.mkdtemp(prefix="korvane-e2e-files-"))

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()

    def setUp(self):
        self.app.switch("main")

    # ---- windows ----

    def test_three_windows_exist_with_their_flags(self):
        ids = {label: wait_for(lambda l=label: x_window(l)) for label in TITLES}
        for label, wid in ids.items():
            self.assertIsNotNone(wid, label)
        self.assertEqual(map_state(ids["main"]), "IsViewable")
        self.assertEqual(geometry(ids["main"]), (1280, 800))
        hints = xprop(ids["main"], "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS")
        self.assertIn("minimum size: 960 by 640", hints)
        self.assertIn("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0", hints)  # no decorations
        for label in ("gif-control", "gif-region"):
            self.assertEqual(map_state(ids[label]), "IsUnMapped", label)
        for label, wid in ids.items():
            self.assertIn(f'_NET_WM_NAME(UTF8_STRING) = "{TITLES[label]}"', xprop(wid, "_NET_WM_NAME"), label)
        # Every window carries the logo as its icon.
        for label, wid in ids.items():
            self.assertIn("Icon (64 x 64)", xprop(ids[label], "_NET_WM_ICON"), label)

    def test_recording_windows_stay_above_off_the_taskbar_and_only_hide_on_close(self):
        for label in ("gif-control", "gif-region"):
            wid = x_window(label)
            self.app.switch(label)
            self.assertEqual(self.app.invoke("plugin:window|show")["status"], 200)
            self.assertEqual(wait_for(lambda: map_state(wid) == "IsViewable"), True, label)
            state = xprop(wid, "_NET_WM_STATE")
            self.assertIn("_NET_WM_STATE_ABOVE", state, label)
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state, label)
            # A close request only hides the window; the program and the page go on.
            self.assertEqual(self.app.invoke("plugin:window|close")["status"], 200)
            self.assertTrue(wait_for(lambda: map_state(wid) == "IsUnMapped"), label)
            self.assertEqual(self.app.js("return window.__KORVANE_WINDOW_LABEL__"), label)
        self.assertIsNone(self.app.exit_code(timeout=0.5))

    def test_a_page_listening_to_close_requests_handles_them_itself(self):
        # The picker's page listens to nothing of its own (the bar's page handles its close requests).
        wid = x_window("gif-region")
        self.app.switch("gif-region")
        self.app.js(ANSWERED + """
            const ipc = await import(arguments[0]);
            window.__closes = 0;
            window.__stop = await answered(() => ipc.listen('korvane://close-requested', () => { window.__closes += 1; }));""",
                    client_module())
        self.app.invoke("plugin:window|show")
        self.assertTrue(wait_for(lambda: map_state(wid) == "IsViewable"))
        self.app.invoke("plugin:window|close")
        self.assertEqual(wait_for(lambda: self.app.session.execute("return window.__closes")), 1)
        self.assertEqual(map_state(wid), "IsViewable")  # refused: the page decides
        self.app.js(ANSWERED + "await answered(window.__stop);")
        self.app.invoke("plugin:window|close")
        self.assertTrue(wait_for(lambda: map_state(wid) == "IsUnMapped"))
        self.assertEqual(self.app.session.execute("return window.__closes"), 1)

    def test_show_main_window_hides_the_picker_and_restores_main(self):
        main, region = x_window("main"), x_window("gif-region")
        self.app.switch("gif-region")
        self.app.invoke("plugin:window|show")
        self.assertTrue(wait_for(lambda: map_state(region) == "IsViewable"))
        self.assertEqual(self.app.invoke("hide_main_window")["text"], "null")
        self.assertTrue(wait_for(lambda: map_state(main) == "IsUnMapped"))
        self.assertEqual(self.app.invoke("hide_main_window")["text"], "null")
        self.assertEqual(self.app.invoke("show_main_window")["text"], "null")
        self.assertTrue(wait_for(lambda: map_state(main) == "IsViewable"))
        self.assertTrue(wait_for(lambda: map_state(region) == "IsUnMapped"))
        self.assertEqual(self.app.invoke("show_main_window")["text"], "null")

    # ---- page and policy ----

    def test_assets_are_served_with_the_policy_on_html_only(self):
        r = self.app.js("""
            const index = await fetch('/');
            const html = await index.text();
            const logo = await fetch('/logo.png');
            const route = await fetch('/some/route');
            const version = await (await fetch('/_app/version.json')).json();
            const scripts = performance.getEntriesByType('resource').filter(e => e.name.endsWith('.js')).length;
            return {csp: index.headers.get('Content-Security-Policy'), html,
                    logoCsp: logo.headers.get('Content-Security-Policy'), logoType: logo.headers.get('Content-Type'),
                    logo: Array.from(new Uint8Array(await logo.arrayBuffer())),
                    route: (await route.text()) === html, version, scripts};""")
        csp = r["csp"]
        script_src = next(d for d in csp.split("; ") if d.startswith("script-src "))
        hashes = [s for s in script_src.split()[1:] if s.startswith("'sha256-")]
        self.assertIn("'self'", script_src.split())
        self.assertGreaterEqual(len(hashes), 2)  # every script file and the inline start script
        self.assertIn("connect-src 'self';", csp)
        self.assertNotIn("localhost:", csp)  # no development origins
        self.assertIn("<script type=\"module\">", r["html"])
        self.assertIsNone(r["logoCsp"])
        self.assertEqual(r["logoType"], "image/png")
        self.assertEqual(bytes(r["logo"]), (ROOT / "web" / "public" / "logo.png").read_bytes())
        self.assertTrue(r["route"])
        self.assertRegex(r["version"]["version"], r"^\d+$")

    def test_an_unhashed_inline_script_is_refused(self):
        r = self.app.js("""
            let violation = null;
            document.addEventListener('securitypolicyviolation', e => { violation = e.violatedDirective; });
            const s = document.createElement('script');
            s.textContent = 'window.__injected = 1;';
            document.body.appendChild(s);
            for (let i = 0; i < 1500 && violation === null; i++) await new Promise(ok => setTimeout(ok, 20));
            return {ran: window.__injected === 1, violation};""")
        self.assertFalse(r["ran"])
        self.assertTrue(r["violation"].startswith("script-src"), r)

    def test_the_policy_refuses_foreign_sources_and_admits_data_images(self):
        r = self.app.js("""
            const violations = [];
            const listener = e => violations.push(e.violatedDirective.split(' ')[0].replace('-elem', ''));
            document.addEventListener('securitypolicyviolation', listener);
            const script = document.createElement('script');
            script.src = 'https://example.com/x.js';
            document.body.appendChild(script);
            const object = document.createElement('object');
            object.data = '/logo.png';
            document.body.appendChild(object);
            let fetched = 'yes';
            try { await fetch('https://example.com/'); } catch (e) { fetched = 'refused'; }
            const img = new Image();
            const loaded = await new Promise(ok => { img.onload = () => ok(true); img.onerror = () => ok(false);
              img.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='; });
            for (let i = 0; i < 1500 && new Set(violations).size < 3; i++) await new Promise(ok => setTimeout(ok, 20));
            document.removeEventListener('securitypolicyviolation', listener);
            script.remove(); object.remove();
            return {violations: [...new Set(violations)].sort(), fetched, loaded};""")
        self.assertEqual(r, {"violations": ["connect-src", "object-src", "script-src"], "fetched": "refused",
                             "loaded": True})

    def test_navigation_stays_inside_the_app(self):
        r = self.app.js("""
            location.href = 'https://example.com/';
            await new Promise(ok => setTimeout(ok, 500));
            return location.href;""")
        self.assertTrue(r.startswith("korvane://localhost/"), r)

    # ---- command calls ----

    def test_json_call(self):
        r = self.app.invoke("get_image_size", {"path": str(ROOT / "web" / "public" / "logo.png")})
        self.assertEqual((r["status"], r["type"], r["text"]), (200, "application/json", "[64,64]"))

    def test_raw_body_call_writes_the_bytes(self):
        target = self.tmp / "写入.bin"
        data = bytes(range(256)) * 5
        r = self.app.invoke("write_bytes", raw=data, headers={"x-path-hex": str(target).encode().hex()})
        self.assertEqual((r["status"], r["text"]), (200, "null"))
        self.assertEqual(target.read_bytes(), data)
        r = self.app.invoke("write_bytes", {"x": 1}, headers={"x-path-hex": str(target).encode().hex()})
        self.assertEqual((r["status"], r["text"]), (400, "请求体不是原始字节"))

    def test_binary_answer_is_byte_exact(self):
        for size in (0, 1, 65537, 3 * 1024 * 1024 + 5):
            path = self.tmp / f"image-{size}.bin"
            data = os.urandom(size)
            path.write_bytes(data)
            r = self.app.invoke("load_image_bytes", {"path": str(path)})
            self.assertEqual(r["status"], 200, r)
            self.assertEqual(r["type"], "application/octet-stream")
            self.assertEqual((r["length"], r["sha256"]), (size, hashlib.sha256(data).hexdigest()), size)

    def test_the_page_client_gets_the_same_bytes_on_either_road(self):
        # Large answers come through the web-process extension, small ones over the scheme; the page's
        # client hands back an ArrayBuffer either way.
        self.assertTrue(self.app.session.execute("return window.__korvaneFrameRoad === true"))
        for size in (10, 64 * 1024, 1800 * 1200 * 4):
            path = self.tmp / f"client-{size}.bin"
            data = os.urandom(size)
            path.write_bytes(data)
            r = self.app.js("""
                const [module, path] = arguments;
                const ipc = await import(module);
                const plainFetch = window.fetch;
                let road = 'scheme';
                window.fetch = async (...a) => {
                  const r = await plainFetch(...a);
                  if (r.headers.get('x-korvane-frame') !== null) road = 'frame';
                  return r;
                };
                try {
                  const buf = await ipc.invoke('load_image_bytes', {path});
                  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', buf));
                  return {road, isBuffer: buf instanceof ArrayBuffer, length: buf.byteLength,
                          sha256: Array.from(digest, b => b.toString(16).padStart(2, '0')).join('')};
                } finally { window.fetch = plainFetch; }""", client_module(), str(path))
            self.assertEqual(r["road"], "scheme" if size < 64 * 1024 else "frame", size)
            self.assertTrue(r["isBuffer"])
            self.assertEqual((r["length"], r["sha256"]), (size, hashlib.sha256(data).hexdigest()), size)
        # Calls sharing a reuse key get their answers in one buffer kept while the size stays; other
        # calls get fresh memory.
        first, second = self.tmp / "reuse-1.bin", self.tmp / "reuse-2.bin"
        first.write_bytes(b"\x01" * 100000)
        second.write_bytes(b"\x02" * 100000)
        r = self.app.js("""
            const [module, first, second] = arguments;
            const ipc = await import(module);
            const a = await ipc.invoke('load_image_bytes', {path: first}, {reuse: 'preview'});
            const firstByte = new Uint8Array(a)[0];
            const b = await ipc.invoke('load_image_bytes', {path: second}, {reuse: 'preview'});
            const c = await ipc.invoke('load_image_bytes', {path: first});
            return {firstByte, same: a === b, overwritten: new Uint8Array(a)[99999], fresh: c !== b,
                    c: new Uint8Array(c)[0], b: new Uint8Array(b)[0]};""", client_module(), str(first), str(second))
        self.assertEqual(r, {"firstByte": 1, "same": True, "overwritten": 2, "fresh": True, "c": 1, "b": 2})
        r = self.app.js("""
            const ipc = await import(arguments[0]);
            try { await ipc.invoke('load_image_bytes', {path: '/nonexistent/x.png'}); return 'resolved'; }
            catch (e) { return e.message; }""", client_module())
        self.assertTrue(r.startswith("读取图片失败: "), r)

    def test_errors_reach_the_page_unchanged(self):
        cases = [
            ("load_image_bytes", {"path": str(self.tmp / "没有这个文件.png")}),
            ("get_image_size", {}),
            ("get_image_size", {"path": 5}),
        ]
        import json
        for name, body in cases:
            r = self.app.invoke(name, body)
            self.assertEqual(r["status"], 400)
            self.assertEqual(r["text"], cmd_error(name, json.dumps(body)), name)
        self.assertIn("读取图片失败: ", self.app.invoke(*cases[0])["text"])
        r = self.app.invoke("Get_image_size", {})
        self.assertEqual((r["status"], r["text"]), (400, "Command Get_image_size not found"))

    def test_every_window_may_call_commands(self):
        for label in ("gif-control", "gif-region"):
            self.app.switch(label)
            r = self.app.invoke("get_image_size", {"path": str(ROOT / "web" / "public" / "favicon.png")})
            self.assertEqual(r["text"], "[128,128]", label)

    def test_only_post_reaches_commands(self):
        r = self.app.js("const r = await fetch('/ipc/get_image_size'); return [r.status, await r.text()];")
        self.assertEqual(r[0], 405)

    # ---- shell services ----

    def test_shell_services_go_through_the_allow_list(self):
        self.assertEqual(self.app.invoke("plugin:app|version")["text"], '"4.1.9"')
        self.assertEqual(self.app.invoke("plugin:app|name")["text"], '"柯梵图片Pro"')
        for label in ("main", "gif-control", "gif-region"):
            self.app.switch(label)
            for op in ("set_always_on_top", "set_decorations", "maximize"):
                r = self.app.invoke(f"plugin:window|{op}", {"value": True})
                self.assertEqual((r["status"], r["text"]), (403, f"window.{op} not allowed"), label)
            self.assertEqual(self.app.invoke("plugin:window|is_maximized")["text"], "false")
        self.app.switch("main")
        r = self.app.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"})
        self.assertEqual(r["status"], 400)
        self.assertIn("not allowed", r["text"])
        self.assertEqual(self.app.invoke("plugin:fs|read_file", {"path": "/etc/passwd"})["status"], 403)

    # ---- events and label ----

    def test_events_reach_every_window_or_the_target(self):
        for label in TITLES:
            self.app.switch(label)
            self.app.js("""
                window.__seen = [];
                const previous = window.__korvaneEvent;
                window.__korvaneEvent = (e, p) => { window.__seen.push([e, p]); previous(e, p); };""")
        self.app.switch("gif-control")
        self.app.invoke("plugin:event|emit", {"event": "gif-encode-progress", "payload": {"done": 3, "total": 9}})
        self.app.invoke("plugin:event|emit_to", {"event": "only-main", "payload": "你好", "target": "main"})
        for label in TITLES:
            self.app.switch(label)
            seen = wait_for(lambda: self.app.js("return window.__seen.length >= (arguments[0] ? 2 : 1) && window.__seen",
                                                label == "main"))
            self.assertEqual(seen[0], ["gif-encode-progress", {"done": 3, "total": 9}], label)
            if label == "main":
                self.assertEqual(seen[1], ["only-main", "你好"])
            else:
                self.assertEqual(len(seen), 1, label)

    def test_the_page_follows_its_window_size_and_position(self):
        # The picker's window: the bar's page sizes its own window to its content.
        self.app.switch("gif-region")
        self.app.js("""
            window.__geometry = [];
            const previous = window.__korvaneEvent;
            window.__korvaneEvent = (e, p) => { if (e.startsWith('korvane://')) window.__geometry.push([e, p]); previous(e, p); };""")
        self.app.invoke("plugin:window|show")
        self.app.invoke("plugin:window|set_size", {"size": {"Logical": {"width": 700, "height": 40}}})
        self.app.invoke("plugin:window|set_position", {"position": {"Physical": {"x": 50, "y": 60}}})
        seen = wait_for(lambda: (lambda g: g if ["korvane://resize", {"width": 700, "height": 40}] in g
                                 and ["korvane://move", {"x": 50, "y": 60}] in g else None)(
            self.app.session.execute("return window.__geometry")))
        self.assertIsNotNone(seen)
        self.assertEqual(self.app.invoke("plugin:window|inner_size")["text"], '{"height":40,"width":700}')
        self.app.invoke("plugin:window|hide")

    def test_the_label_is_fixed_per_window(self):
        for label in TITLES:
            self.app.switch(label)
            r = self.app.js("""
                try { window.__KORVANE_WINDOW_LABEL__ = 'main'; } catch (e) {}
                return [window.__KORVANE_WINDOW_LABEL__, document.querySelector('[data-window-label]').dataset.windowLabel];""")
            self.assertEqual(r, [label, label])


if __name__ == "__main__":
    unittest.main()
