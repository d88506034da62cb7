"""asyncio with compiled coroutines and asynchronous generators: cancellation
inside async with and async for, task groups whose tasks fail, and
asynchronous generators that the event loop finalises at shutdown."""
import asyncio
import gc

LOG = []


class Resource:
    def __init__(self, name):
        self.name = name

    async def __aenter__(self):
        LOG.append(f"enter {self.name}")
        await asyncio.sleep(0)
        return self

    async def __aexit__(self, kind, value, tb):
        LOG.append(f"exit {self.name} {kind.__name__ if kind else None}")
        await asyncio.sleep(0)
        return False


async def hold(name, started):
    async with Resource(name):
        started.set()
        try:
            await asyncio.sleep(10)
        except asyncio.CancelledError:
            LOG.append(f"{name} cancelled")
            raise
        finally:
            LOG.append(f"{name} finally")


async def numbers(name, limit):
    try:
        for i in range(limit):
            await asyncio.sleep(0)
            yield i
    except GeneratorExit:
        LOG.append(f"{name} closed")
        raise
    finally:
        LOG.append(f"{name} finally")
        await asyncio.sleep(0)
        LOG.append(f"{name} finally after await")


async def consume(name, started):
    total = 0
    async for n in numbers(name, 1000):
        total += n
        if n == 2:
            started.set()
        await asyncio.sleep(0)
    return total


async def cancellation():
    started = asyncio.Event()
    task = asyncio.create_task(hold("held", started))
    await started.wait()
    task.cancel("stop it")
    try:
        await task
    except asyncio.CancelledError as e:
        LOG.append(("cancelled with", e.args))
    started = asyncio.Event()
    task = asyncio.create_task(consume("stream", started))
    await started.wait()
    task.cancel()
    try:
        await task
    except asyncio.CancelledError:
        LOG.append(("consumer cancelled", task.cancelled()))
    try:
        async with asyncio.timeout(0.01):
            await hold("timed", asyncio.Event())
    except TimeoutError as e:
        LOG.append(("timed out", type(e.__context__).__name__))


async def fails(name, delay):
    await asyncio.sleep(delay)
    raise ValueError(f"{name} failed")


async def succeeds(name, started):
    started.set()
    try:
        await asyncio.sleep(10)
        return name
    except asyncio.CancelledError:
        LOG.append(f"{name} cancelled by the group")
        raise


async def groups():
    started = asyncio.Event()
    try:
        async with asyncio.TaskGroup() as group:
            group.create_task(succeeds("slow", started))
            group.create_task(fails("first", 0))
            group.create_task(fails("second", 0))
            await started.wait()
    except* ValueError as eg:
        LOG.append(("value errors", sorted(str(e) for e in eg.exceptions)))
    try:
        async with asyncio.TaskGroup() as group:
            group.create_task(fails("only", 0))
            raise KeyError("body")
    except BaseExceptionGroup as eg:
        LOG.append(("mixed", type(eg).__name__,
                    sorted((type(e).__name__, str(e)) for e in eg.exceptions)))
    async with asyncio.TaskGroup() as group:
        tasks = [group.create_task(asyncio.sleep(0, result=i)) for i in range(3)]
    LOG.append(("results", [t.result() for t in tasks]))


async def left_open():
    # Suspended asynchronous generators that the loop finalises on its way
    # out, through shutdown_asyncgens.
    kept = numbers("abandoned", 10)
    LOG.append(("first", await anext(kept)))
    other = numbers("second", 10)
    LOG.append(("other", await anext(other)))
    LOG.append(("other again", await anext(other)))
    return kept, other


def finalised_at_shutdown():
    loop = asyncio.new_event_loop()
    try:
        kept = loop.run_until_complete(left_open())
        LOG.append("before shutdown")
        start = len(LOG)
        loop.run_until_complete(loop.shutdown_asyncgens())
        # The loop closes its generators in the order of a weak set, which
        # follows their addresses; keep each generator's own order only.
        LOG[start:] = sorted(LOG[start:], key=lambda entry: entry.split()[0])
        LOG.append("after shutdown")
        del kept
        gc.collect()
    finally:
        loop.close()


def take_log():
    out = list(LOG)
    LOG.clear()
    return out


def main():
    asyncio.run(cancellation())
    print(take_log())
    asyncio.run(groups())
    print(take_log())
    finalised_at_shutdown()
    print(take_log())

    async def dropped():
        agen = numbers("dropped", 5)
        await anext(agen)
    asyncio.run(dropped())
    print(take_log())
    return "done"
