"""Eight threads at once on everything the library serves: imports of tool
sub-packages, find_spec, resources, iter_modules, distributions, the
patched introspection and comparison, and compiled generators and
coroutines. Every result is checked; the run is bounded in time."""

import os
import shutil
import unittest

from tarvtest import LIBRARY_NAME, SANITIZED, LibraryTestCase, fixture_dir

WORKLOAD = r'''
import asyncio, gc, importlib, importlib.metadata, importlib.resources, inspect, pkgutil
import sys, threading, types
import tarv_tools
import tarv_tools._fixture as fx

THREADS = 8
ROUNDS = ROUND_COUNT
failures = []
barrier = threading.Barrier(THREADS)


def check(condition, what):
    if not condition:
        failures.append(what)


def work(number):
    loader = sys.meta_path[2]
    barrier.wait()
    for round_ in range(ROUNDS):
        shared = importlib.import_module("tarv_tools.shared")
        check(shared.VALUE == "shared", "shared tool")
        own = importlib.import_module(f"tarv_tools.tool{number}")
        check(own.VALUE == number, "own tool")
        check(loader.find_spec("tarv_tools.nothing_here") is None, "find_spec miss")
        text = (importlib.resources.files("tarv_tools") / "data.txt").read_text()
        check(text == "resource text", "resource")
        names = {m.name for m in pkgutil.iter_modules(tarv_tools.__path__)}
        check({"shared", f"tool{number}"} <= names, "iter_modules")
        list(importlib.metadata.distributions(name="no-such-distribution"))
        gen = fx.countdown(3)
        check(inspect.getgeneratorstate(gen) == inspect.GEN_CREATED, "created")
        check(next(gen) == 3, "next")
        check(inspect.getgeneratorstate(gen) == inspect.GEN_SUSPENDED, "suspended")
        check(list(gen) == [2, 1], "rest")
        check(inspect.getgeneratorstate(gen) == inspect.GEN_CLOSED, "closed")
        check(type(fx.add) == types.FunctionType and type(gen) != types.FunctionType,
              "comparison")
        check(fx.add(number, round_) == number + round_ + 0, "call")
        check(fx.call(fx.add, 1, c=2) == 5, "call through call")
        check(asyncio.run(fx.wait(fx.sleep_then(number))) == number, "coroutine")
        check(list(fx.delegate(fx.countdown(2))) == [2, 1], "delegation")
        if round_ % 10 == 0:
            gc.collect()


threads = [threading.Thread(target=work, args=(n,)) for n in range(THREADS)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(len(failures), sorted(set(failures)))
'''


class ThreadTest(LibraryTestCase):

    def test_eight_threads_of_mixed_work(self):
        shutil.copyfile(os.path.join(fixture_dir(), LIBRARY_NAME),
                        os.path.join(self.dir, LIBRARY_NAME))
        package = os.path.join(self.dir, "tarv_tools")
        tools = {"shared": "'shared'"}
        tools.update({f"tool{n}": str(n) for n in range(8)})
        for tool, value in tools.items():
            os.makedirs(os.path.join(package, tool))
            with open(os.path.join(package, tool, "__init__.py"), "w") as f:
                f.write(f"VALUE = {value}\n")
        with open(os.path.join(package, "data.txt"), "w") as f:
            f.write("resource text")
        rounds = 60 if SANITIZED else 300
        result = self.run_python(WORKLOAD.replace("ROUND_COUNT", str(rounds)))
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.stdout, "0 []\n", result)


if __name__ == "__main__":
    unittest.main()
