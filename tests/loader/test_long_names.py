"""Names longer than any the library's own table holds, as callers may
bring them: ordinary results or exceptions, never an abort."""

import unittest

from tarvtest import LibraryTestCase


class LongNameTest(LibraryTestCase):

    def test_loader_methods_with_long_names(self):
        self.install()
        out = self.run_ok("""
            import sys, types
            import tarv_tools
            loader = sys.meta_path[2]
            outcomes = []
            for size in (4096, 1 << 20):
                name = "x" * size
                for call in (lambda: type(loader).load_module(name),
                             lambda: loader.load_module(name),
                             lambda: loader.exec_module(types.ModuleType(name)),
                             lambda: loader.find_spec(name),
                             lambda: loader.find_spec("tarv_tools." + name)):
                    try:
                        outcomes.append(type(call()).__name__)
                    except Exception as exc:
                        outcomes.append(type(exc).__name__)
            print(sorted(set(outcomes)))
        """)
        self.assertNotIn("SystemError", out)

    def test_parent_package_name_too_long(self):
        library = self.install()
        out = self.run_ok(f"""
            import importlib.util, sys
            outcomes = []
            for size in (2100, 1 << 20, 40):
                name = "p" * size + ".tarv_tools"
                spec = importlib.util.spec_from_file_location(name, {library!r})
                try:
                    module = importlib.util.module_from_spec(spec)
                    spec.loader.exec_module(module)
                    outcomes.append(module.__name__ == name)
                except ImportError as exc:
                    outcomes.append(str(exc))
            print(outcomes)
        """)
        outcomes = eval(out)
        self.assertEqual(outcomes[2], True)
        for message in outcomes[:2]:
            self.assertRegex(message, r"^cannot import the package under a parent package name "
                                      r"of \d+ bytes \(at most \d+\)$")


if __name__ == "__main__":
    unittest.main()
