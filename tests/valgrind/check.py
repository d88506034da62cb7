"""Runs representative scenarios (import, loader, resources, runtime objects,
patches) in the interpreter under valgrind's memcheck, with the library of
the fixture variant, and fails on any invalid access, any use of
uninitialised values, and any definitely lost block allocated through the
library.

valgrind names a frame of code with debug information by its source file and
line, others by their object ("in /path/lib.so"); it runs with
--fullpath-after= so that source files come with their whole path. A leak
record is the library's when, walking out from the allocator, a frame in the
library's object or in a source file under the repository or the build
directory (the generated sources) comes before the interpreter evaluating
Python code or interning a string: the interpreter's own blocks lost at
exit, allocated by Python code that compiled code ran (an import) or interned
at the library's request, are not the library's.

Usage: check.py BUILD_DIR PYTHON"""

import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import textwrap

SCENARIOS = {
    "import and loader": """
        import importlib, pkgutil, sys
        import tarv_tools
        import tarv_tools.tool
        loader = sys.meta_path[2]
        loader.find_spec("tarv_tools.tool")
        loader.find_spec("tarv_tools.missing")
        list(pkgutil.iter_modules(tarv_tools.__path__))
        del sys.modules["tarv_tools"]
        import tarv_tools
    """,
    "resources and metadata": """
        import importlib.metadata, importlib.resources
        import tarv_tools
        files = importlib.resources.files("tarv_tools")
        assert (files / "data.txt").read_text() == "resource text"
        assert sorted(p.name for p in files.iterdir())
        list(importlib.metadata.distributions())
    """,
    "runtime objects": """
        import asyncio, copy, gc, pickle, sys, traceback
        import tarv_tools._fixture as fx
        assert fx.add(1, 2) == 3 and fx.add(1, c=4) == 7
        try:
            fx.add()
        except TypeError:
            pass
        assert list(fx.countdown(5)) == [5, 4, 3, 2, 1]
        gen = fx.echo(); next(gen); gen.send(1); gen.throw(ValueError); gen.close()
        try:
            fx.call(fx.fail, ValueError("x"))
        except ValueError:
            traceback.format_exc()
        fx.call(lambda: sys._getframe(1).f_locals)
        assert asyncio.run(fx.wait(fx.sleep_then(5))) == 5
        async def main():
            return [i async for i in fx.ticks(3)], await asyncio.gather(fx.ready(1), fx.ready(2))
        asyncio.run(main())
        box = fx.Box(3); assert box.get() == 3
        cell = fx.cell(1); del cell.cell_contents
        copy.deepcopy(fx.add); pickle.dumps(fx.add)
        for obj in (fx.add, box.get, fx.countdown(1), fx.ticks(1), fx.cell(2)):
            for name in dir(obj):
                try:
                    getattr(obj, name)
                except Exception:
                    pass
        gc.collect()
    """,
    "patches": """
        import inspect, sys, types
        import tarv_tools._fixture as fx
        gen = fx.countdown(2)
        inspect.getgeneratorstate(gen); next(gen); inspect.getgeneratorstate(gen)
        inspect.getcoroutinestate(fx.ready(1))
        assert type(fx.add) == types.FunctionType
        fx.module_name(); fx.call(sys._getframemodulename, 1)
    """,
}

ERROR = re.compile(r"^==\d+== (Invalid (read|write|free)|Conditional jump or move depends on "
                   r"uninitialised|Use of uninitialised|Syscall param .* uninitialised|"
                   r"Mismatched free)", re.M)
LOSS = re.compile(r"^==\d+== [\d,]+ (\([\d,]+ direct, [\d,]+ indirect\) )?bytes in [\d,]+ blocks "
                  r"are definitely lost.*?\n(?:==\d+==    .*\n)+", re.M)
# A frame line: its function, then "(in OBJECT)" or "(FILE:LINE)".
FRAME = re.compile(r"^==\d+==    (?:at|by) 0x[0-9A-Fa-f]+: (?P<function>.*) "
                   r"\((?:in (?P<object>[^)]+)|(?P<file>[^():]+):\d+)\)$", re.M)
# Frames that make an allocation the interpreter's own even when the library
# called them: Python code being evaluated (an import), and interning
# (directly or while unmarshalling code): interned strings are immortal in
# 3.12, never freed at exit whoever asked for them.
INTERPRETER_OWNED = re.compile(r"^(_PyEval_EvalFrame|PyUnicode_InternFromString|PyUnicode_InternInPlace|"
                               r"_PyUnicode_InternMortal|r_object$)")


def is_library_leak(record, library, roots):
    """Whether the library made the allocation of a valgrind leak record:
    walking out from the allocator, a frame in LIBRARY (the loaded .so) or
    in a source file under one of ROOTS comes before any frame that makes
    the block the interpreter's own."""
    roots = tuple(os.path.join(os.path.realpath(root), "") for root in roots)
    library = os.path.realpath(library)
    for frame in FRAME.finditer(record):
        if frame.group("object") is not None:
            if os.path.realpath(frame.group("object")) == library:
                return True
        elif os.path.isabs(frame.group("file")) and os.path.realpath(frame.group("file")).startswith(roots):
            # Relative file names come from other objects' debug information.
            return True
        if INTERPRETER_OWNED.match(frame.group("function")):
            return False
    return False


def library_leaks(report, library, roots):
    """The definitely lost records of REPORT that the library allocated."""
    return [m.group(0) for m in LOSS.finditer(report) if is_library_leak(m.group(0), library, roots)]


def run(build, python, name, code, workdir):
    library = "tarv_tools" + sysconfig.get_config_var("EXT_SUFFIX")
    shutil.copyfile(os.path.join(build, "fixture", library), os.path.join(workdir, library))
    roots = (os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), build)
    package = os.path.join(workdir, "tarv_tools", "tool")
    os.makedirs(package, exist_ok=True)
    with open(os.path.join(package, "__init__.py"), "w") as f:
        f.write("VALUE = 1\n")
    with open(os.path.join(workdir, "tarv_tools", "data.txt"), "w") as f:
        f.write("resource text")
    env = dict(os.environ, PYTHONMALLOC="malloc", PYTHONDONTWRITEBYTECODE="1")
    env.pop("LD_PRELOAD", None)
    proc = subprocess.run(
        ["valgrind", "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite",
         "--num-callers=40", "--fullpath-after=", python, "-c", textwrap.dedent(code)],
        cwd=workdir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    report = proc.stderr
    problems = [m.group(0) for m in ERROR.finditer(report)]
    problems += library_leaks(report, os.path.join(workdir, library), roots)
    if proc.returncode != 0:
        problems.append(f"exit status {proc.returncode}")
    print(f"{name}: {'ok' if not problems else 'FAILED'}")
    if problems:
        print(report[-20000:])
    return not problems


def main():
    build, python = sys.argv[1], sys.argv[2]
    if shutil.which("valgrind") is None:
        print("valgrind is not installed")
        return 1
    ok = True
    for name, code in SCENARIOS.items():
        workdir = tempfile.mkdtemp(prefix="tarv_valgrind_")
        try:
            ok = run(build, python, name, code, workdir) and ok
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
