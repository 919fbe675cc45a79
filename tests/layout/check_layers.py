#!/usr/bin/env python3
"""Fails when the engine's folders lean on what they may not (GTK or WebKit below the shell, one feature
folder of core/ including another, a worker pool made outside its one home) or when the code map
docs/ARCHITECTURE.md has no paragraph for a folder of the table. Prints every problem and exits 1."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]

# What each folder of core/ may include besides itself. A folder not listed here is refused, so a new
# subsystem is added to this table and to the code map together.
SHARED = {"base", "image", "text"}
ALLOWED = {
    "base": set(),
    "image": {"base"},
    "save": {"base", "image"},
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
# The folders of app/; those that run headless (in korvane-cmd and the tests too) include no toolkit header
# and nothing of the shell.
APP = {"commands", "capture", "shell"}
HEADLESS = {"commands", "capture"}
MAP = pathlib.Path("docs") / "ARCHITECTURE.md"
# A folder's paragraph in the map: its own third-level heading naming it, and text under it.
HEADING = re.compile(r"^### `((?:core|app)/[a-z0-9_]+)/`.*\n((?:(?!#).*\n)*)", re.M)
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
    app = root / "app"
    for folder in sorted(p.name for p in app.iterdir() if p.is_dir()) if app.is_dir() else []:
        if folder not in APP:
            problems.append(f"app/{folder}/: folder is not in the layer table")
        elif folder in HEADLESS:
            for path in sources(app / folder):
                for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                    if TOOLKIT.search(line) or '"shell/' in line:
                        problems.append(f"{path.relative_to(root)}:{n}: app/{folder}/ runs headless: {line.strip()}")
    for top in ("core", "app"):
        for path in sources(root / top):
            rel = path.relative_to(root).as_posix()
            for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                for pattern, homes in POOLS:
                    if pattern.search(line) and rel not in homes:
                        problems.append(f"{rel}:{n}: worker pools live in base/parallel and commands/pools: "
                                        f"{line.strip()}")
    return problems + check_map(root)


def check_map(root):
    """Every folder of the table has its own paragraph in the code map."""
    path = root / MAP
    if not path.is_file():
        return [f"{MAP}: the code map is missing"]
    described = {m.group(1) for m in HEADING.finditer(path.read_text(encoding="utf-8")) if m.group(2).strip()}
    wanted = [f"core/{f}" for f in ALLOWED] + [f"app/{f}" for f in sorted(APP)]
    return [f"{MAP}: no paragraph for {f}/ (a heading \"### `{f}/`\" with text under it)"
            for f in wanted if f not in described]


if __name__ == "__main__":
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT
    found = check(root)
    for p in found:
        print(p)
    print(f"layers: {len(found)} problem(s)")
    sys.exit(1 if found else 0)
