import sys

def countdown(n):
    while n > 0:
        yield n
        n -= 1
    return "done"

def echo():
    value = None
    while True:
        try:
            value = yield value
        except ValueError:
            value = "caught"

def delegate(iterable):
    return (yield from iterable)

def pairs(a, b):
    total = a + (yield b)
    yield total

def guarded(log):
    try:
        with Manager(log):
            yield 1
            yield 2
    finally:
        log.append("finally")

class Manager:
    def __init__(self, log):
        self.log = log
    def __enter__(self):
        self.log.append("enter")
        return self
    def __exit__(self, *exc):
        self.log.append(("exit", exc[0].__name__ if exc[0] else None))
        return False

def handler_state():
    try:
        raise KeyError("k")
    except KeyError:
        yield sys.exc_info()[0].__name__
        yield sys.exc_info()[0].__name__
    yield sys.exc_info()[0]

def finally_return():
    try:
        yield 1
    finally:
        return "from finally"

def main():
    print(list(countdown(3)))
    g = countdown(2)
    print(next(g), next(g))
    try:
        next(g)
    except StopIteration as e:
        print("stop", e.value)
    e = echo()
    print(next(e), e.send(5), e.throw(ValueError), e.send(7))
    e.close()
    print(list(delegate([1, 2, 3])))
    d = delegate(countdown(2))
    print(list(d))
    p = pairs(10, 1)
    print(next(p), p.send(5))
    log = []
    g = guarded(log)
    print(next(g))
    g.close()
    print(log)
    log = []
    g = guarded(log)
    next(g)
    try:
        g.throw(RuntimeError("boom"))
    except RuntimeError as e:
        print("thrown", e)
    print(log)
    h = handler_state()
    print(next(h), sys.exc_info()[0])
    try:
        raise TypeError
    except TypeError:
        print(next(h), sys.exc_info()[0].__name__)
    print(next(h))
    f = finally_return()
    next(f)
    try:
        next(f)
    except StopIteration as e:
        print("value", e.value)
    print(sum(x * x for x in range(5)))
    k = 3
    print(list((x, y) for x in range(k) for y in range(x) if y != 1))
    print(list((lambda: (yield 1))()))
    main2()
    return "ok"


def inner():
    try:
        got = yield "inner"
        print("inner got", got)
        yield "again"
    except ValueError as e:
        print("inner caught", e)
        return "handled"
    finally:
        print("inner finally")
    return "inner done"


def outer():
    result = yield from inner()
    print("outer result", result)
    yield result


def watched():
    yield 1
    x = 1
    yield x + 1


def failing(n):
    for i in range(n):
        yield i
    raise LookupError(f"ran out at {n}")


def introspection():
    import inspect
    w = watched()
    print(inspect.getgeneratorstate(w), w.gi_running)
    next(w)
    print(inspect.getgeneratorstate(w), w.gi_frame.f_lineno, w.gi_yieldfrom)
    next(w)
    print(w.gi_frame.f_lineno)
    o = outer()
    next(o)
    print(inspect.isgenerator(o.gi_yieldfrom), o.gi_yieldfrom.gi_frame.f_lineno)
    print(o.send("sent"))
    print(o.throw(ValueError("bad")))
    o.close()
    print(inspect.getgeneratorstate(o))
    w.close()
    print(inspect.getgeneratorstate(w), w.gi_frame)


def accumulate(items):
    total = 0
    for item in items:
        total += item
        sent = yield total
        if sent:
            total = 0
    else:
        yield "exhausted"


def more():
    a = accumulate([1, 2, 3, 4])
    print(next(a), a.send(True), next(a), next(a), next(a))
    gens = [(lambda i=i: (j * i for j in range(3)))() for i in range(3)]
    print([list(g) for g in gens])
    funcs = list(lambda: i for i in range(3))
    print([f() for f in funcs])
    nested = list(list(x + y for y in range(2)) for x in range(3))
    print(nested)
    it = (x for x in 5)


def stale_state():
    try:
        raise KeyError("own")
    except KeyError:
        pass
    yield 1
    yield sys.exc_info()[0]


def exception_state():
    # The generator's handler ran while its caller handled TypeError; the
    # caller's exception must not stay with the generator.
    g = stale_state()
    try:
        raise TypeError("caller's")
    except TypeError:
        print(next(g))
    print(next(g))


def main2():
    exception_state()
    introspection()
    try:
        more()
    except TypeError as e:
        print("genexpr over an int:", e)
    print(list(failing(2)))
