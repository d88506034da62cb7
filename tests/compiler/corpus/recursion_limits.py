"""Where recursion stops: at the limit sys.setrecursionlimit sets, also
through generators; with RecursionError, not a crash, on a small thread
stack; and with the interpreter's message through builtins."""
import sys
import threading


def down(n):
    if n == 0:
        return 0
    return down(n - 1) + 1


def chain(n):
    if n == 0:
        yield "bottom"
    else:
        yield from chain(n - 1)


class Box:
    def __init__(self):
        self.me = self

    def __len__(self):
        return len(self.me)

    def __repr__(self):
        return repr(self.me)

    def walk(self, n):
        return self.walk(n + 1)


def through_map(n):
    return list(map(through_map, [n + 1]))


def through_sorted(n):
    return sorted([n], key=lambda m: through_sorted(m + 1))


def catch(fn, *args):
    try:
        return fn(*args)
    except RecursionError as e:
        return "RecursionError: " + str(e)


def with_limit(limit, fn, *args):
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(limit)
    try:
        return catch(fn, *args)
    finally:
        sys.setrecursionlimit(old)


def on_small_stack(fn, *args):
    """fn(*args) in a thread whose stack is 512 KiB."""
    out = []
    old = threading.stack_size(512 * 1024)
    try:
        thread = threading.Thread(target=lambda: out.append(catch(fn, *args)))
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    return out


def main():
    # Deeper than the interpreter's C recursion limit (1500), within the one set.
    print("deep", with_limit(5000, down, 4000))
    print("chain", with_limit(200, lambda: list(chain(400))))
    print("chain within", with_limit(200, lambda: list(chain(100))))
    for fn in (len, repr):
        print(fn.__name__, catch(fn, Box()))
    print("method", catch(Box().walk, 0))
    print("sorted", catch(through_sorted, 0))
    # With a limit the C stack cannot hold: RecursionError all the same.
    for label, fn, arg in [("map", through_map, 0), ("method", Box().walk, 0),
                           ("len", len, Box()), ("repr", repr, Box()),
                           ("chain", lambda n: list(chain(n)), 20_000)]:
        print("small stack", label, with_limit(10_000, on_small_stack, fn, arg))
    return down(50)
