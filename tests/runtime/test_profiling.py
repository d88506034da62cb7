"""Profilers and tracers over compiled code: the call and return events of
compiled and module frames, as the interpreter delivers them for its own."""

import asyncio
import os
import sys
import textwrap
import unittest

from tarvtest import LibraryTestCase, fixture_dir, import_fixture

fx, twin = import_fixture()

# A program that imports the package and calls compiled functions.
APP = textwrap.dedent("""\
    import sys
    sys.path.insert(0, {fixture!r})
    import tarv_tools
    import tarv_tools._fixture as F

    def work():
        total = 0
        for i in range(300):
            total += F.add(i, 1)
            total += F.call(len, [1, 2])
        return total + sum(F.countdown(4))

    print("result", work())
    """)


def events_of(run, modules, recorder):
    """(event, function name) of the frames of `modules` seen by `recorder`
    (sys.setprofile or sys.settrace) while `run` runs."""
    files = {m.add.__code__.co_filename for m in modules}
    seen = []

    def hook(frame, event, arg):
        if frame.f_code.co_filename in files and event in ("call", "return"):
            seen.append((event, frame.f_code.co_name))
        return hook

    recorder(hook)
    try:
        run()
    except Exception:
        pass
    finally:
        recorder(None)
    return seen


class ProfilerEventsTest(unittest.TestCase):

    CASES = {
        "plain call": lambda m: m.add(1, 2),
        "nested calls": lambda m: m.call(m.call, m.add, 1),
        "raise out": lambda m: m.call(m.fail, KeyError),
        "generator": lambda m: list(m.countdown(2)),
        "generator throw": lambda m: m.echo().throw(KeyError),
        "yield from": lambda m: list(m.delegate(m.countdown(2))),
        "coroutine": lambda m: asyncio.run(m.wait(m.sleep_then(3))),
        "async generator": lambda m: asyncio.run(
            m.wait(m.ticks(2).__anext__())),
    }

    def test_events_match_the_twin(self):
        for recorder in (sys.setprofile, sys.settrace):
            for name, case in self.CASES.items():
                with self.subTest(name, recorder=recorder.__name__):
                    compiled = events_of(lambda: case(fx), [fx], recorder)
                    interpreted = events_of(lambda: case(twin), [twin], recorder)
                    self.assertTrue(compiled)
                    self.assertEqual(compiled, interpreted)

    def test_frames_below_are_the_callers(self):
        # What the profile module asserts: a call's f_back is the frame of
        # the call before it that has not returned.
        stack, faults = [], []

        def hook(frame, event, arg):
            if event == "call":
                if stack and frame.f_back is not stack[-1]:
                    faults.append(frame.f_code.co_name)
                stack.append(frame)
            elif event == "return":
                if stack and stack[-1] is frame:
                    stack.pop()

        stack.append(sys._getframe())
        sys.setprofile(hook)
        try:
            fx.call(fx.call, lambda: list(fx.delegate(fx.countdown(2))))
        finally:
            sys.setprofile(None)
        self.assertEqual(faults, [])

    def test_monitoring_tool_sees_start_return_and_unwind(self):
        mon = sys.monitoring
        tool = mon.PROFILER_ID
        events = mon.events
        seen = []

        def on(kind):
            def callback(code, offset, *rest):
                if code.co_filename == fx.add.__code__.co_filename:
                    line = next(l for s, e, l in code.co_lines() if s <= offset < e)
                    seen.append((kind, code.co_name, line))
            return callback

        mon.use_tool_id(tool, "test")
        try:
            for kind, event in (("start", events.PY_START), ("return", events.PY_RETURN),
                                ("unwind", events.PY_UNWIND)):
                mon.register_callback(tool, event, on(kind))
            mon.set_events(tool, events.PY_START | events.PY_RETURN | events.PY_UNWIND)
            fx.add(1, 2)
            with self.assertRaises(KeyError):
                fx.fail(KeyError)
        finally:
            mon.set_events(tool, 0)
            mon.free_tool_id(tool)
        self.assertEqual(seen, [("start", "add", 2), ("return", "add", 3),
                                ("start", "fail", 6), ("unwind", "fail", 7)])

    def test_failing_profiler_fails_the_call(self):
        def hook(frame, event, arg):
            if event == "return" and frame.f_code is fx.add.__code__:
                raise ZeroDivisionError("from the profiler")

        sys.setprofile(hook)
        try:
            with self.assertRaisesRegex(ZeroDivisionError, "from the profiler"):
                fx.add(1, 2)
        finally:
            sys.setprofile(None)
        self.assertEqual(fx.add(1, 2), 3)


class ProfileModulesTest(LibraryTestCase):

    def test_profile_and_cprofile_over_a_program(self):
        app = os.path.join(self.dir, "app.py")
        with open(app, "w") as f:
            f.write(APP.format(fixture=fixture_dir()))
        for module in ("profile", "cProfile"):
            with self.subTest(module):
                out = self.run_ok(f"""
                    import runpy, sys
                    sys.argv = ["-m", "-s", "ncalls", {app!r}]
                    runpy.run_module({module!r}, run_name="__main__", alter_sys=True)
                    """)
                compiled = [line for line in out.splitlines() if "_fixture.py" in line]
                print(f"\n--- python3.12 -m {module} app.py: the compiled functions ---\n"
                      + "\n".join(compiled))
                self.assertIn("result 45760", out)
                self.assertRegex("\n".join(compiled), r"(?m)^\s+300\s.*_fixture\.py:2\(add\)")
                self.assertRegex("\n".join(compiled), r"(?m)^\s+300\s.*_fixture\.py:4\(call\)")
                self.assertRegex("\n".join(compiled), r"(?m)^\s+5\s.*_fixture\.py:10\(countdown\)")


if __name__ == "__main__":
    unittest.main()
