"""The path hook at sys.path_hooks[0]: which directories it claims, how it
refuses the others, and the finder it hands out for the package's directory,
which still finds the plain modules and sub-packages installed there."""

import json
import os
import textwrap
import unittest

from tarvtest import LibraryTestCase

PRELUDE = """
import json, os, sys, tarv_tools
kind = type(sys.meta_path[2])
hook = sys.path_hooks[0]
package_dir = tarv_tools.__path__[0]
"""


class PathHookTestCase(LibraryTestCase):

    prelude = PRELUDE


class InstallationTest(PathHookTestCase):

    def test_first_hook_once(self):
        self.install()
        result = self.run_json("""
            before = len(sys.path_hooks)
            del sys.modules["tarv_tools"]
            import tarv_tools
            print(json.dumps([hook is kind.sys_path_hook, repr(hook),
                              len(sys.path_hooks) - before,
                              sum(h is kind.sys_path_hook for h in sys.path_hooks)]))
        """)
        self.assertEqual(result[0], True)
        self.assertIn("sys_path_hook", result[1])
        self.assertEqual(result[2:], [0, 1])


class ClaimTest(PathHookTestCase):

    def test_spellings_of_the_package_directory(self):
        self.install()
        os.makedirs(os.path.join(self.dir, "tarv_tools", "sub"))
        result = self.run_json("""
            import pathlib
            paths = [package_dir, "tarv_tools", "./tarv_tools", "tarv_tools/sub/..",
                     package_dir + "/", pathlib.Path("tarv_tools"),
                     ".", "", os.path.dirname(package_dir), "TARV_TOOLS", package_dir + "x",
                     os.path.join(package_dir, "sub"), b"tarv_tools", "/"]
            results = []
            for path in paths:
                try:
                    finder = hook(path=path)
                except ImportError as e:
                    results.append(["ImportError", str(e), e.args])
                else:
                    results.append([repr(finder), type(finder) is kind,
                                    finder is not hook(path)])
            print(json.dumps(results))
        """)
        claimed = ["<anneal_module_loader for 'tarv_tools'>", True, True]
        refused = ["ImportError", "", []]
        self.assertEqual(result, [claimed] * 6 + [refused] * 8)

    def test_directories_of_package_entries(self):
        # The loader_legacy variant has the package entry tarv_tools.beta.
        self.install(variant="loader_legacy")
        result = self.run_json("""
            results = []
            for path in ("tarv_tools/beta", "tarv_tools/beta/", "tarv_tools/alpha", "tarv_tools/beta/inner"):
                try:
                    results.append(repr(hook(path)))
                except ImportError:
                    results.append(None)
            print(json.dumps(results))
        """)
        self.assertEqual(result, ["<anneal_module_loader for 'tarv_tools.beta'>"] * 2 + [None] * 2)

    def test_errors_of_abspath_pass_through(self):
        self.install()
        result = self.run_json("""
            real_abspath = os.path.abspath
            class Unequal(str):
                def __eq__(self, other):
                    raise LookupError("no comparison")
                __hash__ = str.__hash__
            def failing(error):
                def abspath(path):
                    raise error
                return abspath
            cases = [
                ("raises", failing(RuntimeError("abspath failed")), "tarv_tools"),
                ("raises ImportError", failing(ImportError("own message")), "tarv_tools"),
                ("bad comparison", lambda path: Unequal(real_abspath(path)), "tarv_tools"),
                ("rejected type", real_abspath, 5),
                ("rejected None", real_abspath, None),
            ]
            results = {}
            for name, abspath, path in cases:
                os.path.abspath = abspath
                try:
                    hook(path)
                except Exception as e:
                    results[name] = [type(e).__name__, str(e)]
                finally:
                    os.path.abspath = real_abspath
            print(json.dumps(results))
        """)
        self.assertEqual(result["raises"], ["RuntimeError", "abspath failed"])
        self.assertEqual(result["raises ImportError"], ["ImportError", "own message"])
        self.assertEqual(result["bad comparison"], ["LookupError", "no comparison"])
        self.assertEqual(result["rejected type"][0], "TypeError")
        self.assertEqual(result["rejected None"][0], "TypeError")

    def test_argument_errors(self):
        self.install()
        result = self.run_json("""
            messages = []
            for call in (lambda: hook(), lambda: hook("a", "b"), lambda: hook(directory="a")):
                try:
                    call()
                except TypeError as e:
                    messages.append("sys_path_hook" in str(e))
            print(json.dumps(messages))
        """)
        self.assertEqual(result, [True, True, True])


class PackageDirectoryTest(PathHookTestCase):

    def test_plain_modules_and_sub_packages_stay_importable(self):
        self.install()
        self.package_files({
            "tool/__init__.py": "VALUE = 'tool'\n",
            "plain.py": "VALUE = 'plain'\n",
            "spaces/mod.py": "VALUE = 'namespace'\n",
        })
        result = self.run_json("""
            import importlib
            import tarv_tools.tool, tarv_tools.plain, tarv_tools.spaces.mod
            finder = sys.path_importer_cache[package_dir]
            own = sys.path_hooks[-1](package_dir)
            spec = finder.find_spec("tarv_tools.plain")
            own_spec = own.find_spec("tarv_tools.plain")
            print(json.dumps(dict(
                finder=repr(finder),
                values=[tarv_tools.tool.VALUE, tarv_tools.plain.VALUE, tarv_tools.spaces.mod.VALUE],
                spaces=list(tarv_tools.spaces.__path__),
                spec=[spec.origin == own_spec.origin, type(spec.loader) is type(own_spec.loader)],
                table=finder.find_spec("tarv_tools").loader is kind,
                missing=finder.find_spec("tarv_tools.missing"),
            )))
        """)
        self.assertEqual(result, dict(
            finder="<anneal_module_loader for 'tarv_tools'>",
            values=["tool", "plain", "namespace"],
            spaces=[os.path.join(os.path.realpath(self.dir), "tarv_tools", "spaces")],
            spec=[True, True],
            table=True,
            missing=None))

    def test_invalidate_caches_reaches_the_directory_finder(self):
        self.install()
        self.package_files({"first.py": ""})
        result = self.run_json("""
            import importlib
            import tarv_tools.first
            # A module added later within the same directory time stamp is
            # seen only once the caches are invalidated.
            stamp = os.stat(package_dir)
            with open(os.path.join(package_dir, "later.py"), "w") as f:
                f.write("VALUE = 'later'")
            os.utime(package_dir, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
            before = sys.path_importer_cache[package_dir].find_spec("tarv_tools.later")
            importlib.invalidate_caches()
            import tarv_tools.later
            print(json.dumps([before, tarv_tools.later.VALUE]))
        """)
        self.assertEqual(result, [None, "later"])

    def test_without_a_package_directory(self):
        # The directory is claimed whether it exists or not; there is then
        # nothing on disk to fall back to.
        self.install()
        result = self.run_json("""
            import pkgutil
            finder = hook(package_dir)
            print(json.dumps([repr(finder), os.path.isdir(package_dir), finder.find_spec("tarv_tools.x"),
                              list(pkgutil.iter_modules(tarv_tools.__path__))]))
        """)
        self.assertEqual(result, ["<anneal_module_loader for 'tarv_tools'>", False, None, []])


if __name__ == "__main__":
    unittest.main()
