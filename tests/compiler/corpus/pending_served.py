"""What the interpreter announces (a signal's handler, another thread's
request for the lock) is served while C code drives compiled code: a
generator expression's loop, a function called by map() or sorted(), an
async for over an iterator that never suspends."""
import signal
import threading

N = 5_000_000


def interrupt(signum, frame):
    raise KeyboardInterrupt


def served(fn):
    """Whether a signal arriving 10 ms into fn() interrupts it, rather than
    being handled after it returns."""
    previous = signal.signal(signal.SIGALRM, interrupt)
    finished = False
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.01)
        fn()
        finished = True
        # A signal left pending is handled here, at a back edge.
        for _ in range(3):
            pass
        signal.setitimer(signal.ITIMER_REAL, 0)
    except KeyboardInterrupt:
        pass
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    return "finished first" if finished else "served"


def ident(x):
    return x


class Ticker:
    """An asynchronous iterator whose items are ready at once."""

    def __init__(self, n):
        self.i = 0
        self.n = n

    def __aiter__(self):
        return self

    async def __anext__(self):
        if self.i >= self.n:
            raise StopAsyncIteration
        self.i += 1
        return self.i


async def consume(n):
    total = 0
    async for x in Ticker(n):
        total += x
    return total


def drive(coroutine):
    try:
        coroutine.send(None)
    except StopIteration as e:
        return e.value


def other_thread_runs():
    """Whether another thread got the lock while map() called a compiled
    function a million times."""
    ran = []
    go = threading.Event()

    def other():
        go.wait()
        ran.append(True)

    thread = threading.Thread(target=other)
    thread.start()
    go.set()
    seen = sum(map(lambda x: 1 if ran else 0, range(N)))
    thread.join()
    return seen > 0


def main():
    cases = [
        ("generator expression, filtered", lambda: sum(x for x in range(N * 4) if x < 0)),
        ("generator expression", lambda: sum(x for x in range(N))),
        ("nested generator expression",
         lambda: sum(1 for a in range(N) for b in range(2) if a < 0)),
        ("map", lambda: sum(map(ident, range(N)))),
        ("sorted key", lambda: sorted(range(N // 5), key=ident)),
        ("async for", lambda: drive(consume(N))),
    ]
    for label, fn in cases:
        print(label, served(fn))
    print("other thread ran", other_thread_runs())
