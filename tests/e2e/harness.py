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
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten",
                             "tcp", "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = f.readline().strip()
    if not display:
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + display


def main() -> int:
    binary = ROOT / "build" / "korvane"
    if not binary.exists():
        print(f"e2e: {binary} is missing: build first", file=sys.stderr)
        return 1
    home = Path(tempfile.mkdtemp(prefix="korvane-e2e-"))
    xvfb, display = start_xvfb()
    try:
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
        if len(sys.argv) == 3 and sys.argv[1] == "--bench":
            sys.path.insert(0, str(Path(__file__).parent))
            return subprocess.call([sys.executable, sys.argv[2]])
        loader = unittest.TestLoader()
        if len(sys.argv) > 1:  # tests/e2e/run storage dialog: only tests whose names contain these words
            loader.testNamePatterns = [f"*{word}*" for word in sys.argv[1:]]
        suite = loader.discover(str(Path(__file__).parent), pattern="test_*.py")
        result = unittest.TextTestRunner(verbosity=2).run(suite)
        failed = len(result.failures) + len(result.errors)
        passed = result.testsRun - failed - len(result.skipped)
        print(f"{passed} passed, {failed} failed" + (f", {len(result.skipped)} skipped" if result.skipped else ""))
        return 0 if result.wasSuccessful() else 1
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
