"""Modules served from the module table of the loader_table variant: bytecode
modules and packages, compiled modules, load hooks, frozen names, and the
table's names under a parent package."""

import os
import unittest

from tarvtest import LibraryTestCase

HOOK_LOG = "import builtins; builtins.hook_log = []"


class TableModuleTestCase(LibraryTestCase):
    variant = "loader_table"


class FindSpecTest(TableModuleTestCase):

    def test_specs_of_table_entries(self):
        self.install()
        out = self.run_ok("""
            import os, sys, tarv_tools
            finder = sys.meta_path[2]
            here = os.path.realpath(os.getcwd())
            for name in ("tarv_tools.bc_mod", "tarv_tools.bc_pkg", "tarv_tools.bc_pkg.inner",
                         "tarv_tools.ext_entry", "tarv_tools.compiled_mod", "bc_top",
                         "tarv_tools.bc_mod.deeper", "tarv_tools.bc_pkg.missing"):
                spec = finder.find_spec(name)
                if spec is None:
                    print(name, None)
                    continue
                assert spec.name == name and spec.loader is type(finder), spec
                assert spec.origin.startswith(here + "/"), (spec.origin, here)
                print(name, spec.origin[len(here) + 1:], spec.submodule_search_locations)
        """)
        self.assertEqual(out.splitlines(), [
            "tarv_tools.bc_mod tarv_tools/bc_mod.py None",
            "tarv_tools.bc_pkg tarv_tools/bc_pkg/__init__.py []",
            "tarv_tools.bc_pkg.inner tarv_tools/bc_pkg/inner.py None",
            "tarv_tools.ext_entry tarv_tools/ext_entry.so None",
            "tarv_tools.compiled_mod tarv_tools/compiled_mod.py None",
            "bc_top bc_top.py None",
            "tarv_tools.bc_mod.deeper None",
            "tarv_tools.bc_pkg.missing None",
        ])


class BytecodeModuleTest(TableModuleTestCase):

    def test_imported_module_and_package(self):
        self.install()
        self.run_ok("""
            import os, sys
            import tarv_tools
            import tarv_tools.bc_mod as module, tarv_tools.bc_pkg as package, bc_top
            here = os.path.realpath(os.getcwd())
            kind = type(sys.meta_path[2])

            assert module.VALUE == 42
            assert module.__file__ == os.path.join(here, "tarv_tools", "bc_mod.py"), module.__file__
            assert module.__package__ == "tarv_tools"
            assert module.__spec__.origin == module.__file__
            assert module.__loader__ is kind and module.__spec__.loader is kind

            package_dir = os.path.join(here, "tarv_tools", "bc_pkg")
            assert package.__file__ == os.path.join(package_dir, "__init__.py"), package.__file__
            assert package.__path__ == [package_dir], package.__path__
            assert package.PATH_AT_RUN == [package_dir], package.PATH_AT_RUN
            assert package.__package__ == "tarv_tools.bc_pkg"
            inner = sys.modules["tarv_tools.bc_pkg.inner"]
            assert package.inner is inner and inner.NAME == "tarv_tools.bc_pkg.inner"
            assert inner.__file__ == os.path.join(package_dir, "inner.py"), inner.__file__

            assert bc_top.VALUE == "top"
            assert bc_top.__file__ == bc_top.__spec__.origin == os.path.join(here, "bc_top.py")
        """)

    def test_exec_module_into_a_fresh_module(self):
        self.install()
        self.run_ok("""
            import os, sys, types, tarv_tools
            finder = sys.meta_path[2]
            package = types.ModuleType("tarv_tools.bc_pkg")
            assert finder.exec_module(package) is package
            assert sys.modules["tarv_tools.bc_pkg"] is package
            assert package.__package__ == "tarv_tools.bc_pkg"
            assert package.__path__ == package.PATH_AT_RUN
            assert package.__file__ == os.path.join(package.__path__[0], "__init__.py")
        """)

    def test_unreadable_bytecode_ends_the_process(self):
        cases = [
            ("tarv_tools.not_code", "TypeError: bytecode of tarv_tools.not_code is not a code object"),
            ("tarv_tools.bad_marshal", "bad marshal data"),
        ]
        self.install()
        for name, error in cases:
            with self.subTest(name):
                result = self.run_python(f"""
                    import tarv_tools
                    print("before")
                    import {name}
                    print("after")
                """)
                self.assertTrue(result.aborted, result)
                self.assertEqual(result.stdout, "before\n", result)
                self.assertIn(error, result.stderr)


class CompiledModuleTest(TableModuleTestCase):

    def test_compiled_module(self):
        self.install()
        self.run_ok("""
            import sys, tarv_tools
            import tarv_tools.compiled_mod as module
            assert module.VALUE == 7 and module.registered_before_run is True
            assert sys.modules["tarv_tools.compiled_mod"] is module

            # Loaded again into a module with a spec of its own: the module
            # marked its spec as initializing, the loader clears the mark.
            import importlib.util, types
            finder = sys.meta_path[2]
            spec = finder.find_spec("tarv_tools.compiled_mod")
            again = importlib.util.module_from_spec(spec)
            assert finder.exec_module(again) is again
            assert again.registered_before_run is True
            assert again.__spec__ is spec and spec._initializing is False
        """)

    def test_failing_compiled_modules(self):
        cases = [
            ("tarv_tools.compiled_fail", "ValueError",
             "compiled module tarv_tools.compiled_fail failed"),
            ("tarv_tools.compiled_null", "SystemError",
             "compiled module tarv_tools.compiled_null failed without setting an error"),
            ("tarv_tools.ext_entry", "ImportError",
             "module tarv_tools.ext_entry has no compiled code in this library"),
        ]
        self.install()
        for name, error, message in cases:
            with self.subTest(name):
                out = self.run_ok(f"""
                    import sys, tarv_tools
                    try:
                        import {name}
                    except Exception as e:
                        print(type(e).__name__, e)
                    print({name!r} in sys.modules)
                """)
                self.assertEqual(out, f"{error} {message}\nFalse\n")


class LoadHookTest(TableModuleTestCase):

    def test_hooks_run_around_successful_loads_only(self):
        cases = [
            ("bytecode module", "import tarv_tools.bc_mod",
             ["tarv_tools.bc_mod-preLoad", "tarv_tools.bc_mod", "tarv_tools.bc_mod-postLoad"]),
            ("failing module", "import tarv_tools.compiled_fail",
             ["tarv_tools.compiled_fail-preLoad"]),
            ("frozen module",
             "assert sys.meta_path[2].exec_module(types.ModuleType('__hello__')).initialized",
             ["__hello__-preLoad", "__hello__-postLoad"]),
            ("neither table nor frozen",
             "assert sys.meta_path[2].exec_module(types.ModuleType('tarv_nothing')) is None",
             ["tarv_nothing-preLoad"]),
        ]
        self.install()
        for name, statement, log in cases:
            with self.subTest(name):
                out = self.run_ok(f"""
                    import builtins, sys, types, tarv_tools
                    {HOOK_LOG}
                    try:
                        {statement}
                    except ValueError:
                        pass
                    print(builtins.hook_log)
                """)
                self.assertEqual(out, f"{log}\n")

    def test_hooks_of_the_first_import(self):
        self.install()
        out = self.run_ok("""
            import builtins, tarv_tools
            print(builtins.hook_log)
        """)
        self.assertEqual(out, "['tarv_tools-preLoad', 'tarv_tools-postLoad']\n")

    def test_failing_hook_is_reported_and_loading_goes_on(self):
        self.install()
        out = self.run_ok("""
            import sys, tarv_tools
            seen = []
            sys.unraisablehook = lambda u: seen.append(
                (u.object, type(u.exc_value).__name__, str(u.exc_value)))
            import tarv_tools.bc_pkg
            print(seen)
            print(tarv_tools.bc_pkg.inner.NAME)
        """)
        self.assertEqual(out, "[('tarv_tools.bc_pkg-preLoad', 'RuntimeError', "
                              "'hook failed: tarv_tools.bc_pkg-preLoad')]\n"
                              "tarv_tools.bc_pkg.inner\n")

    def test_failing_hook_marked_abort_ends_the_process(self):
        self.install()
        result = self.run_python("""
            import tarv_tools
            print("before")
            import tarv_tools.bc_doomed
            print("after")
        """)
        self.assertTrue(result.aborted, result)
        self.assertEqual(result.stdout,
                         "before\nCritical error loading tarv_tools.bc_doomed-preLoad.\n", result)


class ParentPackageTest(TableModuleTestCase):
    """The library as parent.tarv_tools: the table's names carry the parent."""

    def setUp(self):
        super().setUp()
        self.install("parent")
        with open(os.path.join(self.dir, "parent", "__init__.py"), "w"):
            pass

    def test_names_and_paths_under_parent(self):
        out = self.run_ok("""
            import builtins, os, sys
            import parent.tarv_tools as package
            {HOOK_LOG}
            import parent.tarv_tools.bc_mod as module
            finder = sys.meta_path[2]
            library_dir = os.path.join(os.path.realpath(os.getcwd()), "parent")
            def below(path):
                assert path.startswith(library_dir + "/"), path
                return path[len(library_dir) + 1:]
            print(repr(package.__loader__), package.__loader__.name)
            print(module.__name__, module.__package__, below(module.__file__))
            print(builtins.hook_log)
            for name in ("parent.tarv_tools", "parent.tarv_tools.bc_pkg.inner", "parent.tarv_tools.bc_pkg"):
                spec = finder.find_spec(name)
                print(spec.name, below(spec.origin), spec.submodule_search_locations)
            print([finder.find_spec(name) for name in ("tarv_tools", "tarv_tools.bc_mod", "bc_top")])
        """.replace("{HOOK_LOG}", HOOK_LOG))
        # Names carry the parent; paths lie below the library's own
        # directory, which already is the parent package's directory.
        self.assertEqual(out.splitlines(), [
            "<anneal_module_loader for 'parent.tarv_tools'> parent.tarv_tools",
            "parent.tarv_tools.bc_mod parent.tarv_tools tarv_tools/bc_mod.py",
            "['parent.tarv_tools.bc_mod-preLoad', 'parent.tarv_tools.bc_mod', "
            "'parent.tarv_tools.bc_mod-postLoad']",
            "parent.tarv_tools tarv_tools/__init__.py []",
            "parent.tarv_tools.bc_pkg.inner tarv_tools/bc_pkg/inner.py None",
            "parent.tarv_tools.bc_pkg tarv_tools/bc_pkg/__init__.py []",
            "[None, None, ModuleSpec(name='bc_top', loader=<class 'anneal_module_loader'>, "
            f"origin='{os.path.realpath(self.dir)}/parent/bc_top.py')]",
        ])


if __name__ == "__main__":
    unittest.main()
