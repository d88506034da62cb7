import sys


def raises_stop():
    yield 1
    raise StopIteration("inside")


def ignores_exit():
    try:
        yield 1
    finally:
        yield "refused"


def reentrant():
    yield me.send(None)


def inner():
    try:
        yield 1
        yield 2
    finally:
        print("inner closed")


def outer():
    try:
        yield from inner()
    finally:
        print("outer closed")


def thrower():
    try:
        yield 1
    except ValueError:
        raise KeyError("replaced")


def loop_var_capture():
    fs = []
    for i in range(3):
        fs.append(lambda: i)
        yield len(fs)
    yield [f() for f in fs]


def counting(log):
    n = 0
    while True:
        try:
            n += yield n
        except GeneratorExit:
            log.append(("exit", n))
            raise
        finally:
            log.append("finally")


def chained():
    try:
        yield 1
    except ValueError as e:
        try:
            yield "handling"
            raise TypeError("during") from None
        finally:
            print("context", repr(sys.exc_info()[1]))


def unpack_across():
    a, *rest = yield "first"
    b = [a, *(yield "second"), *rest]
    return {**(yield "third"), "b": b}


def main():
    global me
    g = raises_stop()
    next(g)
    try:
        next(g)
    except RuntimeError as e:
        print(type(e).__name__, e, repr(e.__cause__))
    g = ignores_exit()
    next(g)
    try:
        g.close()
    except RuntimeError as e:
        print(e)
    me = reentrant()
    try:
        next(me)
    except ValueError as e:
        print(e)
    o = outer()
    next(o)
    o.close()
    t = thrower()
    next(t)
    try:
        t.throw(ValueError("v"))
    except KeyError as e:
        print("replaced", repr(e.__context__))
    print(list(loop_var_capture()))
    log = []
    c = counting(log)
    next(c)
    c.send(2)
    c.send(3)
    c.close()
    print(log)
    h = chained()
    next(h)
    print(h.throw(ValueError("v")))
    try:
        next(h)
    except TypeError as e:
        print("suppressed context", e.__suppress_context__, repr(e.__context__))
    u = unpack_across()
    print(next(u), u.send([1, 2, 3]), u.send((4, 5)))
    try:
        u.send({"c": 6})
    except StopIteration as e:
        print(e.value)
    t = thrower()
    next(t)
    t.throw(ValueError)
