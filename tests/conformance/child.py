"""One run of one CPython test module against standard-library modules
imported from the package tarv_tools (compiled or interpreted, whichever the
directory APP holds), under their own names.

    python3.12 child.py MODE APP RESULTS ALIAS[,ALIAS...] TEST_MODULE [SKIP_FILE [ONLY_FILE]]

MODE is "compiled" or "interpreted": the run checks that the aliases come
from the library or from the sources accordingly.

The modules were compiled as tarv_tools.<name>, and the tests import them by
their own names. A finder first on sys.meta_path makes the name M (and M.sub)
stand for tarv_tools.M (and tarv_tools.M.sub):

- importing M loads tarv_tools.M and enters it in sys.modules under both
  names before its body runs, so that the module's own absolute imports
  (`from json import scanner` inside json) find it, as do relative ones;
- importing M while tarv_tools.M is already loaded but M is not (the test's
  import_fresh_module removed M and blocked its C accelerator) loads
  tarv_tools.M and its submodules afresh, so that the pure-Python version
  the test asks for is the one it gets;
- loading tarv_tools.M.sub under its own name (a relative import) enters
  M.sub too.

An alias already imported when the interpreter started (enum, functools,
operator, ...) is removed and imported again through the finder before the
test module loads. Modules imported earlier keep their references to the
originals. The interpreted and the compiled run do all of this alike.

RESULTS receives one JSON line per event: {"start": id} before each test,
{"id": id, "outcome": ..., "detail": ...} after it, {"done": true} at the end,
so that the parent can tell the test a crash interrupted. Tests whose ids are
listed in SKIP_FILE (one a line) are left out (a rerun after a crash); with
ONLY_FILE, only the tests it lists run (a rerun of failures).
"""

import importlib
import importlib.abc
import importlib.machinery
import json
import os
import sys
import traceback
import unittest

PREFIX = "tarv_tools."


class RealLoader(importlib.abc.Loader):
    """Wraps the loader of tarv_tools.M.sub: enters the module as M.sub too
    before its body runs, then hands it back to its own loader."""

    def __init__(self, loader, alias):
        self.loader = loader
        self.alias = alias

    def create_module(self, spec):
        return self.loader.create_module(spec)

    def exec_module(self, module):
        module.__loader__ = self.loader
        if module.__spec__ is not None:
            module.__spec__.loader = self.loader
        sys.modules[self.alias] = module
        try:
            self.loader.exec_module(module)
        except BaseException:
            if sys.modules.get(self.alias) is module:
                del sys.modules[self.alias]
            raise


class AliasLoader(importlib.abc.Loader):
    """Loads M as tarv_tools.M: the import machinery takes what sys.modules
    holds under M once exec_module returns."""

    def __init__(self, real):
        self.real = real

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        alias = module.__name__
        real = sys.modules.get(self.real)
        if real is None:
            real = importlib.import_module(self.real)
        sys.modules[alias] = real


class AliasFinder(importlib.abc.MetaPathFinder):
    def __init__(self, aliases):
        self.aliases = set(aliases)

    def aliased(self, name):
        return name.partition(".")[0] in self.aliases

    def find_spec(self, name, path=None, target=None):
        if self.aliased(name):
            real = PREFIX + name
            if "." not in name:
                # A fresh import of M is a fresh import of tarv_tools.M.
                for key in [k for k in sys.modules if k == real or k.startswith(real + ".")]:
                    del sys.modules[key]
            return importlib.machinery.ModuleSpec(name, AliasLoader(real))
        if name.startswith(PREFIX) and self.aliased(name[len(PREFIX):]):
            for finder in sys.meta_path:
                if finder is self or not hasattr(finder, "find_spec"):
                    continue
                spec = finder.find_spec(name, path, target)
                if spec is not None:
                    if spec.loader is not None and hasattr(spec.loader, "exec_module"):
                        spec.loader = RealLoader(spec.loader, name[len(PREFIX):])
                    return spec
        return None


class Recorder(unittest.TestResult):
    def __init__(self, out):
        super().__init__()
        self.out = out
        self.failed = set()

    def write(self, record):
        self.out.write(json.dumps(record) + "\n")
        self.out.flush()

    def outcome(self, test, outcome, err=None):
        detail = None
        if err is not None:
            detail = "".join(traceback.format_exception(*err))[-3000:]
        self.write({"id": test.id(), "outcome": outcome, "detail": detail})

    def startTest(self, test):
        super().startTest(test)
        self.write({"start": test.id()})

    def addSuccess(self, test):
        if test.id() not in self.failed:
            self.outcome(test, "pass")

    def addFailure(self, test, err):
        self.failed.add(test.id())
        self.outcome(test, "fail", err)

    def addError(self, test, err):
        self.failed.add(test.id())
        self.outcome(test, "error", err)

    def addSkip(self, test, reason):
        self.outcome(test, "skip")

    def addExpectedFailure(self, test, err):
        self.outcome(test, "pass")

    def addUnexpectedSuccess(self, test):
        self.outcome(test, "fail")

    def addSubTest(self, test, subtest, err):
        if err is not None:
            self.failed.add(test.id())
            kind = "fail" if issubclass(err[0], test.failureException) else "error"
            self.outcome(test, kind, err)


def without(suite, skip, only):
    kept = unittest.TestSuite()
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            kept.addTest(without(test, skip, only))
        elif test.id() not in skip and (only is None or test.id() in only):
            kept.addTest(test)
    return kept


def main():
    mode, app, results, aliases, test_module = sys.argv[1:6]
    skip, only = set(), None
    if len(sys.argv) > 6:
        with open(sys.argv[6]) as f:
            skip = set(f.read().splitlines())
    if len(sys.argv) > 7:
        with open(sys.argv[7]) as f:
            only = set(f.read().splitlines())
    aliases = aliases.split(",")

    sys.path.insert(0, app)
    import tarv_tools  # noqa: F401  (the library, before any alias loads)

    from test import support
    support.verbose = 0
    support.use_resources = []  # no network, no cpu-heavy and large-file tests

    sys.meta_path.insert(0, AliasFinder(aliases))
    with open(results, "a") as out:
        recorder = Recorder(out)
        for name in aliases:
            for key in [k for k in sys.modules if k == name or k.startswith(name + ".")]:
                del sys.modules[key]
            try:
                module = importlib.import_module(name)
            except BaseException:
                recorder.write({"id": f"import {name}", "outcome": "error",
                                "detail": traceback.format_exc()[-3000:]})
                continue
            # The run tests what it claims to: compiled code, or the sources.
            interpreted = isinstance(module.__loader__, importlib.machinery.SourceFileLoader)
            # The spec, not __name__: _pydecimal renames itself "decimal".
            if module.__spec__.name != PREFIX + name or interpreted != (mode == "interpreted"):
                recorder.write({"id": f"import {name}", "outcome": "error",
                                "detail": f"{name} is {module.__spec__.name} loaded by {module.__loader__!r}"})
        try:
            suite = unittest.defaultTestLoader.loadTestsFromName(test_module)
        except BaseException:
            # The test module itself does not import: one error for all.
            recorder.write({"id": f"load {test_module}", "outcome": "error",
                            "detail": traceback.format_exc()[-3000:]})
            suite = unittest.TestSuite()
        without(suite, skip, only).run(recorder)
        recorder.write({"done": True})
    sys.stdout.flush()
    sys.stderr.flush()
    # Threads or atexit handlers the tests left behind have no say in the result.
    os._exit(0)


if __name__ == "__main__":
    main()
