"""Compiled functions, generators and coroutines of tarv_tools._fixture
against their Python twins doing the same work, side by side in one process.
Each figure is compiled time / Python time: the median over interleaved
repetitions."""

import asyncio
import statistics
import sys
import time

from tarvtest import import_fixture

REPEATS = 15


def call_loop(add):
    for _ in range(200_000):
        add(1, 2)


def generator_sum(countdown):
    sum(countdown(100_000))


def coroutine_run(ready):
    async def main():
        for _ in range(10_000):
            await ready(1)
    asyncio.run(main())


def coroutine_level_run(module):
    wait, ready = module.wait, module.ready

    async def main():
        for _ in range(10_000):
            await wait(ready(1))
    asyncio.run(main())


def ratio(work, compiled, python):
    times = {"compiled": [], "python": []}
    work(compiled)
    work(python)
    for _ in range(REPEATS):
        for label, argument in (("compiled", compiled), ("python", python)):
            start = time.perf_counter()
            work(argument)
            times[label].append(time.perf_counter() - start)
    medians = {label: statistics.median(values) for label, values in times.items()}
    return medians["compiled"], medians["python"]


def main():
    fx, twin = import_fixture()
    figures = (
        ("call_vs_python", call_loop, "add", 200_000),
        ("generator_vs_python", generator_sum, "countdown", 100_000),
        ("coroutine_vs_python", coroutine_run, "ready", 10_000),
    )
    steps = {}
    for name, work, attribute, count in figures:
        compiled, python = ratio(work, getattr(fx, attribute), getattr(twin, attribute))
        steps[name] = (compiled / count, python / count)
        print(f"# {name}: compiled {compiled / count * 1e9:.1f} ns, "
              f"python {python / count * 1e9:.1f} ns per step")
        print(f"{name}: {compiled / python:.2f} (target 1.0)")
    # One more level of await, compiled in compiled and Python in Python.
    compiled, python = ratio(coroutine_level_run, fx, twin)
    compiled = compiled / 10_000 - steps["coroutine_vs_python"][0]
    python = python / 10_000 - steps["coroutine_vs_python"][1]
    print(f"# coroutine_level_vs_python: compiled {compiled * 1e9:.1f} ns, "
          f"python {python * 1e9:.1f} ns per level ({compiled / python:.2f})")


if __name__ == "__main__":
    sys.exit(main())
