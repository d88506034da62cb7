"""What the interpreter patches cost their callers:

- type_eq_patched_vs_plain: `type(a) == type(b)` and `!=` in a loop, in a
  process that imported the library against one that did not;
- getframemodulename_vs_builtin: `sys._getframemodulename()` and `(1)` called
  from Python code, the replacement against the interpreter's own function,
  side by side in one process;
- namedtuple_patched_vs_plain: `collections.namedtuple("P", "x y")`, which
  calls sys._getframemodulename, patched process against plain process.

Medians over interleaved rounds; each round of the process figures is a
fresh child of each kind."""

import os
import statistics
import subprocess
import sys
import time

from tarvtest import PYTHON, library_path

ROUNDS = 21

CHILD = """
import collections, inspect, sys, time
if sys.argv[1] == "patched":
    sys.path.insert(0, sys.argv[2])
    import tarv_tools
    assert sys._getframemodulename.__module__ is None

def type_eq(n):
    a, b, c = 1, "x", 2
    t = time.perf_counter()
    for _ in range(n):
        type(a) == type(b)
        type(a) != type(c)
    return time.perf_counter() - t

def namedtuple(n):
    make = collections.namedtuple
    t = time.perf_counter()
    for _ in range(n):
        make("P", "x y")
    return time.perf_counter() - t

work = {"type_eq": (type_eq, 200_000), "namedtuple": (namedtuple, 500)}[sys.argv[3]]
work[0](work[1] // 10)
print(min(work[0](work[1]) for _ in range(9)))
"""


def child_time(mode, figure):
    out = subprocess.run([PYTHON, "-c", CHILD, mode, os.path.dirname(library_path()), figure], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return float(out)


def process_ratio(figure):
    times = {"patched": [], "plain": []}
    for _ in range(ROUNDS):
        for mode in times:
            times[mode].append(child_time(mode, figure))
    return statistics.median(times["patched"]), statistics.median(times["plain"])


def getframemodulename_times():
    builtin = sys._getframemodulename
    sys.path.insert(0, os.path.dirname(library_path()))
    import tarv_tools  # noqa: F401
    replaced = sys._getframemodulename
    assert replaced is not builtin

    def loop(f, n=200_000):
        t = time.perf_counter()
        for _ in range(n):
            f()
            f(1)
        return time.perf_counter() - t

    times = {"replaced": [], "builtin": []}
    loop(replaced), loop(builtin)
    for _ in range(ROUNDS * 2):
        times["replaced"].append(loop(replaced))
        times["builtin"].append(loop(builtin))
    return statistics.median(times["replaced"]), statistics.median(times["builtin"])


def main():
    patched, plain = process_ratio("type_eq")
    print(f"# type_eq_patched_vs_plain: {patched / 4e5 * 1e9:.1f} ns patched, "
          f"{plain / 4e5 * 1e9:.1f} ns plain per comparison")
    print(f"type_eq_patched_vs_plain: {patched / plain:.2f} (target 1.05)")

    replaced, builtin = getframemodulename_times()
    print(f"# getframemodulename_vs_builtin: {replaced / 4e5 * 1e9:.1f} ns replaced, "
          f"{builtin / 4e5 * 1e9:.1f} ns builtin per call")
    print(f"getframemodulename_vs_builtin: {replaced / builtin:.2f} (target 1.5)")

    patched, plain = process_ratio("namedtuple")
    print(f"# namedtuple_patched_vs_plain: {patched / 500 * 1e6:.1f} us patched, "
          f"{plain / 500 * 1e6:.1f} us plain per class")
    print(f"namedtuple_patched_vs_plain: {patched / plain:.2f} (target 1.05)")


if __name__ == "__main__":
    sys.exit(main())
