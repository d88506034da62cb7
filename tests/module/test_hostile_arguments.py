"""Every callable and property the library exposes, found by introspection
at run time, called with wrong arities, unknown and duplicate keywords and
hostile values: each call returns or raises an ordinary exception. A crash
ends the child; a SystemError means an error path broke the interpreter's
conventions."""

import json
import os
import shutil
import unittest

from tarvtest import LIBRARY_NAME, LibraryTestCase, fixture_dir, library_path

SWEEP = r'''
import asyncio, gc, importlib.metadata, importlib.resources, inspect, json, os, sys, types
import warnings
warnings.simplefilter("ignore")
sys.setrecursionlimit(200)
import tarv_tools
try:
    import tarv_tools._fixture as fx
except ImportError:
    fx = None  # a variant without the fixture: its own objects only


class Raising(Exception):
    pass


def boom(*args):
    raise Raising("hostile")


class BadStr(str):
    __eq__ = boom
    __hash__ = boom


class BadIndex:
    __index__ = boom


class BadPath:
    __fspath__ = boom


class BadText:
    __str__ = boom
    __repr__ = boom


class BadEq:
    __eq__ = boom
    __hash__ = boom


class Path:
    def __fspath__(self):
        return os.getcwd()


selfish = []
selfish.append(selfish)
VALUES = [None, 0, -1, 2**64, -(2**64), 1.5, float("nan"), b"bytes", bytearray(b"x"), "",
          "a\0b", "\ud800", "x" * (1 << 20), "tarv_tools", "tarv_tools.tool", ".", "..",
          BadStr("tarv_tools"), BadIndex(), BadPath(), BadText(), BadEq(), Path(), selfish,
          (), {}, object(), tarv_tools] + ([fx.add] if fx else [])


def targets():
    """(label, object) of everything whose attributes are called."""
    loader = sys.meta_path[2]
    hook = sys.path_hooks[0]
    hooked = hook(tarv_tools.__path__[0])
    reader = loader.get_resource_reader("tarv_tools")
    files = importlib.resources.files("tarv_tools")
    context = importlib.metadata.DistributionFinder.Context()
    distributions = list(loader.find_distributions(context))
    found = [
        ("loader", loader), ("loader type", type(loader)), ("bound loader", tarv_tools.__loader__),
        ("path hook", hook), ("hooked", hooked), ("hooked type", type(hooked)),
        ("reader", reader), ("reader type", type(reader)),
        ("files", files), ("files type", type(files)), ("child", files / "x"),
        ("record", tarv_tools.__compiled__), ("record type", type(tarv_tools.__compiled__)),
        ("builtins type", type(sys.modules["builtins"])),
        ("getgeneratorstate", inspect.getgeneratorstate),
        ("getcoroutinestate", inspect.getcoroutinestate), ("coroutine decorator", types.coroutine),
        ("getframemodulename", sys._getframemodulename),
    ]
    if fx is not None:
        agen = fx.ticks(2)
        coro = fx.sleep_then(1)
        found += [
            ("function", fx.add), ("method", fx.Box(1).get), ("cell", fx.cell(1)),
            ("generator", fx.countdown(3)), ("coroutine", coro), ("wrapper", coro.__await__()),
            ("async generator", agen), ("asend", agen.asend(None)),
            ("athrow", agen.athrow(ValueError)), ("frame", fx.call(lambda: sys._getframe(1))),
        ]
    found += [("distribution", d) for d in distributions]
    counts["distributions"] = len(distributions)
    for label, obj in list(found):
        if not isinstance(obj, type):
            found.append((label + " type", type(obj)))
    return found


def arguments(callable_):
    """Argument lists and keyword dictionaries to call with."""
    yield (), {}
    for value in VALUES:
        yield (value,), {}
        yield (value, value), {}
        yield (value, value, value), {}
        yield (), {"no_such_name": value}
    try:
        names = [p.name for p in inspect.signature(callable_).parameters.values()
                 if p.kind in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY)]
    except (TypeError, ValueError):
        names = []
    for name in names:
        for value in (None, "x", BadStr("x")):
            yield (value,) * (names.index(name) + 1), {name: value}
            yield (), {name: value}


counts = {"calls": 0, "system errors": [], "distributions": 0}


def call(label, name, callable_, args, kwargs):
    counts["calls"] += 1
    try:
        callable_(*args, **kwargs)
    except SystemError as exc:
        counts["system errors"].append(f"{label}.{name}: {exc}")
    except BaseException as exc:
        if not isinstance(exc, (Exception, GeneratorExit, StopIteration)):
            raise


SKIP = {"__del__", "__init_subclass__", "__subclasshook__", "__class_getitem__"}

for label, obj in targets():
    if callable(obj):
        for args, kwargs in arguments(obj):
            call(label, "__call__", obj, args, kwargs)
    if isinstance(obj, type):
        new = obj.__new__
        for args, kwargs in ((( obj,), {}), ((obj, None), {}), ((obj, 1, 2, 3), {})):
            call(label, "__new__", new, args, kwargs)
            call(label, "object.__new__", object.__new__, args, kwargs)
    for name in dir(obj):
        if name in SKIP:
            continue
        try:
            attribute = getattr(obj, name)
        except SystemError as exc:
            counts["system errors"].append(f"{label}.{name} read: {exc}")
            continue
        except Exception:
            continue
        if callable(attribute) and not isinstance(attribute, type):
            for args, kwargs in arguments(attribute):
                call(label, name, attribute, args, kwargs)
        if not isinstance(obj, type):
            for value in VALUES:
                call(label, name + " =", setattr, (obj, name, value), {})
            call(label, "del " + name, delattr, (obj, name), {})
    gc.collect()
print(json.dumps(counts))
'''


class HostileArgumentTest(LibraryTestCase):

    def sweep(self, library):
        shutil.copyfile(library, os.path.join(self.dir, LIBRARY_NAME))
        os.makedirs(os.path.join(self.dir, "tarv_tools", "tool"))
        with open(os.path.join(self.dir, "tarv_tools", "tool", "__init__.py"), "w"):
            pass
        result = self.run_python(SWEEP)
        self.assertEqual(result.returncode, 0, result)
        counts = json.loads(result.stdout.splitlines()[-1])
        self.assertEqual(counts["system errors"], [])
        # The sweep reached the objects (a broken introspection would call nothing).
        self.assertGreater(counts["calls"], 10000)
        return counts

    def test_every_callable_with_hostile_arguments(self):
        # The fixture variant: the production objects and the compiled ones.
        self.sweep(os.path.join(fixture_dir(), LIBRARY_NAME))

    def test_distributions_with_hostile_arguments(self):
        # The variant with an installed-metadata table makes distributions.
        counts = self.sweep(library_path("metadata"))
        self.assertGreater(counts["distributions"], 0)


if __name__ == "__main__":
    unittest.main()
