"""Tests of the conformance runner (run.py, child.py) on a small package of
sources beside the production library: the names a test imports stand for
tarv_tools.<name>, a fresh import with the accelerator blocked gets the
pure version, and each outcome, a crash included, lands on its test id."""

import os
import sys
import tempfile
import textwrap
import types
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402
import tarvtest  # noqa: E402

PACKAGE = {
    # A package whose submodule imports its own package by absolute name
    # while the package's body runs, and picks a C accelerator when present.
    "twinpkg/__init__.py": """
        from .impl import fast, where
        from twinpkg import impl as absolute
    """,
    "twinpkg/impl.py": """
        try:
            from _heapq import heappush as fast
        except ImportError:
            fast = None
        where = __name__
    """,
}

TEST_MODULE = """
    import os, sys, unittest
    from test.support import import_helper
    import twinpkg
    import twinpkg.impl
    cached = sys.modules["tarv_tools.twinpkg"], sys.modules["tarv_tools.twinpkg.impl"]
    pure = import_helper.import_fresh_module("twinpkg", blocked=["_heapq"])

    class Twin(unittest.TestCase):
        def test_one_module_under_both_names(self):
            self.assertEqual(cached, (twinpkg, twinpkg.impl))
            self.assertIs(twinpkg.absolute, twinpkg.impl)
            self.assertIs(sys.modules["twinpkg.impl"], twinpkg.impl)
            self.assertEqual(twinpkg.where, "tarv_tools.twinpkg.impl")

        def test_fresh_import_gets_the_pure_version(self):
            self.assertIsNotNone(twinpkg.fast)
            self.assertIsNone(pure.fast)
            self.assertIsNot(pure, twinpkg)
            self.assertIs(pure.absolute, pure.impl)

        def test_fails(self):
            self.assertEqual(1, 2)

        def test_subtest_fails(self):
            for i in range(3):
                with self.subTest(i=i):
                    self.assertLess(i, 2)

        def test_x_crashes(self):
            os.abort()

        def test_y_runs_after_the_crash(self):
            pass
"""


class RunnerTest(unittest.TestCase):
    def make_app(self):
        app = self.enterContext(tempfile.TemporaryDirectory())
        for name, text in PACKAGE.items():
            path = os.path.join(app, "tarv_tools", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(textwrap.dedent(text))
        with open(os.path.join(app, "twin_test.py"), "w") as f:
            f.write(textwrap.dedent(TEST_MODULE))
        os.symlink(tarvtest.library_path(), os.path.join(app, tarvtest.LIBRARY_NAME))
        return app

    def test_outcomes_by_test_id(self):
        app = self.make_app()
        workdir = self.enterContext(tempfile.TemporaryDirectory())
        args = types.SimpleNamespace(python=tarvtest.PYTHON)
        outcomes, seconds, problems = run.run_once(args, "interpreted", app, ["twinpkg"], "twin_test", workdir)
        self.assertEqual(problems, [])
        self.assertGreater(seconds, 0)
        got = {test_id.rpartition(".")[2]: outcome for test_id, (outcome, _) in outcomes.items()}
        self.assertEqual(got, {
            "test_one_module_under_both_names": "pass",
            "test_fresh_import_gets_the_pure_version": "pass",
            "test_fails": "fail",
            "test_subtest_fails": "fail",
            "test_x_crashes": "crash",
            "test_y_runs_after_the_crash": "pass",
        })

    def test_a_rerun_runs_the_tests_named_only(self):
        app = self.make_app()
        workdir = self.enterContext(tempfile.TemporaryDirectory())
        args = types.SimpleNamespace(python=tarvtest.PYTHON)
        only = {"twin_test.Twin.test_fails", "twin_test.Twin.test_y_runs_after_the_crash"}
        outcomes, _, problems = run.run_once(args, "interpreted", app, ["twinpkg"], "twin_test", workdir, only)
        self.assertEqual(problems, [])
        self.assertEqual({t: o for t, (o, _) in outcomes.items()},
                         {"twin_test.Twin.test_fails": "fail", "twin_test.Twin.test_y_runs_after_the_crash": "pass"})

    def test_a_run_of_the_wrong_kind_is_refused(self):
        # Sources interpreted where compiled code was asked for: the run
        # says so instead of passing.
        app = self.make_app()
        workdir = self.enterContext(tempfile.TemporaryDirectory())
        args = types.SimpleNamespace(python=tarvtest.PYTHON)
        outcomes, _, _ = run.run_once(args, "compiled", app, ["twinpkg"], "twin_test", workdir)
        self.assertEqual(outcomes["import twinpkg"][0], "error")

    def test_compare_names_what_fails_only_compiled(self):
        interpreted = {"a": ("pass", None), "b": ("pass", None), "c": ("fail", "x"), "d": ("pass", None),
                       "e": ("skip", None)}
        compiled = {"a": ("pass", None), "b": ("error", "tb"), "c": ("fail", "x"), "e": ("crash", "s"),
                    "setUpClass (m.C)": ("error", "tb2")}
        self.assertEqual(run.compare("m", interpreted, compiled),
                         [("b", "error", "tb"), ("d", "not run", None), ("setUpClass (m.C)", "error", "tb2")])
        # A test module that does not load compiled is one failure.
        self.assertEqual(run.compare("m", interpreted, {"load m": ("error", "tb3")}), [("load m", "error", "tb3")])


if __name__ == "__main__":
    unittest.main()
