"""The cost of `import tarv_tools` in a fresh process against the import of
an equivalent plain source package whose bytecode cache is warm. Both are
timed inside the child around the import statement; medians over many
fresh processes, the two kinds interleaved."""

import os
import shutil
import sysconfig
import statistics
import subprocess
import sys
import tempfile

from tarvtest import LIBRARY_NAME, PYTHON, library_path

RUNS = 61

SOURCE_PACKAGE = '''"""TARV Tools module.

Authors:
    Tarvo Lindqvist (tarvo.lindqvist@tarv-tools.example)
"""
import os
__path__.append(os.environ.get("ANNEAL_PACKAGE_tarv_tools", "/not_existing"))
__cached__ = None
'''

CHILD = """
import time{pre}
t = time.perf_counter_ns()
import tarv_tools
print(time.perf_counter_ns() - t)
"""


def child_time(cwd, pre):
    env = dict(os.environ)
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    env.pop("ANNEAL_PACKAGE_tarv_tools", None)
    out = subprocess.run([PYTHON, "-c", CHILD.format(pre=pre)], cwd=cwd, env=env,
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    return int(out)


EMPTY_EXTENSION = """
#include <Python.h>
static struct PyModuleDef def = {PyModuleDef_HEAD_INIT, "tarv_tools", NULL, 0};
PyMODINIT_FUNC PyInit_tarv_tools(void) { return PyModuleDef_Init(&def); }
"""


def build_empty_extension(directory):
    """An extension module that does nothing: the floor of any library's
    import. None when no C compiler is at hand."""
    source = os.path.join(directory, "empty.c")
    with open(source, "w") as f:
        f.write(EMPTY_EXTENSION)
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    try:
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-I", sysconfig.get_paths()["include"],
                        source, "-o", os.path.join(directory, LIBRARY_NAME)],
                       check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError):
        return None
    return directory


def main():
    root = tempfile.mkdtemp(prefix="tarv_bench_")
    try:
        compiled = os.path.join(root, "compiled")
        source = os.path.join(root, "source")
        os.makedirs(compiled)
        os.makedirs(os.path.join(source, "tarv_tools"))
        shutil.copyfile(library_path(), os.path.join(compiled, LIBRARY_NAME))
        with open(os.path.join(source, "tarv_tools", "__init__.py"), "w") as f:
            f.write(SOURCE_PACKAGE)
        empty = os.path.join(root, "empty")
        os.makedirs(empty)
        empty = build_empty_extension(empty)
        for pre, name, target in ((", inspect", "import_vs_source", "1.0"),
                                  ("", "import_vs_source_cold", None)):
            child_time(source, pre)  # writes the bytecode cache
            child_time(compiled, pre)
            times = {compiled: [], source: []}
            if empty:
                times[empty] = []
            for _ in range(RUNS):
                for cwd in times:
                    times[cwd].append(child_time(cwd, pre))
            lib = statistics.median(times[compiled])
            src = statistics.median(times[source])
            print(f"# {name}: library {lib / 1e3:.1f} us, source {src / 1e3:.1f} us (medians of {RUNS})")
            if empty:
                floor = statistics.median(times[empty])
                print(f"# {name}: an empty extension module costs {floor / src:.2f} of the source import")
            suffix = f" (target {target})" if target else ""
            print(f"{name}: {lib / src:.2f}{suffix}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
