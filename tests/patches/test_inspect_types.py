"""The inspect and types patches on the runtime's objects of
tarv_tools._fixture, against the Python twin and against an interpreter that
never imported the library."""

import asyncio
import inspect
import json
import os
import sys
import types
import unittest

from tarvtest import SOURCE_DIR, LibraryTestCase, fixture_dir, import_fixture

fx, twin = import_fixture()
BOTH = (("compiled", fx), ("python", twin))


def generator_states(mod):
    """getgeneratorstate of countdown created, suspended, exhausted and
    closed, and of observe from inside its running body."""
    states = []
    g = mod.countdown(2)
    states.append(inspect.getgeneratorstate(g))
    next(g)
    states.append(inspect.getgeneratorstate(g))
    list(g)
    states.append(inspect.getgeneratorstate(g))
    g = mod.countdown(2)
    next(g)
    g.close()
    states.append(inspect.getgeneratorstate(g))
    g = mod.observe(lambda: inspect.getgeneratorstate(g))
    states.append(next(g))
    states.append(inspect.getgeneratorstate(g))
    return states


class ProbeAsyncio:
    """Stands in for the module's asyncio: sleep() records the state of the
    coroutine that calls it, while its body runs."""

    def __init__(self):
        self.coroutine = None
        self.seen = []

    def sleep(self, delay):
        self.seen.append(inspect.getcoroutinestate(self.coroutine))
        return asyncio.sleep(delay)


def coroutine_states(mod):
    """getcoroutinestate of sleep_then created, running (from inside its
    body), suspended at its await, finished and closed."""
    states = []
    probe = ProbeAsyncio()
    saved = mod.asyncio
    mod.asyncio = probe
    try:
        c = probe.coroutine = mod.sleep_then(7)
        states.append(inspect.getcoroutinestate(c))
        c.send(None)
        states.extend(probe.seen)
        states.append(inspect.getcoroutinestate(c))
        with expect_stop(7):
            c.send(None)
        states.append(inspect.getcoroutinestate(c))
    finally:
        mod.asyncio = saved
    c = mod.sleep_then(1)
    c.close()
    states.append(inspect.getcoroutinestate(c))
    return states


class expect_stop:
    def __init__(self, value):
        self.value = value

    def __enter__(self):
        return self

    def __exit__(self, kind, exc, tb):
        if kind is not StopIteration or exc.value != self.value:
            raise AssertionError(f"expected StopIteration({self.value!r}), got {exc!r}")
        return True


class StateTest(unittest.TestCase):

    def test_generator_states_match_the_twin(self):
        expected = ["GEN_CREATED", "GEN_SUSPENDED", "GEN_CLOSED", "GEN_CLOSED", "GEN_RUNNING",
                    "GEN_SUSPENDED"]
        for label, mod in BOTH:
            with self.subTest(label):
                self.assertEqual(generator_states(mod), expected)

    def test_coroutine_states_match_the_twin(self):
        expected = ["CORO_CREATED", "CORO_RUNNING", "CORO_SUSPENDED", "CORO_CLOSED",
                    "CORO_CLOSED"]
        for label, mod in BOTH:
            with self.subTest(label):
                self.assertEqual(coroutine_states(mod), expected)

    def test_answers_are_read_from_inspect_at_each_call(self):
        g = fx.countdown(1)
        c = fx.sleep_then(1)
        saved = inspect.GEN_CREATED, inspect.CORO_CREATED
        inspect.GEN_CREATED, inspect.CORO_CREATED = "gen changed", "coro changed"
        try:
            self.assertEqual(inspect.getgeneratorstate(g), "gen changed")
            self.assertEqual(inspect.getcoroutinestate(c), "coro changed")
            del inspect.GEN_CREATED
            with self.assertRaises(AttributeError):
                inspect.getgeneratorstate(g)
        finally:
            inspect.GEN_CREATED, inspect.CORO_CREATED = saved
            c.close()

    def test_arguments_by_position_or_as_object(self):
        objects = [("compiled generator", fx.countdown(1)), ("python generator", twin.countdown(1))]
        for label, g in objects:
            with self.subTest(label):
                self.assertEqual(inspect.getgeneratorstate(object=g), "GEN_CREATED")
                for args, kwargs in (((), {"generator": g}), ((), {}), ((g, g), {}),
                                     ((g,), {"object": g})):
                    with self.assertRaises(TypeError) as caught:
                        inspect.getgeneratorstate(*args, **kwargs)
                    self.assertIn("getgeneratorstate", str(caught.exception))
        for label, c in (("compiled", fx.sleep_then(1)), ("python", twin.sleep_then(1))):
            with self.subTest(label):
                self.assertEqual(inspect.getcoroutinestate(object=c), "CORO_CREATED")
                with self.assertRaises(TypeError):
                    inspect.getcoroutinestate(coroutine=c)
                c.close()
        with self.assertRaises(TypeError) as caught:
            types.coroutine()
        self.assertIn("coroutine", str(caught.exception))

        def gen():
            yield
        self.assertIs(types.coroutine(func=gen), gen)

    def test_other_objects_go_to_the_saved_function(self):
        # Duck-typed objects are the saved function's to answer.
        class Claims:
            gi_running = False
            gi_suspended = False
            gi_frame = None
        self.assertEqual(inspect.getgeneratorstate(Claims()), "GEN_CLOSED")

    def test_replacements_are_plain_builtins(self):
        for owner, name in ((inspect, "getgeneratorstate"), (inspect, "getcoroutinestate"),
                            (types, "coroutine"), (sys, "_getframemodulename")):
            with self.subTest(name):
                function = getattr(owner, name)
                self.assertIsInstance(function, types.BuiltinFunctionType)
                self.assertEqual(function.__name__, name)
                self.assertIsNone(function.__module__)
                self.assertIsNone(function.__self__)
                self.assertIsNone(function.__doc__)


class CoroutineDecoratorTest(LibraryTestCase):
    """types.coroutine marks the shared code object of a compiled function
    for good, so each case runs in a child of its own."""

    prelude = f"""
import asyncio, json, sys, types
sys.path[:0] = [{fixture_dir()!r}, {os.path.join(SOURCE_DIR, "tests", "fixture")!r}]
import tarv_tools._fixture as fx, twin
"""

    def test_generator_function_gets_the_iterable_coroutine_flag(self):
        answer = self.run_json("""
            before = fx.observe.__code__.co_flags
            wrapped = types.coroutine(fx.observe)
            after = fx.observe.__code__.co_flags
            plain = fx.add.__code__.co_flags
            types.coroutine(fx.add)
            print(json.dumps([before & 0x120, after & 0x120, fx.observe.__code__ is not None,
                              plain == fx.add.__code__.co_flags, callable(wrapped),
                              wrapped.__name__, wrapped is fx.observe]))
        """)
        self.assertEqual(answer, [0x20, 0x120, True, True, True, "observe", False])

    def test_awaiting_the_wrapped_generator_in_asyncio(self):
        answer = self.run_json("""
            observe = types.coroutine(fx.observe)
            delegate = types.coroutine(fx.delegate)
            def inner():
                yield
                return 42
            async def main():
                calls = []
                first = await observe(lambda: calls.append(1))
                second = await delegate(inner())
                wrapper = observe(lambda: None)
                return [first, second, len(calls), type(wrapper).__name__,
                        wrapper._GeneratorWrapper__isgen]
            print(json.dumps(asyncio.run(main())))
        """)
        self.assertEqual(answer, [None, 42, 2, "GeneratorWrapperEnhanced", True])

    def test_other_objects_only_reach_the_saved_decorator(self):
        answer = self.run_json("""
            def gen():
                yield
            code = gen.__code__
            result = types.coroutine(gen)
            try:
                types.coroutine(1)
            except TypeError as exc:
                error = str(exc)
            print(json.dumps([result is gen, gen.__code__ is not code,
                              gen.__code__.co_flags & 0x120, code.co_flags & 0x120, error]))
        """)
        self.assertEqual(answer, [True, True, 0x120, 0x20,
                                  "types.coroutine() expects a callable"])


class SnippetTest(unittest.TestCase):

    def test_snippet_module_is_gone_and_its_objects_stay(self):
        self.assertNotIn("anneal_types_patch", sys.modules)
        wrapper = types._GeneratorWrapper
        self.assertEqual(wrapper.__name__, "GeneratorWrapperEnhanced")
        self.assertEqual(wrapper.__module__, "anneal_types_patch")
        self.assertEqual(wrapper.__mro__[1].__name__, "_GeneratorWrapper")
        self.assertEqual(inspect._get_code_position.__module__, "anneal_types_patch")
        self.assertEqual(inspect._get_code_position.__code__.co_filename, "<exec>")
        namespace = inspect._get_code_position.__globals__
        self.assertIs(wrapper.__init__.__globals__, namespace)
        self.assertEqual(namespace["__name__"], "anneal_types_patch")
        self.assertIs(namespace["types"], types)
        self.assertIs(namespace["inspect"], inspect)
        self.assertIs(namespace["GeneratorWrapperEnhanced"], wrapper)
        self.assertIs(namespace["_old_GeneratorWrapper"], wrapper.__mro__[1])
        self.assertEqual(namespace["_old_get_code_position"].__module__, "inspect")

    def test_objects_are_those_of_the_source(self):
        path = os.path.join(SOURCE_DIR, "patches", "anneal_types_patch.py")
        with open(path) as f:
            module_code = compile(f.read(), "<exec>", "exec", dont_inherit=True)
        codes = {c.co_name: c for c in module_code.co_consts if isinstance(c, types.CodeType)}
        class_codes = {c.co_name: c for c in codes["GeneratorWrapperEnhanced"].co_consts
                       if isinstance(c, types.CodeType)}
        for made, source in ((inspect._get_code_position.__code__, codes["_get_code_position"]),
                             (types._GeneratorWrapper.__init__.__code__, class_codes["__init__"])):
            with self.subTest(source.co_name):
                self.assertEqual(made, source)
                self.assertEqual((made.co_filename, made.co_qualname, made.co_firstlineno),
                                 (source.co_filename, source.co_qualname, source.co_firstlineno))

    def test_wrapper_is_a_generator_wrapper_for_generator_code(self):
        class FakeCode:
            co_flags = 0

        class NotAGenerator:
            gi_code = FakeCode()

        cases = [("compiled generator", fx.countdown(1), True),
                 ("python generator", twin.countdown(1), True),
                 ("gi_code without the flag", NotAGenerator(), False),
                 ("no gi_code", twin.add, False)]
        for label, obj, isgen in cases:
            with self.subTest(label):
                wrapper = types._GeneratorWrapper(obj)
                self.assertIs(wrapper._GeneratorWrapper__isgen, isgen)
                self.assertIs(iter(wrapper), obj if isgen else wrapper)

    def test_code_position_beyond_the_positions(self):
        code = twin.add.__code__
        positions = list(code.co_positions())
        self.assertEqual(inspect._get_code_position(code, 0), positions[0])
        self.assertEqual(inspect._get_code_position(code, 2 * (len(positions) - 1)),
                         positions[-1])
        for index in (2 * len(positions), 10**6, -1):
            self.assertEqual(inspect._get_code_position(code, index), (None, None, None, None))
        with self.assertRaises(AttributeError):
            inspect._get_code_position(None, 0)


# The same calls on the interpreter's own objects in a process with the
# library and in one without: the answers and errors must agree.
PASSTHROUGH = """
import asyncio, inspect, json, sys, types
sys.path.insert(0, FIXTURE_DIR)
if MODE == "patched":
    import tarv_tools._fixture
    assert type(inspect.getgeneratorstate) is types.BuiltinFunctionType

def outcome(action):
    try:
        return ["value", action()]
    except Exception as exc:
        return [type(exc).__name__, str(exc)]

def gen():
    yield inspect.getgeneratorstate(g)
    yield 2

async def coro():
    await asyncio.sleep(0)
    return inspect.getcoroutinestate(c)

def plain():
    return 1

results = []
g = gen()
results.append(outcome(lambda: inspect.getgeneratorstate(g)))
results.append(outcome(lambda: next(g)))
results.append(outcome(lambda: inspect.getgeneratorstate(g)))
g.close()
results.append(outcome(lambda: inspect.getgeneratorstate(g)))
c = coro()
results.append(outcome(lambda: inspect.getcoroutinestate(c)))
c.send(None)
results.append(outcome(lambda: inspect.getcoroutinestate(c)))
try:
    c.send(None)
except StopIteration as stop:
    results.append(["stop", stop.value])
results.append(outcome(lambda: inspect.getcoroutinestate(c)))
for bad in (1, None, "text"):
    results.append(outcome(lambda: inspect.getgeneratorstate(bad)))
    results.append(outcome(lambda: inspect.getcoroutinestate(bad)))
    results.append(outcome(lambda: types.coroutine(bad)))
results.append(outcome(lambda: types.coroutine(gen) is gen))
results.append(outcome(lambda: gen.__code__.co_flags & 0x1a0))
wrapped = types.coroutine(plain)
results.append(outcome(lambda: [wrapped is plain, wrapped.__name__, wrapped()]))
results.append(outcome(lambda: sys._getframemodulename()))
results.append(outcome(lambda: sys._getframemodulename(1)))
results.append(outcome(lambda: sys._getframemodulename(0)))
results.append(outcome(lambda: sys._getframemodulename(100)))
for depth in ("1", 1.5, -1, True):
    results.append(outcome(lambda: sys._getframemodulename(depth)))
print(json.dumps(results))
"""


class PassThroughTest(LibraryTestCase):

    def test_interpreter_objects_answer_as_without_the_library(self):
        answers = {}
        for mode in ("patched", "plain"):
            result = self.run_python(f"FIXTURE_DIR = {fixture_dir()!r}\nMODE = {mode!r}\n"
                                     + PASSTHROUGH)
            self.assertEqual(result.returncode, 0, result)
            answers[mode] = json.loads(result.stdout.splitlines()[-1])
        self.assertEqual(answers["patched"], answers["plain"])
        self.assertIn(["value", "GEN_RUNNING"], answers["plain"])


if __name__ == "__main__":
    unittest.main()
