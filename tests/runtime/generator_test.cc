// Compiled generators, coroutines and async generators that the compiler
// wrote, driven by the interpreter's own machinery from Python code and held
// to their Python twins.
#include <Python.h>
#include <gtest/gtest.h>

#include "ground/objects.h"
#include "runtime/compiled.h"
#include "runtime/internal.h"
#include "runtime/runtime.h"
#include "tests/support/compiled_fixture.h"

namespace {

// The compiled objects (C) are the compiler's output for
// tests/fixture/twin.py and tests/runtime/generator_twins.py, which the unit
// variant carries; their twins (P) are the same sources interpreted.
const char twins_source[] = R"(
import os, types
def _functions(*namespaces):
    return types.SimpleNamespace(**{
        name: value for namespace in namespaces for name, value in namespace.items()
        if not name.startswith("__") and not isinstance(value, types.ModuleType)})
def _interpreted(relative):
    path = os.path.join(os.environ["TARV_SOURCE_DIR"], relative)
    namespace = {"__name__": "twins", "__builtins__": __builtins__}
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), namespace)
    return namespace
C = _functions(vars(compiled_fixture), vars(compiled_generator_twins))
P = _functions(_interpreted("tests/fixture/twin.py"),
               _interpreted("tests/runtime/generator_twins.py"))
)";

// --- What Python sees of the runtime -----------------------------------------------

// state(g): (running, status) as the interpreter patches read them.
PyObject *
state(PyObject *, PyObject *generator)
{
    // Only the compiled generator and coroutine types are accepted, so an async generator such as
    // ticks(1) is turned away here. The checks expect the pair (running, status) to read (0, 0)
    // once created, (1, 1) while the body runs, (0, 1) while suspended and (0, 2) once closed or
    // returned.
    if (!Py_IS_TYPE(generator, &compiled_generator_type) &&
        !Py_IS_TYPE(generator, &compiled_coroutine_type)) {
        // Returning null with the TypeError set is how a METH_O function reports failure, and the
        // caller in Python sees it raised.
        PyErr_SetString(PyExc_TypeError, "a compiled generator or coroutine");
        return nullptr;
    }
    // "(ii)" builds a two-int tuple, so the Python side can compare it directly against literals
    // such as (0, 2).
    return Py_BuildValue("(ii)", runtime_generator_running(generator),
                         runtime_generator_status(generator));
}

// The result goes straight back to Python, so a null from compiled_aiter_wrapper_new must come
// with its own exception set. check_asyncio awaits the result through m.wait, and check_sweep
// reads every name of dir() on it.
PyObject *
aiter_wrapper(PyObject *, PyObject *value)
{
    return compiled_aiter_wrapper_new(value);
}

// It is only reached from check_sweep, which reads every name of dir() on the result; as with
// aiter_wrapper, a null return must carry its own exception.
PyObject *
wrapped_value(PyObject *, PyObject *value)
{
    return compiled_async_generator_wrap_value(value);
}

// Each entry is METH_O, so each function takes exactly one argument from Python, and the first C
// parameter is the null self given in SetUpTestSuite. The all-null entry ends the table; the loop
// that installs these stops at the first entry whose ml_name is null.
PyMethodDef helper_methods[] = {
    {"state", state, METH_O, nullptr},
    {"aiter_wrapper", aiter_wrapper, METH_O, nullptr},
    {"wrapped_value", wrapped_value, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The checks, each a function of no arguments that raises AssertionError
// when the compiled objects (C) and their twins (P) part ways.
const char checks_source[] = R"(
import asyncio, collections.abc, contextlib, copy, gc, inspect, pickle, re, sys, traceback, types
import warnings, weakref

def outcome(action):
    try:
        return ("value", action())
    except StopIteration as exc:
        return ("stop", exc.value)
    except BaseException as exc:
        return (type(exc).__name__, str(exc))

def drive(obj, steps):
    return [outcome(lambda: getattr(obj, name)(*args)) for name, *args in steps]

def with_unraisable(make):
    """make, and what it left unraisable (finalisers that failed)."""
    def run(m):
        seen = []
        saved = sys.unraisablehook
        sys.unraisablehook = lambda u: seen.append((type(u.exc_value).__name__,
                                                    str(u.exc_value)))
        try:
            result = make(m)
            gc.collect()
        finally:
            sys.unraisablehook = saved
        return result, seen
    return run

def same(make, label=""):
    compiled, python = make(C), make(P)
    if compiled != python:
        raise AssertionError(f"{label or make}: compiled {compiled!r} != python {python!r}")
    return compiled

def expect(value, wanted, label):
    if value != wanted:
        raise AssertionError(f"{label}: {value!r} != {wanted!r}")

@contextlib.contextmanager
def quiet(kind=DeprecationWarning):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", kind)
        yield
        gc.collect()  # what cycles kept goes while the warning is ignored

def check_iteration():
    same(lambda m: list(m.countdown(3)))
    same(lambda m: sum(m.countdown(1000)))
    same(lambda m: drive(m.countdown(2), [("__next__",)] * 4))
    same(lambda m: drive(m.countdown(1), [("send", None), ("send", None), ("send", 1)]))
    for inner in (lambda m: m.countdown(2), lambda m: P.countdown(2), lambda m: C.countdown(2),
                  lambda m: iter([1, 2]), lambda m: range(3)):
        same(lambda m: drive(m.delegate(inner(m)), [("__next__",)] * 4), "delegate")
    same(lambda m: [x for x in P.delegate(m.delegate(m.countdown(3)))])
    same(lambda m: drive(m.countdown("x"), [("__next__",)]))

def check_send_throw_close():
    scripts = [
        [("send", 1)],
        [("__next__",), ("send", "a"), ("throw", ValueError("v")), ("throw", KeyError("k")),
         ("__next__",), ("send", 1)],
        [("__next__",), ("throw", ValueError), ("close",), ("close",), ("__next__",)],
        [("__next__",), ("throw", ValueError, ValueError("old"), None), ("close",)],
        [("__next__",), ("throw", ValueError("x"), 1), ("throw", ValueError, None, 5),
         ("throw", 5), ("throw",), ("send", 2)],
        [("close",), ("send", None), ("throw", ValueError("after"))],
        [("throw", StopIteration("fresh")), ("__next__",)],
        [("__next__",), ("throw", StopIteration("suspended")), ("__next__",)],
    ]
    with quiet():
        for steps in scripts:
            same(lambda m: drive(m.echo(), steps), steps)
    same(with_unraisable(lambda m: drive(m.stubborn(), [("__next__",), ("close",),
                                                        ("__next__",)])))
    same(with_unraisable(lambda m: drive(m.stubborn(), [("close",), ("__next__",)])))

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        gen = C.echo()
        next(gen)
        expect(gen.throw(ValueError, ValueError("old"), None), "caught", "old signature")
    expect([(w.category, str(w.message), w.filename) for w in caught],
           [(DeprecationWarning, "the (type, exc, tb) signature of throw() is deprecated, "
             "use the single-arg signature instead.", __file__)], "warning")

    def converted(m):
        gen = m.countdown(1)
        next(gen)
        try:
            gen.throw(StopIteration("inner"))
        except RuntimeError as exc:
            return (str(exc), repr(exc.__cause__), exc.__context__ is exc.__cause__,
                    exc.__suppress_context__)
    same(converted)

def check_tracebacks():
    def entries(action):
        try:
            action()
        except BaseException as exc:
            return [(f.name, f.lineno) for f in traceback.extract_tb(exc.__traceback__)][1:]
    same(lambda m: entries(lambda: next(m.countdown("x"))))
    def thrown(m):
        gen = m.echo()
        next(gen)
        return entries(lambda: gen.throw(KeyError("k")))
    same(thrown)
    same(lambda m: entries(lambda: next(m.countdown(1)) and m.countdown(1).throw(KeyError)))
    same(lambda m: entries(lambda: next(m.delegate(m.countdown("x")))))
    def frame_lines(m):
        gen = m.countdown(2)
        lines = [gen.gi_frame.f_lineno]
        next(gen)
        lines.append(gen.gi_frame.f_lineno)
        lines.append(gen.gi_frame.f_back)
        return lines
    same(frame_lines)

def check_delegation():
    steps = [("__next__",), ("send", "x"), ("throw", ValueError), ("send", "y"),
             ("throw", KeyError("k")), ("__next__",)]
    for inner in (lambda m: m.echo(), lambda m: P.echo(), lambda m: C.echo(),
                  lambda m: iter([1, 2])):
        same(lambda m: drive(m.delegate(inner(m)), steps), "throw passed on")
    same(with_unraisable(lambda m: drive(m.delegate(m.stubborn()), [("__next__",), ("close",)])))
    same(with_unraisable(lambda m: drive(P.delegate(m.delegate(P.stubborn())),
                                         [("__next__",), ("close",)])))

    class Thrower:
        def __iter__(self): return self
        def __next__(self): return "next"
        def throw(self, *args): return ("thrown", args)
    same(lambda m: drive(m.delegate(Thrower()), [("__next__",), ("throw", KeyError)]))

    class Finisher(Thrower):
        def throw(self, *args): raise StopIteration("finished by throw")
        def close(self): self.closed = True
    same(lambda m: drive(m.delegate(Finisher()), [("__next__",), ("throw", KeyError)]))
    def closes(m):
        inner = Finisher()
        gen = m.delegate(inner)
        next(gen)
        gen.close()
        return inner.closed, gen.gi_frame, gen.gi_yieldfrom

    same(closes)
    def inner_of(m):
        inner = m.countdown(2)
        gen = m.delegate(inner)
        before = gen.gi_yieldfrom
        next(gen)
        return before, gen.gi_yieldfrom is inner
    same(inner_of)
    with quiet(RuntimeWarning):
        same(lambda m: drive(m.delegate(m.sleep_then(1)), [("__next__",)]))

def check_handled_exception():
    def seen(m):
        try:
            raise ZeroDivisionError
        except ZeroDivisionError:
            values = [type(x).__name__ for x in m.handled()]
            outside = type(sys.exception()).__name__
        return values, outside, sys.exception()
    same(seen)
    def outside(m):
        gen = m.handled()
        next(gen)
        return sys.exception(), type(next(gen)).__name__
    same(outside)
    def chained(m):
        gen = m.handled()
        next(gen)
        try:
            gen.throw(ValueError("thrown"))
        except ValueError as exc:
            return repr(exc.__context__), gen.gi_frame
    same(chained)

def check_running_and_state():
    seen = []
    class Reenter:
        def __iter__(self): return self
        def __next__(self):
            seen.append((gen.gi_running, gen.gi_suspended, state(gen), outcome(lambda: next(gen)),
                         outcome(lambda: gen.send(1)), outcome(gen.close),
                         outcome(gen.gi_frame.clear), gen.gi_yieldfrom))
            return 1
    gen = C.delegate(Reenter())
    expect((state(gen), gen.gi_running, gen.gi_suspended), ((0, 0), False, False), "created")
    next(gen)
    expect(seen, [(True, False, (1, 1), ("ValueError", "generator already executing"),
                   ("ValueError", "generator already executing"),
                   ("ValueError", "generator already executing"),
                   ("RuntimeError", "cannot clear an executing frame"), None)], "running")
    expect((state(gen), gen.gi_running, gen.gi_suspended), ((0, 1), False, True), "suspended")
    gen.close()
    expect((state(gen), gen.gi_frame, gen.gi_suspended), ((0, 2), None, False), "closed")
    exhausted = C.countdown(0)
    expect(outcome(lambda: next(exhausted)), ("stop", "done"), "return")
    expect(state(exhausted), (0, 2), "returned")
    coro = C.sleep_then(1)
    expect(state(coro), (0, 0), "coroutine created")
    coro.send(None)
    expect((state(coro), coro.cr_running, coro.cr_suspended), ((0, 1), False, True), "awaiting")
    coro.close()
    expect(state(coro), (0, 2), "coroutine closed")

def check_attributes():
    for function, args, prefix, kind in (("countdown", (1,), "gi", "generator"),
                                         ("sleep_then", (1,), "cr", "coroutine"),
                                         ("ticks", (1,), "ag", "async_generator")):
        make = lambda m: getattr(m, function)(*args)
        obj = make(C)
        expect(getattr(obj, prefix + "_code"), getattr(C, function).__code__, "code")
        if not re.fullmatch(f"<{kind} object {function} at 0x[0-9a-f]+>", repr(obj)):
            raise AssertionError(repr(obj))
        obj.__name__ = "renamed"
        obj.__qualname__ = "Outer.renamed"
        expect((obj.__name__, obj.__qualname__), ("renamed", "Outer.renamed"), "names")
        for name in ("__name__", "__qualname__"):
            with quiet(RuntimeWarning):
                same(lambda m: outcome(lambda: setattr(make(m), name, 5)), name)
                same(lambda m: outcome(lambda: delattr(make(m), name)), name)
        expect(obj.__sizeof__(), type(obj).__basicsize__, "sizeof")
        expect(object.__sizeof__(obj), type(obj).__basicsize__, "object sizeof")
        expect(sys.getsizeof(obj) >= type(obj).__basicsize__, True, "getsizeof")
        ref = weakref.ref(obj)
        expect(ref(), obj, "weakref")
        if kind == "coroutine":
            obj.close()
        del obj
        gc.collect()
        expect(ref(), None, "weakref after")
    same(lambda m: [outcome(lambda: type(x)())[0] for x in (m.countdown(1), m.ticks(1))])
    gen = C.countdown(1)
    expect((type(gen) == types.GeneratorType, isinstance(gen, types.GeneratorType),
            isinstance(gen, collections.abc.Generator), inspect.isgenerator(gen),
            inspect.isawaitable(gen), hasattr(gen, "__await__")),
           (False, True, True, True, False, False), "generator kinds")
    coro = C.sleep_then(1)
    expect((isinstance(coro, types.CoroutineType), isinstance(coro, collections.abc.Coroutine),
            inspect.iscoroutine(coro), asyncio.iscoroutine(coro), inspect.isawaitable(coro)),
           (True,) * 5, "coroutine kinds")
    coro.close()
    agen = C.ticks(1)
    expect((isinstance(agen, collections.abc.AsyncGenerator), inspect.isasyncgen(agen),
            agen.__aiter__() is agen), (True,) * 3, "async generator kinds")

audited = []
auditing = [False]
def audit(event, args):
    if auditing[0] and event == "object.__getattr__":
        audited.append(args[1])
sys.addaudithook(audit)

def check_audited_reads():
    def reads(m):
        del audited[:]
        objects = (m.countdown(1), "gi"), (m.sleep_then(1), "cr"), (m.ticks(1), "ag")
        auditing[0] = True
        try:
            for obj, prefix in objects:
                for suffix in ("code", "frame", "running", "suspended"):
                    getattr(obj, prefix + "_" + suffix)
        finally:
            auditing[0] = False
        objects[1][0].close()
        return list(audited)
    same(reads)

def sweep(obj):
    """Every name of dir(obj) read, and the copy protocol tried."""
    read = {}
    for name in dir(obj):
        read[name] = outcome(lambda: getattr(obj, name))[0] == "value"
    outcomes = [outcome(lambda: copy.copy(obj))[0], outcome(lambda: pickle.dumps(obj))[0],
                outcome(lambda: repr(obj))[0], outcome(lambda: hash(obj))[0]]
    return read, outcomes

def kinds(obj, names):
    """The type of each attribute that is not a method, our prefix dropped."""
    def kind(name):
        return type(getattr(obj, name)).__name__.removeprefix("compiled_")
    return {name: outcome(lambda: kind(name)) for name in names
            if not name.startswith("__") or name in ("__name__", "__qualname__")}

def check_sweep():
    def objects(m):
        agen = m.ticks(2)
        coro = m.sleep_then(1)
        suspended = m.countdown(2)
        next(suspended)
        done = m.countdown(0)
        list(done)
        started = m.sleep_then(2)
        started.send(None)
        objs = [m.countdown(1), suspended, done, coro, coro.__await__(), started, agen,
                agen.asend(None), agen.athrow(ValueError), agen.aclose()]
        return objs
    compiled, python = objects(C), objects(P)
    for c, p in zip(compiled, python):
        sc, sp = sweep(c), sweep(p)
        names = set(sc[0]) ^ set(sp[0])
        if names:
            raise AssertionError(f"{type(c).__name__} names differ: {sorted(names)}")
        expect(sc, sp, type(c).__name__)
        expect(kinds(c, sc[0]), kinds(p, sp[0]), type(c).__name__ + " attribute types")
    for obj in compiled + python:
        if hasattr(obj, "close"):
            obj.close()
    for obj in (aiter_wrapper(1), wrapped_value(2)):
        sweep(obj)

def run(make):
    return asyncio.run(make())

def check_asyncio():
    async def python_awaits(m):
        return await m.sleep_then(7)
    cases = [
        lambda m: m.wait(m.sleep_then(5)),
        lambda m: python_awaits(m),
        lambda m: m.wait(P.sleep_then(6)),
        lambda m: P.wait(m.sleep_then(6)),
        lambda m: m.wait(m.wait(m.wait(m.sleep_then(8)))),
        lambda m: m.wait(asyncio.sleep(0, "slept")),
        lambda m: m.wait(aiter_wrapper("ready")),
    ]
    for case in cases:
        same(lambda m: run(lambda: case(m)), case)
    async def gathered(m):
        return await asyncio.gather(*(m.sleep_then(i) for i in range(4)), P.sleep_then("p"))
    same(lambda m: run(lambda: gathered(m)))
    async def looped(m):
        first = [i async for i in m.ticks(3)]
        async for i in m.ticks(5):
            if i == 1:
                break
        return first, i
    same(lambda m: run(lambda: looped(m)))

    async def cancelled(m):
        inner = m.wait(asyncio.sleep(10))
        task = asyncio.ensure_future(inner)
        await asyncio.sleep(0)
        awaited = type(inner.cr_await).__name__
        task.cancel()
        try:
            await task
        except asyncio.CancelledError:
            pass
        return task.cancelled(), awaited, inner.cr_frame, inner.cr_await
    same(lambda m: run(lambda: cancelled(m)))

    async def awaited_twice(m):
        coro = m.sleep_then(1)
        task = asyncio.ensure_future(m.wait(coro))
        await asyncio.sleep(0)
        results = [outcome(lambda: m.wait(coro).send(None))]
        try:
            await coro
        except RuntimeError as exc:
            results.append(str(exc))
        results.append(await task)
        return results
    with quiet(RuntimeWarning):
        same(lambda m: run(lambda: awaited_twice(m)))

    class Returns:
        def __init__(self, value): self.value = value
        def __await__(self): return self.value
    with quiet(RuntimeWarning):
        for awaitable in (lambda m: 5, lambda m: m.countdown(1), lambda m: Returns(5),
                          lambda m: Returns(P.sleep_then(1)), lambda m: Returns(m.sleep_then(1)),
                          lambda m: Returns(iter([]))):
            same(lambda m: outcome(lambda: m.wait(awaitable(m)).send(None)), awaitable)
            # The interpreter's own await knows only its own coroutines by
            # type: for a compiled one its message names the type.
            same(lambda m: outcome(lambda: P.wait(awaitable(m)).send(None))[0], awaitable)
        gc.collect()

    same(lambda m: drive(m.sleep_then(3), [("send", 1), ("send", None), ("send", None),
                                           ("send", None), ("throw", ValueError), ("close",)]))
    same(lambda m: drive(m.sleep_then(3).__await__(), [("__next__",), ("__next__",),
                                                      ("__next__",)]))
    def wrapper(m):
        coro = m.sleep_then(3)
        it = coro.__await__()
        result = [iter(it) is it, it.send(None), outcome(lambda: it.throw(KeyError("k")))]
        it.close()
        return result, coro.cr_frame
    same(wrapper)

def check_deep_chains():
    def chain(m, depth):
        links = [m.sleep_then(1)]
        for _ in range(depth):
            links.append(m.wait(links[-1]))
        return links
    same(lambda m: run(lambda: chain(m, 200)[-1]))
    def too_deep(m):
        # The links stay referenced, and are closed at a shallow depth.
        links = chain(m, 100_000)
        result = outcome(lambda: links[-1].send(None))[0]
        for link in links:
            link.close()
        return result
    same(too_deep)

def check_iterable_coroutine():
    with quiet(RuntimeWarning):
        same(lambda m: outcome(lambda: run(lambda: P.wait(m.delegate(m.sleep_then(3))))))
    saved = C.delegate.__code__
    C.delegate.__code__ = saved.replace(co_flags=saved.co_flags | inspect.CO_ITERABLE_COROUTINE)
    try:
        expect(run(lambda: P.wait(C.delegate(C.sleep_then(3)))), 3, "interpreter awaits")
        expect(run(lambda: C.wait(C.delegate(P.sleep_then(4)))), 4, "compiled awaits")
        expect(inspect.isawaitable(C.delegate(iter([]))), True, "isawaitable")
    finally:
        C.delegate.__code__ = saved

def check_origin():
    def made(m):
        coro = m.sleep_then(1)
        origin = coro.cr_origin
        coro.close()
        return origin
    depth = sys.get_coroutine_origin_tracking_depth()
    sys.set_coroutine_origin_tracking_depth(2)
    try:
        origin = same(made)
    finally:
        sys.set_coroutine_origin_tracking_depth(depth)
    expect(origin[0][2], "made", "origin")
    expect(same(made), None, "untracked")

def check_async_generators():
    async def script(m):
        agen = m.ticks(3)
        results = [await agen.asend(None), await agen.__anext__(), agen.ag_running]
        try:
            await agen.athrow(ValueError("v"))
        except ValueError as exc:
            results.append(("raised", str(exc)))
        results.append(outcome(lambda: agen.asend(None).send(None)))
        results.append(await agen.aclose())
        other = m.ticks(5)
        results.append(await anext(other))
        step = other.__anext__()
        results.append(outcome(lambda: step.send(None)))
        results.append(outcome(lambda: other.__anext__().send(None)))
        results.append(outcome(lambda: other.athrow(KeyError).send(None)))
        results.append(outcome(lambda: other.aclose().send(None)))
        results.append((other.ag_running, type(other.ag_await).__name__))
        results.append(outcome(lambda: step.send(None)))
        results.append(outcome(lambda: step.send(None)))
        await other.aclose()
        results.append(await anext(other, "default"))
        return results
    same(lambda m: run(lambda: script(m)))

    async def stubborn(m):
        agen = m.astubborn()
        first = await anext(agen)
        closing = agen.aclose()
        steps = [outcome(lambda: closing.send(None)), outcome(lambda: closing.send(None)),
                 outcome(lambda: closing.send(None))]
        return first, steps
    same(with_unraisable(lambda m: run(lambda: stubborn(m))))
    same(lambda m: outcome(lambda: m.astop().asend(None).send(None)))
    same(lambda m: [outcome(lambda: m.astop().athrow(KeyError("k")).send(None)),
                    outcome(lambda: m.astop().aclose().send(None)),
                    outcome(lambda: m.ticks(1).asend(1).send(None)),
                    outcome(lambda: m.ticks(1).athrow(KeyError).send(1))])
    def reuse(m):
        agen = m.ticks(0)
        step = agen.__anext__()
        first = outcome(lambda: step.send(None))
        thrower = agen.athrow(ValueError)
        return (first, outcome(lambda: step.send(None)),
                outcome(lambda: thrower.send(None)), outcome(lambda: thrower.send(None)))
    same(reuse)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        C.ticks(1).athrow(ValueError, ValueError(1), None).close()
    expect([str(w.message) for w in caught],
           ["the (type, exc, tb) signature of athrow() is deprecated, "
            "use the single-arg signature instead."], "athrow warning")

def check_asyncgen_hooks():
    def hooked(m):
        seen = []
        old = sys.get_asyncgen_hooks()
        sys.set_asyncgen_hooks(firstiter=lambda agen: seen.append(("first", agen.__name__)),
                               finalizer=lambda agen: seen.append(("final", agen.__name__)))
        try:
            agen = m.ticks(2)
            seen.append("made")
            step = agen.asend(None)
            seen.append("asend")
            try:
                step.send(None)
            except StopIteration:
                pass
            del step, agen
            gc.collect()
            unfinished = m.ticks(1)
            unfinished.aclose().close()
            del unfinished
            gc.collect()
        finally:
            sys.set_asyncgen_hooks(*old)
        return seen
    same(hooked)
    def loop_closes(m):
        log = []
        async def main():
            agen = m.astubborn()
            await anext(agen)
            log.append(agen.ag_suspended)
        try:
            run(main)
        except RuntimeError as exc:
            log.append(str(exc))
        return log
    same(with_unraisable(loop_closes))

def check_collection():
    def cycle(m):
        log = []
        gen = m.selfish(log)
        next(gen)
        gen.send(gen)
        ref = weakref.ref(gen)
        del gen
        gc.collect()
        return log, ref()
    same(cycle)
    def dropped(m):
        log = []
        gen = m.selfish(log)
        next(gen)
        gen.send(None)
        del gen
        return log
    same(dropped)
    def never_started(m):
        box = []
        coro = m.wait(box)
        box.append(coro)
        ref = weakref.ref(coro)
        del coro, box
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            gc.collect()
        return [str(w.message) for w in caught], ref()
    same(never_started)
    def clear_frame(m):
        log = []
        gen = m.selfish(log)
        next(gen)
        gen.send(1)
        gen.gi_frame.clear()
        return log, gen.gi_frame, outcome(lambda: next(gen))
    same(clear_frame)

def check_never_awaited():
    # Objects the collector finalised once come back from the free list.
    for i in range(3):
        gen = C.countdown(5)
        next(gen)
        del gen
    for i in range(70):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            coro = C.sleep_then(i)
            del coro
        expect([(w.category, str(w.message)) for w in caught],
               [(RuntimeWarning, "coroutine 'sleep_then' was never awaited")], i)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        closed = C.sleep_then(1)
        closed.close()
        del closed
        frame_cleared = C.sleep_then(1)
        frame_cleared.cr_frame.clear()
    expect([str(w.message) for w in caught], ["coroutine 'sleep_then' was never awaited"],
           "closed unawaited")
    frame_cleared.close()
    # A warning filter that makes it an error: the error is unraisable.
    seen = []
    saved, sys.unraisablehook = sys.unraisablehook, seen.append
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error", RuntimeWarning)
            coro = C.sleep_then(1)
            del coro
    finally:
        sys.unraisablehook = saved
    expect([type(u.exc_value).__name__ for u in seen], ["RuntimeWarning"], "as error")
)";

// Filled once by SetUpTestSuite and never released. After setup it holds C, P, the helper
// functions, __file__ and every check function, and both check() and the two C-level tests look
// names up in it.
PyObject *checks; // the namespace of the checks; lives as long as the interpreter

// The Python checks are compiled once for the whole suite; each TEST_F then calls one of them by
// name. The last two tests go beneath the Python level and inspect the runtime's structs directly.
class GeneratorTest : public ::testing::Test {
  protected:
    // The order of steps matters. The types must be ready before any compiled object is made. Both
    // modules must be bound as compiled_fixture and compiled_generator_twins before twins_source
    // runs, since it reads them through vars(). __file__ must be set before the checks run, since
    // one check compares a warning's filename with it.
    static void SetUpTestSuite()
    {
        // The runtime's types, as the preparation readies them.
        ASSERT_EQ(runtime_ready_types(), 0);
        // A new dictionary, stored in the global and never released, so the functions defined in
        // it stay valid for every test.
        checks = PyDict_New();
        ASSERT_NE(checks, nullptr);
        // Code run with PyRun_String or PyEval_EvalCode in this dictionary finds builtins such as
        // open and isinstance only through this key.
        ASSERT_EQ(PyDict_SetItemString(checks, "__builtins__", PyEval_GetBuiltins()), 0);
        // When the fixture module is missing, the import below is skipped. The fixture's pending
        // error is then the one printed, and the ASSERT that follows fails.
        PyObject *fixture = compiled_fixture_module(); // borrowed
        Ref generator_twins(fixture ? import_table_module("tarv_tools._generator_twins")
                                    : nullptr);
        // PyErr_Print writes the traceback and also clears the error, so the failed ASSERT does
        // not leave an exception pending for later tests.
        if (!generator_twins) {
            PyErr_Print();
        }
        ASSERT_TRUE(generator_twins);
        // A None result is treated as failure as well, so the checks never run with an empty twin
        // module.
        ASSERT_NE(generator_twins.get(), Py_None);
        ASSERT_EQ(PyDict_SetItemString(checks, "compiled_fixture", fixture), 0);
        ASSERT_EQ(
            PyDict_SetItemString(checks, "compiled_generator_twins", generator_twins.get()), 0);
        // This defines C and P in the checks namespace, which serves as both globals and locals.
        // Building P reads TARV_SOURCE_DIR from the environment, so an unset variable raises
        // KeyError here and that error is printed.
        Ref made(PyRun_String(twins_source, Py_file_input, checks, checks));
        if (!made) {
            PyErr_Print();
        }
        ASSERT_TRUE(made);
        // Every helper is bound under its own name, for example state, because the check source
        // calls them as bare globals.
        for (PyMethodDef *method = helper_methods; method->ml_name != nullptr; method++) {
            // With a null self, the helpers receive null as their unused first parameter.
            Ref function(PyCFunction_New(method, nullptr));
            ASSERT_EQ(PyDict_SetItemString(checks, method->ml_name, function.get()), 0);
        }
        // This is the same name that Py_CompileString gives the code below. Warnings raised from
        // the checks therefore report this filename, and check_send_throw_close expects it to
        // equal __file__.
        Ref file(PyUnicode_FromString("<generator checks>"));
        ASSERT_EQ(PyDict_SetItemString(checks, "__file__", file.get()), 0);
        // Running the module body does more than define the check functions: it also installs the
        // audit hook. sys.addaudithook cannot be undone, so the hook stays for the whole process
        // and records reads only while auditing[0] is true.
        Ref checks_code(Py_CompileString(checks_source, "<generator checks>", Py_file_input));
        ASSERT_NE(checks_code.get(), nullptr);
        // If the body raises, ran is null and the ASSERT fails, leaving the check functions only
        // partly defined.
        Ref ran(PyEval_EvalCode(checks_code.get(), checks, checks));
        ASSERT_NE(ran.get(), nullptr);
    }

    // This catches an exception that a test left set without failing, such as an error beside a
    // non-null result. Printing also clears it, so the next test starts with no error pending.
    void TearDown() override
    {
        if (PyErr_Occurred()) {
            PyErr_Print();
            ADD_FAILURE() << "exception left pending";
        }
    }

    // Runs the check of that name; its exception fails the test.
    void check(const char *name)
    {
        // This guards the case where suite setup stopped before the namespace was created; calling
        // into a null dictionary would crash instead of failing.
        ASSERT_NE(checks, nullptr);
        // A borrowed reference. PyDict_GetItemString returns null without setting an exception
        // when the name is missing, so the streamed name is the only report.
        PyObject *function = PyDict_GetItemString(checks, name);
        ASSERT_NE(function, nullptr) << name;
        // Each check raises AssertionError, carrying the label and both differing values, when C
        // and P part ways. That makes the result null.
        Ref result(PyObject_CallNoArgs(function));
        // PyErr_Print shows the check's message and traceback and clears the error. TearDown then
        // finds nothing pending and does not report the same failure twice.
        if (!result) {
            PyErr_Print();
            ADD_FAILURE() << name;
        }
    }
};

TEST_F(GeneratorTest, IteratesAndReturnsAsTheTwin)
{
    check("check_iteration");
}

TEST_F(GeneratorTest, SendThrowAndCloseAsTheTwin)
{
    check("check_send_throw_close");
}

TEST_F(GeneratorTest, TracebacksAndFramesShowTheBodyLines)
{
    check("check_tracebacks");
}

TEST_F(GeneratorTest, DelegationPassesSendThrowAndCloseOn)
{
    check("check_delegation");
}

TEST_F(GeneratorTest, HandledExceptionFollowsTheBodyAcrossSuspensions)
{
    check("check_handled_exception");
}

TEST_F(GeneratorTest, RunningFlagAndStatus)
{
    check("check_running_and_state");
}

TEST_F(GeneratorTest, AttributesKindsAndWeakReferences)
{
    check("check_attributes");
}

TEST_F(GeneratorTest, CodeAndFrameReadsAreAudited)
{
    check("check_audited_reads");
}

TEST_F(GeneratorTest, EveryNameOfEveryObjectReads)
{
    check("check_sweep");
}

TEST_F(GeneratorTest, AsyncioDrivesCoroutinesOfBothKinds)
{
    check("check_asyncio");
}

TEST_F(GeneratorTest, DeepAwaitChainsEndInRecursionError)
{
    // The check builds chains of 200 and 100,000 wait links. It only requires that the outcome's
    // kind matches the interpreted twin, and it closes every link once the deep send has failed.
    check("check_deep_chains");
}

TEST_F(GeneratorTest, IterableCoroutineFlagMakesAGeneratorAwaitable)
{
    // The check ORs CO_ITERABLE_COROUTINE into C.delegate's code flags and restores the saved code
    // object in a finally, so later tests see the original flags.
    check("check_iterable_coroutine");
}

TEST_F(GeneratorTest, CoroutineOriginIsTracked)
{
    // Tracking depth is set to 2 while the coroutine is made, and the previous depth is restored
    // afterwards. With tracking off, cr_origin must be None for both kinds.
    check("check_origin");
}

TEST_F(GeneratorTest, AsyncGeneratorProtocolAsTheTwin)
{
    check("check_async_generators");
}

TEST_F(GeneratorTest, AsyncGeneratorHooksAreHonoured)
{
    check("check_asyncgen_hooks");
}

TEST_F(GeneratorTest, CollectedGeneratorsAreClosedAndFreed)
{
    check("check_collection");
}

TEST_F(GeneratorTest, NeverAwaitedCoroutineWarns)
{
    check("check_never_awaited");
}

// The body's frame is on the thread's chain exactly while the body runs,
// and the exception state it linked is unlinked again.
TEST_F(GeneratorTest, StepsLeaveTheThreadAsTheyFoundIt)
{
    // These are pointers into the thread state's internal fields. They are captured before the
    // generator exists, and every step must put them back exactly as they were.
    PyThreadState *tstate = PyThreadState_Get();
    _PyInterpreterFrame *frame_before = tstate->cframe->current_frame;
    _PyErr_StackItem *exc_before = tstate->exc_info;
    // A borrowed reference to the namespace of compiled functions that twins_source built.
    PyObject *compiled = PyDict_GetItemString(checks, "C");
    // Calling handled only creates the generator; no body code runs until the first PyIter_Next.
    Ref handled(PyObject_CallMethod(compiled, "handled", nullptr));
    ASSERT_NE(handled.get(), nullptr);
    // The test expects steps 0, 1 and 2 to yield a value and step 3 to run the body to its end. At
    // the end PyIter_Next returns null with no exception, which is why !value is true only at step
    // 3 and PyErr_Occurred stays false throughout.
    for (int step = 0; step < 4; step++) {
        Ref value(PyIter_Next(handled.get()));
        // After each step, resumption must have popped the body's frame off the thread's chain and
        // unlinked its exception state. Otherwise later frames or sys.exception() would see the
        // generator's.
        EXPECT_EQ(tstate->cframe->current_frame, frame_before) << step;
        EXPECT_EQ(tstate->exc_info, exc_before) << step;
        EXPECT_EQ(!value, step == 3) << step;
        EXPECT_FALSE(PyErr_Occurred()) << step;
    }
    // This reads the struct directly, so the test depends on compiled_generator's field layout
    // from runtime/compiled.h.
    auto *gen = reinterpret_cast<compiled_generator *>(handled.get());
    // Once the body has returned, the generator must hold no frame and no exception state. A
    // leftover previous_item would point into exception stack entries that are gone.
    EXPECT_EQ(gen->frame, nullptr);
    EXPECT_EQ(gen->exc_state.exc_value, nullptr);
    EXPECT_EQ(gen->exc_state.previous_item, nullptr);
}

// A finished generator gives its frame back to its function, emptied, for
// the next generator; a frame somebody kept stays theirs with its locals.
TEST_F(GeneratorTest, FinishedGeneratorsFrameServesTheNext)
{
    // A borrowed reference to the namespace holding the compiled functions.
    PyObject *compiled = PyDict_GetItemString(checks, "C");
    Ref countdown(PyObject_GetAttrString(compiled, "countdown"));
    ASSERT_TRUE(countdown);
    // The cast treats countdown as compiled_function to reach frame_cache, the single slot where a
    // finished generator leaves its frame for the function's next call.
    auto *function = reinterpret_cast<compiled_function *>(countdown.get());
    Ref two(PyLong_FromLong(2));
    ASSERT_TRUE(two);
    // The frame of each of two successive generators is recorded so the two can be compared
    // afterwards.
    compiled_frame *frames[2] = {};
    // Each round makes countdown(2) and exhausts it. In round 0 the new frame is not the cache's.
    // In round 1 the generator has taken the cached frame, so the cache no longer holds it.
    for (auto &frame : frames) {
        Ref gen(PyObject_CallOneArg(countdown.get(), two.get()));
        ASSERT_TRUE(gen);
        frame = reinterpret_cast<compiled_generator *>(gen.get())->frame;
        // A frame that is still in use must never also sit in the cache, or two generators could
        // share one frame.
        EXPECT_NE(function->frame_cache, frame);
        // PySequence_List drives the generator to its end, which is what hands the frame back to
        // the function.
        Ref items(PySequence_List(gen.get()));
        ASSERT_TRUE(items);
        // After the run the cache holds exactly this frame. A refcount of 1 means the cache is its
        // only owner, so the finished generator let go of it.
        ASSERT_EQ(function->frame_cache, frame);
        EXPECT_EQ(Py_REFCNT(frame), 1);
        // An emptied frame keeps no link to its old generator and no reference to the function,
        // and every local slot (nslots of them) is null, so nothing from the last run stays alive.
        EXPECT_EQ(frame->generator, nullptr);
        EXPECT_EQ(frame->data.f_funcobj, nullptr);
        for (int i = 0; i < frame->nslots; i++) {
            EXPECT_EQ(frame->data.localsplus[i], nullptr) << "slot " << i;
        }
    }
    // Equal pointers show that the second generator reused the first one's frame rather than
    // allocating a new one.
    EXPECT_EQ(frames[0], frames[1]);

    // A third generator takes the cached frame, leaving the cache empty until a frame is given
    // back.
    Ref gen(PyObject_CallOneArg(countdown.get(), two.get()));
    ASSERT_TRUE(gen);
    EXPECT_EQ(function->frame_cache, nullptr);
    // gi_frame returns the compiled frame object itself, here the one recorded in round 0. Holding
    // it in kept gives the frame a second owner.
    Ref kept(PyObject_GetAttrString(gen.get(), "gi_frame"));
    ASSERT_EQ(kept.get(), reinterpret_cast<PyObject *>(frames[0]));
    Ref items(PySequence_List(gen.get()));
    ASSERT_TRUE(items);
    // Because kept still owns the frame, finishing the generator must not return it to the cache,
    // so frame_cache stays null.
    EXPECT_EQ(function->frame_cache, nullptr);
    // The frame kept its locals: after countdown(2) has run out, the first local slot is expected
    // to hold 0. runtime_frame_locals is read directly, without going through the frame's Python
    // attributes.
    EXPECT_EQ(PyLong_AsLong(runtime_frame_locals(kept.get())[0]), 0);
}

} // namespace
