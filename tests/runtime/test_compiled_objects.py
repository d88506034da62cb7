"""The objects of compiled code, as Python code and the standard library's
introspection see them: tarv_tools._fixture against its Python twin."""

import asyncio
import copy
import gc
import inspect
import pickle
import pydoc
import sys
import types
import unittest
import weakref

from tarvtest import LibraryTestCase, fixture_dir, import_fixture

fx, twin = import_fixture()


def frame_of_call():
    """The compiled frame of fx.call, taken from a callback it runs."""
    return fx.call(lambda: sys._getframe(1))


def run_coroutine(coro):
    return asyncio.run(coro)


class TypesTest(unittest.TestCase):

    def test_names_and_bases(self):
        agen = fx.ticks(1)
        coro = fx.ready(1)
        wrapper = coro.__await__()
        asend = agen.asend(None)
        athrow = agen.athrow(ValueError)
        cases = [
            (fx.add, "compiled_function", types.FunctionType),
            (fx.Box(1).get, "compiled_method", types.MethodType),
            (fx.countdown(1), "compiled_generator", types.GeneratorType),
            (coro, "compiled_coroutine", types.CoroutineType),
            (wrapper, "compiled_coroutine_wrapper", object),
            (agen, "compiled_async_generator", types.AsyncGeneratorType),
            (asend, "compiled_async_generator_asend", object),
            (athrow, "compiled_async_generator_athrow", object),
            (frame_of_call(), "compiled_frame", types.FrameType),
        ]
        for obj, name, base in cases:
            with self.subTest(name):
                self.assertEqual(type(obj).__name__, name)
                self.assertIs(type(obj).__base__, base)
                self.assertIsInstance(obj, base)
                with self.assertRaises(TypeError):
                    type(obj)()
        for closing in (asend, athrow, coro):
            closing.close()
        # A closure's cells are the interpreter's own: its views of a frame
        # read a captured variable through no other kind.
        self.assertIs(type(fx.cell(1)), types.CellType)

    def test_all_twelve_types_are_ready_with_their_bases(self):
        expected = {
            "compiled_cell": object, "compiled_generator": types.GeneratorType,
            "compiled_coroutine": types.CoroutineType, "compiled_coroutine_wrapper": object,
            "compiled_aiter_wrapper": object,
            "compiled_async_generator": types.AsyncGeneratorType,
            "compiled_async_generator_asend": object, "compiled_async_generator_athrow": object,
            "compiled_async_generator_wrapped_value": object,
            "compiled_function": types.FunctionType, "compiled_method": types.MethodType,
            "compiled_frame": types.FrameType,
        }
        found = {cls.__name__: cls.__base__ for base in set(expected.values())
                 for cls in base.__subclasses__() if cls.__name__ in expected}
        self.assertEqual(found, expected)

    def test_function_attributes_match_the_twin(self):
        for name in ("add", "call", "fail", "module_name", "countdown", "echo", "delegate",
                     "observe", "wait", "sleep_then", "ticks", "cell", "ready"):
            with self.subTest(name):
                compiled, python = getattr(fx, name), getattr(twin, name)
                self.assertEqual(compiled.__name__, python.__name__)
                self.assertEqual(compiled.__qualname__, python.__qualname__)
                self.assertEqual(compiled.__module__, "tarv_tools._fixture")
                self.assertIs(compiled.__globals__, fx.__dict__)
                self.assertIs(compiled.__builtins__, python.__builtins__)
                self.assertEqual(compiled.__defaults__, python.__defaults__)
                self.assertEqual(compiled.__kwdefaults__, python.__kwdefaults__)
                self.assertEqual(compiled.__code__.co_flags, python.__code__.co_flags)
                self.assertEqual(compiled.__code__.co_varnames[:compiled.__code__.co_argcount],
                                 python.__code__.co_varnames[:python.__code__.co_argcount])
                self.assertEqual(compiled.__code__.co_firstlineno,
                                 python.__code__.co_firstlineno)
                self.assertEqual(str(inspect.signature(compiled)),
                                 str(inspect.signature(python)))
                for predicate in (inspect.isfunction, inspect.isgeneratorfunction,
                                  inspect.iscoroutinefunction, inspect.isasyncgenfunction):
                    self.assertEqual(predicate(compiled), predicate(python), predicate)
        self.assertEqual(fx.Box.get.__qualname__, "Box.get")
        self.assertEqual(fx.Box.__module__, "tarv_tools._fixture")

    def test_writable_attributes(self):
        box = fx.Box(3)
        get = type(box).get
        saved = get.__defaults__
        try:
            get.__defaults__ = (fx.Box(9),)
            self.assertEqual(get(), 9)
        finally:
            get.__defaults__ = saved
        with self.assertRaises(TypeError):
            get()
        get.marker = "kept"
        self.assertEqual(get.__dict__, {"marker": "kept"})
        self.assertEqual(box.get.marker, "kept")  # forwarded by the method
        del get.marker
        for name, value in (("__doc__", "doc"), ("__name__", "renamed"),
                            ("__qualname__", "Renamed.get"), ("__annotations__", {"x": 1})):
            with self.subTest(name):
                saved = getattr(get, name)
                setattr(get, name, value)
                self.assertEqual(getattr(get, name), value)
                setattr(get, name, saved)
        with self.assertRaises(AttributeError):
            get.__globals__ = {}
        with self.assertRaises(TypeError):
            get.__name__ = 5

    def test_calls_bind_as_python(self):
        cases = [
            ("add", (1,), {}), ("add", (1, 2), {}), ("add", (1, 2), {"c": 3}),
            ("add", (), {"a": 1, "b": 5}), ("add", (), {}), ("add", (1, 2, 3), {}),
            ("add", (1,), {"a": 1}), ("add", (1,), {"d": 1}), ("add", ("x", "y"), {"c": "z"}),
            ("add", (1, "x"), {}), ("add", (2**30 - 1, 2**30 - 1), {"c": -2**62}),
            ("add", (2**64, -1), {}), ("add", (True, True), {}), ("add", (1.5, 2), {}),
            ("call", (max, 1, 5), {}), ("call", (dict,), {"fn": 1, "x": 2}),
            ("call", (), {"fn": len}), ("call", (), {}),
            ("module_name", (1, 2), {}), ("cell", (), {"value": 1, "other": 2}),
        ]
        for name, args, kwargs in cases:
            with self.subTest(name=name, args=args, kwargs=kwargs):
                outcomes = []
                for fn in (getattr(fx, name), getattr(twin, name)):
                    try:
                        result = fn(*args, **kwargs)
                        value = result if name != "cell" else result.cell_contents
                        outcomes.append(("ok", type(value), value))
                    except Exception as exc:
                        outcomes.append((type(exc), str(exc)))
                self.assertEqual(outcomes[0], outcomes[1])

    def test_method_and_cell(self):
        box = fx.Box(4)
        method = box.get
        self.assertIs(method.__func__, fx.Box.get)
        self.assertIs(method.__self__, box)
        self.assertEqual(method(), 4)
        self.assertEqual(method, box.get)
        self.assertEqual(hash(method), hash(box.get))
        self.assertNotEqual(method, fx.Box(4).get)
        self.assertEqual(repr(method).split(" of ")[0], "<bound method Box.get")

        full, empty = fx.cell([1]), fx.cell(1)
        self.assertEqual(full.cell_contents, [1])
        del empty.cell_contents
        with self.assertRaisesRegex(ValueError, "^Cell is empty$"):
            empty.cell_contents
        self.assertIn("empty", repr(empty))
        self.assertLess(empty, full)
        self.assertEqual(fx.cell(2), twin.cell(2))
        empty.cell_contents = 5
        self.assertEqual(empty.cell_contents, 5)

    def test_method_made_from_function_and_instance(self):
        box = fx.Box(4)
        compiled_method = type(box.get)
        made = compiled_method(fx.Box.get, box)
        self.assertIs(type(made), compiled_method)
        self.assertEqual((made.__func__, made.__self__, made()), (fx.Box.get, box, 4))
        self.assertEqual(compiled_method.__new__(compiled_method, len, "abc")(), 3)
        # What weakref.WeakMethod rebuilds the method with.
        weak = weakref.WeakMethod(box.get)
        self.assertEqual(weak(), box.get)
        self.assertEqual(weak()(), 4)
        del box, made
        self.assertIsNone(weak())
        # The interpreter method type's checks and messages.
        for args, kwargs in [((), {}), ((fx.add,), {}), ((fx.add, 1, 2), {}), ((1, 2), {}),
                             ((fx.add, None), {}), ((fx.add, 1), {"x": 1}),
                             ((fx.add,), {"instance": 1})]:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(TypeError) as compiled:
                    compiled_method(*args, **kwargs)
                with self.assertRaises(TypeError) as python:
                    types.MethodType(*args, **kwargs)
                self.assertEqual(str(compiled.exception), str(python.exception))

    def test_other_types_refuse_instances(self):
        for obj in [fx.add, fx.countdown(1), fx.ticks(1), frame_of_call()]:
            with self.subTest(type(obj).__name__):
                with self.assertRaisesRegex(
                        TypeError, f"^cannot create '{type(obj).__name__}' instances$"):
                    type(obj)(fx.add, 1)


# Every attribute of every kind of object, read; then each callable one called
# with no arguments on a fresh object. A value or an ordinary exception is
# fine; a crash ends the test process.
SWEPT = {
    "function": lambda: fx.add,
    "method": lambda: fx.Box(1).get,
    "cell": lambda: fx.cell(1),
    "empty cell": lambda: _empty_cell(),
    "generator": lambda: fx.countdown(2),
    "suspended generator": lambda: _advanced(fx.countdown(2)),
    "finished generator": lambda: _exhausted(fx.countdown(1)),
    "coroutine": lambda: fx.ready(1),
    "coroutine wrapper": lambda: fx.ready(1).__await__(),
    "async generator": lambda: fx.ticks(1),
    "asend": lambda: fx.ticks(1).asend(None),
    "athrow": lambda: fx.ticks(1).athrow(ValueError),
    "frame": frame_of_call,
}


def _empty_cell():
    cell = fx.cell(1)
    del cell.cell_contents
    return cell


def _advanced(gen):
    next(gen)
    return gen


def _exhausted(gen):
    list(gen)
    return gen


class SweepTest(unittest.TestCase):

    def test_every_attribute_reads_and_every_method_answers(self):
        import warnings
        for kind, make in SWEPT.items():
            with self.subTest(kind), warnings.catch_warnings():
                warnings.simplefilter("ignore")
                obj = make()
                repr(obj)
                try:
                    hash(obj)
                except TypeError:
                    pass
                for name in dir(obj):
                    try:
                        getattr(obj, name)
                    except Exception:
                        pass
                for name in dir(obj):
                    fresh = make()
                    try:
                        attribute = getattr(fresh, name)
                    except Exception:
                        continue
                    if callable(attribute):
                        try:
                            attribute()
                        except BaseException as exc:
                            if not isinstance(exc, (Exception, GeneratorExit)):
                                raise
                gc.collect()
        gc.collect()

    def test_weak_references(self):
        for kind in ("function", "method", "generator", "coroutine", "async generator"):
            with self.subTest(kind):
                obj = SWEPT[kind]()
                ref = weakref.ref(obj)
                self.assertIs(ref(), obj)
                if kind == "coroutine":
                    obj.close()
                del obj
                if kind != "function":
                    gc.collect()
                    self.assertIsNone(ref())

    def test_copy_pickle_and_help(self):
        for fn in (fx.add, fx.countdown, fx.Box.get):
            with self.subTest(fn.__qualname__):
                self.assertIs(copy.copy(fn), fn)
                self.assertIs(copy.deepcopy(fn), fn)
                self.assertIs(pickle.loads(pickle.dumps(fn)), fn)
        text = pydoc.render_doc(fx.add, renderer=pydoc.plaintext)
        self.assertIn("add(a, b=2, *, c=0)", text)
        names = dict(inspect.getmembers(fx.add))
        self.assertIs(names["__code__"], fx.add.__code__)


class CollectionTest(LibraryTestCase):

    def test_cycles_through_compiled_objects_are_collected(self):
        self.run_ok(f"""
            import gc, sys, weakref
            sys.path.insert(0, {fixture_dir()!r})
            import tarv_tools._fixture as fx

            class Holder:
                def __iter__(self):
                    return self
                def __next__(self):
                    return 1

            # A generator that holds itself, suspended in a delegation.
            holder = Holder()
            gen = fx.delegate(holder)
            holder.gen = gen
            next(gen)
            gen_ref = weakref.ref(gen)
            del holder, gen
            gc.collect()
            assert gen_ref() is None, "generator cycle kept"

            # A function whose default holds the function, in a module nobody
            # holds any more.
            fx.add.__defaults__ = (fx.add,)
            refs = [weakref.ref(fx.add), weakref.ref(fx.Box.get)]
            del sys.modules["tarv_tools._fixture"]
            import tarv_tools
            del tarv_tools._fixture, fx
            gc.collect()
            assert [r() for r in refs] == [None, None], refs
        """)


if __name__ == "__main__":
    unittest.main()
