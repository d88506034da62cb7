"""Extension libraries in the package's __path__ directories: the search by
name and suffix, and loading them single- or multi-phase. The libraries are
built here from ext/probe.c with the interpreter's own compiler settings."""

import importlib.machinery
import json
import os
import shlex
import shutil
import subprocess
import sysconfig
import tempfile
import textwrap
import unittest

from tarvtest import LibraryTestCase

SUFFIXES = list(importlib.machinery.EXTENSION_SUFFIXES)
EXT = SUFFIXES[0]
PROBE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ext", "probe.c")

# Kinds of probe.c.
SINGLE, MULTI, NO_INIT, INIT_RAISES, INIT_NULL, PLAIN = range(1, 7)

PRELUDE = """
import importlib, json, os, sys, tarv_tools
loader = next(f for f in sys.meta_path if type(f).__name__ == "anneal_module_loader")
package_dir = tarv_tools.__path__[0]
def ours(module):
    return module.__spec__.loader.__name__ == "anneal_module_loader"
"""


def c_compiler():
    configured = shlex.split(sysconfig.get_config_var("CC") or "")
    if configured and shutil.which(configured[0]):
        return configured
    for name in ("cc", "gcc", "clang"):
        if shutil.which(name):
            return [shutil.which(name)]
    return None


def init_symbol(short_name):
    """The name an extension library exports its init function under."""
    try:
        return "PyInit_" + short_name.encode("ascii").decode()
    except UnicodeEncodeError:
        return "PyInitU_" + short_name.encode("punycode").decode()


class Probes:
    """Libraries built from probe.c, each once per process."""

    def __init__(self):
        self.compiler = c_compiler()
        self.dir = None
        self.built = {}

    def build(self, kind, name="probe", symbol=None, link=(), output=None):
        key = (kind, name, symbol, tuple(link), output)
        if key in self.built:
            return self.built[key]
        if self.dir is None:
            self.dir = tempfile.mkdtemp(prefix="tarv_probes_")
        path = os.path.join(self.dir, output or f"probe{len(self.built)}.so")
        symbol = symbol or init_symbol(name)
        command = [*self.compiler, "-shared", "-fPIC", "-O0",
                   "-I", sysconfig.get_paths()["include"],
                   f"-DPROBE_KIND={kind}", f'-DPROBE_NAME="{name}"',
                   # Quoted for the assembler, so the symbol may hold any byte.
                   f'-DPROBE_SYMBOL="\\"{symbol}\\""',
                   PROBE_SOURCE, "-o", path, *link]
        env = dict(os.environ)
        # A sanitizer runtime preloaded for the tests is not for the compiler.
        env.pop("LD_PRELOAD", None)
        proc = subprocess.run(command, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
        if proc.returncode != 0:
            raise AssertionError(f"{shlex.join(command)}\n{proc.stdout.decode()}")
        self.built[key] = path
        return path

    def remove(self):
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)


PROBES = Probes()


def tearDownModule():
    PROBES.remove()


class ExtensionTestCase(LibraryTestCase):

    @classmethod
    def setUpClass(cls):
        if PROBES.compiler is None:
            raise unittest.SkipTest("no C compiler")

    def package(self, files, subdir=""):
        """Installs the library into self.dir/subdir with `files` in its package
        directory: file name -> probe arguments (a dict) or bytes."""
        self.install(subdir)
        package_dir = os.path.join(self.dir, subdir, "tarv_tools")
        os.makedirs(package_dir, exist_ok=True)
        for file_name, content in files.items():
            target = os.path.join(package_dir, file_name)
            if isinstance(content, bytes):
                with open(target, "wb") as f:
                    f.write(content)
            else:
                shutil.copyfile(PROBES.build(**content), target)
        return os.path.realpath(package_dir)

    prelude = PRELUDE


class SearchTest(ExtensionTestCase):

    def test_file_names_that_match(self):
        multi = lambda name: dict(kind=MULTI, name=name)
        cases = [
            # files in the package directory, the file loaded for x (or None)
            ({"x" + EXT: multi("x"), "x.txt": b"text"}, "x" + EXT),
            ({"xy" + EXT: multi("xy")}, None),
            ({"X" + EXT: multi("X")}, None),
            ({"x" + EXT + ".bak": multi("x")}, None),
            ({"x": multi("x"), "x.py.txt": b""}, None),
            # When files for several suffixes exist, the last suffix in the
            # interpreter's list wins.
            ({"x" + SUFFIXES[0]: multi("x"), "x" + SUFFIXES[-1]: multi("x")}, "x" + SUFFIXES[-1]),
        ]
        for i, (files, expected) in enumerate(cases):
            with self.subTest(files=sorted(files)):
                package_dir = self.package(files, subdir=f"case{i}")
                result = self.run_json("""
                    spec = loader.find_spec("tarv_tools.x")
                    if spec is None:
                        print(json.dumps(None))
                    else:
                        assert spec.origin is None and not spec.submodule_search_locations
                        import tarv_tools.x as m
                        assert ours(m), m.__spec__
                        print(json.dumps(os.path.relpath(m.__file__, package_dir)))
                """, cwd=os.path.join(self.dir, f"case{i}"))
                self.assertEqual(result, expected)
                if expected is not None:
                    self.assertTrue(os.path.isfile(os.path.join(package_dir, expected)))

    def test_path_directories(self):
        self.package({})
        extra = os.path.join(self.dir, "extra")
        os.makedirs(extra)
        shutil.copyfile(PROBES.build(kind=MULTI, name="y"), os.path.join(extra, "y" + EXT))
        result = self.run_json(f"""
            extra = {extra!r}
            missing = os.path.join(extra, "missing")
            results = {{}}
            # A __path__ that is not a list is not searched.
            tarv_tools.__path__ = (extra,)
            results["tuple"] = loader.find_spec("tarv_tools.y") is not None
            # Directories that cannot be listed are skipped.
            tarv_tools.__path__ = [missing, "", extra]
            results["list"] = loader.find_spec("tarv_tools.y") is not None
            import tarv_tools.y as m
            results["file"] = m.__file__
            results["ours"] = ours(m)
            print(json.dumps(results))
        """)
        self.assertEqual(result, {"tuple": False, "list": True, "ours": True,
                                  "file": os.path.join(extra, "y" + EXT)})

    def test_suffix_list_is_read_on_each_use(self):
        self.package({"z.tarvext": dict(kind=MULTI, name="z"), "w" + EXT: dict(kind=MULTI, name="w")})
        result = self.run_json("""
            before = loader.find_spec("tarv_tools.z") is None and loader.find_spec("tarv_tools.w") is not None
            importlib.machinery.EXTENSION_SUFFIXES.append(".tarvext")
            import tarv_tools.z as m
            print(json.dumps([before, os.path.basename(m.__file__), ours(m)]))
        """)
        self.assertEqual(result, [True, "z.tarvext", True])


class LoadTest(ExtensionTestCase):

    def test_single_phase(self):
        package_dir = self.package({"a" + EXT: dict(kind=SINGLE, name="a")})
        result = self.run_json("""
            sentinel = sys.modules["a"] = type(sys)("sentinel")
            import tarv_tools.a as m
            path = os.path.join(package_dir, "a" + importlib.machinery.EXTENSION_SUFFIXES[0])
            print(json.dumps(dict(
                ours=ours(m),
                kind=m.kind,
                names=[m.__name__, m.name(), m.name.__module__, m.__spec__.name],
                files=[m.__file__, m.__spec__.origin],
                package=m.__package__,
                registered=sys.modules["tarv_tools.a"] is m,
                # what the init put under the short name is replaced by what
                # was there before
                short_name_kept=sys.modules["a"] is sentinel,
                sub_modules=[k for k in ("a.c", "tarv_tools.a.c") if k in sys.modules],
                sub_module_moved=sys.modules.get("tarv_tools.a.c") is m.sub,
            )))
        """)
        path = os.path.join(package_dir, "a" + EXT)
        self.assertEqual(result, dict(
            ours=True, kind="single", names=["tarv_tools.a"] * 4, files=[path, path],
            package="tarv_tools", registered=True, short_name_kept=True,
            sub_modules=["tarv_tools.a.c"], sub_module_moved=True))

    def test_multi_phase(self):
        package_dir = self.package({"m" + EXT: dict(kind=MULTI, name="m")})
        result = self.run_json("""
            import tarv_tools.m as m
            print(json.dumps(dict(
                ours=ours(m),
                kind=m.kind,
                name=m.__name__,
                path=m.__path__,
                files=[m.__file__, m.__spec__.origin],
                registered=sys.modules["tarv_tools.m"] is m,
                initializing=[m.initializing_during_exec, m.__spec__._initializing],
                registered_during_exec=m.registered_during_exec,
            )))
        """)
        path = os.path.join(package_dir, "m" + EXT)
        self.assertEqual(result, dict(
            ours=True, kind="multi", name="tarv_tools.m", path=[path], files=[path, path],
            registered=True, initializing=[True, False], registered_during_exec=True))

    def test_non_ascii_names(self):
        # The init symbol is PyInitU_ and the punycode of the name; a library
        # may also spell the punycode's "-" as "_", as a C identifier must.
        names = {"käse": init_symbol("käse"), "grün": init_symbol("grün").replace("-", "_")}
        self.assertIn("-", init_symbol("käse"))
        self.package({name + EXT: dict(kind=MULTI, name=name, symbol=symbol)
                      for name, symbol in names.items()})
        result = self.run_json("""
            loaded = {}
            for name in ("käse", "grün"):
                m = importlib.import_module("tarv_tools." + name)
                loaded[name] = [m.__name__, m.kind, ours(m)]
            print(json.dumps(loaded))
        """)
        self.assertEqual(result, {name: ["tarv_tools." + name, "multi", True] for name in names})

    def test_load_failures(self):
        dependency = PROBES.build(kind=PLAIN, output="libtarvprobedep.so")
        package_dir = self.package({
            "text" + EXT: b"not a library\n",
            "needs_dep" + EXT: dict(kind=SINGLE, name="needs_dep", link=(
                "-Wl,--no-as-needed", "-L" + os.path.dirname(dependency), "-ltarvprobedep")),
            "noinit" + EXT: dict(kind=NO_INIT, name="noinit"),
            "raises" + EXT: dict(kind=INIT_RAISES, name="raises"),
            "silent" + EXT: dict(kind=INIT_NULL, name="silent"),
        })
        result = self.run_json("""
            failures = {}
            for name in ("text", "needs_dep", "noinit", "raises", "silent"):
                try:
                    importlib.import_module("tarv_tools." + name)
                except Exception as e:
                    failures[name] = [type(e).__name__, str(e), getattr(e, "path", None)]
                else:
                    failures[name] = None
            print(json.dumps(failures))
        """)
        for name in ("text", "needs_dep"):
            with self.subTest(name=name):
                path = os.path.join(package_dir, name + EXT)
                kind, message, error_path = result[name]
                self.assertEqual(kind, "ImportError")
                self.assertTrue(message.startswith(f"LoadLibraryExW '{path}' failed: "), message)
                self.assertGreater(len(message), len(f"LoadLibraryExW '{path}' failed: "))
                self.assertFalse(message.endswith(("\n", "\r")), repr(message))
                self.assertEqual(error_path, path)
        self.assertIn("libtarvprobedep.so", result["needs_dep"][1])
        self.assertEqual(result["noinit"][0], "ImportError")
        self.assertIn("(PyInit_noinit)", result["noinit"][1])
        self.assertEqual(result["raises"][:2], ["RuntimeError", "probe init failed"])
        self.assertEqual(result["silent"][:2],
                         ["SystemError", "dynamic module 'tarv_tools.silent' not initialized properly"])

    def test_loader_methods_without_import_machinery(self):
        package_dir = self.package({"a" + EXT: dict(kind=SINGLE, name="a")})
        result = self.run_json("""
            spec = loader.find_spec("tarv_tools.a")
            placeholder = loader.create_module(spec)
            m = loader.exec_module(placeholder)
            print(json.dumps([m is not placeholder, m.__name__, m.__file__,
                              sys.modules["tarv_tools.a"] is m]))
        """)
        self.assertEqual(result, [True, "tarv_tools.a", os.path.join(package_dir, "a" + EXT), True])


if __name__ == "__main__":
    unittest.main()
