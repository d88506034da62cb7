"""Compiled generators, coroutines and asynchronous generators driven by the
interpreter's own machinery, against their Python twins."""

import asyncio
import gc
import inspect
import sys
import unittest
import warnings
import weakref

from tarvtest import import_fixture

fx, twin = import_fixture()
BOTH = (("compiled", fx), ("python", twin))


def outcome(action):
    """What an action gives: ("value", v), or the exception's type and text."""
    try:
        return ("value", action())
    except StopIteration as exc:
        return ("stop", exc.value)
    except BaseException as exc:
        return (type(exc).__name__, str(exc))


def drive(make, steps):
    """Outcomes of steps (method name and arguments) on a new object."""
    obj = make()
    results = []
    for name, *args in steps:
        results.append(outcome(lambda: getattr(obj, name)(*args)))
    return results


class GeneratorTest(unittest.TestCase):

    def test_iteration_and_return_values(self):
        for label, mod in BOTH:
            with self.subTest(label):
                self.assertEqual(list(mod.countdown(3)), [3, 2, 1])
                self.assertEqual(sum(mod.countdown(100)), 5050)
                self.assertEqual(list(mod.countdown(2.5)), [2.5, 1.5, 0.5])
                self.assertEqual([(type(n), n) for n in mod.countdown(True)], [(bool, True)])
                self.assertEqual(list(mod.countdown(-2**70)), [])

                def outer():
                    return (yield from mod.delegate(mod.countdown(2)))

                self.assertEqual(drive(outer, [("__next__",)] * 3),
                                 [("value", 2), ("value", 1), ("stop", "done")])

    def test_send_throw_close_match_the_twin(self):
        scripts = [
            [("send", 1)],
            [("__next__",), ("send", "a"), ("send", "b"), ("throw", ValueError("v")),
             ("throw", KeyError("k")), ("__next__",), ("send", 1)],
            [("__next__",), ("throw", ValueError), ("close",), ("close",), ("__next__",)],
            [("__next__",), ("throw", ValueError, ValueError("old"), None), ("close",)],
            [("close",), ("send", None)],
        ]
        for number, steps in enumerate(scripts):
            with self.subTest(number), warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                self.assertEqual(drive(fx.echo, steps), drive(twin.echo, steps))

    def test_delegation_passes_send_throw_and_close_on(self):
        steps = [("__next__",), ("send", "x"), ("throw", ValueError), ("send", "y"),
                 ("throw", KeyError("k")), ("__next__",)]
        for make in (lambda m: m.delegate(m.echo()), lambda m: m.delegate(twin.echo()),
                     lambda m: m.delegate([1, 2])):
            self.assertEqual(drive(lambda: make(fx), steps), drive(lambda: make(twin), steps))
        closed = []

        def inner():
            try:
                yield 1
            finally:
                closed.append(True)

        gen = fx.delegate(inner())
        next(gen)
        self.assertIs(gen.gi_yieldfrom.__class__, type(inner()))
        gen.close()
        self.assertEqual(closed, [True])
        self.assertIsNone(gen.gi_frame)

    def test_frames_of_finished_generators_match_the_twin(self):
        def observe(mod):
            kept = mod.countdown(2)
            frame = kept.gi_frame
            seen = [list(kept)]
            fresh = mod.countdown(5)
            seen.append((fresh.gi_frame is frame, frame.f_locals, frame.f_lineno))
            fresh.close()
            seen.append(list(zip(mod.countdown(3), mod.countdown(4))))
            for n in range(3):
                # Frames nobody kept serve later generators, also two alive
                # side by side; each starts anew.
                gens = [mod.countdown(n), mod.countdown(n)]
                for gen in gens:
                    frame = gen.gi_frame
                    seen.append((frame.f_trace_lines, frame.f_lineno, frame.f_locals))
                    frame.f_trace_lines = False
                del frame
                seen.append([(list(gen), gen.gi_frame) for gen in gens])
            frame = mod.countdown(3).gi_frame
            seen.append((frame.f_locals, frame.f_lineno, frame.f_back, frame.f_trace_lines))
            return seen

        self.assertEqual(observe(fx), observe(twin))

    def test_running_and_status_attributes(self):
        seen = []
        gen = fx.observe(lambda: (gen.gi_running, gen.gi_suspended,
                                  outcome(lambda: next(gen))))
        self.assertEqual((gen.gi_running, gen.gi_suspended), (False, False))
        self.assertIsNotNone(gen.gi_frame)
        seen.append(next(gen))
        self.assertEqual(seen[0][:2], (True, False))
        self.assertEqual(seen[0][2], ("ValueError", "generator already executing"))
        self.assertEqual((gen.gi_running, gen.gi_suspended), (False, True))
        self.assertEqual(gen.gi_frame.f_code, fx.observe.__code__)
        self.assertEqual(gen.gi_frame.f_lineno, 25)
        gen.close()
        self.assertIsNone(gen.gi_frame)
        self.assertEqual(gen.__name__, "observe")
        self.assertRegex(repr(gen), r"^<generator object observe at 0x[0-9a-f]+>$")

    def test_collected_while_suspended_is_closed(self):
        closed = []

        def inner():
            try:
                yield 1
            finally:
                closed.append(True)

        gen = fx.delegate(inner())
        next(gen)
        del gen
        gc.collect()
        self.assertEqual(closed, [True])

    def test_stop_iteration_out_of_a_body_becomes_runtime_error(self):
        def raising():
            raise StopIteration("inner")
            yield

        for label, mod in BOTH:
            with self.subTest(label):
                gen = mod.delegate(raising())
                with self.assertRaises(RuntimeError) as caught:
                    next(gen)
                self.assertEqual(str(caught.exception), "generator raised StopIteration")
                self.assertIsInstance(caught.exception.__cause__, StopIteration)


class CoroutineTest(unittest.TestCase):

    def test_awaiting_across_kinds(self):
        async def python_awaits_compiled():
            return await fx.sleep_then(7)

        cases = [
            (lambda: fx.wait(fx.sleep_then(5)), 5),
            (python_awaits_compiled, 7),
            (lambda: fx.wait(twin.sleep_then(6)), 6),
            (lambda: fx.wait(fx.wait(fx.ready(8))), 8),
            (lambda: fx.wait(asyncio.sleep(0, "slept")), "slept"),
        ]
        for make, expected in cases:
            with self.subTest(expected):
                self.assertEqual(asyncio.run(make()), expected)

    def test_await_results_match_the_twin(self):
        class Value:
            pass

        def observe(mod):
            def stop_of(value):
                awaiting = mod.ready(value).__await__()
                try:
                    next(awaiting)
                except StopIteration as exc:
                    return exc

            try:
                raise KeyError("k")
            except KeyError:
                handled = stop_of(1)
            seen = [(handled.args, handled.value, repr(handled.__context__))]
            del handled
            kept = stop_of((2, 3))
            later = stop_of("later")
            seen.append((kept.args, kept.value, kept.__context__, kept.__cause__,
                         kept is later, later.args, later.value, later.__context__))

            class Noisy:
                def __del__(self):
                    seen.append(("finalised", stop_of("inner").value))

            # A value finalised while a later await's StopIteration is made.
            del kept, later
            kept = stop_of(Noisy())
            del kept
            seen.append(stop_of("outer").args)

            async def main():
                # The value lives no longer than the await made it live.
                value = await mod.ready(Value())
                watch = weakref.ref(value)
                del value
                return watch() is None

            seen.append(asyncio.run(main()))
            return seen

        self.assertEqual(observe(fx), observe(twin))

    def test_gather_async_for_and_cancel(self):
        async def main():
            gathered = await asyncio.gather(*(fx.sleep_then(i) for i in range(5)),
                                            twin.sleep_then("py"))
            ticks = [i async for i in fx.ticks(3)]
            task = asyncio.ensure_future(fx.wait(asyncio.sleep(10)))
            await asyncio.sleep(0)
            task.cancel()
            try:
                await task
            except asyncio.CancelledError:
                cancelled = True
            else:
                cancelled = False
            return gathered, ticks, cancelled, task.cancelled()

        self.assertEqual(asyncio.run(main()),
                         ([0, 1, 2, 3, 4, "py"], [0, 1, 2], True, True))

    def test_protocol_errors_match_the_twin(self):
        def reuse(mod):
            coro = mod.ready(1)
            first = outcome(lambda: coro.send(None))
            return first, outcome(lambda: coro.send(None))

        def await_twice(mod):
            async def main():
                coro = mod.sleep_then(1)
                task = asyncio.ensure_future(mod.wait(coro))
                await asyncio.sleep(0)
                try:
                    return await coro
                except RuntimeError as exc:
                    return str(exc)
                finally:
                    await task
            return asyncio.run(main())

        def not_awaitable(mod):
            return outcome(lambda: mod.wait(5).send(None))

        def no_next(mod):
            # The interpreter's message names the type itself.
            coro = mod.ready(1)
            try:
                return outcome(lambda: next(coro))[0]
            finally:
                coro.close()

        for check in (reuse, await_twice, not_awaitable, no_next):
            with self.subTest(check.__name__):
                self.assertEqual(check(fx), check(twin))

    def test_never_awaited_warns(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            fx.sleep_then(1)
            gc.collect()
        messages = [str(w.message) for w in caught if w.category is RuntimeWarning]
        self.assertIn("coroutine 'sleep_then' was never awaited", messages)

    def test_coroutine_attributes(self):
        coro = fx.sleep_then(1)
        self.assertTrue(inspect.iscoroutine(coro))
        self.assertTrue(asyncio.iscoroutine(coro))
        self.assertTrue(inspect.isawaitable(coro))
        self.assertIsNone(coro.cr_await)
        self.assertIs(coro.cr_code, fx.sleep_then.__code__)
        coro.send(None)
        self.assertIsNotNone(coro.cr_await)
        self.assertTrue(coro.cr_suspended)
        coro.close()
        self.assertIsNone(coro.cr_frame)
        self.assertRegex(repr(coro), r"^<coroutine object sleep_then at 0x[0-9a-f]+>$")

    def test_iterable_coroutine_flag(self):
        async def main(mod):
            return await mod.delegate(mod.ready(3))

        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            for label, mod in BOTH:
                with self.subTest(label), self.assertRaises(TypeError):
                    asyncio.run(main(mod))
        saved = fx.delegate.__code__
        fx.delegate.__code__ = saved.replace(co_flags=saved.co_flags | 0x100)
        try:
            self.assertEqual(asyncio.run(main(fx)), 3)
        finally:
            fx.delegate.__code__ = saved


class AsyncGeneratorTest(unittest.TestCase):

    def test_asend_athrow_aclose_match_the_twin(self):
        def script(mod):
            async def main():
                agen = mod.ticks(3)
                results = [await agen.asend(None), await agen.__anext__()]
                try:
                    await agen.athrow(ValueError("v"))
                except ValueError as exc:
                    results.append(("raised", str(exc)))
                try:
                    await agen.__anext__()
                except StopAsyncIteration:
                    results.append("stopped")
                await agen.aclose()
                other = mod.ticks(5)
                results.append(await anext(other))
                await other.aclose()
                results.append(await anext(other, "default"))
                return results
            return asyncio.run(main())

        self.assertEqual(script(fx), script(twin))

    def test_hooks_and_attributes(self):
        seen = []
        old = sys.get_asyncgen_hooks()
        sys.set_asyncgen_hooks(firstiter=lambda agen: seen.append(("first", agen.__name__)),
                               finalizer=lambda agen: seen.append(("final", agen.__name__)))
        try:
            agen = fx.ticks(2)
            self.assertEqual(agen.ag_running, False)
            self.assertIs(agen.ag_code, fx.ticks.__code__)
            self.assertIs(agen.__aiter__(), agen)
            step = agen.__anext__()
            self.assertEqual(seen, [("first", "ticks")])
            try:
                step.send(None)
            except StopIteration:
                pass
            del step, agen
            gc.collect()
        finally:
            sys.set_asyncgen_hooks(*old)
        self.assertEqual(seen, [("first", "ticks"), ("final", "ticks")])


if __name__ == "__main__":
    unittest.main()
