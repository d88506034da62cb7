import asyncio
import inspect


class Resource:
    def __init__(self, name, log, suppress=False):
        self.name = name
        self.log = log
        self.suppress = suppress

    async def __aenter__(self):
        await asyncio.sleep(0)
        self.log.append(("enter", self.name))
        return self.name

    async def __aexit__(self, kind, exc, tb):
        await asyncio.sleep(0)
        self.log.append(("exit", self.name, kind.__name__ if kind else None))
        return self.suppress


class Counter:
    def __init__(self, n):
        self.n = n
        self.i = 0

    def __aiter__(self):
        return self

    async def __anext__(self):
        await asyncio.sleep(0)
        if self.i >= self.n:
            raise StopAsyncIteration
        self.i += 1
        return self.i


class Plain:
    """__aenter__, __aexit__ and __anext__ that give no awaitable."""

    def __init__(self, broken):
        self.broken = broken

    def __aenter__(self):
        return 1 if self.broken == "enter" else asyncio.sleep(0)

    def __aexit__(self, *exc):
        return 2 if self.broken == "exit" else asyncio.sleep(0)

    def __aiter__(self):
        return self

    def __anext__(self):
        return 3


async def no_awaitables():
    for broken in ("enter", "exit"):
        try:
            async with Plain(broken):
                print("inside", broken)
        except TypeError as e:
            print(e)
    try:
        async for item in Plain(None):
            pass
    except TypeError as e:
        print(e, repr(e.__cause__))


async def add(a, b):
    await asyncio.sleep(0)
    return a + b


async def ticks(n):
    for i in range(n):
        await asyncio.sleep(0)
        yield i


async def echo():
    value = None
    try:
        while True:
            try:
                value = yield value
            except KeyError:
                value = "caught"
    finally:
        print("echo finally")


async def with_statements():
    log = []
    async with Resource("a", log) as a, Resource("b", log) as b:
        log.append(("body", a, b))
    try:
        async with Resource("c", log), Resource("d", log, suppress=True):
            raise ValueError("suppressed")
        async with Resource("e", log):
            raise ValueError("passes")
    except ValueError as e:
        log.append(("caught", str(e)))
    for name in "fg":
        async with Resource(name, log):
            if name == "f":
                continue
            break
    print(log)
    try:
        async with 5:
            pass
    except TypeError as e:
        print(e)


async def for_statements():
    seen = []
    async for i in Counter(3):
        seen.append(i)
    else:
        seen.append("else")
    async for i in Counter(5):
        if i == 2:
            continue
        if i == 4:
            break
        seen.append(i)
    else:
        seen.append("not reached")
    async for i in ticks(2):
        seen.append(("tick", i))
    print(seen)
    try:
        async for i in [1, 2]:
            pass
    except TypeError as e:
        print(e)


async def generators():
    e = echo()
    print(await e.asend(None), await e.asend(1), await e.athrow(KeyError), await e.asend(2))
    await e.aclose()
    t = ticks(3)
    print(await t.__anext__(), await anext(t))
    await t.aclose()
    try:
        await t.__anext__()
    except StopAsyncIteration:
        print("closed")
    print([x async for x in ticks(4) if x % 2 == 0])
    print({x: await add(x, 1) async for x in ticks(3)})
    print({await add(x, x) for x in range(3)})
    print([await add(x, 10) for x in range(2)])
    agen = (x * 2 async for x in ticks(3))
    print(inspect.isasyncgen(agen), [y async for y in agen])
    awaiting = (await add(x, 1) for x in range(3))
    print([y async for y in awaiting])


async def lines():
    coro = add(1, 2)
    print(inspect.getcoroutinestate(coro), coro.cr_await)
    result = await coro
    print(result, inspect.getcoroutinestate(coro))
    inner = asyncio.sleep(0)
    async def waiting():
        await inner
        return "waited"
    c = waiting()
    c.send(None)
    print(c.cr_await is inner, c.cr_frame.f_lineno, c.cr_running)
    try:
        c.send(None)
    except StopIteration as e:
        print("stop", e.value)


async def nested_fail(depth):
    if depth == 0:
        await asyncio.sleep(0)
        raise RuntimeError("deep")
    return await nested_fail(depth - 1)


async def run():
    print(await add(1, 2))
    await with_statements()
    await for_statements()
    await generators()
    await lines()
    await no_awaitables()
    await nested_fail(2)


def main():
    return asyncio.run(run())
