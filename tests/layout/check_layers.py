#!/usr/bin/env python3
"""Fails when the engine's folders lean on what they may not: GTK or WebKit below the shell, one feature
folder of core/ including another, or a worker pool made outside its one home. Prints every offending
line and exits 1."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]

# What each folder of core/ may include besides itself. A folder not listed here is refused, so a new
# subsystem is added to this table and to docs/ARCHITECTURE.md together.
SHARED = {"base", "image", "text"}
ALLOWED = {
    "base": set(),
    "image": {"base"},
    "text": {"base", "image"},
    "patterns": {"base", "image"},
    "audit": {"base"},
    "watermark": SHARED | {"patterns"},
    "mosaic": SHARED,
    "collage": SHARED,
    "dual": SHARED,
    "text3d": SHARED,
    "matting": SHARED,
    "recording": SHARED,
    "online": SHARED,
}
# Desktop toolkit headers: only app/shell (and the web-process extension there) may include them.
TOOLKIT = re.compile(r'#\s*include\s*[<"](gtk/|gdk/|webkit|webkit2/|JavaScriptCore/|jsc/|gio/|glib)')
LOCAL = re.compile(r'#\s*include\s*"([A-Za-z0-9_]+)/')
# Worker pools are made and sized in one place each: oneTBB behind core/base/parallel (the kernel pool),
# Asio behind app/commands/pools (the task and blocking pools); nothing starts a thread per job.
POOLS = [
    (re.compile(r'#\s*include\s*[<"](tbb/|oneapi/tbb)'),
     {"core/base/parallel.hpp", "core/base/parallel.cpp"}),
    (re.compile(r'#\s*include\s*[<"]asio'), {"app/commands/pools.cpp"}),
    (re.compile(r'\bstd::async\b'), set()),
]


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.suffix in {".cpp", ".hpp", ".h", ".cc"})


def check(root):
    problems = []
    core = root / "core"
    for path in sources(core):
        rel = path.relative_to(root)
        parts = path.relative_to(core).parts
        if len(parts) < 2:
            problems.append(f"{rel}: every engine file lives in a subsystem folder of core/")
            continue
        folder = parts[0]
        if folder not in ALLOWED:
            problems.append(f"{rel}: folder core/{folder}/ is not in the layer table")
            continue
        for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if TOOLKIT.search(line):
                problems.append(f"{rel}:{n}: toolkit header in the engine: {line.strip()}")
            m = LOCAL.search(line)
            if m and m.group(1) != folder and m.group(1) not in ALLOWED[folder]:
                problems.append(f"{rel}:{n}: core/{folder}/ may not include {m.group(1)}/: {line.strip()}")
    for path in sources(root / "app" / "commands"):
        for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if TOOLKIT.search(line) or '"shell/' in line:
                problems.append(f"{path.relative_to(root)}:{n}: commands run headless: {line.strip()}")
    for top in ("core", "app"):
        for path in sources(root / top):
            rel = path.relative_to(root).as_posix()
            for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                for pattern, homes in POOLS:
                    if pattern.search(line) and rel not in homes:
                        problems.append(f"{rel}:{n}: worker pools live in base/parallel and commands/pools: "
                                        f"{line.strip()}")
    return problems


if __name__ == "__main__":
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT
    found = check(root)
    for p in found:
        print(p)
    print(f"layers: {len(found)} problem(s)")
    sys.exit(1 if found else 0)
