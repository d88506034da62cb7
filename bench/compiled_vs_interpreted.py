"""Classic small programs (bench/compiled_vs_interpreted/), each compiled into
a library by scripts/compile-library and timed against the same source
interpreted, interleaved in one process. Each figure is compiled time /
interpreted time (medians); then their geometric mean. A program the
compiler does not take yet is reported and left out."""

import importlib
import importlib.util
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PROGRAMS = ("objects", "nbody", "integers", "queens", "pipeline", "pingpong")
REPEATS = 7
SOURCE_DIR = os.environ.get("TARV_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ.get("TARV_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
PROGRAM_DIR = os.path.join(SOURCE_DIR, "bench", "compiled_vs_interpreted")


def accepted(path):
    """Whether the compiler takes the program (its message when not)."""
    with tempfile.TemporaryDirectory() as out:
        proc = subprocess.run([sys.executable, "-m", "compiler", "--out", out, path],
                              cwd=SOURCE_DIR, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    return proc.returncode == 0, proc.stdout.strip().splitlines()[-1:] or [""]


def build(paths):
    work = os.path.join(BUILD_DIR, "bench-compiled-vs-interpreted")
    library = os.path.join(work, "library")
    shutil.rmtree(library, ignore_errors=True)
    subprocess.run([os.path.join(SOURCE_DIR, "scripts", "compile-library"),
                    "--build-dir", os.path.join(work, "build"), library, *paths],
                   check=True, stdout=subprocess.DEVNULL)
    return library


def interpreted(name):
    spec = importlib.util.spec_from_file_location(
        "interpreted_" + name, os.path.join(PROGRAM_DIR, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def timed(main):
    start = time.perf_counter()
    result = main()
    return time.perf_counter() - start, result


def main():
    names = []
    for name in PROGRAMS:
        ok, message = accepted(os.path.join(PROGRAM_DIR, name + ".py"))
        if ok:
            names.append(name)
        else:
            print(f"# {name}: not compiled yet ({message[0]})")
    library = build([os.path.join(PROGRAM_DIR, name + ".py") for name in names])
    sys.path.insert(0, library)
    ratios = []
    for name in names:
        compiled = importlib.import_module("tarv_tools." + name)
        if type(compiled.main).__name__ != "compiled_function":
            raise SystemExit(f"tarv_tools.{name} is not compiled")
        source = interpreted(name)
        times = {"compiled": [], "interpreted": []}
        expected = source.main()
        if compiled.main() != expected:
            raise SystemExit(f"{name}: the compiled program answers differently")
        for _ in range(REPEATS):
            for label, module in (("compiled", compiled), ("interpreted", source)):
                elapsed, _ = timed(module.main)
                times[label].append(elapsed)
        c, i = statistics.median(times["compiled"]), statistics.median(times["interpreted"])
        ratios.append(c / i)
        print(f"# {name}: compiled {c * 1e3:.1f} ms, interpreted {i * 1e3:.1f} ms")
        print(f"{name}_vs_interpreted: {c / i:.2f} (target 1.1)")
    if ratios:
        mean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"compiled_vs_interpreted_geomean: {mean:.2f} (target 0.8)")


if __name__ == "__main__":
    sys.exit(main())
