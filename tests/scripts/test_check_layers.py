"""Tests of scripts/check-layers: it passes on the project's own tree and
names every include that runs up, sideways or into another room's
internal.h in a small tree made for the purpose."""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = pathlib.Path(os.environ.get("TARV_SOURCE_DIR") or pathlib.Path(__file__).resolve().parents[2])
CHECK = SOURCE_DIR / "scripts" / "check-layers"


def run_check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


class CheckLayersTest(unittest.TestCase):
    def test_project_tree_keeps_the_layers(self):
        result = run_check(SOURCE_DIR)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def make_tree(self, files):
        root = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        for name, text in files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return root

    def test_includes_against_the_layers_are_named(self):
        cases = [
            # (file, its text, expected report or None when allowed)
            ("runtime/code.cc", '#include "constants/constants.h"\n',
             "runtime/code.cc:1: includes constants/constants.h: runtime/ stands below constants/"),
            ("ground/objects.cc", '#include <Python.h>\n  #  include "runtime/runtime.h"\n',
             "ground/objects.cc:2: includes runtime/runtime.h: ground/ stands below runtime/"),
            ("loader/install.cc", '#include "resources/resources.h"\n',
             "loader/install.cc:1: includes resources/resources.h: loader/ stands below resources/"),
            ("module/cxx_runtime/x.cc", '#include "loader/internal.h"\n',
             "module/cxx_runtime/x.cc:1: includes loader/internal.h: loader/internal.h is for loader/ alone"),
            ("platform/platform.h", '#include "ground/ground.h"\n',
             "platform/platform.h:1: includes ground/ground.h: platform/ stands below ground/"),
            ("module/init.cc", '#include "resources/resources.h"\n#include "runtime/runtime.h"\n', None),
            ("loader/table.cc", '#include "loader/internal.h"\n#include "constants_pools.h"\n', None),
            ("constants/decode.cc", '#include "internal/pycore_code.h"\n#include "runtime/runtime.h"\n', None),
            ("resources/files.cc", '#include "loader/loader.h"\n#include "ground/objects.h"\n', None),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name):
                result = run_check(self.make_tree({name: text}))
                if expected is None:
                    self.assertEqual((result.returncode, result.stdout), (0, ""))
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertEqual(result.stdout.splitlines(), [expected])

    def test_every_offending_include_is_reported(self):
        root = self.make_tree({
            "runtime/a.cc": '#include "constants/constants.h"\n#include "module/module.h"\n',
            "patches/b.cc": '#include "runtime/runtime.h"\n#include "module/module.h"\n',
        })
        result = run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(result.stdout.splitlines()), [
            "patches/b.cc:2: includes module/module.h: patches/ stands below module/",
            "runtime/a.cc:1: includes constants/constants.h: runtime/ stands below constants/",
            "runtime/a.cc:2: includes module/module.h: runtime/ stands below module/",
        ])


if __name__ == "__main__":
    unittest.main()
