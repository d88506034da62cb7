"""Start-up: `import tarv_tools` in a fresh process against the import of an
empty single-phase extension module of the same name (a module object and
nothing else), placed the same way, with inspect imported beforehand in
both. Timed inside each child around the import statement; medians over
many fresh processes, the two kinds interleaved."""

import os
import shutil
import statistics
import sys
import tempfile

from import_vs_source import build_empty_extension, child_time
from tarvtest import LIBRARY_NAME, library_path

RUNS = 101

def main():
    root = tempfile.mkdtemp(prefix="tarv_bench_")
    try:
        library = os.path.join(root, "library")
        empty = os.path.join(root, "empty")
        os.makedirs(library)
        os.makedirs(empty)
        shutil.copyfile(library_path(), os.path.join(library, LIBRARY_NAME))
        if build_empty_extension(empty) is None:
            print("# import_vs_empty_extension: no C compiler for the empty extension")
            return 1
        times = {library: [], empty: []}
        for cwd in times:
            child_time(cwd, ", inspect")
        for _ in range(RUNS):
            for cwd in times:
                times[cwd].append(child_time(cwd, ", inspect"))
        lib = statistics.median(times[library])
        floor = statistics.median(times[empty])
        print(f"# import_vs_empty_extension: library {lib / 1e3:.1f} us, "
              f"empty extension {floor / 1e3:.1f} us (medians of {RUNS})")
        print(f"import_vs_empty_extension: {lib / floor:.2f} (target 2.8)")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
