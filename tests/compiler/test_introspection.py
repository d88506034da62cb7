"""What the interpreter's introspection sees of the functions, methods and
classes that the compiler wrote (corpus/introspected.py, from the corpus
library), against the same source run by the interpreter."""

import asyncio
import collections.abc
import copy
import dataclasses
import dis
import functools
import importlib.util
import inspect
import io
import linecache
import os
import pickle
import re
import shutil
import sys
import tempfile
import traceback
import types
import typing
import unittest
import warnings

import corpus_library
from tarvtest import LIBRARY_NAME

SOURCE = os.path.join(corpus_library.CORPUS_DIR, "introspected.py")
GENERATORS = os.path.join(corpus_library.CORPUS_DIR, "introspected_generators.py")


def setUpModule():
    global compiled, source, FILE, WORK, compiled_gen, source_gen, GEN_FILE
    library_dir = corpus_library.build()
    WORK = tempfile.mkdtemp(prefix="tarv_introspection_")
    shutil.copy(os.path.join(library_dir, LIBRARY_NAME), WORK)
    # The source lies where the compiled module says it would, as a user
    # who ships both would have it.
    os.makedirs(os.path.join(WORK, "tarv_tools"))
    FILE = os.path.join(WORK, "tarv_tools", "introspected.py")
    shutil.copy(SOURCE, FILE)
    GEN_FILE = os.path.join(WORK, "tarv_tools", "introspected_generators.py")
    shutil.copy(GENERATORS, GEN_FILE)
    sys.path.insert(0, WORK)
    import tarv_tools.introspected as compiled
    import tarv_tools.introspected_generators as compiled_gen
    source = load_source("introspected_source", SOURCE)
    source_gen = load_source("introspected_generators_source", GENERATORS)


def load_source(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


def subjects(mod):
    """Every kind of function the module holds: (label, function)."""
    return [
        ("module function", mod.plain),
        ("every parameter kind", mod.kinds),
        ("closure", mod.outer(3)),
        ("lambda in a loop", mod.make_adders()[1]),
        ("module lambda", mod.square),
        ("wraps wrapper", mod.wrapped),
        ("wrapped", mod.wrapped.__wrapped__),
        ("decorator", mod.logged),
        ("method", mod.Shape.describe),
        ("initializer", mod.Shape.__init__),
        ("classmethod", mod.Shape.__dict__["make"].__func__),
        ("staticmethod", mod.Shape.unit),
        ("property getter", mod.Shape.label.fget),
        ("nested class method", mod.Shape.Nested.method),
        ("__init_subclass__", mod.Registered.__dict__["__init_subclass__"].__func__),
        ("__set_name__", mod.Named.__set_name__),
        ("dataclass method", mod.Point.norm),
        ("enum method", mod.Color.describe),
        ("abstract method", mod.Base.area),
        ("concrete override", mod.Square.area),
        ("annotated", mod.hints),
        ("frame reader", mod.frame_facts),
    ]


def pairs():
    return zip(subjects(compiled), subjects(source))


class FunctionTest(unittest.TestCase):

    def test_types_and_predicates(self):
        for (label, fn), _ in pairs():
            with self.subTest(label):
                self.assertEqual(type(fn).__name__, "compiled_function")
                self.assertTrue(type(fn) == types.FunctionType)
                self.assertIsInstance(fn, types.FunctionType)
                self.assertTrue(inspect.isfunction(fn))
                self.assertTrue(inspect.isroutine(fn))
                self.assertFalse(inspect.ismethod(fn))
        shape = compiled.Shape("s")
        for label, bound in (("instance method", shape.describe), ("classmethod", shape.make),
                             ("classmethod on the class", compiled.Shape.make),
                             ("enum member method", compiled.Color.RED.describe)):
            with self.subTest(label):
                self.assertTrue(type(bound) == types.MethodType)
                self.assertIsInstance(bound, types.MethodType)
                self.assertTrue(inspect.ismethod(bound))
                self.assertTrue(inspect.isroutine(bound))
                self.assertTrue(inspect.isfunction(bound.__func__))

    def test_signatures_match_the_source(self):
        for (label, fn), (_, twin) in pairs():
            with self.subTest(label):
                signature = inspect.signature(fn)
                self.assertEqual(signature, inspect.signature(twin))
                self.assertEqual(str(signature), str(inspect.signature(twin)))
        kinds = inspect.signature(compiled.kinds).parameters
        P = inspect.Parameter
        self.assertEqual([(p.name, p.kind, p.default, p.annotation) for p in kinds.values()], [
            ("a", P.POSITIONAL_ONLY, P.empty, P.empty),
            ("b", P.POSITIONAL_ONLY, P.empty, int),
            ("c", P.POSITIONAL_OR_KEYWORD, P.empty, P.empty),
            ("d", P.POSITIONAL_OR_KEYWORD, "d", "text"),
            ("rest", P.VAR_POSITIONAL, P.empty, float),
            ("e", P.KEYWORD_ONLY, P.empty, P.empty),
            ("f", P.KEYWORD_ONLY, None, list),
            ("extra", P.VAR_KEYWORD, P.empty, dict),
        ])
        self.assertIs(inspect.signature(compiled.kinds).return_annotation, tuple)
        shape = compiled.Shape("s")
        for label, bound, text in (("bound method", shape.describe, "(verbose=False)"),
                                   ("classmethod", compiled.Shape.make, "(name)"),
                                   ("class", compiled.Shape, "(name)"),
                                   ("dataclass", compiled.Point,
                                    "(x: int, y: int = 0, tags: list = <factory>) -> None")):
            with self.subTest(label):
                self.assertEqual(str(inspect.signature(bound)), text)

    def test_code_attributes_match_the_source(self):
        for (label, fn), (_, twin) in pairs():
            with self.subTest(label):
                code, expected = fn.__code__, twin.__code__
                self.assertEqual(code.co_filename, FILE)
                for name in ("co_name", "co_qualname", "co_firstlineno", "co_varnames",
                             "co_argcount", "co_posonlyargcount", "co_kwonlyargcount",
                             "co_freevars", "co_cellvars", "co_names", "co_nlocals",
                             "co_flags"):
                    self.assertEqual(getattr(code, name), getattr(expected, name), name)

    def test_function_attributes_match_the_source(self):
        for (label, fn), (_, twin) in pairs():
            with self.subTest(label):
                self.assertEqual(fn.__module__, "tarv_tools.introspected")
                self.assertIs(fn.__globals__, compiled.__dict__)
                for name in ("__name__", "__qualname__", "__doc__", "__defaults__",
                             "__kwdefaults__", "__annotations__"):
                    self.assertEqual(getattr(fn, name), getattr(twin, name), name)
                cells = fn.__closure__
                expected = twin.__closure__
                self.assertEqual(cells is None, expected is None)
                if cells is not None:
                    contents = [c.cell_contents for c in cells]
                    # A closure over a function holds the compiled one.
                    self.assertEqual([getattr(c, "__qualname__", c) for c in contents],
                                     [getattr(c.cell_contents, "__qualname__", c.cell_contents)
                                      for c in expected])
        self.assertEqual(compiled.outer(3).__closure__[0].cell_contents, 3)
        for path in ("Shape", "Shape.Nested", "Point", "Color"):
            with self.subTest(path):
                cls, twin = compiled, source
                for part in path.split("."):
                    cls, twin = getattr(cls, part), getattr(twin, part)
                self.assertEqual(cls.__module__, "tarv_tools.introspected")
                self.assertEqual(cls.__qualname__, twin.__qualname__)

    def test_source_is_found_beside_the_library(self):
        self.assertEqual(compiled.__file__, FILE)
        for (label, fn), (_, twin) in pairs():
            with self.subTest(label):
                self.assertEqual(inspect.getsourcefile(fn), FILE)
                self.assertEqual(inspect.getfile(fn), FILE)
                self.assertIs(inspect.getmodule(fn), compiled)
                self.assertEqual(inspect.getsourcelines(fn), inspect.getsourcelines(twin))
        for name in ("Shape", "Point", "Color", "Base"):
            with self.subTest(name):
                self.assertEqual(inspect.getsource(getattr(compiled, name)),
                                 inspect.getsource(getattr(source, name)))
                self.assertIs(inspect.getmodule(getattr(compiled, name)), compiled)
        self.assertEqual(inspect.getsource(compiled), inspect.getsource(source))
        self.assertEqual(inspect.getdoc(compiled.wrapped), "A decorated function.")
        self.assertEqual(inspect.getcomments(compiled.square), inspect.getcomments(source.square))

    def test_wraps_partial_and_unwrap(self):
        wrapped = compiled.wrapped
        self.assertEqual(wrapped.__wrapped__.__qualname__, "wrapped")
        self.assertIs(inspect.unwrap(wrapped), wrapped.__wrapped__)
        self.assertEqual(str(inspect.signature(wrapped)), "(p, q=3)")
        self.assertEqual(wrapped(2), ("logged", 6))
        partial = functools.partial(compiled.kinds, 1, 2, e=5)
        self.assertEqual(str(inspect.signature(partial)), str(inspect.signature(
            functools.partial(source.kinds, 1, 2, e=5))))
        self.assertEqual(partial(3), compiled.kinds(1, 2, 3, e=5))
        method = functools.partialmethod(compiled.Shape.describe, verbose=True)
        self.assertEqual(method.__get__(compiled.Shape("sq"))(), "sq with 0 sides")
        cached = functools.lru_cache(compiled.plain)
        self.assertEqual((cached(1), cached(1), cached.cache_info().hits), (11, 11, 1))
        self.assertIs(cached.__wrapped__, compiled.plain)

    def test_pickle_and_copy_by_reference(self):
        for protocol in (0, 2, pickle.HIGHEST_PROTOCOL):
            for value in (compiled.plain, compiled.kinds, compiled.Shape, compiled.Shape.Nested,
                          compiled.Shape.describe, compiled.Point, compiled.Color.GREEN,
                          compiled.Color, compiled.Flags.READ):
                with self.subTest(value, protocol=protocol):
                    self.assertIs(pickle.loads(pickle.dumps(value, protocol)), value)
            with self.subTest("instances", protocol=protocol):
                point = compiled.Point(1, 2, ["t"])
                self.assertEqual(pickle.loads(pickle.dumps(point, protocol)), point)
                shape = pickle.loads(pickle.dumps(compiled.Shape("tri"), protocol))
                self.assertEqual((type(shape), shape.name), (compiled.Shape, "tri"))
                bound = pickle.loads(pickle.dumps(compiled.Shape.make, protocol))
                self.assertEqual(bound("x").name, "x")
        # Local functions are refused as the interpreter refuses them.
        for mod in (compiled, source):
            with self.subTest("local", mod=mod.__name__):
                with self.assertRaisesRegex((pickle.PicklingError, AttributeError),
                                            "local object|Can't get local"):
                    pickle.dumps(mod.outer(1))
        for value in (compiled.plain, compiled.outer(2), compiled.square, compiled.Shape):
            with self.subTest(value):
                self.assertIs(copy.copy(value), value)
                self.assertIs(copy.deepcopy(value), value)
        point = compiled.Point(1, 2, [3])
        deep = copy.deepcopy(point)
        self.assertEqual(deep, point)
        self.assertIsNot(deep.tags, point.tags)

    def test_dis_and_closure_vars_answer(self):
        for (label, fn), (_, twin) in pairs():
            with self.subTest(label):
                out = io.StringIO()
                dis.dis(fn, file=out)
                dis.show_code(fn, file=out)
                list(dis.get_instructions(fn))
                self.assertIn(fn.__code__.co_name, out.getvalue())
        for label, fn, twin in (("closure", compiled.outer(3), source.outer(3)),
                                ("wrapper", compiled.wrapped, source.wrapped)):
            with self.subTest(label):
                found = inspect.getclosurevars(fn)
                expected = inspect.getclosurevars(twin)
                self.assertEqual(sorted(found.nonlocals), sorted(expected.nonlocals))
                self.assertEqual(sorted(found.globals), sorted(expected.globals))
                self.assertEqual(sorted(found.builtins), sorted(expected.builtins))
                self.assertEqual(found.unbound, expected.unbound)
        self.assertEqual(inspect.getclosurevars(compiled.outer(3)).nonlocals,
                         {"base": 3, "scale": 2})


class RunningCodeTest(unittest.TestCase):

    def test_frames_inside_compiled_functions(self):
        facts = compiled.frame_facts()
        self.assertEqual(facts, ("tarv_tools.introspected",) + source.frame_facts()[1:])
        self.assertEqual(compiled.caller_module(0), "tarv_tools.introspected")
        self.assertEqual(compiled.caller_module(1), __name__)
        self.assertEqual(compiled.caller_module(1), source.caller_module(1))
        frames = []

        def record(name):
            frames.append(sys._getframe(1))
        compiled.Shape.make.__func__(record, "n")
        frame = frames[0]
        self.assertEqual((frame.f_code.co_qualname, frame.f_code.co_filename, frame.f_lineno),
                         ("Shape.make", FILE, source.Shape.make.__code__.co_firstlineno + 2))
        self.assertIs(frame.f_code, compiled.Shape.make.__code__)
        self.assertIs(frame.f_globals, compiled.__dict__)
        self.assertEqual(frame.f_locals, {"cls": record, "name": "n"})

    def test_tracebacks_show_the_source_lines(self):
        tables = []
        for mod in (compiled, source):
            try:
                mod.calls_fails(KeyError)
            except KeyError as e:
                tables.append([(os.path.basename(f.filename), f.name, f.lineno, f.line)
                               for f in traceback.extract_tb(e.__traceback__)[1:]])
                text = "".join(traceback.format_exception(e))
        self.assertEqual(tables[0], [
            ("introspected.py", "calls_fails", 81, "return fails(kind) + 1"),
            ("introspected.py", "fails", 77, 'raise kind(f"failed with {value}")')])
        self.assertEqual(tables[0], tables[1])
        self.assertIn('    raise kind(f"failed with {value}")', text)
        self.assertEqual(linecache.getline(FILE, 77).strip(), 'raise kind(f"failed with {value}")')

    def test_tracebacks_mark_the_failed_operation(self):
        # corpus/positions.py beside the library, and its source loaded from
        # there: both printers show the same text, marker lines included.
        import _testcapi
        path = os.path.join(WORK, "tarv_tools", "positions.py")
        shutil.copy(os.path.join(corpus_library.CORPUS_DIR, "positions.py"), path)
        import tarv_tools.positions as compiled_positions
        twin_positions = load_source("positions_source", path)
        markers = 0
        for case, twin in zip(compiled_positions.CASES, twin_positions.CASES):
            with self.subTest(case.__name__):
                texts = []
                for function in (case, twin):
                    try:
                        function()
                    except Exception as e:
                        entries = e.__traceback__.tb_next
                    else:
                        self.fail("no error")
                    printed = io.StringIO()
                    _testcapi.traceback_print(entries, printed)
                    texts.append(("".join(traceback.format_tb(entries)), printed.getvalue()))
                self.assertEqual(texts[0], texts[1])
                markers += "^" in texts[0][0]
        self.assertGreater(markers, 20)

    def test_warnings_point_at_the_calling_line(self):
        seen = []
        for mod in (compiled, source):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                mod.warns_here()
            seen.append([(w.category, str(w.message), os.path.basename(w.filename), w.lineno)
                         for w in caught])
            self.assertEqual(caught[0].filename, mod.__file__)
        self.assertEqual(seen[0], [(UserWarning, "careful", "introspected.py", 71)])
        self.assertEqual(seen[0], seen[1])
        # The registry of the "default" action keys on the compiled module.
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("default")
            compiled.warns_here()
            compiled.warns_here()
        self.assertEqual(len(caught), 1)
        self.assertIn("__warningregistry__", compiled.__dict__)


class ClassHelpersTest(unittest.TestCase):

    def test_type_hints(self):
        self.assertEqual(typing.get_type_hints(compiled.hints),
                         {"a": int, "b": compiled.Shape, "c": list[int],
                          "return": dict[str, int]})
        self.assertEqual(typing.get_type_hints(source.hints)["b"], source.Shape)
        # A string annotation that names nothing fails as it does in the source.
        for mod in (compiled, source):
            with self.assertRaisesRegex(NameError, "name 'text' is not defined"):
                typing.get_type_hints(mod.kinds)
        self.assertEqual(typing.get_type_hints(compiled.Point),
                         {"x": int, "y": int, "tags": list})
        self.assertEqual(typing.get_type_hints(compiled.Shape.unit), {"n": int, "return": int})

    def test_dataclasses(self):
        Point = compiled.Point
        self.assertTrue(dataclasses.is_dataclass(Point))
        self.assertEqual([f.name for f in dataclasses.fields(Point)], ["x", "y", "tags"])
        p = Point(3, 4)
        self.assertEqual((repr(p), p.norm(), p < Point(3, 5), dataclasses.asdict(p)),
                         ("Point(x=3, y=4, tags=[])", 7, True, {"x": 3, "y": 4, "tags": []}))
        self.assertEqual(dataclasses.replace(p, y=1), Point(3, 1))
        self.assertIsNot(Point(1).tags, Point(1).tags)
        with self.assertRaises(dataclasses.FrozenInstanceError):
            compiled.Frozen().value = "x"
        self.assertEqual(hash(compiled.Frozen("a")), hash(compiled.Frozen("a")))

    def test_enum_members(self):
        Color = compiled.Color
        self.assertEqual([m.name for m in Color], ["RED", "GREEN"])
        self.assertIs(Color(1), Color.RED)
        self.assertIs(Color["GREEN"], Color.GREEN)
        self.assertEqual(Color.GREEN.describe(), "GREEN=2")
        self.assertEqual(repr(Color.RED), "<Color.RED: 1>")
        self.assertEqual(Color.RED.__module__, "tarv_tools.introspected")
        both = compiled.Flags.READ | compiled.Flags.WRITE
        self.assertEqual((int(both), compiled.Flags.READ in both), (6, True))
        with self.assertRaisesRegex(ValueError, "3 is not a valid Color"):
            Color(3)

    def test_abstract_methods(self):
        Base = compiled.Base
        self.assertTrue(inspect.isabstract(Base))
        self.assertFalse(inspect.isabstract(compiled.Square))
        self.assertEqual(Base.__abstractmethods__, frozenset({"area"}))
        self.assertTrue(Base.area.__isabstractmethod__)
        with self.assertRaisesRegex(TypeError, "abstract method 'area'"):
            Base()
        self.assertEqual(compiled.Square(2).twice(), 8)
        self.assertTrue(issubclass(compiled.Square, Base))

    def test_subclass_and_set_name_hooks(self):
        self.assertEqual(compiled.Registered.registry, [("First", "one"), ("Second", None)])

        class Third(compiled.Second, tag="three"):
            pass
        self.assertEqual(compiled.Registered.registry[-1], ("Third", "three"))
        compiled.Registered.registry.pop()
        self.assertEqual(compiled.Holder.slot.owner_name, ("Holder", "slot"))
        holder = type("Made", (), {"late": compiled.Named()})
        self.assertEqual(holder.late.owner_name, ("Made", "late"))


def both_gen():
    return (("compiled", compiled_gen), ("source", source_gen))


def short(path):
    return os.path.basename(path).replace("introspected_generators_source", "introspected_generators")


class ResumableTest(unittest.TestCase):
    """Generators, coroutines and asynchronous generators that the compiler
    wrote, seen by the interpreter's introspection as their source is."""

    def same(self, check):
        self.assertEqual(check(compiled_gen), check(source_gen))

    def test_predicates_types_and_names(self):
        abcs = (collections.abc.Iterator, collections.abc.Generator,
                collections.abc.Awaitable, collections.abc.Coroutine,
                collections.abc.AsyncIterator, collections.abc.AsyncGenerator)

        def facts(mod):
            rows = []
            for label, fn in (("generator function", mod.counter),
                              ("delegating", mod.delegating),
                              ("coroutine function", mod.awaiting),
                              ("async generator function", mod.ticks),
                              ("wraps over a coroutine function", mod.wrapped_coroutine),
                              ("singledispatch over one", mod.dispatched),
                              ("returns a generator expression", mod.squares)):
                rows.append((label, inspect.isgeneratorfunction(fn),
                             inspect.iscoroutinefunction(fn), inspect.isasyncgenfunction(fn),
                             asyncio.iscoroutinefunction(fn), inspect.isfunction(fn)))
            objects = (("generator", mod.counter(2)), ("coroutine", mod.awaiting(1)),
                       ("async generator", mod.ticks(1)), ("generator expression", mod.squares(2)),
                       ("module generator expression", mod.letters),
                       ("awaited by a types.coroutine", mod.awaits_legacy()),
                       ("wrapped coroutine", mod.wrapped_coroutine(1)))
            for label, obj in objects:
                rows.append((label, inspect.isgenerator(obj), inspect.iscoroutine(obj),
                             inspect.isasyncgen(obj), inspect.isawaitable(obj),
                             asyncio.iscoroutine(obj), type(obj) == types.GeneratorType,
                             type(obj) == types.CoroutineType,
                             type(obj) == types.AsyncGeneratorType,
                             type(obj) != types.GeneratorType,
                             [isinstance(obj, cls) for cls in abcs],
                             obj.__name__, obj.__qualname__))
                code = getattr(obj, "gi_code", None) or getattr(obj, "cr_code", None) or obj.ag_code
                rows.append((code.co_name, code.co_qualname, code.co_flags, code.co_varnames,
                             code.co_firstlineno))
                if hasattr(obj, "aclose"):
                    asyncio.run(obj.aclose())
                else:
                    obj.close()
            rows.append(inspect.unwrap(mod.legacy).__code__.co_flags
                        & inspect.CO_ITERABLE_COROUTINE)
            rows.append(asyncio.run(mod.awaits_legacy()))
            return rows

        self.same(facts)
        # The interpreter's decorator marks the code of a compiled generator
        # function and hands back a wrapper whose calls give an awaitable.
        legacy = compiled_gen.legacy
        self.assertIsNot(legacy, legacy.__wrapped__)
        self.assertEqual(type(legacy.__wrapped__).__name__, "compiled_function")
        self.assertTrue(inspect.isawaitable(legacy(1)))
        self.assertFalse(inspect.isgeneratorfunction(legacy))
        gen = compiled_gen.counter(1)
        self.assertIs(gen.gi_code, compiled_gen.counter.__code__)
        self.assertEqual(type(gen).__name__, "compiled_generator")
        self.assertEqual(type(compiled_gen.squares(1)).__name__, "compiled_generator")
        self.assertRegex(repr(compiled_gen.squares(1)),
                         r"^<generator object squares.<locals>.<genexpr> at 0x[0-9a-f]+>$")

    def test_signatures_and_source_of_resumable_functions(self):
        def described(mod):
            rows = []
            for name in ("counter", "delegating", "awaiting", "ticks", "squares", "managed_async",
                         "frame_chain"):
                fn = getattr(mod, name)
                rows.append((name, str(inspect.signature(fn)), inspect.getsourcelines(fn),
                             inspect.getdoc(fn), fn.__code__.co_firstlineno))
            rows.append(inspect.getsource(mod.squares(1).gi_code))
            return rows

        self.same(described)
        self.assertEqual(inspect.getsourcefile(compiled_gen.ticks(1).ag_code), GEN_FILE)

    def test_generator_states_frames_and_locals(self):
        def lifecycle(mod):
            gen = mod.counter(2)
            seen = []

            def look():
                frame = gen.gi_frame
                seen.append((inspect.getgeneratorstate(gen), inspect.getgeneratorlocals(gen),
                             gen.gi_running, gen.gi_suspended,
                             frame and (frame.f_lineno, dict(frame.f_locals),
                                        frame.f_code is gen.gi_code, frame.f_back,
                                        short(frame.f_code.co_filename))))
            look()
            for value in gen:
                seen.append(value)
                look()
            look()
            outer = mod.delegating(3)
            seen.append((next(outer), next(outer)))
            inner = outer.gi_yieldfrom
            seen.append((inspect.isgenerator(inner), inner.gi_code.co_qualname,
                         inspect.getgeneratorstate(inner), inner.gi_frame.f_lineno,
                         inspect.getgeneratorlocals(outer), outer.gi_frame.f_lineno))
            seen.append(list(outer))
            seen.append((outer.gi_yieldfrom, inspect.getgeneratorstate(outer),
                         inspect.getgeneratorstate(inner)))
            closed = mod.counter(5)
            next(closed)
            closed.close()
            seen.append((inspect.getgeneratorstate(closed), closed.gi_frame))
            genexp = mod.squares(3)

            def kinds():
                return {k: type(v).__name__ for k, v in inspect.getgeneratorlocals(genexp).items()}
            seen.append((kinds(), next(genexp), kinds(),
                         genexp.gi_frame.f_lineno, list(genexp)))
            return seen

        self.same(lifecycle)

    def test_frames_of_a_running_body(self):
        def chain(mod):
            gen = mod.frame_chain()

            def first_step():
                return next(gen)

            def second_step():
                return next(gen), gen.gi_frame.f_back, gen.gi_frame.f_lineno
            return first_step(), second_step()

        seen = chain(compiled_gen)
        self.assertEqual(seen, chain(source_gen))
        self.assertEqual(seen[1][0][1], __name__)

    def test_coroutine_and_async_generator_states(self):
        def lifecycle(mod):
            coro = mod.awaiting(3)
            seen = [(inspect.getcoroutinestate(coro), inspect.getcoroutinelocals(coro),
                     coro.cr_await, coro.cr_running, coro.cr_frame.f_lineno)]
            seen.append(coro.send(None))
            awaited = coro.cr_await
            seen.append((inspect.getcoroutinestate(coro), inspect.getcoroutinelocals(coro),
                         inspect.iscoroutine(awaited), awaited.__qualname__,
                         inspect.getcoroutinestate(awaited),
                         inspect.getcoroutinelocals(awaited), awaited.cr_frame.f_lineno,
                         awaited.cr_await.__name__, coro.cr_frame.f_lineno,
                         coro.cr_suspended))
            try:
                coro.send(None)
            except StopIteration as stop:
                seen.append(("returned", stop.value))
            seen.append((inspect.getcoroutinestate(coro), coro.cr_frame, coro.cr_await))

            async def run_async_generator():
                agen = mod.ticks(2)
                states = [(inspect.getasyncgenstate(agen), inspect.getasyncgenlocals(agen),
                           agen.ag_frame.f_lineno, agen.ag_await, agen.ag_running)]
                states.append(await anext(agen))
                states.append((inspect.getasyncgenstate(agen), inspect.getasyncgenlocals(agen),
                               agen.ag_frame.f_lineno, agen.ag_await))
                step = anext(agen)
                states.append(step.send(None))
                states.append((agen.ag_running, agen.ag_await.__name__,
                               inspect.getasyncgenstate(agen)))
                try:
                    step.send(None)
                except StopIteration as stop:
                    states.append(stop.value)
                await agen.aclose()
                states.append((inspect.getasyncgenstate(agen), agen.ag_frame))
                return states
            seen.append(asyncio.run(run_async_generator()))
            return seen

        self.same(lifecycle)

    def test_coroutine_origin_tracking(self):
        def origins(mod):
            made = []
            saved = sys.get_coroutine_origin_tracking_depth()
            sys.set_coroutine_origin_tracking_depth(2)
            try:
                made.append(mod.awaiting(1))
                made[0].send(None)
                made.append(made[0].cr_await)
            finally:
                sys.set_coroutine_origin_tracking_depth(saved)
            untracked = mod.awaiting(2)
            # The outer one's second entry is the test's own line.
            seen = [[(short(f), line, name) for f, line, name in coro.cr_origin]
                    for coro in made]
            seen[0].pop()
            seen.append(untracked.cr_origin)
            for coro in made + [untracked]:
                coro.close()
            return seen

        seen = origins(compiled_gen)
        self.assertEqual(seen, origins(source_gen))
        self.assertEqual(seen[1][0], ("introspected_generators.py", 32, "awaiting"))

    def test_module_name_tracebacks_and_warnings_inside_bodies(self):
        self.assertEqual(list(compiled_gen.module_name_inside()),
                         ["tarv_tools.introspected_generators"] * 2)

        def attribution(mod):
            seen = []
            gen = mod.failing_body(KeyError)
            next(gen)
            try:
                next(gen)
            except KeyError as e:
                seen.append([(short(f.filename), f.name, f.lineno, f.line)
                             for f in traceback.extract_tb(e.__traceback__)])
            stack = next(mod.stacked_body())
            seen.append([(short(f.filename), f.name, f.lineno, f.line) for f in stack[-1:]])
            seen.append(stack[0].name)
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                list(mod.warning_body())
                gen = mod.caller_warning_body()
                seen.append([next(gen), next(gen)])
            seen.append([(str(w.message), short(w.filename), w.lineno) for w in caught])
            seen.append(caught[0].filename == mod.__file__)
            return seen

        self.same(attribution)

    def test_context_managers_over_compiled_generators(self):
        def managed(mod):
            log = []
            manager = mod.managed(log)
            with manager as value:
                log.append((value, inspect.getgeneratorstate(manager.gen)))
                raise ValueError("thrown in")
            log.append(inspect.getgeneratorstate(manager.gen))
            try:
                with mod.managed(log):
                    raise KeyError("passes")
            except KeyError as e:
                log.append(("out", repr(e), len(traceback.extract_tb(e.__traceback__))))
            with mod.managed(log):
                log.append("quiet")

            async def run():
                with_log = []
                async with mod.managed_async(with_log) as value:
                    with_log.append(value)
                    raise KeyError("async thrown in")
                try:
                    async with mod.managed_async(with_log):
                        raise ValueError("escapes")
                except ValueError as e:
                    with_log.append(("out", str(e)))
                return with_log
            log.append(asyncio.run(run()))
            return log

        self.same(managed)

    def test_singledispatch_and_wraps_over_coroutine_functions(self):
        def dispatch(mod):
            return (asyncio.run(mod.dispatched(3)), asyncio.run(mod.dispatched("s")),
                    sorted(cls.__name__ for cls in mod.dispatched.registry),
                    asyncio.run(mod.wrapped_coroutine(1)), mod.wrapped_coroutine.__name__,
                    mod.wrapped_coroutine.__doc__, str(inspect.signature(mod.wrapped_coroutine)),
                    inspect.iscoroutinefunction(inspect.unwrap(mod.wrapped_coroutine)),
                    mod.dispatched.dispatch(int).__qualname__)

        self.same(dispatch)
        self.assertIs(compiled_gen.dispatched.dispatch(str).__wrapped__
                      if hasattr(compiled_gen.dispatched.dispatch(str), "__wrapped__")
                      else compiled_gen.dispatched.dispatch(str),
                      compiled_gen.dispatched.__wrapped__)
        self.assertEqual(type(compiled_gen.dispatched.__wrapped__).__name__, "compiled_function")

    def test_tasks_and_their_stacks(self):
        def tasks(mod):
            async def main():
                task = asyncio.create_task(mod.awaiting(2))
                coro = task.get_coro()
                seen = [(type(coro) == types.CoroutineType, coro.__qualname__,
                         inspect.getcoroutinestate(coro))]
                await asyncio.sleep(0)
                seen.append([(f.f_code.co_name, f.f_lineno) for f in task.get_stack()])
                out = io.StringIO()
                task.print_stack(file=out)
                seen.append(out.getvalue().replace(mod.__file__, "FILE").splitlines()[1:])
                seen.append((await task, inspect.getcoroutinestate(coro), task.get_stack()))
                inside = await asyncio.create_task(mod.stack_holder())
                seen.append(inside)
                return seen
            return asyncio.run(main())

        def reprs(mod):
            def clean(text):
                return re.sub(r"0x[0-9a-f]+", "ADDR", text.replace(mod.__file__, "FILE"))

            async def main():
                task = asyncio.create_task(mod.awaiting(2), name="probe")
                seen = [clean(repr(task))]
                await asyncio.sleep(0)
                seen.append(clean(repr(task)))
                await task
                seen.append(clean(repr(task)))
                seen.append(clean(repr(mod.ticks(1))))
                return seen
            return asyncio.run(main()), asyncio.run(main(), debug=True)

        seen = reprs(compiled_gen)
        self.assertEqual(seen, reprs(source_gen))
        self.assertIn("coro=<awaiting() running at FILE:32>", seen[0][1])
        seen = tasks(compiled_gen)
        self.assertEqual(seen, tasks(source_gen))
        self.assertEqual(seen[1], [("awaiting", 32)])
        self.assertEqual(seen[4][-1], "stack_holder")

    def test_profile_and_trace_events_of_resumable_frames(self):
        files = (GEN_FILE, GENERATORS)

        def describe(arg):
            if arg is None or isinstance(arg, (int, str, tuple, list)):
                return arg
            return type(arg).__name__.removeprefix("compiled_")

        def run(mod):
            list(mod.delegating(2))
            gen = mod.counter(3)
            next(gen)
            gen.close()
            try:
                list(mod.failing_body(KeyError))
            except KeyError:
                pass
            asyncio.run(mod.awaiting(1))

            async def collect():
                return [i async for i in mod.ticks(2)]
            asyncio.run(collect())

        def profiled(mod):
            seen = []

            def profiler(frame, event, arg):
                if frame.f_code.co_filename in files and event in ("call", "return"):
                    seen.append((event, frame.f_code.co_qualname, frame.f_lineno,
                                 describe(arg)))
            sys.setprofile(profiler)
            try:
                run(mod)
            finally:
                sys.setprofile(None)
            return seen

        def traced(mod):
            seen = []

            def tracer(frame, event, arg):
                if frame.f_code.co_filename not in files:
                    return None
                # Compiled frames report no line or exception events.
                if event in ("call", "return"):
                    seen.append((event, frame.f_code.co_qualname, frame.f_lineno,
                                 describe(arg)))
                return tracer
            sys.settrace(tracer)
            try:
                run(mod)
            finally:
                sys.settrace(None)
            return seen

        for label, check in (("profile", profiled), ("trace", traced)):
            with self.subTest(label):
                seen = check(compiled_gen)
                self.assertEqual(seen, check(source_gen))
                self.assertIn(("return", "ticks", 39, "async_generator_wrapped_value"), seen)

    def test_the_runtime_types_come_from_compiled_code(self):
        found = {}

        def note(obj):
            found.setdefault(type(obj).__name__, type(obj).__base__)

        mod = compiled_gen
        for obj in (mod.counter, compiled.Shape("s").describe, mod.wrapped_coroutine.__closure__[0],
                    mod.counter(1), mod.squares(1)):
            note(obj)
        gen = mod.counter(1)
        note(gen.gi_frame)
        coro = mod.awaiting(1)
        note(coro)
        note(coro.__await__())
        coro.close()
        agen = mod.ticks(1)
        note(agen)
        for step in (agen.asend(None), agen.athrow(ValueError), agen.aclose()):
            note(step)
            step.close()

        def profiler(frame, event, arg):
            if event == "return" and frame.f_code is mod.ticks.__code__:
                note(arg)
        sys.setprofile(profiler)
        try:
            async def collect():
                return [i async for i in mod.ticks(1)]
            asyncio.run(collect())
        finally:
            sys.setprofile(None)
        compiled_types = {name: base for name, base in found.items() if name.startswith("compiled_")}
        # The aiter wrapper answers an async-iteration step whose value is
        # already there; no compiled body asks for one yet. Closures hold the
        # interpreter's cells, which its views of a frame read through.
        self.assertIs(found.get("cell"), object)
        self.assertEqual(compiled_types, {
            "compiled_function": types.FunctionType, "compiled_method": types.MethodType,
            "compiled_frame": types.FrameType,
            "compiled_generator": types.GeneratorType,
            "compiled_coroutine": types.CoroutineType, "compiled_coroutine_wrapper": object,
            "compiled_async_generator": types.AsyncGeneratorType,
            "compiled_async_generator_asend": object, "compiled_async_generator_athrow": object,
            "compiled_async_generator_wrapped_value": object,
        })


if __name__ == "__main__":
    unittest.main()
