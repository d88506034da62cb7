"""What the interpreter's introspection sees of the functions, methods and
classes that the compiler wrote (corpus/introspected.py, from the corpus
library), against the same source run by the interpreter."""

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


def setUpModule():
    global compiled, source, FILE, WORK
    library_dir = corpus_library.build()
    WORK = tempfile.mkdtemp(prefix="tarv_introspection_")
    shutil.copy(os.path.join(library_dir, LIBRARY_NAME), WORK)
    # The source lies where the compiled module says it would, as a user
    # who ships both would have it.
    os.makedirs(os.path.join(WORK, "tarv_tools"))
    FILE = os.path.join(WORK, "tarv_tools", "introspected.py")
    shutil.copy(SOURCE, FILE)
    sys.path.insert(0, WORK)
    import tarv_tools.introspected as compiled
    spec = importlib.util.spec_from_file_location("introspected_source", SOURCE)
    source = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = source
    spec.loader.exec_module(source)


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
                             "co_freevars", "co_flags"):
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


if __name__ == "__main__":
    unittest.main()
