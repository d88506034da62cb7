import asyncio
import sys
import threading

# Made by exec: interpreted code in both runs.
INTERPRETED = """
def interpreted_gen(source):
    for item in source:
        yield ("interpreted", item)
    return "interpreted done"

def interpreted_sum(gen):
    total = []
    for item in gen:
        total.append(item)
    return total

async def interpreted_wait(log, delay):
    try:
        await asyncio.sleep(delay)
    except asyncio.CancelledError:
        log.append("interpreted cancelled")
        raise
    return "interpreted woke"
"""
space = {"asyncio": asyncio}
exec(INTERPRETED, space)
interpreted_gen = space["interpreted_gen"]
interpreted_sum = space["interpreted_sum"]
interpreted_wait = space["interpreted_wait"]


class Items(list):
    def __iter__(self):
        print("Items.__iter__")
        return super().__iter__()


class Stops:
    """__next__ raises StopIteration with a value, then an error."""

    def __init__(self):
        self.n = 0

    def __iter__(self):
        return self

    def __next__(self):
        self.n += 1
        if self.n == 3:
            raise StopIteration("with a value")
        if self.n > 3:
            raise KeyError("past the end")
        return self.n


def loop(iterable):
    out = []
    for item in iterable:
        out.append(item)
    return out


def sequences():
    grown = [1, 2]
    seen = []
    for item in grown:
        seen.append(item)
        if item < 5:
            grown.append(item + 3)
    print("grown", seen)
    shrunk = [1, 2, 3, 4, 5]
    seen = []
    for item in shrunk:
        seen.append(item)
        del shrunk[0]
    print("shrunk", seen, shrunk)
    swapped = [1, 2, 3]
    seen = []
    for item in swapped:
        seen.append(item)
        swapped[:] = ["a", "b", "c", "d"]
    print("swapped", seen)
    print("subclass", loop(Items([7, 8])))
    print("tuple", loop((1, "two", 3.0)), loop(()))
    for case in [range(5), range(5, 0, -2), range(0), range(-3, 3, 4), range(3, 3),
                 range(sys.maxsize - 2, sys.maxsize), range(-sys.maxsize - 1, -sys.maxsize + 5, 3),
                 range(sys.maxsize - 10, sys.maxsize, 7), range(2**70, 2**70 + 3),
                 range(-2**31, 2**31, 2**30)]:
        print(case, loop(case))
    partly = iter([1, 2, 3, 4])
    next(partly)
    print("partly", loop(partly), loop(partly))
    partly = iter(range(4))
    next(partly)
    print("partly range", loop(partly), loop(partly))
    partly = iter((1, 2, 3))
    next(partly)
    print("partly tuple", loop(partly), loop(partly))
    stops = Stops()
    print("stops", loop(stops))
    try:
        loop(stops)
    except KeyError as e:
        print("error from __next__", repr(e))
    nested = [[1, 2], [3], []]
    print("nested", [(a, b) for a in range(3) for b in nested[a]])


def numbers(limit, log):
    try:
        for n in range(limit):
            yield n
    finally:
        log.append(("numbers closed", limit))
    return "numbers done"


def evens(source):
    for n in source:
        if n % 2 == 0:
            yield n
    return "evens done"


def raises_stop():
    yield 1
    raise StopIteration("inside")


def delegating(source):
    result = yield from source
    print("delegate returned", result)
    return result


def over_itself():
    for item in me:
        yield item


def generators():
    log = []
    g = evens(numbers(7, log))
    print("loop", loop(g))
    print("exhausted again", loop(g), log)
    try:
        next(g)
    except StopIteration as e:
        print("next after end", repr(e.value))
    try:
        print(loop(raises_stop()))
    except RuntimeError as e:
        print(type(e).__name__, e, repr(e.__cause__))
    # A return value through yield from, then a loop over the delegating one.
    print("yield from", loop(delegating(evens(numbers(5, log)))), log)
    # Suspended inside a loop over a compiled generator: close and throw.
    log.clear()
    outer = evens(numbers(100, log))
    print(next(outer), next(outer))
    outer.close()
    print("closed", log, outer.gi_running, outer.gi_suspended)
    outer = evens(numbers(100, log))
    next(outer)
    try:
        outer.throw(ValueError("thrown"))
    except ValueError as e:
        print("thrown out", e, log)
    # Compiled iterated from interpreted code and the other way round.
    print(interpreted_sum(evens(numbers(6, log))))
    print(loop(interpreted_gen(evens(numbers(5, log)))))
    print(list(delegating(interpreted_gen(range(2)))))
    global me
    me = over_itself()
    try:
        next(me)
    except ValueError as e:
        print("re-entered", e)


def inner_frames():
    # The loop that resumes this one runs on the same thread: its frame is
    # the one below.
    yield sys._getframe(1).f_code.co_name, threading.current_thread().name
    try:
        raise LookupError("in inner")
    except LookupError as e:
        yield (repr(e), sys.exc_info()[0].__name__, sys._getframe(1).f_code.co_name,
               threading.current_thread().name)
    raise OSError("inner failed")


def outer_frames(log):
    try:
        for item in inner_frames():
            log.append(item)
            yield item
    except OSError as e:
        log.append(("caught", repr(e), sys.exc_info()[0].__name__))
    yield "outer end"


def threads():
    log = []
    g = outer_frames(log)
    first = next(g)
    done = []

    def finish():
        done.extend(loop(g))
        done.append(threading.current_thread().name)

    worker = threading.Thread(target=finish, name="worker")
    worker.start()
    worker.join()
    print("first", first)
    print("log", log)
    print("done", done)


async def compiled_waits(log, delay):
    try:
        result = await interpreted_wait(log, delay)
        log.append(result)
        result = await asyncio.sleep(0, "slept")
        log.append(result)
    except asyncio.CancelledError:
        log.append("compiled cancelled")
        raise
    finally:
        log.append("compiled finally")
    return "compiled done"


async def cancelling():
    log = []
    task = asyncio.create_task(compiled_waits(log, 10))
    await asyncio.sleep(0)
    await asyncio.sleep(0)
    task.cancel("stop")
    try:
        await task
    except asyncio.CancelledError as e:
        print("cancelled with", e.args)
    print(log, task.cancelled())
    log = []
    print(await compiled_waits(log, 0), log)
    log = []
    task = asyncio.create_task(compiled_waits(log, 10))
    await asyncio.sleep(0)
    task.cancel()
    try:
        await asyncio.wait_for(task, 1)
    except asyncio.CancelledError:
        print("wait_for saw the cancellation")
    print(log)


def main():
    sequences()
    generators()
    threads()
    asyncio.run(cancelling())
    return "end"
