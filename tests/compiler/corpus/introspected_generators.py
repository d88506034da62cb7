"""Subjects for the introspection tests of resumable bodies: generators,
coroutines, asynchronous generators and generator expressions, and bodies
that look at their own frames while suspended."""
import asyncio
import contextlib
import functools
import sys
import traceback
import types
import warnings


def counter(n):
    total = 0
    for i in range(n):
        total += i
        yield i
    return total


def delegating(n):
    result = yield from counter(n)
    yield result


async def pause(value):
    await asyncio.sleep(0)
    return value


async def awaiting(value):
    first = await pause(value)
    return first * 2


async def ticks(n):
    for i in range(n):
        await asyncio.sleep(0)
        yield i


def squares(n):
    return (i * i for i in range(n))


letters = (c for c in "ab")


@types.coroutine
def legacy(value):
    got = yield
    return value, got


async def awaits_legacy():
    return await legacy("legacy")


def module_name_inside():
    yield sys._getframemodulename()
    yield sys._getframemodulename(0)


def failing_body(kind):
    yield 1
    raise kind("in the body")


def stacked_body():
    yield traceback.extract_stack(sys._getframe(), limit=2)


def warning_body():
    warnings.warn("from a generator", UserWarning)
    yield "warned"


def caller_warning_body():
    yield "first"
    warnings.warn("to the caller", UserWarning, stacklevel=2)
    yield "second"


@contextlib.contextmanager
def managed(log):
    log.append("enter")
    try:
        yield "resource"
    except ValueError as e:
        log.append(("handled", str(e)))
    finally:
        log.append("exit")


@contextlib.asynccontextmanager
async def managed_async(log):
    log.append("enter")
    try:
        await asyncio.sleep(0)
        yield "resource"
    except KeyError as e:
        log.append(("handled", e.args[0]))
    finally:
        log.append("exit")


@functools.singledispatch
async def dispatched(value):
    return ("object", value)


@dispatched.register
async def _(value: int):
    await asyncio.sleep(0)
    return ("int", value)


def traced(fn):
    @functools.wraps(fn)
    async def wrapper(*args):
        return ("wrapped", await fn(*args))
    return wrapper


@traced
async def wrapped_coroutine(x):
    """A wrapped coroutine function."""
    return x + 1


async def stack_reporter():
    await asyncio.sleep(0)
    task = asyncio.current_task()
    return [frame.f_code.co_name for frame in task.get_stack()]


async def stack_holder():
    return await stack_reporter()


def frame_chain():
    frame = sys._getframe()
    yield frame.f_back.f_code.co_name, sys._getframe(1).f_code.co_name, frame.f_lineno
    yield frame.f_back.f_code.co_name, sys._getframemodulename(1), frame.f_lineno


def main():
    print(list(counter(3)), list(delegating(2)), list(squares(4)))
    print(asyncio.run(awaiting(4)), asyncio.run(awaits_legacy()))

    async def collect():
        return [i async for i in ticks(3)]
    print(asyncio.run(collect()))
    print(list(module_name_inside()))
    log = []
    with managed(log) as value:
        log.append(value)
        raise ValueError("thrown in")
    print(log)
    print(asyncio.run(dispatched(3)), asyncio.run(dispatched("s")))
    print(asyncio.run(wrapped_coroutine(1)), wrapped_coroutine.__doc__)
    print(asyncio.run(stack_holder()))
    return list(failing_body(KeyError))
