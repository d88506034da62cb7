import asyncio


async def worker(name, delay, log):
    try:
        await asyncio.sleep(delay)
        log.append(f"{name} done")
        return name
    except asyncio.CancelledError:
        log.append(f"{name} cancelled")
        raise
    finally:
        log.append(f"{name} finally")


async def pinger(queue, out, n):
    for i in range(n):
        await queue.put(i)
        out.append(("ping", i))
    await queue.put(None)


async def ponger(queue, out):
    while (item := await queue.get()) is not None:
        out.append(("pong", item))


async def stream(log):
    try:
        for i in range(10):
            yield i
            await asyncio.sleep(0)
    finally:
        log.append("stream finalised")


async def fail_later(message):
    await asyncio.sleep(0)
    raise ValueError(message)


async def chain():
    try:
        await fail_later("inner")
    except ValueError as e:
        raise KeyError("outer") from e


async def run():
    log = []
    results = await asyncio.gather(worker("a", 0, log), worker("b", 0.001, log))
    print(results, sorted(log))
    log = []
    task = asyncio.create_task(worker("slow", 10, log))
    await asyncio.sleep(0)
    task.cancel()
    try:
        await task
    except asyncio.CancelledError:
        print("task cancelled", task.cancelled(), log)
    log = []
    try:
        async with asyncio.timeout(0.01):
            await worker("timed", 10, log)
    except TimeoutError:
        print("timed out", log)
    queue = asyncio.Queue(maxsize=1)
    out = []
    await asyncio.gather(pinger(queue, out, 3), ponger(queue, out))
    print(out)
    log = []
    async for item in stream(log):
        if item == 2:
            break
    s = stream(log)
    print(await anext(s))
    del s
    await asyncio.sleep(0)
    await asyncio.sleep(0)
    print(log)
    outcomes = await asyncio.gather(fail_later("x"), worker("c", 0, []),
                                    return_exceptions=True)
    print([type(o).__name__ for o in outcomes])
    try:
        await chain()
    except KeyError as e:
        print("chained", repr(e), repr(e.__cause__), repr(e.__context__))
    await asyncio.wait_for(worker("w", 0, []), 1)
    await chain()


def main():
    return asyncio.run(run())
