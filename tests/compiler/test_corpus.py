"""The differential corpus: each program of corpus/ runs interpreted from
source and compiled into a library by scripts/compile-library, and what it
prints, returns and raises (type, message, the traceback's function names
and lines in the program) must be the same."""

import json
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

import corpus_library
from corpus_library import CORPUS
from tarvtest import LIBRARY_NAME, PYTHON

# Imports tarv_tools.<name>, calls its main(), prints one JSON line.
DRIVER = textwrap.dedent("""
    import contextlib, importlib, io, json, os, sys, traceback
    name = sys.argv[1]
    out = io.StringIO()
    result = {}
    with contextlib.redirect_stdout(out):
        try:
            module = importlib.import_module("tarv_tools." + name)
            result["kind"] = type(module.main).__name__
            result["returned"] = repr(module.main())
        except BaseException as e:
            result["raised"] = [type(e).__name__, str(e)]
            # A run of one entry counts once: the depth at which recursion
            # stops is the interpreter's stack limit, not the program's.
            entries = []
            for f in traceback.extract_tb(e.__traceback__):
                entry = [os.path.basename(f.filename), f.name, f.lineno]
                if (f.filename.endswith(os.sep + "tarv_tools" + os.sep + name + ".py")
                        and entries[-1:] != [entry]):
                    entries.append(entry)
            result["traceback"] = entries
    result["stdout"] = out.getvalue()
    print(json.dumps(result))
""")


def setUpModule():
    global COMPILED_DIR
    COMPILED_DIR = corpus_library.build()


def run_program(directory, name):
    proc = subprocess.run([PYTHON, "-c", DRIVER, name], cwd=directory,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    if proc.returncode != 0:
        raise AssertionError(f"{name} in {directory} ended with {proc.returncode}:\n"
                             + proc.stderr.decode(errors="replace")[-3000:])
    return json.loads(proc.stdout.decode().splitlines()[-1])


class CorpusTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarv_corpus_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def interpreted_dir(self):
        package = os.path.join(self.dir, "interpreted", "tarv_tools")
        os.makedirs(package)
        open(os.path.join(package, "__init__.py"), "w").close()
        for path in CORPUS:
            shutil.copy(path, package)
        return os.path.dirname(package)

    def compiled_dir(self):
        directory = os.path.join(self.dir, "compiled")
        os.makedirs(directory)
        shutil.copy(os.path.join(COMPILED_DIR, LIBRARY_NAME), directory)
        return directory

    def test_programs_behave_as_interpreted(self):
        interpreted, compiled = self.interpreted_dir(), self.compiled_dir()
        for path in CORPUS:
            name = os.path.basename(path)[:-3]
            with self.subTest(name):
                expected = run_program(interpreted, name)
                seen = run_program(compiled, name)
                # Really compiled, and really interpreted.
                if "kind" in expected:
                    self.assertEqual((expected.pop("kind"), seen.pop("kind")),
                                     ("function", "compiled_function"))
                self.assertEqual(seen.get("stdout"), expected.get("stdout"))
                self.assertEqual(seen, expected)


if __name__ == "__main__":
    unittest.main()
