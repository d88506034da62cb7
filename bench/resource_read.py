"""Reading a resource through importlib.resources: the package of the library
(its loader's resource reader and files objects) against a plain source
package with the same file (the interpreter's own reader). Both run in one
child process, timed in interleaved batches; medians of the batches."""

import os
import shutil
import subprocess
import sys
import tempfile

from tarvtest import LIBRARY_NAME, PYTHON, library_path

BATCHES = 41
READS_PER_BATCH = 500
RESOURCE = "data.bin"
PAYLOAD = bytes(range(256)) * 16  # 4 KiB

CHILD = f"""
import importlib.resources, statistics, time
import tarv_tools, tarv_source

files = importlib.resources.files
perf = time.perf_counter_ns

def batch(package):
    start = perf()
    for _ in range({READS_PER_BATCH}):
        data = (files(package) / {RESOURCE!r}).read_bytes()
    elapsed = perf() - start
    assert len(data) == {len(PAYLOAD)}
    return elapsed

times = {{"tarv_tools": [], "tarv_source": []}}
for package in times:
    batch(package)
for _ in range({BATCHES}):
    for package in times:
        times[package].append(batch(package))
print(*(statistics.median(times[p]) / {READS_PER_BATCH} for p in times))
"""


def main():
    root = tempfile.mkdtemp(prefix="tarv_bench_")
    try:
        shutil.copyfile(library_path(), os.path.join(root, LIBRARY_NAME))
        for package in ("tarv_tools", "tarv_source"):
            os.makedirs(os.path.join(root, package))
            with open(os.path.join(root, package, RESOURCE), "wb") as f:
                f.write(PAYLOAD)
        with open(os.path.join(root, "tarv_source", "__init__.py"), "w"):
            pass
        env = dict(os.environ)
        env.pop("ANNEAL_PACKAGE_tarv_tools", None)
        out = subprocess.run([PYTHON, "-c", CHILD], cwd=root, env=env, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
        library, source = (float(value) for value in out.split())
        print(f"# resource_read_vs_source: library {library / 1e3:.2f} us, "
              f"source {source / 1e3:.2f} us per read (medians of {BATCHES} batches "
              f"of {READS_PER_BATCH})")
        print(f"resource_read_vs_source: {library / source:.2f} (target 1.0)")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
