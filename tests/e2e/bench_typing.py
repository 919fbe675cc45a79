"""Measures how many keys per second the watermark text box takes from real X input while the machine is
loaded (KORVANE_BENCH_LOAD busy processes, 8 unless told), typing as fast as xdotool can, and how many
characters a click on the stage right after a burst at a fast typist's speed loses. A measurement, not a test:
tests/e2e/run --bench tests/e2e/bench_typing.py"""
import os
import statistics
import subprocess
import sys
import time

from app import SPY, TEXT_BOX_INPUTS, App, busy_processes, resize_window, screen_centre, wait_for, wait_quiet
from xscreen import Screen

TEXT = "Copyright 2024 Zhang San Studio wait0 Korvane"
ROUNDS = 5
VALUE = "return document.querySelector('textarea[data-key=text]').value"


def main():
    load = int(os.environ.get("KORVANE_BENCH_LOAD", "8"))
    app = App()
    try:
        s = app.session
        s.execute(SPY)
        screen = Screen()
        win = wait_for(lambda: screen.find_role("main"))
        wait_for(lambda: s.execute("return document.querySelector('.card header').title !== ''"), 60)
        resize_window(app, 960, 640)
        taken, sent, lost, burst = [], [], [], []
        with busy_processes(load):
            for click in (False, True):
                for _ in range(ROUNDS):
                    wait_quiet(s)
                    screen.click(*screen_centre(s, screen, win, "textarea[data-key=text]"))
                    wait_for(lambda: s.execute("return document.activeElement?.dataset.key === 'text'"), 10)
                    subprocess.run(["xdotool", "key", "ctrl+a"])
                    s.execute(TEXT_BOX_INPUTS)
                    start = time.monotonic()
                    # As fast as xdotool types for the box's own speed; a fast typist's 40-odd keys/s before a click.
                    subprocess.run(["xdotool", "type", "--delay", "35" if click else "1", TEXT])
                    elapsed = time.monotonic() - start
                    if click:
                        burst.append(len(TEXT) / elapsed)
                        screen.click(*screen_centre(s, screen, win, "canvas[data-role=preview]"))
                        wait_for(lambda: s.execute("return document.activeElement?.dataset.key !== 'text'"), 10)
                        wait_for(lambda: s.execute(VALUE) == TEXT, 5)
                        lost.append(len(TEXT) - len(s.execute(VALUE)))
                    else:
                        wait_for(lambda: s.execute(VALUE) == TEXT, 30)
                        times = s.execute("return window.__typed")
                        taken.append((len(times) - 1) / max(1e-3, (times[-1] - times[0]) / 1000))
                        sent.append(len(TEXT) / elapsed)
        print(f"load {load}: typed at {statistics.median(sent):.0f} keys/s, the box took a median of "
              f"{statistics.median(taken):.1f} keys/s (rounds: {', '.join(f'{t:.1f}' for t in taken)}); "
              f"a click at once after a burst at {statistics.median(burst):.0f} keys/s lost {lost} of {len(TEXT)} characters", flush=True)
    finally:
        app.quit()


if __name__ == "__main__":
    sys.exit(main())
