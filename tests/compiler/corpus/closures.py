"""Closures: cells and free variables, nonlocal, loop variables, lambda."""
import traceback


def frames(tb):
    found = []
    for entry in traceback.extract_tb(tb):
        found.append((entry.name, entry.lineno))
    return found


def report(fn, *args):
    try:
        print(fn.__qualname__, "->", fn(*args))
    except Exception as e:
        print(fn.__qualname__, "raised", type(e).__name__, e, frames(e.__traceback__))


def counter(start):
    count = start

    def bump(by=1):
        nonlocal count
        count += by
        return count
    return bump


def use_counter():
    bump = counter(10)
    bump()
    bump(5)
    return bump(), bump.__qualname__, bump.__name__, bump.__code__.co_freevars


def loop_capture():
    late = []
    for i in range(3):
        late.append(lambda: i)
    bound = []
    for i in range(3):
        bound.append(lambda i=i: i * 10)
    results = []
    for f in late + bound:
        results.append(f())
    return results


def parameter_cell(value, *rest, key="k", **extra):
    def inner():
        return value, rest, key, extra
    value = value * 2
    return inner()


def deep(a):
    def middle(b):
        def inner(c):
            return a + b + c
        return inner
    return middle(2)(3)


def unbound_free():
    def read():
        return later
    try:
        read()
    except NameError as e:
        print("free:", e)
    later = 1
    return read()


def unbound_cell():
    def read():
        return value
    print(len(read.__closure__), "cell")
    return value
    value = 1


def delete_cell():
    value = "here"

    def read():
        return value
    first = read()
    del value
    try:
        read()
    except NameError as e:
        return first, str(e)


def nonlocal_chain():
    total = 0

    def add(n):
        def really():
            nonlocal total
            total += n
        really()
    for n in range(5):
        add(n)
    return total


def handler_cell():
    try:
        raise KeyError("k")
    except KeyError as err:
        saved = lambda: err
        caught = saved()
    try:
        saved()
    except NameError as e:
        return repr(caught), str(e)


def lambdas():
    square = lambda x: x * x
    adder = lambda x, *, y=1: x + y
    compose = lambda f, g: lambda x: f(g(x))
    return square(4), adder(1, y=2), compose(square, adder)(2), square.__name__, \
        square.__qualname__, compose(square, adder).__qualname__


def failing_lambda():
    boom = lambda: 1 / 0
    return boom()


def make_global_function():
    global made_here

    def made_here():
        return "made"
    return made_here.__qualname__, made_here()


def main():
    report(use_counter)
    report(loop_capture)
    report(lambda: parameter_cell(3, 4, 5, key="K", more=1))
    report(deep, 1)
    report(unbound_free)
    report(unbound_cell)
    report(delete_cell)
    report(nonlocal_chain)
    report(handler_cell)
    report(lambdas)
    report(failing_lambda)
    report(make_global_function)
    return counter(1)(), lambdas()[3]
