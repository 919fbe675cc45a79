#!/usr/bin/env python3
"""The layer check catches what it is for: a toolkit header in the engine, one feature folder including
another, a folder missing from the table; and it passes a tree that keeps the rules."""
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
            "core/recording/enc.cpp": "#include <tbb/task_group.h>\n",
            "app/shell/ipc.cpp": "#include <asio/post.hpp>\n",
            "app/commands/job.cpp": "auto f = std::async(std::launch::async, job);\n",
        }
        found = self.problems(cases)
        for name in cases:
            self.assertTrue(any(p.startswith(name) for p in found), f"{name} not reported: {found}")


if __name__ == "__main__":
    unittest.main()
