"""Helpers for the Python tests: where the built libraries are, and child
interpreters that import them from a directory of their own."""

import json
import os
import shutil
import signal
import subprocess
import sys
import sysconfig
import tempfile
import textwrap
import unittest

BUILD_DIR = os.environ["TARV_BUILD_DIR"]
SOURCE_DIR = os.environ.get("TARV_SOURCE_DIR", "")
PYTHON = os.environ.get("TARV_PYTHON", sys.executable)
LIBRARY_NAME = "tarv_tools" + sysconfig.get_config_var("EXT_SUFFIX")
SANITIZED = bool(os.environ.get("TARV_SANITIZE"))


def library_path(variant=None):
    """The production library, or the library of a test variant."""
    if variant is None:
        return os.path.join(BUILD_DIR, LIBRARY_NAME)
    return os.path.join(BUILD_DIR, "variants", variant, LIBRARY_NAME)


def fixture_dir():
    """The directory of the fixture variant, whose library carries the
    compiled module tarv_tools._fixture."""
    return os.path.join(BUILD_DIR, "fixture")


def import_fixture():
    """tarv_tools._fixture from the fixture variant, and its Python twin
    (tests/fixture/twin.py, whose source the compiled objects mirror)."""
    import importlib
    if fixture_dir() not in sys.path:
        sys.path.insert(0, fixture_dir())
    twin_dir = os.path.join(SOURCE_DIR, "tests", "fixture")
    if twin_dir not in sys.path:
        sys.path.insert(0, twin_dir)
    return importlib.import_module("tarv_tools._fixture"), importlib.import_module("twin")


def generated_path(name, variant="production"):
    return os.path.join(BUILD_DIR, "gen", variant, name)


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr

    @property
    def aborted(self):
        return self.returncode == -signal.SIGABRT

    def __repr__(self):
        return (f"Result(returncode={self.returncode!r}, stdout={self.stdout!r}, "
                f"stderr={self.stderr[-2000:]!r})")


class LibraryTestCase(unittest.TestCase):
    """Each test gets a fresh directory holding a copy of the library."""

    variant = None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarv_test_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def install(self, subdir="", variant=None, data=None):
        """Copies the library (or writes `data` as it) into self.dir/subdir."""
        target_dir = os.path.join(self.dir, subdir)
        os.makedirs(target_dir, exist_ok=True)
        target = os.path.join(target_dir, LIBRARY_NAME)
        if data is None:
            shutil.copyfile(library_path(variant or self.variant), target)
        else:
            with open(target, "wb") as f:
                f.write(data)
        return target

    def run_python(self, code, env=None, cwd=None, args=()):
        """Runs code in a child interpreter with self.dir on sys.path; stdout
        and stderr are pipes, as under CI."""
        child_env = dict(os.environ)
        child_env.pop("ANNEAL_PACKAGE_tarv_tools", None)
        child_env.update(env or {})
        proc = subprocess.run(
            [PYTHON, *args, "-c", textwrap.dedent(code)],
            cwd=cwd or self.dir, env=child_env,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        return Result(proc.returncode, proc.stdout.decode("utf-8", "replace"),
                      proc.stderr.decode("utf-8", "replace"))

    def run_ok(self, code, **kwargs):
        result = self.run_python(code, **kwargs)
        self.assertEqual(result.returncode, 0, result)
        return result.stdout

    # Child code may start with a prelude of the test module's own.
    prelude = ""

    def run_json(self, code, **kwargs):
        """Runs self.prelude + code; its last line of output, read as JSON."""
        out = self.run_ok(self.prelude + textwrap.dedent(code), **kwargs)
        return json.loads(out.splitlines()[-1])

    def package_files(self, files):
        """Writes files (relative path -> text) below the package directory."""
        for relative, text in files.items():
            path = os.path.join(self.dir, "tarv_tools", relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
