"""The title bar's window buttons under a window manager, clicked with the pointer through the X server: the
tooltip that shows is the button's current one at its current place, and it goes once the pointer is no
longer on the button (the window grew or shrank under it, or went away)."""
import subprocess
import unittest

from app import maximised_as_the_program_sees_it, start_app_under_window_manager, stop_window_manager, wait_for, \
    wait_still, x_window, xprop
from xscreen import IS_VIEWABLE, Screen


class WindowButtonTooltips(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wm, cls.app = start_app_under_window_manager()
        cls.screen = Screen()
        cls.win = wait_for(lambda: cls.screen.find_role("main"))
        cls.main = wait_for(lambda: x_window("main"))

    @classmethod
    def tearDownClass(cls):
        cls.app.quit()
        stop_window_manager(cls.wm)

    def tooltips(self):
        """The shown tooltip windows: (x, y, pixels) each."""
        shown = []
        for w in self.screen.children(self.screen.root):
            a = self.screen.attributes(w)
            if not (a and a.override_redirect and a.map_state == IS_VIEWABLE and 20 < a.width < 300
                    and 15 < a.height < 100):
                continue
            x, y = self.screen.origin(w)
            pixels = self.screen.grab(x, y, a.width, a.height)
            if pixels is not None:
                shown.append((x, y, pixels.tobytes()))
        return shown

    def settled_tooltip(self):
        """The one tooltip shown, once it has stayed the same for two looks."""
        def look():
            first = self.tooltips()
            return first[0] if len(first) == 1 and self.tooltips() == first else None
        return wait_for(look)

    def button_centre(self, control):
        r = self.app.session.execute(
            "const r = document.querySelector(`[data-window-control=${arguments[0]}]`).getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2]", control)
        x, y = self.screen.origin(self.win)
        return int(x + r[0]), int(y + r[1])

    def rest_on(self, control):
        """The pointer comes to rest on a window button, the way a hand brings it there."""
        x, y = self.button_centre(control)
        subprocess.run(["xdotool", "mousemove", str(x - 1), str(y)])
        subprocess.run(["xdotool", "mousemove", str(x), str(y)])

    def tooltip_on(self, control, name):
        """The pointer rests on a window button; the tooltip that settles there."""
        self.rest_on(control)
        tooltip = self.settled_tooltip()
        self.assertIsNotNone(tooltip, f"no tooltip on the {name} button")
        return tooltip

    def maximised(self):
        return "_NET_WM_STATE_MAXIMIZED_VERT" in xprop(self.main, "_NET_WM_STATE")

    def at_rest(self, maximised):
        self.assertTrue(maximised_as_the_program_sees_it(self.app, self.main, maximised))
        self.assertTrue(wait_for(lambda: self.app.session.execute(
            "return document.querySelector('[data-window-control=maximise]').title")
            == ("还原" if maximised else "最大化")))
        wait_still(self.app.session)

    def click_as_a_hand_does(self):
        """A click, and the hand that made it moving on a pixel before the window has changed."""
        subprocess.run(["xdotool", "click", "1", "mousemove_relative", "--", "1", "0"])

    def shows_no(self, tooltip):
        """No tooltip with these pixels shows (a stale one comes up once the toolkit's hover pause is over,
        well within the few seconds looked for)."""
        return not wait_for(lambda: any(t[2] == tooltip[2] for t in self.tooltips()), 5)

    def test_the_maximise_tooltip_follows_the_button_and_goes_when_the_window_moves_it_away(self):
        if not self.wm:
            self.skipTest("no window manager")
        self.at_rest(False)
        grow = self.tooltip_on("maximise", "maximise")
        self.click_as_a_hand_does()
        self.at_rest(True)
        # The button went to the far corner; the pointer rests where it was, over something else.
        self.assertTrue(self.shows_no(grow), "the tooltip 最大化 shows where the button was")

        # On the button at its new place: its new tooltip, there.
        restore = self.tooltip_on("maximise", "restore")
        self.assertNotEqual(restore[2], grow[2], "the tooltip still reads 最大化")
        self.assertGreater(restore[0], grow[0])
        self.click_as_a_hand_does()
        self.at_rest(False)
        # The window shrank away from under the pointer.
        self.assertTrue(self.shows_no(restore), "the tooltip 还原 shows where the button was")

        # Back on the button: the first tooltip again.
        self.rest_on("maximise")
        again = self.settled_tooltip()
        self.assertIsNotNone(again)
        self.assertEqual(again[2], grow[2])

    def test_the_tooltip_of_a_button_that_stays_under_the_pointer_follows_its_state(self):
        if not self.wm:
            self.skipTest("no window manager")
        self.at_rest(False)
        # A window as large as the screen: maximising it leaves the button where it is.
        self.app.invoke("plugin:window|set_position", {"position": {"Logical": {"x": 0, "y": 0}}})
        self.app.invoke("plugin:window|set_size", {"size": {"Logical": {"width": 1920, "height": 1080}}})
        self.assertTrue(wait_for(lambda: self.screen.origin(self.win) == (0, 0)
                                 and self.app.session.execute("return [innerWidth, innerHeight]") == [1920, 1080]))
        wait_still(self.app.session)
        grow = self.tooltip_on("maximise", "maximise")
        showing = lambda pick: wait_for(lambda: (lambda t: t if t is not None and pick(t) else None)(self.settled_tooltip()))
        # By the pointer's click, then by a click that is not the pointer's (the page's own, as the keyboard
        # gives it), which comes with no press of the view: the tooltip stays up meanwhile.
        page_click = lambda: self.app.session.execute("document.querySelector('[data-window-control=maximise]').click()")
        for toggle in (self.click_as_a_hand_does, page_click):
            toggle()
            self.at_rest(True)
            restore = showing(lambda t: t[2] != grow[2])
            self.assertIsNotNone(restore, "the tooltip still reads 最大化")
            toggle()
            self.at_rest(False)
            self.assertIsNotNone(showing(lambda t: t[2] == grow[2]), "the tooltip still reads 还原")
        self.app.invoke("plugin:window|set_size", {"size": {"Logical": {"width": 1280, "height": 800}}})
        self.assertTrue(wait_for(lambda: self.app.session.execute("return [innerWidth, innerHeight]") == [1280, 800]))

    def test_a_tooltip_shown_when_the_window_changes_by_other_means_follows(self):
        # The window changes under a resting pointer without a press that would hide the tooltip (the
        # window manager's key, the program's own call).
        if not self.wm:
            self.skipTest("no window manager")
        self.at_rest(False)
        grow = self.tooltip_on("maximise", "maximise")
        self.app.invoke("plugin:window|toggle_maximize")
        self.at_rest(True)
        self.assertTrue(self.shows_no(grow), "the tooltip 最大化 stays where the button was")
        restore = self.tooltip_on("maximise", "restore")
        self.app.invoke("plugin:window|toggle_maximize")
        self.at_rest(False)
        self.assertTrue(self.shows_no(restore), "the tooltip 还原 stays where the button was")

    def test_the_minimise_tooltip_goes_with_the_window(self):
        if not self.wm:
            self.skipTest("no window manager")
        self.at_rest(False)
        toggle = self.app.session.execute(
            "const r = document.querySelector('[data-rail-toggle]').getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2]")
        x, y = self.screen.origin(self.win)
        shrink = self.tooltip_on("minimise", "minimise")
        subprocess.run(["xdotool", "click", "1"])
        self.assertTrue(wait_for(lambda: "_NET_WM_STATE_HIDDEN" in xprop(self.main, "_NET_WM_STATE")))
        self.assertTrue(wait_for(lambda: self.tooltips() == []), "the tooltip outlives its window")
        # While the window is away the pointer goes to where the rail's toggle will be.
        subprocess.run(["xdotool", "mousemove", str(int(x + toggle[0])), str(int(y + toggle[1]))])
        self.app.invoke("plugin:window|unminimize")
        self.assertTrue(wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in xprop(self.main, "_NET_WM_STATE")))
        wait_still(self.app.session)
        self.assertTrue(self.shows_no(shrink), "the tooltip 最小化 shows again away from its button")


if __name__ == "__main__":
    unittest.main()
