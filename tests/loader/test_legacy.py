"""The loader's older finder and loader methods and the introspection queries
(find_module, load_module, is_package, iter_modules, get_data, module_repr),
on the loader_legacy variant: bytecode entries below tarv_tools (alpha, the
package beta with beta.inner) and the top-level entries tarv_toolsx,
__main__ and solo."""

import json
import os
import textwrap
import unittest

import test_extensions
from tarvtest import LibraryTestCase

PRELUDE = """
import json, os, sys, types, tarv_tools
finder = sys.meta_path[2]
kind = type(finder)
package_dir = tarv_tools.__path__[0]
"""


def tearDownModule():
    test_extensions.PROBES.remove()


class LegacyTestCase(LibraryTestCase):
    variant = "loader_legacy"
    prelude = PRELUDE


class MethodTableTest(LegacyTestCase):

    def test_methods_in_order_and_static_ones_work_on_the_type(self):
        self.install()
        result = self.run_json("""
            methods = [name for name, value in vars(kind).items()
                       if callable(value) and not name.startswith("__")]
            on_type = [kind.is_package("tarv_tools"), kind.find_module("tarv_tools") is kind,
                       kind.module_repr(types.ModuleType("m"))]
            # Argument errors name the method.
            unnamed = []
            for name in methods:
                try:
                    getattr(finder, name)()
                except TypeError as e:
                    if name not in str(e):
                        unnamed.append(name)
                else:
                    unnamed.append(name)
            print(json.dumps([methods, on_type, unnamed]))
        """)
        methods, on_type, unnamed = result
        self.assertEqual(methods, [
            "iter_modules", "get_data", "find_module", "load_module", "is_package",
            "module_repr", "find_spec", "create_module", "exec_module",
            "get_resource_reader", "find_distributions", "sys_path_hook"])
        self.assertEqual(on_type, [True, True, "<module 'm' from 'unknown location'>"])
        self.assertEqual(unnamed, [])


class FindAndLoadTest(LegacyTestCase):

    def test_find_module_and_is_package(self):
        self.install()
        result = self.run_json("""
            names = ["tarv_tools", "tarv_tools.alpha", "tarv_tools.beta", "tarv_tools.beta.inner",
                     "solo", "__hello__", "json", "tarv_tools.missing", "Tarv_tools",
                     "tarv_tools.", "tarv_tool", "tarv_tools\\0", "tarv_tools\\0.alpha"]
            def answer(value):
                return "type" if value is kind else value
            print(json.dumps({name: [answer(finder.find_module(name)),
                                     answer(kind.find_module(fullname=name, unused=1)),
                                     finder.is_package(name)] for name in names}))
        """)
        self.assertEqual(result, {
            "tarv_tools": ["type", "type", True],
            "tarv_tools.alpha": ["type", "type", False],
            "tarv_tools.beta": ["type", "type", True],
            "tarv_tools.beta.inner": ["type", "type", False],
            "solo": ["type", "type", False],
            # A frozen module of the interpreter; one that is not is left alone.
            "__hello__": ["type", "type", None],
            "json": [None, None, None],
            "tarv_tools.missing": [None, None, None],
            "Tarv_tools": [None, None, None],
            "tarv_tools.": [None, None, None],
            "tarv_tool": [None, None, None],
            "tarv_tools\0": [None, None, None],
            "tarv_tools\0.alpha": [None, None, None],
        })

    def test_names_that_are_not_str(self):
        self.install()
        result = self.run_json("""
            raised = []
            for method in ("find_module", "load_module", "is_package"):
                for name in (b"tarv_tools", None, 5):
                    try:
                        getattr(finder, method)(name)
                    except TypeError:
                        raised.append(True)
                    else:
                        raised.append(False)
            print(json.dumps(raised))
        """)
        self.assertEqual(result, [True] * 9)

    def test_load_module(self):
        self.install()
        result = self.run_json("""
            tarv_tools.marker = "kept"
            package = finder.load_module("tarv_tools")
            alpha = kind.load_module(fullname="tarv_tools.alpha", unused=None)
            beta = finder.load_module("tarv_tools.beta")
            hello = finder.load_module("__hello__")
            print(json.dumps(dict(
                package=[package is tarv_tools, package.marker],
                alpha=[alpha is sys.modules["tarv_tools.alpha"], alpha.VALUE,
                       os.path.relpath(alpha.__file__, package_dir)],
                beta=[beta.__path__ == [os.path.join(package_dir, "beta")],
                      beta.inner is sys.modules["tarv_tools.beta.inner"]],
                again=finder.load_module("tarv_tools.alpha") is alpha,
                hello=hello is sys.modules["__hello__"] and hello.initialized,
                missing=[finder.load_module("tarv_tools.missing"),
                         "tarv_tools.missing" in sys.modules],
                unknown=[finder.load_module("tarv_no_such_module"),
                         "tarv_no_such_module" in sys.modules],
            )))
        """)
        self.assertEqual(result, dict(
            package=[True, "kept"],
            alpha=[True, 42, "alpha.py"],
            beta=[True, True],
            again=True,
            hello=True,
            missing=[None, False],
            unknown=[None, False]))

    def test_extension_library_beside_the_package(self):
        if test_extensions.PROBES.compiler is None:
            self.skipTest("no C compiler")
        self.install()
        library = test_extensions.PROBES.build(kind=test_extensions.MULTI, name="ext")
        os.makedirs(os.path.join(self.dir, "tarv_tools"))
        target = os.path.join(self.dir, "tarv_tools", "ext" + test_extensions.EXT)
        with open(library, "rb") as source, open(target, "wb") as copy:
            copy.write(source.read())
        # The import's one-shot hook would swallow the loader's __spec__
        # assignment: it is spent first.
        result = self.run_json("""
            types.ModuleType("spent").attribute = None
            found = finder.find_module("tarv_tools.ext") is kind
            module = kind.load_module("tarv_tools.ext")
            print(json.dumps([found, module.__name__, module.kind, module.__file__,
                              sys.modules["tarv_tools.ext"] is module,
                              finder.find_module("tarv_tools.other")]))
        """)
        self.assertEqual(result, [True, "tarv_tools.ext", "multi",
                                  os.path.realpath(target), True, None])


class IterModulesTest(LegacyTestCase):

    def test_listings(self):
        self.install()
        result = self.run_json("""
            hook = sys.path_hooks[0]
            beta = hook(os.path.join(package_dir, "beta"))
            cases = [
                ("meta path", finder, None),
                ("meta path", finder, ""),
                ("meta path", finder, "x."),
                ("package", tarv_tools.__loader__, ""),
                ("package", tarv_tools.__loader__, 0),
                ("package", tarv_tools.__loader__, "tarv_tools."),
                ("beta", beta, "tarv_tools.beta."),
            ]
            listings = [[name, prefix, loader.iter_modules(package=prefix)]
                        for name, loader, prefix in cases]
            # A true prefix that is no str fails the concatenation.
            try:
                tarv_tools.__loader__.iter_modules(5)
            except TypeError:
                listings.append("TypeError")
            print(json.dumps(listings))
        """)
        top = [["tarv_tools", True], ["tarv_toolsx", False], ["solo", False]]
        self.assertEqual(result, [
            ["meta path", None, top],
            ["meta path", "", top],
            ["meta path", "x.", [["x." + name, is_package] for name, is_package in top]],
            ["package", "", [["alpha", False], ["beta", True]]],
            ["package", 0, [["alpha", False], ["beta", True]]],
            ["package", "tarv_tools.", [["tarv_tools.alpha", False], ["tarv_tools.beta", True]]],
            ["beta", "tarv_tools.beta.", [["tarv_tools.beta.inner", False]]],
            "TypeError",
        ])

    def test_pkgutil_over_the_package(self):
        self.install()
        self.package_files({
            "tool/__init__.py": "",
            "tool/deep.py": "",
            "plain.py": "",
            # Served from the table: listed once, as the table has it.
            "alpha.py": "raise AssertionError('the table serves alpha')\n",
            "spaces/mod.py": "",
            "notes.txt": "",
        })
        result = self.run_json("""
            import pkgutil
            import tarv_tools.alpha
            importer = pkgutil.get_importer(package_dir)
            # What the interpreter's own finder lists for the directory.
            on_disk = sys.path_hooks[-1](package_dir)
            print(json.dumps(dict(
                alpha=tarv_tools.alpha.VALUE,
                importer=repr(importer),
                listed=[[m.name, m.ispkg] for m in pkgutil.iter_modules(tarv_tools.__path__)],
                disk=sorted([name, ispkg] for name, ispkg in pkgutil.iter_importer_modules(on_disk)),
                walked=[[m.name, m.ispkg] for m in
                        pkgutil.walk_packages(tarv_tools.__path__, "tarv_tools.")],
            )))
        """)
        self.assertEqual(result["alpha"], 42)
        self.assertEqual(result["importer"], "<anneal_module_loader for 'tarv_tools'>")
        table = [["alpha", False], ["beta", True]]
        self.assertEqual(result["listed"][:2], table)
        self.assertEqual(sorted(result["listed"][2:]),
                         [entry for entry in result["disk"] if entry[0] != "alpha"])
        self.assertEqual(sorted(result["listed"][2:]), [["plain", False], ["tool", True]])
        self.assertEqual(sorted(result["walked"]), [
            ["tarv_tools.alpha", False], ["tarv_tools.beta", True],
            ["tarv_tools.beta.inner", False], ["tarv_tools.plain", False],
            ["tarv_tools.tool", True], ["tarv_tools.tool.deep", False]])


class GetDataTest(LegacyTestCase):

    def test_reads_files_and_passes_errors_on(self):
        self.install()
        data_file = os.path.join(self.dir, "data.bin")
        with open(data_file, "wb") as f:
            f.write(b"\x00\xffdata\r\n")
        result = self.run_json(f"""
            data_file = {data_file!r}
            results = dict(
                read=[finder.get_data(data_file).hex(), kind.get_data(filename=data_file).hex()],
                type=type(finder.get_data(data_file)).__name__)
            for name, path in (("missing", data_file + ".missing"), ("directory", os.path.dirname(package_dir))):
                try:
                    finder.get_data(path)
                except OSError as e:
                    results[name] = type(e).__name__
            print(json.dumps(results))
        """)
        self.assertEqual(result, dict(read=[b"\x00\xffdata\r\n".hex()] * 2, type="bytes",
                                      missing="FileNotFoundError", directory="IsADirectoryError"))

    def test_read_and_close_failures(self):
        self.install()
        result = self.run_json("""
            import builtins
            real_open = builtins.open
            class File:
                def __init__(self, fail_read, fail_close):
                    self.fail_read, self.fail_close, self.closed = fail_read, fail_close, False
                def read(self):
                    if self.fail_read:
                        raise OSError("read failed")
                    return b"data"
                def close(self):
                    self.closed = True
                    if self.fail_close:
                        raise OSError("close failed")
            results = []
            for fail_read, fail_close in ((False, False), (True, False), (False, True), (True, True)):
                opened = []
                def fake_open(*args, **kwargs):
                    opened.append([args, kwargs])
                    opened.append(File(fail_read, fail_close))
                    return opened[-1]
                builtins.open = fake_open
                try:
                    outcome = finder.get_data("name").decode()
                except OSError as e:
                    outcome = str(e)
                finally:
                    builtins.open = real_open
                results.append([outcome, opened[0], opened[1].closed])
            print(json.dumps(results))
        """)
        call = [["name", "rb", 0], {}]
        self.assertEqual(result, [
            ["data", call, True],
            # A failed read still closes the file and keeps the read's error.
            ["read failed", call, True],
            ["close failed", call, True],
            ["read failed", call, True],
        ])


class ModuleReprTest(LegacyTestCase):

    def test_representations(self):
        self.install()
        result = self.run_json("""
            with_file = types.ModuleType("with_file")
            with_file.__file__ = "/some/where/m.py"
            no_file = types.ModuleType("no_file")
            file_not_str = types.ModuleType("odd")
            file_not_str.__file__ = 5
            results = [finder.module_repr(with_file), kind.module_repr(fullname=no_file, unused=1),
                       finder.module_repr(file_not_str), finder.module_repr(tarv_tools)]
            for bad in (object(), "tarv_tools"):
                try:
                    finder.module_repr(bad)
                except TypeError:
                    results.append("TypeError")
            print(json.dumps(results))
        """)
        file = os.path.join(os.path.realpath(self.dir), "tarv_tools", "__init__.py")
        self.assertEqual(result, [
            "<module 'with_file' from '/some/where/m.py'>",
            "<module 'no_file' from 'unknown location'>",
            "<module 'odd' from 'unknown location'>",
            f"<module 'tarv_tools' from {file!r}>",
            "TypeError", "TypeError"])


if __name__ == "__main__":
    unittest.main()
