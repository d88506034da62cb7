"""Soak: many rounds of what a long-lived process does with the library
(re-imports of the package, compiled generator and coroutine lifecycles,
resource reads), printing how much the resident memory grew after a
warm-up round as soak_rss_growth_kb."""

import os
import shutil
import subprocess
import sys
import tempfile

from tarvtest import LIBRARY_NAME, PYTHON, fixture_dir

CHILD = r'''
import asyncio, gc, importlib.resources, sys
import tarv_tools._fixture as fx


def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])


async def coroutines(count):
    for i in range(count):
        assert await fx.wait(fx.ready(i)) == i


def round_(reimports, lifecycles, reads):
    for _ in range(reimports):
        del sys.modules["tarv_tools"]
        import tarv_tools
    for i in range(lifecycles):
        gen = fx.countdown(3)
        next(gen)
        if i % 2:
            gen.close()
        else:
            list(gen)
    asyncio.run(coroutines(lifecycles))
    files = importlib.resources.files("tarv_tools")
    for _ in range(reads):
        assert (files / "data.txt").read_bytes() == b"resource text"
    gc.collect()


round_(100, 10_000, 1_000)  # warm-up
before = rss_kb()
round_(1_000, 100_000, 10_000)
print(rss_kb() - before)
'''


def main():
    root = tempfile.mkdtemp(prefix="tarv_soak_")
    try:
        shutil.copyfile(os.path.join(fixture_dir(), LIBRARY_NAME), os.path.join(root, LIBRARY_NAME))
        os.makedirs(os.path.join(root, "tarv_tools"))
        with open(os.path.join(root, "tarv_tools", "data.txt"), "w") as f:
            f.write("resource text")
        out = subprocess.run([PYTHON, "-c", CHILD], cwd=root, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
        print(f"soak_rss_growth_kb: {int(out.split()[-1])} (target 1024)")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
