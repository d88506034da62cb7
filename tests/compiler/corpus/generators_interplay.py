"""Generators suspended inside try/finally and with statements, closed,
thrown into and collected; exception state across yields; the order in which
what they hold is finalised."""
import gc
import sys

LOG = []


class Noisy:
    def __init__(self, name):
        self.name = name

    def __del__(self):
        LOG.append(f"del {self.name}")


class Guard:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow

    def __enter__(self):
        LOG.append(f"enter {self.name}")
        return self

    def __exit__(self, kind, value, tb):
        LOG.append(f"exit {self.name} {kind.__name__ if kind else None}")
        return self.swallow


def returns_in_finally(mode):
    try:
        yield 1
        yield 2
    finally:
        LOG.append(f"finally {mode}")
        if mode == "return":
            return "from finally"


def nested_guards():
    with Guard("outer"):
        try:
            with Guard("inner"):
                yield "inside"
                yield "never"
        finally:
            LOG.append("between")
            yield "in finally"


def swallowing():
    with Guard("swallow", swallow=True):
        yield "held"
    yield "after"


def leaf(name):
    try:
        with Guard(name):
            yield f"{name} 1"
            yield f"{name} 2"
    finally:
        LOG.append(f"leaf {name} finally")
    return f"{name} done"


def middle():
    try:
        result = yield from leaf("deep")
        LOG.append(("middle got", result))
        yield result
    finally:
        LOG.append("middle finally")


def top():
    with Guard("top"):
        yield from middle()


def exc_state():
    try:
        raise KeyError("held")
    except KeyError:
        yield repr(sys.exc_info()[1])
        try:
            raise ValueError("inner")
        except ValueError:
            yield repr(sys.exc_info()[1])
        yield repr(sys.exc_info()[1])
    yield repr(sys.exc_info()[1])


def exc_from_outside():
    yield repr(sys.exception())
    try:
        yield "in try"
    except IndexError as e:
        yield ("caught", repr(e), repr(sys.exception()), repr(e.__context__))
    yield repr(sys.exception())


def holder(names):
    first = Noisy(names[0])
    try:
        second = Noisy(names[1])
        yield first.name
        yield second.name
    finally:
        LOG.append(f"holder finally {first.name}")


def drive(gen, *steps):
    results = []
    for step in steps:
        try:
            if step == "next":
                results.append(next(gen))
            elif step == "close":
                results.append(("closed", gen.close()))
            else:
                results.append(gen.throw(step))
        except StopIteration as e:
            results.append(("stop", e.value))
        except BaseException as e:
            results.append((type(e).__name__, str(e)))
    return results


def take_log():
    out = list(LOG)
    LOG.clear()
    return out


def main():
    for mode in ("return", "plain"):
        print(mode, drive(returns_in_finally(mode), "next", ValueError("thrown")), take_log())
        print(mode, drive(returns_in_finally(mode), "next", "close", "next"), take_log())
        print(mode, list(returns_in_finally(mode)), take_log())
    print(drive(nested_guards(), "next", "close"), take_log())
    print(drive(nested_guards(), "next", KeyError("k"), "next", "next"), take_log())
    print(drive(nested_guards(), "next", "next"), take_log())
    print(drive(swallowing(), "next", ValueError("v"), "next"), take_log())
    print(drive(swallowing(), "next", "close"), take_log())
    gen = top()
    print(drive(gen, "next", "next", "next"), gen.gi_yieldfrom.__qualname__, take_log())
    print(drive(top(), "next", "close", "next"), take_log())
    print(drive(top(), "next", "next", KeyError("deep"), "next"), take_log())
    print(drive(top(), "next", "next", "next", RuntimeError("late")), take_log())
    gen = exc_state()
    print(next(gen), repr(sys.exc_info()[1]))
    print(next(gen), repr(sys.exc_info()[1]))
    try:
        raise OSError("caller's")
    except OSError:
        print(next(gen), repr(sys.exception()))
    print(next(gen), repr(sys.exception()))
    gen = exc_from_outside()
    try:
        raise TypeError("outside")
    except TypeError:
        print(next(gen), next(gen))
        print(gen.throw(IndexError("in")))
        print(repr(sys.exception()))
    print(next(gen))

    gen = holder(["a1", "a2"])
    next(gen)
    gen.close()
    print("closed", take_log())
    gen = holder(["b1", "b2"])
    next(gen)
    next(gen)
    del gen
    gc.collect()
    print("dropped", take_log())
    gen = holder(["c1", "c2"])
    print(list(gen), take_log())
    del gen
    print("finished", take_log())
    gen = holder(["d1", "d2"])
    print(drive(gen, "next", ZeroDivisionError("z")), take_log())
    del gen
    gc.collect()
    print("thrown", take_log())
    gen = holder(["e1", "e2"])
    print(take_log())
    del gen
    print("unstarted", take_log())
    return drive(top(), "next", "next", "next", "next")
