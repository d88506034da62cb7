# Generators for the runtime's units beyond those of tests/fixture/twin.py:
# the unit variant carries them compiled as tarv_tools._generator_twins, and
# the units compare them with this source interpreted.
import asyncio, sys
def handled():
    try:
        raise KeyError("k")
    except KeyError:
        yield sys.exception()
        yield sys.exception()
    yield sys.exception()
def stubborn():
    while True:
        try:
            yield 1
        except GeneratorExit:
            pass
async def astubborn():
    while True:
        try:
            yield 1
        except GeneratorExit:
            await asyncio.sleep(0)
def selfish(log):
    me = yield
    try:
        yield me
    finally:
        log.append("closed")
async def astop():
    raise StopAsyncIteration
    yield
