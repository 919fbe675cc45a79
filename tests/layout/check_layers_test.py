#!/usr/bin/env python3
"""The layer check catches what it is for: a toolkit header in the engine or in a headless part of app/,
one feature folder including another, a folder missing from the table or from the code map; and it
passes a tree that keeps the rules."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402


def tree(files):
    root = pathlib.Path(tempfile.mkdtemp(prefix="korvane-layers-"))
    for name, text in files.items():
        p = root / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text, encoding="utf-8")
    return root


def code_map(skip=(), empty=()):
    """A code map with a paragraph for every folder of the table but those in `skip`; those in `empty` get
    their heading alone."""
    folders = [f"core/{f}" for f in check_layers.ALLOWED] + [f"app/{f}" for f in check_layers.APP]
    return "# Architecture\n\n## Codemap\n\n" + "".join(
        f"### `{f}/` — a part\n" + ("" if f in empty else f"What {f} holds and may use.\n") + "\n"
        for f in folders if f not in skip)


class LayerCheck(unittest.TestCase):
    def problems(self, files):
        root = tree(files)
        try:
            return check_layers.check(root)
        finally:
            import shutil
            shutil.rmtree(root)

    def test_clean_tree_passes(self):
        self.assertEqual(self.problems({
            "core/image/a.cpp": '#include "base/json_value.hpp"\n#include "image/a.hpp"\n',
            "core/mosaic/m.cpp": '#include "image/raster.hpp"\n#include "text/text.hpp"\n',
            "app/commands/m.cpp": '#include "mosaic/m.hpp"\n',
            "app/capture/x.cpp": '#include <X11/Xlib.h>\n#include "commands/capture.hpp"\n',
            "app/shell/s.cpp": "#include <gtk/gtk.h>\n",
            "docs/ARCHITECTURE.md": code_map(),
            "core/base/parallel.hpp": "#include <tbb/parallel_for.h>\n",
            "app/commands/pools.cpp": "#include <asio/thread_pool.hpp>\n",
        }), [])

    def test_each_violation_is_named(self):
        cases = {
            "core/image/gtk.cpp": "#include <gtk/gtk.h>\n",
            "core/base/web.hpp": "#include <webkit2/webkit2.h>\n",
            "core/mosaic/m.cpp": '#include "collage/cache.hpp"\n',
            "core/image/up.cpp": '#include "watermark/document.hpp"\n',
            "core/newthing/x.cpp": "\n",
            "core/loose.cpp": "\n",
            "app/commands/c.cpp": '#include "shell/shell.hpp"\n',
            "app/capture/g.cpp": "#include <gdk/gdkx.h>\n",
            "core/recording/enc.cpp": "#include <tbb/task_group.h>\n",
            "app/shell/ipc.cpp": "#include <asio/post.hpp>\n",
            "app/commands/job.cpp": "auto f = std::async(std::launch::async, job);\n",
        }
        found = self.problems(dict(cases, **{"app/newpart/n.cpp": "\n", "docs/ARCHITECTURE.md": code_map()}))
        for name in cases:
            self.assertTrue(any(p.startswith(name) for p in found), f"{name} not reported: {found}")
        self.assertTrue(any(p.startswith("app/newpart/") for p in found), found)

    def test_every_folder_of_the_table_needs_its_own_paragraph_in_the_map(self):
        clean = {"core/mosaic/m.cpp": "\n"}
        self.assertEqual(self.problems(dict(clean, **{"docs/ARCHITECTURE.md": code_map()})), [])
        cases = {"a folder left out": (code_map(skip={"core/mosaic"}), "core/mosaic/"),
                 "a heading without text": (code_map(empty={"app/capture"}), "app/capture/"),
                 "no map at all": (None, "the code map is missing")}
        for case, (text, named) in cases.items():
            with self.subTest(case):
                files = dict(clean, **({"docs/ARCHITECTURE.md": text} if text is not None else {}))
                found = self.problems(files)
                self.assertEqual(len(found), 1, found)
                self.assertIn(named, found[0])


if __name__ == "__main__":
    unittest.main()
