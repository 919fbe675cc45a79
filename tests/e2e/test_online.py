"""The online parts of the main window in the real program, against the scripted fake service on
127.0.0.1: the announcement bar, the update notice, the forced overlay, the automatic update and the
feedback dialog. Screenshots go to build/screenshots/."""
import base64
import hashlib
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.request
from pathlib import Path

from app import ROOT, App, answer_file_dialog, reload_page, wait_for
from test_frame import Page

SECRET = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
CHECK = "/api/public/applications/1002/check-update"
ANNOUNCEMENTS = "/api/public/applications/1002/announcements"
FEEDBACK = "/api/public/feedbacks"
UPLOAD = "/api/public/feedbacks/upload-screenshot"
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")


class Fake:
    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, str(ROOT / "tests" / "fake_service" / "fake_service.py")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        info = json.loads(self.proc.stdout.readline())
        self.port, self.cert = info["port"], info["cert"]
        self.ctx = ssl.create_default_context(cafile=self.cert)

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def control(self, path, body=None):
        data = json.dumps(body).encode() if body is not None else b""
        req = urllib.request.Request(self.url(path), data=data, method="POST" if body is not None else "GET")
        with urllib.request.urlopen(req, context=self.ctx) as r:
            return json.loads(r.read())

    def script(self, path, answers, method="*"):
        self.control("/_fake/script", {"path": path, "method": method, "answers": answers})

    def log(self, path=None):
        return [e for e in self.control("/_fake/log") if path is None or e["path"].split("?")[0] == path]

    def stop(self):
        self.proc.stdin.close()
        self.proc.terminate()
        self.proc.wait()


    def point_here(self):
        """Points the program at this fake; answers the environment to restore."""
        saved = {k: os.environ.get(k) for k in ("KORVANE_CA_FILE", "KORVANE_API_KEY", "KORVANE_API_SECRET",
                                                "KORVANE_SERVICE_BASE_URL", "KORVANE_TIME_SERVICE_URL")}
        os.environ.update({"KORVANE_CA_FILE": self.cert, "KORVANE_API_KEY": "e2ekey01", "KORVANE_API_SECRET": SECRET,
                           "KORVANE_SERVICE_BASE_URL": self.url(""),
                           "KORVANE_TIME_SERVICE_URL": self.url("/api/server/_stm")})
        self.control("/_fake/config", {"secret": SECRET})
        return saved


def restore(saved):
    for k, v in saved.items():
        if v is None:
            os.environ.pop(k, None)
        else:
            os.environ[k] = v


def updates_folder():
    return Path(os.environ["XDG_CACHE_HOME"]) / "korvane" / "updates"


class Online(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fake = Fake()
        cls.saved = cls.fake.point_here()
        cls.fake.script(ANNOUNCEMENTS, [{"json": {"code": 200, "data": {"list": [
            {"title": " ", "content": ""},
            {"title": "系统公告", "content": "新版本上线，欢迎体验。" * 12}]}}}])
        cls.fake.script(CHECK, [{"json": {"code": 200, "data": {"has_update": True, "latest_version": "5.0.0",
                                                                "update_title": "更快的导出", "update_content": "修复若干问题",
                                                                "download_url": "https://example.com/k.deb"}}}])
        try:
            cls.app = App()
        except Exception:
            cls.fake.stop()
            raise
        cls.page = Page(cls.app)

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()
        cls.fake.stop()
        restore(cls.saved)

    def reload(self):
        self.assertTrue(reload_page(self.app.session, "document.querySelector('.main-view')"))

    def present(self, css):
        return self.page.run("return !!document.querySelector(arguments[0])", css)

    def test_a_announcement_scrolls_and_closes_and_the_notice_is_dismissed(self):
        page = self.page
        self.assertTrue(wait_for(lambda: self.present(".top-notice .notice-track.marquee")))
        bar = page.run("""
            const n = document.querySelector('.top-notice'), line = n.querySelector('.notice-line');
            return {height: n.getBoundingClientRect().height, width: +n.querySelector('.notice-track').dataset.lineWidth,
                    duration: getComputedStyle(n.querySelector('.notice-track')).animationDuration,
                    title: line.querySelector('b').textContent, copies: n.querySelectorAll('.notice-line').length,
                    label: n.querySelector('.notice-x').getAttribute('aria-label')};""")
        self.assertEqual(bar["height"], 30)
        self.assertEqual(bar["title"], "系统公告")
        self.assertEqual(bar["copies"], 2)
        self.assertEqual(bar["label"], "关闭公告")
        self.assertEqual(bar["duration"], f"{max(8, round(bar['width'] / 45))}s")
        self.assertTrue(wait_for(lambda: self.present(".update-banner")))
        banner = page.run("return document.querySelector('.update-banner').innerText")
        self.assertIn("🆕 发现新版本 5.0.0", banner)
        self.assertIn("更快的导出 · 修复若干问题", banner)
        page.screenshot("online-notice-and-banner")
        page.click(".notice-x")
        self.assertTrue(wait_for(lambda: not self.present(".top-notice")))
        page.click(".update-banner .btn-secondary")  # 忽略
        self.assertTrue(wait_for(lambda: not self.present(".update-banner")))
        check = self.fake.log(CHECK)
        self.assertEqual(json.loads(check[0]["body"]), {"application_id": 1002, "current_version": "4.1.9"})

    def test_b_forced_overlay_with_and_without_an_address(self):
        page = self.page
        self.fake.script(CHECK, [{"json": {"code": 200, "data": {"has_update": True, "latest_version": "6.0.0",
                                                                 "is_forced": True, "download_url": "https://example.com/k.deb"}}}])
        self.reload()
        self.assertTrue(wait_for(lambda: self.present(".update-lock")))
        self.assertEqual(page.run("return document.querySelector('.update-lock button').textContent.trim()"),
                         "前往下载 6.0.0")
        page.screenshot("online-forced-overlay")
        self.fake.script(CHECK, [{"json": {"code": 200, "data": {"has_update": True, "latest_version": "6.0.1",
                                                                 "is_forced": True}}}])
        self.reload()
        self.assertTrue(wait_for(lambda: self.present(".update-lock")))
        page.click(".update-lock button")  # 暂不更新
        self.assertTrue(wait_for(lambda: not self.present(".update-lock")))

    def test_c_automatic_update_leaves_the_verified_package_and_the_program_up(self):
        package = b"deb package bytes" * 1000
        self.fake.script("/pkg/k.deb", [{"body_b64": base64.b64encode(package).decode()}])
        self.fake.script(CHECK, [{"json": {"code": 200, "data": {
            "has_update": True, "latest_version": "7.0.0", "download_url": self.fake.url("/pkg/k.deb"),
            "delivery_mode": "auto_update", "auto_download": True,
            "installer_sha256": hashlib.sha256(package).hexdigest()}}}])
        self.reload()
        stored = updates_folder() / "柯梵图片Pro_7.0.0_amd64.deb"
        self.assertTrue(wait_for(stored.exists))
        self.assertEqual(stored.read_bytes(), package)
        self.assertTrue(wait_for(lambda: self.present(".update-banner .btn-primary")))  # back to its buttons
        self.assertEqual(self.page.run("return 1 + 1"), 2)

    def test_d_feedback_with_a_screenshot_reaches_the_service(self):
        page = self.page
        self.fake.script(UPLOAD, [{"json": {"code": 200, "data": {"url": "https://cdn.example.com/s1.png"}}}])
        self.fake.script(FEEDBACK, [{"json": {"code": 500, "message": "服务繁忙"}},
                                    {"json": {"code": 200, "data": None}}])
        shot = Path(tempfile.mkdtemp(prefix="korvane-fb-")) / "shot.png"
        shot.write_bytes(PNG)
        page.click("[data-dialog-button=feedback]")
        self.assertTrue(wait_for(lambda: self.present(".modal-mask[data-dialog=feedback]")))
        page.run("""
            const set = (sel, v) => { const e = document.querySelector(sel); e.value = v; e.dispatchEvent(new Event('input')); };
            set('.modal-card input[maxlength="200"]', '导出卡住');
            set('.modal-card textarea', '点击导出后没有反应');""")
        page.run("Array.from(document.querySelectorAll('.modal-card button')).find(b => b.textContent === '添加截图').click()")
        self.assertIsNotNone(answer_file_dialog("选择截图", shot, open_dialog=True))
        self.assertTrue(wait_for(lambda: page.run("return document.querySelectorAll('.fb-thumb').length") == 1))
        self.assertTrue(wait_for(lambda: page.run("const i = document.querySelector('.fb-thumb img'); return !!i && i.complete && i.naturalWidth === 1")))
        page.screenshot("online-feedback-dialog")
        submit = "Array.from(document.querySelectorAll('.modal-card .btn-primary')).find(b => b.textContent.includes('提交')).click()"
        page.run(submit)
        hint = wait_for(lambda: page.run("const h = document.querySelector('.modal-card .hint'); return h && [h.textContent.trim(), getComputedStyle(h).color]"))
        self.assertEqual(hint, ["提交失败：服务繁忙", "rgb(248, 113, 113)"])
        page.run(submit)
        self.assertTrue(wait_for(lambda: page.run("const h = document.querySelector('.modal-card .hint'); return h && h.textContent.trim() === '反馈提交成功！感谢您的反馈。'")))
        uploads = self.fake.log(UPLOAD)
        self.assertEqual(len(uploads), 1)  # the second submission reuses the address
        self.assertIn(PNG, base64.b64decode(uploads[0]["body_b64"]))
        sent = [json.loads(e["body"]) for e in self.fake.log(FEEDBACK)]
        self.assertEqual(sent[-1], {"app_version": "4.1.9", "content": "点击导出后没有反应", "device_info": "linux x86_64",
                                    "feedback_type": "bug", "screenshots": ["https://cdn.example.com/s1.png"],
                                    "title": "导出卡住"})
        self.assertEqual(page.run("return document.querySelector('.modal-card textarea').value"), "")
        self.assertEqual(page.run("return document.querySelectorAll('.fb-thumb').length"), 0)
        page.click(".modal-x")


class UpdateAcrossStarts(unittest.TestCase):
    """Whole runs of the program with an automatic update offered at every start."""

    def setUp(self):
        self.fake = Fake()
        self.saved = self.fake.point_here()
        shutil.rmtree(updates_folder(), ignore_errors=True)

    def tearDown(self):
        self.fake.control("/_fake/release", {})
        self.fake.stop()
        restore(self.saved)

    def offer(self, path, package_sha256=None):
        data = {"has_update": True, "latest_version": "8.0.0", "is_forced": True, "download_url": self.fake.url(path),
                "delivery_mode": "auto_update", "auto_download": True}
        if package_sha256:
            data["installer_sha256"] = package_sha256
        self.fake.script(CHECK, [{"json": {"code": 200, "data": data}}])

    def overlay_button(self, app):
        return app.js("return !!document.querySelector('.update-lock button');")

    def test_ten_starts_download_once_and_keep_one_package(self):
        package = b"forced package" * 5000
        self.fake.script("/pkg/k.deb", [{"body_b64": base64.b64encode(package).decode()}])
        self.offer("/pkg/k.deb", hashlib.sha256(package).hexdigest())
        for start in range(10):
            app = App()
            try:
                # The routine has ended once the overlay shows its button again.
                self.assertTrue(wait_for(lambda: len(self.fake.log(CHECK)) == start + 1 and self.overlay_button(app)))
            finally:
                app.quit()
        self.assertEqual(len(self.fake.log("/pkg/k.deb")), 1)
        self.assertEqual([p.name for p in updates_folder().iterdir()], ["柯梵图片Pro_8.0.0_amd64.deb"])
        self.assertEqual((updates_folder() / "柯梵图片Pro_8.0.0_amd64.deb").read_bytes(), package)

    def test_closing_the_window_during_a_download_leaves_nothing(self):
        self.fake.script("/pkg/slow.deb", [{"fill": {"byte": 5, "size": 64 << 20, "stall_after": 1 << 20}}])
        self.offer("/pkg/slow.deb")
        app = App()
        try:
            partial = lambda: [p for p in updates_folder().glob("*.part") if p.stat().st_size >= 1 << 20]
            self.assertTrue(wait_for(partial))
            app.js("setTimeout(() => fetch('/ipc/plugin:window%7Cclose', {method: 'POST', body: '{}'}), 300);")
            self.assertEqual(app.exit_code(), 0)
        finally:
            app.quit()
        self.assertEqual(list(updates_folder().iterdir()), [])


if __name__ == "__main__":
    unittest.main()
