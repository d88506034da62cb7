"""Compiled frames on the thread's frame chain: what sys._getframe, the
traceback module, warnings and printed tracebacks see of a compiled body."""

import faulthandler
import inspect
import io
import os
import sys
import tempfile
import textwrap
import traceback
import tracemalloc
import unittest
import warnings

from tarvtest import SOURCE_DIR, LibraryTestCase, fixture_dir, import_fixture

fx, twin = import_fixture()
FIXTURE_FILE = fx.add.__code__.co_filename


def entries(tb):
    """(file, line, name) of each traceback entry."""
    return [(e.filename, e.lineno, e.name) for e in traceback.extract_tb(tb)]


class FrameChainTest(unittest.TestCase):

    def test_callback_sees_the_compiled_frame_below(self):
        def callback():
            here = sys._getframe()
            below = here.f_back
            return (below, below.f_code.co_name, below.f_lineno, below.f_globals is fx.__dict__,
                    below.f_builtins is fx.add.__builtins__, below.f_back.f_code.co_name,
                    dict(below.f_locals), traceback.extract_stack(here)[-3:])

        below, *seen, stack = fx.call(callback)
        self.assertEqual(type(below).__name__, "compiled_frame")
        self.assertEqual(seen, ["call", 5, True, True,
                                "test_callback_sees_the_compiled_frame_below",
                                {"fn": callback, "args": (), "kwargs": {}}])
        self.assertEqual([(f.name, f.lineno) for f in stack],
                         [("test_callback_sees_the_compiled_frame_below", stack[0].lineno),
                          ("call", 5), ("callback", stack[2].lineno)])
        self.assertEqual(stack[1].filename, FIXTURE_FILE)
        # Kept past the call: its locals and its caller stay readable.
        self.assertEqual(below.f_locals["args"], ())
        self.assertEqual(below.f_back.f_code.co_name,
                         "test_callback_sees_the_compiled_frame_below")
        with self.assertRaisesRegex(RuntimeError, "cannot clear an executing frame"):
            fx.call(lambda: sys._getframe(1).clear())
        below.clear()
        self.assertEqual(below.f_locals, {})

    def test_frames_are_reused_unless_kept(self):
        first = fx.call(lambda: id(sys._getframe(1)))
        self.assertEqual(fx.call(lambda: id(sys._getframe(1))), first)
        kept = fx.call(lambda: sys._getframe(1))
        self.assertEqual(id(kept), first)
        self.assertNotEqual(fx.call(lambda: id(sys._getframe(1))), first)
        # A reused frame starts as a new one would.
        for mod in (fx, twin):
            mod.call(lambda: setattr(sys._getframe(1), "f_trace_lines", False))
            self.assertTrue(mod.call(lambda: sys._getframe(1).f_trace_lines))

    def test_recursion_through_compiled_calls(self):
        depth = []

        def again():
            depth.append(1)
            return fx.call(again)

        with self.assertRaises(RecursionError):
            fx.call(again)
        self.assertGreater(len(depth), 50)


class TracebackTest(unittest.TestCase):

    def test_error_through_compiled_bodies(self):
        try:
            fx.call(fx.fail, ValueError("x"))
        except ValueError:
            text = traceback.format_exc()
            tb = sys.exc_info()[2]
        self.assertEqual(entries(tb), [
            (__file__, entries(tb)[0][1], "test_error_through_compiled_bodies"),
            (FIXTURE_FILE, 5, "call"),
            (FIXTURE_FILE, 7, "fail"),
        ])
        lines = text.splitlines()
        call_line = lines.index(f'  File "{FIXTURE_FILE}", line 5, in call')
        fail_line = lines.index(f'  File "{FIXTURE_FILE}", line 7, in fail')
        self.assertLess(call_line, fail_line)
        self.assertEqual(lines[-1], "ValueError: x")

        # The interpreter's own printer agrees.
        err = io.StringIO()
        saved, sys.stderr = sys.stderr, err
        try:
            try:
                fx.call(fx.fail, KeyError("k"))
            except KeyError:
                sys.excepthook(*sys.exc_info())
        finally:
            sys.stderr = saved
        self.assertIn(f'  File "{FIXTURE_FILE}", line 7, in fail', err.getvalue())

    def test_callee_below_the_compiled_frame(self):
        def python_fail():
            raise KeyError("deep")

        try:
            fx.call(fx.call, python_fail)
        except KeyError as exc:
            names = [name for _, _, name in entries(exc.__traceback__)]
        self.assertEqual(names, ["test_callee_below_the_compiled_frame", "call", "call",
                                 "python_fail"])

    def test_raise_forms_match_the_twin(self):
        class NotAnError:
            pass

        for value in (ValueError, ValueError("v"), NotAnError(), 5):
            with self.subTest(value):
                outcomes = []
                for mod in (fx, twin):
                    try:
                        mod.fail(value)
                    except BaseException as exc:
                        outcomes.append((type(exc), str(exc)))
                self.assertEqual(outcomes[0], outcomes[1])

    def test_warnings_point_at_the_compiled_line(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            fx.call(warnings.warn, "careful", UserWarning, 1)
        self.assertEqual([(w.filename, w.lineno) for w in caught], [(FIXTURE_FILE, 5)])


class FrameLineTest(unittest.TestCase):
    """Every reader of a frame's position agrees with f_lineno, as for the
    twin: those that read the instruction position too."""

    READERS = {
        "f_lineno": lambda: sys._getframe(1).f_lineno,
        "stack": lambda: inspect.stack()[1].lineno,
        "getframeinfo": lambda: inspect.getframeinfo(sys._getframe(1)).lineno,
        "outerframes": lambda: inspect.getouterframes(sys._getframe())[1].lineno,
        "extract_stack": lambda: traceback.extract_stack(sys._getframe(1))[-1].lineno,
    }

    def test_readers_agree_with_the_twin(self):
        for name, reader in self.READERS.items():
            with self.subTest(name):
                self.assertEqual(fx.call(reader), 5)
                self.assertEqual(fx.call(reader), twin.call(reader))

    def test_suspended_generator_frame(self):
        for mod in (fx, twin):
            gen = mod.countdown(2)
            next(gen)
            self.assertEqual((gen.gi_frame.f_lineno, inspect.getframeinfo(gen.gi_frame).lineno),
                             (12, 12), mod)
            gen.close()

    def test_faulthandler_prints_the_body_line(self):
        with tempfile.TemporaryFile("w+") as out:
            fx.call(faulthandler.dump_traceback, out, False)
            out.seek(0)
            printed = out.read()
        self.assertIn('_fixture.py", line 5 in call', printed)

    def test_tracemalloc_sees_the_body_line(self):
        tracemalloc.start(5)
        try:
            kept = fx.call(bytearray, 100000)
            trace = tracemalloc.get_object_traceback(kept)
        finally:
            tracemalloc.stop()
        self.assertIn((FIXTURE_FILE, 5), [(f.filename, f.lineno) for f in trace])

    def test_placeholder_names_nothing(self):
        # The twin's add names no global and no builtin either.
        self.assertEqual(inspect.getclosurevars(fx.add), inspect.getclosurevars(twin.add))
        self.assertEqual(fx.add.__code__.co_names, ())
        with self.assertRaisesRegex(RuntimeError, "Compiled function bytecode used"):
            exec(fx.echo.__code__)


class ReboundSlotTest(LibraryTestCase):
    """A callee that rebinds its caller's locals (f_locals and
    PyFrame_LocalsToFast) while the call runs: the body still owns what it
    called with, as the interpreter's value stack does. In a child each: the
    fault this guards against is a crash or reads of freed memory."""

    child_setup = """
import ctypes, functools, json, sys
sys.path[:0] = [{fixture!r}, {twin_dir!r}]
import tarv_tools._fixture as fx, twin

def rebind(**values):
    frame = sys._getframe(2)
    frame.f_locals.update(values)
    ctypes.pythonapi.PyFrame_LocalsToFast(ctypes.py_object(frame), ctypes.c_int(0))
"""

    cases = {
        # The generator's frame holds the only reference to the callable.
        "observe rebinding fn": ("""
            def run(module):
                def once():
                    rebind(fn=lambda: "rebound")
                    return "cached"
                return list(module.observe(functools.lru_cache(None)(once)))
        """, ["cached", "rebound"]),
        # The call's own **kwargs dictionary, held by its slot alone, read by
        # dict.update after the mapping's keys() has run.
        "call rebinding fn, args and kwargs": ("""
            junk = []
            class Rebinding:
                def keys(self):
                    rebind(fn=None, args=(), kwargs={})
                    # What the rebinding freed is soon memory of something else.
                    junk.extend({f"junk{i}": i} for i in range(100))
                    return []
            def run(module):
                target = {}
                module.call(target.update, Rebinding(), **{f"key{i}": i for i in range(3)})
                return target
        """, {"key0": 0, "key1": 1, "key2": 2}),
    }

    def test_callee_rebinding_the_callers_slots(self):
        setup = self.child_setup.format(
            fixture=fixture_dir(), twin_dir=os.path.join(SOURCE_DIR, "tests", "fixture"))
        for label, (code, expected) in self.cases.items():
            with self.subTest(label):
                answer = self.run_json(setup + textwrap.dedent(code) +
                                       "print(json.dumps([run(fx), run(twin)]))\n")
                self.assertEqual(answer, [expected, expected])


if __name__ == "__main__":
    unittest.main()
