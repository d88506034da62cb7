"""sys._getframemodulename as replaced: compiled frames answer their
module's __name__, every other frame the interpreter's function; checked
against the Python twin through the fixture's module_name and call."""

import collections
import enum
import os
import sys
import unittest

from tarvtest import SOURCE_DIR, LibraryTestCase, fixture_dir, import_fixture

fx, twin = import_fixture()


def outcome(action):
    try:
        return ("value", action())
    except Exception as exc:
        return (type(exc).__name__, str(exc))


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


# (label, action on a module): the twin's answers, with "twin" read as the
# compiled module's name, are the compiled module's.
CASES = [
    ("module_name()", lambda m: m.module_name()),
    ("module_name(0)", lambda m: m.module_name(0)),
    ("module_name(1)", lambda m: m.module_name(1)),
    ("module_name(2)", lambda m: m.module_name(2)),
    ("call(module_name, 0)", lambda m: m.call(m.module_name, 0)),
    ("call(module_name, 1)", lambda m: m.call(m.module_name, 1)),
    ("call(module_name, 2)", lambda m: m.call(m.module_name, 2)),
    ("call(call, module_name, 2)", lambda m: m.call(m.call, m.module_name, 2)),
    ("call(module_name, 3)", lambda m: m.call(m.module_name, 3)),
    ("beyond the stack", lambda m: m.module_name(10_000)),
    ("call beyond the stack", lambda m: m.call(m.module_name, 10_000)),
    ("negative", lambda m: m.module_name(-1)),
    ("call, negative", lambda m: m.call(m.module_name, -7)),
    ("__index__", lambda m: m.call(m.module_name, Index(1))),
    ("True", lambda m: m.call(m.module_name, True)),
    ("depth= as keyword", lambda m: m.call(sys._getframemodulename, depth=0)),
    ("depth=1 as keyword", lambda m: m.call(sys._getframemodulename, depth=1)),
    ("no argument", lambda m: m.call(sys._getframemodulename)),
    ("str", lambda m: m.module_name("1")),
    ("float", lambda m: m.module_name(1.5)),
    ("__index__ returns str", lambda m: m.module_name(Index("1"))),
    ("unknown keyword", lambda m: m.call(sys._getframemodulename, level=0)),
    ("two arguments", lambda m: m.call(sys._getframemodulename, 0, 1)),
]


def as_compiled(answer):
    kind, value = answer
    if kind == "value" and value == "twin":
        return (kind, "tarv_tools._fixture")
    return answer


class FrameModuleNameTest(unittest.TestCase):

    def test_answers_match_the_twin(self):
        for label, action in CASES:
            with self.subTest(label):
                self.assertEqual(outcome(lambda: action(fx)),
                                 as_compiled(outcome(lambda: action(twin))))

    def test_compiled_frames_answer_their_module(self):
        # The twin's answers above could all be the interpreter's; these
        # hold only where compiled frames answer.
        self.assertEqual(fx.module_name(0), "tarv_tools._fixture")
        self.assertEqual(fx.call(fx.module_name, 1), "tarv_tools._fixture")
        self.assertEqual(fx.module_name(1), __name__)
        self.assertIsNone(fx.module_name(10_000))
        self.assertEqual(fx.module_name(-5), "tarv_tools._fixture")

    def test_depths_beyond_64_bits_overflow(self):
        for depth in (2**70, -2**70, 2**63):
            with self.subTest(depth):
                with self.assertRaises(OverflowError):
                    fx.module_name(depth)
                with self.assertRaises(OverflowError):
                    sys._getframemodulename(depth)

    def test_classes_made_in_a_compiled_frame_belong_to_its_module(self):
        point = fx.call(collections.namedtuple, "Point", "x y")
        color = fx.call(enum.Enum, "Color", "RED GREEN")
        twin_point = twin.call(collections.namedtuple, "Point", "x y")
        self.assertEqual(point.__module__, "tarv_tools._fixture")
        self.assertEqual(color.__module__, "tarv_tools._fixture")
        self.assertEqual(twin_point.__module__, "twin")
        self.assertEqual(collections.namedtuple("Point", "x y").__module__, __name__)


class FrameModuleNameChildTest(LibraryTestCase):

    prelude = f"""
import json, sys
sys.path[:0] = [{fixture_dir()!r}, {os.path.join(SOURCE_DIR, "tests", "fixture")!r}]
import tarv_tools._fixture as fx, twin
"""

    def test_audit_event_once_per_call(self):
        answer = self.run_json("""
            events = []
            def hook(event, args):
                if event == "sys._getframemodulename":
                    events.append(list(args))
            sys.addaudithook(hook)
            calls = [
                lambda m: m.module_name(0),
                lambda m: m.module_name(-3),
                lambda m: m.module_name(1),
                lambda m: m.call(m.module_name, 1),
                lambda m: m.module_name(10_000),
                lambda m: sys._getframemodulename(),
                lambda m: m.call(sys._getframemodulename, depth=0),
            ]
            results = []
            for mod in (fx, twin):
                for call in calls:
                    del events[:]
                    results.append([call(mod), events[:]])
            print(json.dumps(results))
        """)
        compiled, python = answer[:7], answer[7:]
        self.assertEqual([events for _, events in compiled],
                         [[[0]], [[-3]], [[1]], [[1]], [[10000]], [[0]], [[0]]])
        self.assertEqual([events for _, events in compiled], [events for _, events in python])
        self.assertEqual([name for name, _ in compiled],
                         ["tarv_tools._fixture", "tarv_tools._fixture", "__main__",
                          "tarv_tools._fixture", None, "__main__", "tarv_tools._fixture"])

    def test_audit_hook_that_raises_fails_the_call(self):
        # Depth 2 is a compiled frame in the first call (the replacement's
        # own event) and the test's frame in the second (the saved one's).
        answer = self.run_json("""
            def hook(event, args):
                if event == "sys._getframemodulename" and args[0] == 2:
                    raise RuntimeError("refused")
            sys.addaudithook(hook)
            results = []
            for action in (lambda: fx.call(fx.call, fx.module_name, 2),
                           lambda: fx.module_name(2)):
                try:
                    results.append(action())
                except RuntimeError as exc:
                    results.append(str(exc))
            results.append(fx.call(fx.call, fx.module_name, 1))
            print(json.dumps(results))
        """)
        self.assertEqual(answer, ["refused", "refused", "tarv_tools._fixture"])

    def test_globals_without_a_name_answer_none(self):
        answer = self.run_json("""
            del fx.__dict__["__name__"]
            print(json.dumps([fx.module_name(0), fx.call(fx.module_name, 1)]))
        """)
        self.assertEqual(answer, [None, None])

    def test_globals_name_of_any_value(self):
        answer = self.run_json("""
            fx.__dict__["__name__"] = 42
            print(json.dumps([fx.module_name(0), type(fx.module_name(1)).__name__]))
        """)
        self.assertEqual(answer, [42, "str"])


if __name__ == "__main__":
    unittest.main()
