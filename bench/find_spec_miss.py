"""Cost of the loader's find_spec for a name it does not serve, against the
interpreter's BuiltinImporter.find_spec for the same name. Every import in
a process that has the library passes through this miss path."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import textwrap

from tarvtest import PYTHON, library_path

CHILD = textwrap.dedent("""
    import sys, time
    import importlib.machinery
    import tarv_tools

    loader = sys.meta_path[2]
    assert type(loader).__name__ == "anneal_module_loader", sys.meta_path
    ours = loader.find_spec
    builtin = importlib.machinery.BuiltinImporter.find_spec
    names = ["tarv_bench_missing", "email.tarv_bench_missing"]
    for name in names:
        assert ours(name) is None and builtin(name) is None, name

    def timed(function, name, calls):
        start = time.perf_counter_ns()
        for _ in range(calls):
            function(name)
        return (time.perf_counter_ns() - start) / calls

    calls, repetitions = 200_000, 15
    for name in names:
        samples = {"ours": [], "builtin": []}
        timed(ours, name, calls)
        timed(builtin, name, calls)
        for _ in range(repetitions):
            samples["ours"].append(timed(ours, name, calls))
            samples["builtin"].append(timed(builtin, name, calls))
        print(name, " ".join(f"{v:.2f}" for v in samples["ours"]),
              "|", " ".join(f"{v:.2f}" for v in samples["builtin"]))
""")


def main():
    work = tempfile.mkdtemp(prefix="tarv_bench_")
    try:
        shutil.copy(library_path(), work)
        proc = subprocess.run([PYTHON, "-c", CHILD], cwd=work, check=True,
                              stdout=subprocess.PIPE, text=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    ratios = []
    for line in proc.stdout.splitlines():
        name, rest = line.split(" ", 1)
        ours_text, builtin_text = rest.split("|")
        ours = statistics.median(float(v) for v in ours_text.split())
        builtin = statistics.median(float(v) for v in builtin_text.split())
        ratios.append(ours / builtin)
        print(f"# {name}: find_spec {ours:.1f} ns/call, BuiltinImporter.find_spec "
              f"{builtin:.1f} ns/call")
    print(f"find_spec_miss_vs_builtin: {max(ratios):.2f} (target 1.0)")


if __name__ == "__main__":
    sys.exit(main())
