"""Starts Xvfb, gives the program fresh data folders and runs every tests/e2e/test_*.py (or, given words,
the tests whose names contain one of them)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def start_xvfb():
    read_fd, write_fd = os.pipe()
    # KORVANE_E2E_SCREEN ("1280x800") runs the tests on a screen of another size.
    size = os.environ.get("KORVANE_E2E_SCREEN", "1920x1080")
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{size}x24", "-nolisten",
                             "tcp", "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = f.readline().strip()
    if not display:
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + display


def prepare(binary):
    """A fresh display and fresh data folders for one group of tests; answers what to tear down."""
    home = Path(tempfile.mkdtemp(prefix="korvane-e2e-"))
    xvfb, display = start_xvfb()
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700)
    os.environ.update({
        "DISPLAY": display,
        "XDG_DATA_HOME": str(home / "data"),
        "XDG_CACHE_HOME": str(home / "cache"),
        "XDG_CONFIG_HOME": str(home / "config"),
        "XDG_RUNTIME_DIR": str(runtime),
        "KORVANE_BIN": str(binary),
        "KORVANE_E2E_HOME": str(home),
        "NO_AT_BRIDGE": "1",
    })
    os.environ.pop("WAYLAND_DISPLAY", None)
    return xvfb, home


def tear_down(xvfb, home):
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(home, ignore_errors=True)


def main() -> int:
    binary = ROOT / "build" / "korvane"
    if not binary.exists():
        print(f"e2e: {binary} is missing: build first", file=sys.stderr)
        return 1
    here = Path(__file__).parent
    sys.path.insert(0, str(here))
    if len(sys.argv) == 3 and sys.argv[1] == "--bench":
        xvfb, home = prepare(binary)
        try:
            return subprocess.call([sys.executable, sys.argv[2]])
        finally:
            tear_down(xvfb, home)
    loader = unittest.TestLoader()
    if len(sys.argv) > 1:  # tests/e2e/run storage dialog: only tests whose names contain these words
        loader.testNamePatterns = [f"*{word}*" for word in sys.argv[1:]]
    # Each file runs on a display and in data folders of its own, so that nothing one leaves behind (a
    # window, a painted root, stored settings) meets the next.
    runner = unittest.TextTestRunner(verbosity=2)
    run = failed = skipped = 0
    for path in sorted(here.glob("test_*.py")):
        suite = loader.loadTestsFromName(path.stem)
        if suite.countTestCases() == 0:
            continue
        xvfb, home = prepare(binary)
        try:
            result = runner.run(suite)
        finally:
            tear_down(xvfb, home)
        run += result.testsRun
        failed += len(result.failures) + len(result.errors)
        skipped += len(result.skipped)
    passed = run - failed - skipped
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
