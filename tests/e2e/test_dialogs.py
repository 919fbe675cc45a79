"""The shell's dialogs, answered through the keyboard as a user would: a save dialog takes its default
path, a cancelled open dialog answers null, a message box answers true for OK."""
import tempfile
import unittest
from pathlib import Path

from app import App, find_by_title, press, wait_for

START = """
window.__answer = undefined;
fetch('/ipc/' + encodeURIComponent(arguments[0]), {method: 'POST', body: JSON.stringify(arguments[1])})
  .then(async r => { window.__answer = [r.status, await r.text()]; });
"""


class Dialogs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = App()

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()

    def answer(self, name, args, title, key):
        """Opens a dialog and presses `key` in it, again while the dialog, still building itself on a busy
        machine, stays; answers what the page received."""
        self.app.session.execute(START, name, args)
        wid = wait_for(lambda: find_by_title(title))
        self.assertIsNotNone(wid, title)
        for _ in range(6):
            if find_by_title(title) is None or self.app.session.execute("return window.__answer"):
                break
            press(wid, key)
            wait_for(lambda: find_by_title(title) is None, 5)
        return wait_for(lambda: self.app.session.execute("return window.__answer"))

    def test_save_dialog_answers_the_chosen_path(self):
        folder = Path(tempfile.mkdtemp(prefix="korvane-dialog-"))
        args = {"title": "导出图片", "defaultPath": str(folder / "水印.png"),
                "filters": [{"name": "PNG", "extensions": ["png"]}]}
        self.assertEqual(self.answer("plugin:dialog|save", args, "导出图片", "Return"),
                         [200, f'"{folder / "水印.png"}"'])

    def test_cancelled_open_dialog_answers_null(self):
        args = {"options": {"title": "选择图片", "multiple": True, "filters": [{"name": "图片", "extensions": ["png"]}]}}
        self.assertEqual(self.answer("plugin:dialog|open", args, "选择图片", "Escape"), [200, "null"])

    def test_message_box_answers_true_for_ok(self):
        args = {"title": "提示", "message": "已保存", "kind": "info", "buttons": "okCancel"}
        self.assertEqual(self.answer("plugin:dialog|message", args, "提示", "Return"), [200, "true"])


if __name__ == "__main__":
    unittest.main()
