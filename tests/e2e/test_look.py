"""The page's look in the real program: every shared control carries the theme's numbers, the watermark
module is built from them, the library says when nothing matches, the keyboard stays inside an open
dialog, and a dialog's header stays in view at the smallest window. Screenshots of the inspector, the
library and each dialog at 1280 × 800 and at 960 × 640 go to build/screenshots/."""
import shutil
import unittest

from app import (INPUT_COUNTER, SPY, resize_window, start_app_under_window_manager, stop_window_manager, wait_for,
                 wait_quiet, wait_still)
from test_frame import DIALOGS, Page
from xscreen import Screen

ACCENT = "rgb(16, 185, 129)"
ACCENT2 = "rgb(52, 211, 153)"
PANEL2 = "rgb(34, 35, 41)"
PANEL3 = "rgb(44, 47, 55)"
LINE2 = "rgb(52, 54, 63)"
MUTED = "rgb(138, 143, 153)"
FAINT = "rgb(107, 112, 122)"
WHITE = "rgb(255, 255, 255)"
CLEAR = "rgba(0, 0, 0, 0)"
HALO = "rgba(16, 185, 129, 0.18)"

OPEN_ALL = """
for (const b of document.querySelectorAll('[data-module-slot=watermark] .tabs .segmented button')) if (b.textContent.trim() === '参数') b.click();
for (const t of document.querySelectorAll('[data-module-slot=watermark] .section-head[aria-expanded=false]')) t.click();
"""

# Computed looks of the shared controls as the watermark module shows them.
LOOKS = """
const W = document.querySelector('[data-module-slot=watermark]');
const q = (s, root = W) => root.querySelector(s);
const cs = el => getComputedStyle(el);
const box = el => el.getBoundingClientRect();
const size = el => [Math.round(box(el).width), Math.round(box(el).height)];
const byText = text => Array.from(W.querySelectorAll('button')).find(b => b.textContent.trim() === text || b.title === text);
const out = {};
const rows = Array.from(q('[data-section="图案"] .section-body').querySelectorAll(':scope > .param-row'));
const label = q('.param-label', rows[0]), value = q('.param-value', rows[0]);
out.paramRow = {label: [cs(label).fontWeight, cs(label).fontSize], value: [cs(value).color, cs(value).fontSize,
  cs(value).fontVariantNumeric], gaps: rows.slice(1).map((r, i) => Math.round(box(r).top - box(rows[i]).bottom)),
  labelLeftOfValue: box(label).right < box(value).left, controlBelow: box(q('input', rows[0])).top >= box(label).bottom};
const slider = q('input.slider[data-key=zigzag_height]');
// The slider's parts have no computed style of their own: their rules, as the theme states them.
const rule = part => { for (const sheet of document.styleSheets) for (const r of sheet.cssRules)
  if (r.selectorText && r.selectorText.endsWith('.slider' + part)) return r.style; };
const thumb = rule('::-webkit-slider-thumb'), track = rule('::-webkit-slider-runnable-track');
const root = cs(document.documentElement);
const colour = v => v.startsWith('var(') ? root.getPropertyValue(v.slice(4, -1)).trim() : v;
out.slider = {height: size(slider)[1], thumb: [thumb.width, thumb.height, thumb.borderRadius, colour(thumb.background),
  thumb.border], track: [track.height, colour(track.background)],
  hover: rule(':hover::-webkit-slider-thumb').transform};
const sw = q('.switch-row');
out.switchRow = {look: [cs(sw).backgroundColor, cs(sw).borderTopColor, cs(sw).borderTopLeftRadius],
  toggle: size(q('.switch', sw)), labelLeft: box(q('span', sw)).left < box(q('.switch', sw)).left,
  on: cs(q('[data-section="文字高级"] .switch-row[aria-checked=true] .switch')).backgroundColor,
  off: cs(q('[data-section="文字高级"] .switch-row[aria-checked=false] .switch')).backgroundColor};
const heading = q('[data-section="嵌入变换"] .section-extra .switch');
out.headingSwitch = {role: heading.getAttribute('role'), size: size(heading), disabled: [cs(heading).opacity, cs(heading).cursor],
  title: heading.title, checkboxes: W.querySelectorAll('input[type=checkbox]').length};
const swatch = q('.color-row input[type=color]');
out.colour = {swatch: size(swatch), border: [cs(swatch).borderTopWidth, cs(swatch).borderTopColor],
  right: Math.round(box(q('.color-row')).right - box(swatch).right)};
const png = byText('导出 PNG'), jpg = byText('导出 JPG'), upload = byText('上传背景图…');
out.primary = [size(png)[1], cs(png).backgroundImage.startsWith('linear-gradient'), cs(png).color, cs(png).fontWeight,
  cs(png).boxShadow.includes('rgba(16, 185, 129')];
out.secondary = [size(jpg)[1], cs(jpg).backgroundColor, cs(jpg).borderTopStyle, cs(jpg).borderTopColor];
out.ghost = [size(upload)[0] === Math.round(box(upload.parentElement).width), cs(upload).borderTopStyle, cs(upload).color];
out.icons = ['缩小', '放大', '恢复默认参数'].map(t => [size(byText(t)), cs(byText(t)).backgroundColor]);
const sel = q('.tabs .segmented button.selected');
out.segmented = [sel.textContent.trim(), cs(sel).backgroundColor, cs(sel).color, cs(q('.tabs .segmented')).borderTopStyle];
const section = q('[data-section="图案"]'), head = q('.section-head', section);
out.section = {radius: cs(section).borderTopLeftRadius, border: cs(section).borderTopColor, headBg: cs(head).backgroundColor,
  iconFirst: head.firstElementChild.querySelector('svg') !== null, title: [cs(q('.section-title', head)).fontSize,
  cs(q('.section-title', head)).fontWeight], arrowRight: box(q('.arrow', head)).left > box(q('.section-title', head)).left + 100,
  arrowTurned: cs(q('.arrow', head)).transform, bodyLine: cs(q('.section-body', section)).borderTopWidth};
const cards = Array.from(W.querySelectorAll('.mode-card'));
out.modeCards = {row: new Set(cards.map(c => Math.round(box(c).top))).size, count: cards.length,
  whole: cards.map(c => { const s = q('span', c); return s.scrollWidth <= s.clientWidth && s.scrollHeight <= s.clientHeight; }),
  selected: [q('.mode-card.selected').dataset.mode, cs(q('.mode-card.selected')).borderTopColor],
  title: cs(q('.mode-card b')).fontWeight};
const hint = q('[data-section="画布尺寸"] .hint');
out.hint = [cs(hint).color, cs(hint).fontSize];
out.cardIcon = q('.card header').firstElementChild.querySelector('svg') !== null;
return out;
"""

# Every text field, text area and list of the page, as it looks at rest and with the focus.
FIELDS = """
const fields = Array.from(document.querySelectorAll('input, textarea, select'))
  .filter(el => !['range', 'color', 'checkbox', 'radio', 'file', 'hidden'].includes(el.type) && el.getClientRects().length);
const settled = async () => {  // a frame with the new style, then the end of the border's transition
  await new Promise(r => requestAnimationFrame(() => r()));
  await Promise.all(document.getAnimations().filter(a => a instanceof CSSTransition).map(a => a.finished.catch(() => null)));
};
const out = [];
for (const el of fields) {
  const s = getComputedStyle(el);
  const rest = [el.tagName === 'TEXTAREA' || s.height === '32px', s.borderTopLeftRadius, s.backgroundColor, s.borderTopColor];
  el.focus();
  await settled();
  const f = getComputedStyle(el);
  const focus = [f.borderTopColor, f.boxShadow.includes(arguments[0]), f.outlineStyle];
  el.blur();
  await settled();
  out.push([el.dataset.key || el.getAttribute('aria-label') || el.placeholder, rest, focus]);
}
return out;
"""


@unittest.skipUnless(shutil.which("openbox"), "needs a window manager for real focus and input")
class Look(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wm, cls.app = start_app_under_window_manager()
        cls.page = Page(cls.app)
        cls.screen = Screen()
        cls.win = wait_for(lambda: cls.screen.find_role("main"))
        cls.page.run(SPY)
        cls.page.run(INPUT_COUNTER)
        assert wait_for(lambda: cls.page.run("const c = document.querySelector('[data-module-slot=watermark] .card header'); return !!c && c.title !== ''"))
        # The window takes the keyboard as a user's first click gives it.
        x, y = cls.screen.origin(cls.win)
        cls.screen.click(x + 640, y + 786)
        assert wait_for(lambda: cls.page.run("return window.__input.click > 0 && document.hasFocus()"))

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()
        stop_window_manager(cls.wm)

    def setUp(self):
        self.resize(1280, 800)
        x, y = self.screen.origin(self.win)
        self.screen.move(x + 640, y + 786)  # the pointer rests on the status bar, hovering nothing
        self.assertTrue(wait_for(lambda: self.page.run(
            "return Array.from(document.querySelectorAll(':hover')).pop()?.closest('.statusbar') != null")))
        self.still()

    def still(self):
        """Waits until the page shows the last change at rest, with no render due."""
        wait_still(self.app.session)
        wait_quiet(self.app.session)

    # Real input through the X server at a point of the page.
    def at(self, css):
        r = self.page.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                          "return [r.left + r.width / 2, r.top + r.height / 2]", css)
        x, y = self.screen.origin(self.win)
        return int(x + r[0]), int(y + r[1])

    def real_click(self, css):
        """A click of the real pointer, once the page has received it."""
        count = self.page.run("return window.__input.click")
        self.screen.click(*self.at(css))
        self.assertTrue(wait_for(lambda: self.page.run("return window.__input.click") > count), css)

    def key(self, name):
        """A key typed on the real keyboard, once the page has received it."""
        count = self.page.run("return window.__input.keydown")
        self.screen.key(name)
        self.assertTrue(wait_for(lambda: self.page.run("return window.__input.keydown") > count), name)

    def resize(self, w, h):
        self.assertEqual(resize_window(self.app, w, h), [w, h])
        wait_quiet(self.app.session)

    def test_shared_controls_carry_the_look_of_the_theme(self):
        page = self.page
        page.run(OPEN_ALL)
        page.run("const m = document.querySelector('.mode-card[data-mode=line]'); m.click();"
                 "const r = Array.from(document.querySelectorAll('[data-section=\"文字高级\"] .switch-row'))"
                 ".find(r => r.textContent.includes('显示干扰图案')); if (r.getAttribute('aria-checked') !== 'true') r.click();")
        self.still()
        looks = page.run(LOOKS)
        self.assertEqual(looks["paramRow"], {"label": ["600", "12.5px"], "value": [MUTED, "11.5px", "tabular-nums"],
                                             "gaps": [11, 11, 11], "labelLeftOfValue": True, "controlBelow": True})
        self.assertEqual(looks["slider"], {"height": 14, "thumb": ["14px", "14px", "50%", "#10b981", "2px solid rgb(255, 255, 255)"],
                                           "track": ["4px", "#2c2f37"], "hover": "scale(1.15)"})
        self.assertEqual(looks["switchRow"], {"look": [PANEL2, LINE2, "8px"], "toggle": [34, 18], "labelLeft": True,
                                              "on": ACCENT, "off": PANEL3})
        self.assertEqual(looks["headingSwitch"], {"role": "switch", "size": [34, 18], "disabled": ["0.45", "not-allowed"],
                                                  "title": "上传底图后自动开启", "checkboxes": 0})
        self.assertEqual(looks["colour"], {"swatch": [36, 26], "border": ["1px", LINE2], "right": 0})
        self.assertEqual(looks["primary"], [32, True, WHITE, "600", True])
        self.assertEqual(looks["secondary"], [32, PANEL2, "solid", LINE2])
        self.assertEqual(looks["ghost"], [True, "dashed", MUTED])
        self.assertEqual(looks["icons"], [[[32, 32], CLEAR]] * 3)
        self.assertEqual(looks["segmented"], ["参数", ACCENT, WHITE, "solid"])
        self.assertEqual(looks["section"], {"radius": "10px", "border": "rgba(16, 185, 129, 0.45)",
                                            "headBg": "rgba(16, 185, 129, 0.08)", "iconFirst": True,
                                            "title": ["13px", "600"], "arrowRight": True,
                                            "arrowTurned": "matrix(0, 1, -1, 0, 0, 0)", "bodyLine": "1px"})
        self.assertEqual(looks["modeCards"], {"row": 1, "count": 3, "whole": [True, True, True],
                                              "selected": ["line", ACCENT], "title": "700"})
        self.assertEqual(looks["hint"], [FAINT, "11.5px"])
        self.assertTrue(looks["cardIcon"])

        # Hover with the real pointer: the secondary button takes the accent border and the light accent text.
        self.screen.move(*self.at(".card footer .btn-secondary"))
        hovered = wait_for(lambda: (lambda c: c if c == [ACCENT, ACCENT2] else None)(page.run(
            "const b = document.querySelector('[data-module-slot=watermark] .card footer .btn-secondary'); const s = getComputedStyle(b);"
            "return [s.borderTopColor, s.color]")))
        self.assertEqual(hovered, [ACCENT, ACCENT2])

    def test_every_text_field_and_list_has_the_text_box_look_and_focus(self):
        page = self.page
        page.run(OPEN_ALL)
        fields = self.app.js(FIELDS, HALO)
        page.run("for (const b of document.querySelectorAll('[data-module-slot=watermark] .tabs .segmented button')) if (b.textContent.trim() === '图案库') b.click();")
        fields += self.app.js(FIELDS, HALO)
        page.run(OPEN_ALL)
        names = [f[0] for f in fields]
        for name in ("text", "font_path", "搜索图案"):
            self.assertIn(name, names)
        for name, rest, focus in fields:
            self.assertEqual(rest, [True, "8px", PANEL2, LINE2], name)
            self.assertEqual(focus, [ACCENT, True, "none"], name)

    def test_open_and_closed_arrows_sit_on_one_line(self):
        page = self.page
        page.run(OPEN_ALL)
        self.still()
        centre = ("const h = document.querySelector('[data-section=\"外观\"] .section-head');"
                  "const a = h.querySelector('.arrow svg').getBoundingClientRect(), r = h.getBoundingClientRect();"
                  "return Math.round((a.top + a.height / 2 - r.top) * 10) / 10")
        opened = page.run(centre)
        page.click('[data-section="外观"] .section-head')
        self.still()
        closed = page.run(centre)
        page.click('[data-section="外观"] .section-head')
        self.assertAlmostEqual(opened, closed, delta=0.5)
        self.assertAlmostEqual(closed, 19, delta=1)  # the middle of the 38 px header

    def test_library_search_without_match_says_so(self):
        page = self.page
        page.run("for (const b of document.querySelectorAll('[data-module-slot=watermark] .tabs .segmented button')) if (b.textContent.trim() === '图案库') b.click();")
        page.run("document.querySelector('.group:not(.recent) [data-pattern=\"网格\"]').click()")
        self.assertTrue(wait_for(lambda: page.run("return document.querySelector('.group.recent') !== null")))
        self.assertEqual(page.run("return getComputedStyle(document.querySelector('.group:not(.recent) .chip.selected')).backgroundImage.startsWith('linear-gradient')"), True)
        self.assertEqual(page.run("return getComputedStyle(document.querySelector('.chip')).borderTopLeftRadius"), "999px")
        self.real_click("input[type=search]")
        for key in ("z", "z", "q"):
            self.key(key)
        state = lambda: page.run("""return [document.activeElement.type, document.querySelector('[data-module-slot=watermark] input[type=search]').value,
            document.querySelector('.group.recent') !== null,
            document.querySelectorAll('[data-module-slot=watermark] .chip').length,
            (document.querySelector('[data-role=no-match]') || {}).textContent];""")
        expected = ["search", "zzq", False, 0, "没有与“zzq”匹配的图案"]
        self.assertEqual(wait_for(lambda: state() == expected) and state(), expected)
        page.screenshot("look-1280x800-library-no-match")
        for _ in range(3):
            self.key("BackSpace")
        cleared = lambda: page.run("return [document.querySelector('.group.recent') !== null,"
                                   " document.querySelector('[data-role=no-match]')]")
        self.assertEqual(wait_for(lambda: cleared() == [True, None]) and cleared(), [True, None])
        # Switching back to the start pattern keeps the other tests on their usual document.
        page.run("document.querySelector('.group:not(.recent) [data-pattern=\"锯齿条纹\"]').click()")
        page.run(OPEN_ALL)

    def test_keys_in_an_open_dialog_stay_in_it_esc_closes_it_and_focus_returns_to_its_opener(self):
        page = self.page
        for key, _button, title in DIALOGS:
            with self.subTest(key):
                self.real_click(f"[data-dialog-button={key}]")
                self.assertEqual(wait_for(page.dialog), [key, title])
                inside = "return !!document.activeElement.closest('.modal-card')"
                self.assertTrue(page.run(inside))
                # Enter and Space reach nothing behind the mask and close nothing.
                for name in ("Return", "space", "Return"):
                    self.key(name)
                    self.assertEqual(page.dialog(), [key, title], name)
                    self.assertTrue(page.run(inside), name)
                for _ in range(4):
                    self.key("Tab")
                    self.assertTrue(page.run(inside), "Tab")
                self.key("Escape")
                self.assertTrue(wait_for(lambda: page.dialog() is None))
                self.assertEqual(page.run("return document.activeElement.dataset.dialogButton"), key)

    def test_screenshots_and_the_help_header_at_both_sizes(self):
        page = self.page
        for w, h in ((1280, 800), (960, 640)):
            self.resize(w, h)
            page.run(OPEN_ALL)
            page.run("document.querySelector('[data-module-slot=watermark] .pane').scrollTop = 0")
            self.still()
            page.screenshot(f"look-{w}x{h}-inspector-top")
            page.run("const p = document.querySelector('[data-module-slot=watermark] .pane'); p.scrollTop = p.scrollHeight / 2 - p.clientHeight / 2")
            self.still()
            page.screenshot(f"look-{w}x{h}-inspector-middle")
            page.run("const p = document.querySelector('[data-module-slot=watermark] .pane'); p.scrollTop = p.scrollHeight")
            self.still()
            page.screenshot(f"look-{w}x{h}-inspector-bottom")
            page.run("for (const b of document.querySelectorAll('[data-module-slot=watermark] .tabs .segmented button')) if (b.textContent.trim() === '图案库') b.click();")
            self.still()
            page.screenshot(f"look-{w}x{h}-library")
            page.run(OPEN_ALL)
            for key, _button, _title in DIALOGS:
                page.click(f"[data-dialog-button={key}]")
                self.assertTrue(wait_for(page.dialog))
                self.still()
                page.screenshot(f"look-{w}x{h}-dialog-{key}")
                # Scrolled to its end, the card still shows its title and its "✕" where they were.
                header = ("const c = document.querySelector('.modal-card'), x = c.querySelector('.modal-x').getBoundingClientRect();"
                          "return [Math.round(x.top), document.elementFromPoint(x.left + x.width / 2, x.top + x.height / 2)"
                          " === c.querySelector('.modal-x'), Math.round(c.getBoundingClientRect().bottom) <= innerHeight]")
                before = page.run(header)
                page.run("const b = document.querySelector('.modal-body'); b.scrollTop = b.scrollHeight")
                self.still()
                self.assertEqual(page.run(header), before, (w, h, key))
                self.assertEqual(before[1:], [True, True], (w, h, key))
                if key == "help" and h == 640:
                    self.assertTrue(page.run("const b = document.querySelector('.modal-body'); return b.scrollHeight > b.clientHeight"))
                    page.screenshot(f"look-{w}x{h}-dialog-help-scrolled")
                page.click(".modal-x")
                wait_for(lambda: page.dialog() is None)
        self.resize(1280, 800)


if __name__ == "__main__":
    unittest.main()
