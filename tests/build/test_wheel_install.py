"""The wheel as a user meets it: pip installs it into a fresh virtual
environment (offline, with the pip that venv brings), the package imports from
site-packages with the tools placed beside it, importlib.metadata and pip know
its version, and pip uninstall takes away exactly what pip put there.

The wheel is made here from the library of $TARV_BUILD_DIR, so the test needs
no `make wheel` before it.
"""

import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import textwrap
import unittest

SOURCE_DIR = pathlib.Path(os.environ.get("TARV_SOURCE_DIR") or pathlib.Path(__file__).resolve().parents[2])
BUILD_DIR = os.environ.get("TARV_BUILD_DIR")
PYTHON = os.environ.get("TARV_PYTHON", sys.executable)
LIBRARY_NAME = "tarv_tools" + sysconfig.get_config_var("EXT_SUFFIX")
sys.path.insert(0, str(SOURCE_DIR / "build"))

import wheeltool  # noqa: E402


def tree(root):
    """{relative path: sha256 of the file, or "dir"} of everything below root."""
    out = {}
    for directory, dirs, files in os.walk(root):
        for name in dirs:
            out[os.path.relpath(os.path.join(directory, name), root)] = "dir"
        for name in files:
            path = os.path.join(directory, name)
            if os.path.islink(path):
                out[os.path.relpath(path, root)] = "link:" + os.readlink(path)
            else:
                with open(path, "rb") as f:
                    out[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return out


class WheelInstallTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not BUILD_DIR:
            raise unittest.SkipTest("TARV_BUILD_DIR is not set: no built library")
        cls.library = pathlib.Path(BUILD_DIR) / LIBRARY_NAME
        if not cls.library.exists():
            raise AssertionError(f"library not built: {cls.library} (run make build first)")
        cls.version = wheeltool.read_version()
        cls.tmp = pathlib.Path(tempfile.mkdtemp(prefix="tarv_wheel_install_"))
        try:
            cls.wheel, _ = wheeltool.write_wheel(cls.library, cls.tmp / "dist", cls.version)
            # The checks run from a directory that holds no library.
            cls.work = cls.tmp / "work"
            cls.work.mkdir()
            cls.venv = cls.tmp / "venv"
            cls.env = cls.child_env()
            cls.run_checked([PYTHON, "-m", "venv", str(cls.venv)])
            cls.python = str(cls.venv / "bin" / "python")
            cls.site = json.loads(cls.run_checked(
                [cls.python, "-c", "import json, sysconfig; print(json.dumps(sysconfig.get_paths()['platlib']))"]))
            cls.fresh = tree(cls.venv)
            cls.pip("install", "--no-index", str(cls.wheel))
            cls.installed = tree(cls.venv)
        except BaseException:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @staticmethod
    def child_env():
        # Nothing of the test environment's own paths or pip settings: the
        # children see the virtual environment as a user's shell would.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("PIP_") and k not in ("PYTHONPATH", "PYTHONHOME", "ANNEAL_PACKAGE_tarv_tools")}
        env.update(PYTHONDONTWRITEBYTECODE="1", PIP_CONFIG_FILE=os.devnull, PIP_NO_INPUT="1",
                   PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1")
        return env

    @classmethod
    def run_checked(cls, args, env=None):
        result = subprocess.run(args, cwd=cls.work, env=env or cls.env, capture_output=True, text=True,
                                timeout=900)
        if result.returncode != 0:
            raise AssertionError(f"{args} failed ({result.returncode}):\n{result.stdout}\n{result.stderr[-3000:]}")
        return result.stdout

    @classmethod
    def pip(cls, *args):
        return cls.run_checked([cls.python, "-m", "pip", *args])

    def run_json(self, code, env=None):
        out = self.run_checked([self.python, "-c", textwrap.dedent(code)], env=env)
        return json.loads(out.splitlines()[-1])

    def place_tool(self, directory, name, value):
        package = pathlib.Path(directory, name)
        package.mkdir(parents=True)
        (package / "__init__.py").write_text(f"VALUE = {value!r}\n")
        (package / "data.txt").write_text(f"data of {name}\n")
        return package

    def remove_tools(self):
        shutil.rmtree(os.path.join(self.site, "tarv_tools"), ignore_errors=True)

    def test_installed_files_are_those_of_record(self):
        site = os.path.relpath(self.site, self.venv)
        dist_info = f"tarv_tools-{self.version}.dist-info"
        added = {path: digest for path, digest in self.installed.items() if path not in self.fresh}
        self.assertEqual({p: d for p, d in self.fresh.items() if self.installed.get(p) != d}, {},
                         "install changed files it does not own")
        with open(os.path.join(self.site, dist_info, "RECORD")) as f:
            recorded = {os.path.normpath(os.path.join(site, line.split(",")[0])) for line in f}
        self.assertEqual(set(added), recorded | {os.path.join(site, dist_info)})
        self.assertIn(os.path.join(site, LIBRARY_NAME), recorded)
        self.assertEqual(pathlib.Path(self.site, LIBRARY_NAME).read_bytes(), self.library.read_bytes())

    def test_import_from_site_packages(self):
        result = self.run_json("""
            import json
            import tarv_tools
            c = tarv_tools.__compiled__
            print(json.dumps(dict(
                file=tarv_tools.__file__, path=tarv_tools.__path__,
                spec=[tarv_tools.__spec__.origin == tarv_tools.__file__,
                      tarv_tools.__spec__.submodule_search_locations is tarv_tools.__path__,
                      tarv_tools.__spec__.loader is tarv_tools.__loader__],
                compiled=list(c[:4]) + [c.containing_dir, c.module, c.main])))
        """)
        self.assertEqual(result, dict(
            file=os.path.join(self.site, "tarv_tools", "__init__.py"),
            path=[os.path.join(self.site, "tarv_tools"), "/not_existing"],
            spec=[True, True, True],
            compiled=[2, 6, 9, "release", self.site, True, "tarv_tools"]))

    def test_metadata_and_pip_show_give_the_version(self):
        # The library's own loader comes first in sys.meta_path after the
        # import and answers find_distributions from its own (empty) table:
        # the installed .dist-info still answers, before and after.
        result = self.run_json("""
            import importlib.metadata as metadata, json
            before = metadata.version("tarv_tools")
            import tarv_tools
            dist = metadata.distribution("tarv_tools")
            print(json.dumps(dict(
                versions=[before, metadata.version("tarv_tools"), metadata.version("tarv-tools")],
                kind=type(dist).__name__,
                count=sum(d.metadata["Name"] == "tarv_tools" for d in metadata.distributions()),
                library=str(dist.locate_file(tarv_tools.__name__ + __import__("sysconfig").get_config_var("EXT_SUFFIX"))),
                top_level=metadata.packages_distributions().get("tarv_tools"),
                requires_python=dist.metadata["Requires-Python"])))
        """)
        self.assertEqual(result, dict(
            versions=[self.version] * 3, kind="PathDistribution", count=1,
            library=os.path.join(self.site, LIBRARY_NAME), top_level=["tarv_tools"],
            requires_python="==3.12.*"))
        show = dict(line.split(": ", 1) for line in self.pip("show", "tarv_tools").splitlines() if ": " in line)
        self.assertEqual((show["Name"], show["Version"], show["Location"]), ("tarv_tools", self.version, self.site))

    def test_tools_beside_the_library_and_in_the_environment_directory(self):
        self.addCleanup(self.remove_tools)
        elsewhere = self.tmp / "more_tools"
        self.addCleanup(shutil.rmtree, elsewhere, ignore_errors=True)
        self.place_tool(os.path.join(self.site, "tarv_tools"), "sometool", 1)
        self.place_tool(elsewhere, "envtool", 2)
        code = """
            import importlib, importlib.resources, json, os, pkgutil
            import tarv_tools
            out = dict(path=tarv_tools.__path__,
                       listed=sorted(m.name for m in pkgutil.iter_modules(tarv_tools.__path__)))
            for name in ("sometool", "envtool"):
                try:
                    tool = importlib.import_module("tarv_tools." + name)
                except ImportError as e:
                    out[name] = repr(e)
                else:
                    out[name] = [tool.VALUE, tool.__file__,
                                 importlib.resources.files(tool).joinpath("data.txt").read_text()]
            print(json.dumps(out))
        """
        sometool = [1, os.path.join(self.site, "tarv_tools", "sometool", "__init__.py"), "data of sometool\n"]
        result = self.run_json(code)
        self.assertEqual(result["path"], [os.path.join(self.site, "tarv_tools"), "/not_existing"])
        self.assertEqual(result["listed"], ["sometool"])
        self.assertEqual(result["sometool"], sometool)
        self.assertIn("No module named 'tarv_tools.envtool'", result["envtool"])

        result = self.run_json(code, env=dict(self.env, ANNEAL_PACKAGE_tarv_tools=str(elsewhere)))
        self.assertEqual(result, dict(
            path=[os.path.join(self.site, "tarv_tools"), str(elsewhere)],
            listed=["envtool", "sometool"],
            sometool=sometool,
            envtool=[2, str(elsewhere / "envtool" / "__init__.py"), "data of envtool\n"]))

    def test_uninstall_removes_what_install_added(self):
        # pip removes the files RECORD names and leaves the user's tools, which
        # it never installed; without them site-packages is as before. The
        # package is installed again afterwards, as the other tests expect it.
        self.addCleanup(self.remove_tools)
        tool = self.place_tool(os.path.join(self.site, "tarv_tools"), "sometool", 1)
        with_tool = tree(self.venv)
        self.pip("uninstall", "-y", "tarv_tools")
        after = tree(self.venv)
        self.assertEqual({p: d for p, d in with_tool.items() if p not in self.installed},
                         {p: d for p, d in after.items() if p not in self.fresh})
        self.remove_tools()
        self.assertEqual(tree(self.venv), self.fresh)
        self.assertTrue(self.run_json("""
            import importlib.util, json
            print(json.dumps(importlib.util.find_spec("tarv_tools") is None))
        """))
        self.pip("install", "--no-index", str(self.wheel))
        self.assertEqual(tree(self.venv), self.installed)
        self.assertFalse(tool.exists())


if __name__ == "__main__":
    unittest.main()
