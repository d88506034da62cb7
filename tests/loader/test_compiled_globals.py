"""Compiled modules hold __builtins__ in their globals as source modules do:
the interpreter reads it there for the imports it makes on behalf of code
that a compiled frame calls."""

import builtins
import collections
import os
import pickle
import time
import unittest
from unittest import mock

from tarvtest import LibraryTestCase, import_fixture

fx, _ = import_fixture()


class CompiledGlobalsTest(unittest.TestCase):

    def test_fixture_globals_hold_builtins(self):
        self.assertTrue(vars(fx).get("__builtins__") is vars(builtins),
                        sorted(vars(fx)))

    def test_imports_made_for_code_called_from_a_compiled_frame(self):
        ordered = collections.OrderedDict(a=1)
        cases = [
            # The default hook imports the callable that the variable names.
            ("breakpoint", lambda: fx.call(breakpoint), os.getpid()),
            ("time.strptime", lambda: fx.call(time.strptime, "2020", "%Y").tm_year, 2020),
            ("pickle.loads", lambda: fx.call(pickle.loads, pickle.dumps(ordered)), ordered),
        ]
        with mock.patch.dict(os.environ, PYTHONBREAKPOINT="os.getpid"):
            for name, call, expected in cases:
                with self.subTest(name):
                    self.assertEqual(call(), expected)


class TableModuleGlobalsTest(LibraryTestCase):

    def test_package_and_compiled_table_module_hold_builtins(self):
        for variant, module in ((None, "tarv_tools"), ("loader_table", "tarv_tools.compiled_mod")):
            with self.subTest(module, variant=variant):
                self.install(variant=variant)
                self.run_ok(f"""
                    import builtins, importlib
                    module = importlib.import_module({module!r})
                    assert vars(module)["__builtins__"] is vars(builtins), vars(module).keys()
                """)

    def test_compiled_table_module_refuses_a_non_module(self):
        self.install(variant="loader_table")
        out = self.run_ok("""
            import sys, tarv_tools
            class NotAModule:
                __name__ = "tarv_tools.compiled_mod"
            try:
                sys.meta_path[2].exec_module(NotAModule())
            except TypeError as e:
                print(e)
            print("tarv_tools.compiled_mod" in sys.modules)
        """)
        self.assertEqual(out, "compiled module tarv_tools.compiled_mod runs in a module, "
                              "not in NotAModule\nFalse\n")


if __name__ == "__main__":
    unittest.main()
