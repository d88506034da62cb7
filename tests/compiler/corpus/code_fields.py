"""The fields of compiled code objects that introspection reads, against the
interpreter's code for the same source: names, variables, cells, free
variables and counts, for every kind of body, and what
inspect.getclosurevars finds through them."""

import inspect
import math
import sys

G = 10
MODULE_CODE = sys._getframe().f_code
SQUARES = [n * n for n in range(3)]


def plain(a, b=2, /, c=3, *args, k, **kw):
    total = a + b + c + G
    for item in args:
        total += len(item)
    return math.floor(total), kw


def closure_maker(x):
    y = x + 1

    def inner(z):
        nonlocal y
        y += z
        return x + y + G
    return inner


def parameter_cell(a, b):
    c = b

    def read():
        return a, c
    return read


def comprehensions(n):
    squares = [i * i for i in range(n) if i % 2]
    pairs = {k: v for k, v in zip(squares, squares)}
    odd = {v for v in pairs.values() if v & 1}
    return sorted(pairs), abs(n), odd


def captured_in_comprehension(n):
    return [lambda: i + n for i in range(n)]


def generator(n):
    for i in range(n):
        yield str(i)
    total = sum(x * n for x in range(n))
    return total


def make_genexpr(n):
    return (x * n for x in range(n) if x != n)


async def coroutine(items):
    async with items as entered:
        return [await item for item in entered]


class Base:
    def method(self):
        return "base"


class Child(Base):
    attribute = len("abc")

    def method(self):
        return super().method() + __class__.__name__

    @classmethod
    def build(cls, *parts):
        return cls, parts


def deleting(flag):
    value = flag
    try:
        del value
    except NameError as error:
        print(error)
    import os.path as joined
    from functools import reduce
    return joined, reduce


lambdas = [lambda q: q.real, lambda *a, **k: print(a, k), lambda: G]

FIELDS = ("co_argcount", "co_posonlyargcount", "co_kwonlyargcount", "co_nlocals",
          "co_varnames", "co_cellvars", "co_freevars", "co_names", "co_flags",
          "co_firstlineno")


def subjects():
    return [("module", MODULE_CODE), ("plain", plain), ("closure_maker", closure_maker),
            ("inner", closure_maker(1)), ("parameter_cell", parameter_cell),
            ("read", parameter_cell(1, 2)), ("comprehensions", comprehensions),
            ("captured_in_comprehension", captured_in_comprehension),
            ("captured lambda", captured_in_comprehension(1)[0]),
            ("generator", generator), ("generator expression", make_genexpr(2).gi_code),
            ("genexpr of the module", (x for x in SQUARES).gi_code),
            ("coroutine", coroutine), ("super method", Child.method),
            ("classmethod", Child.build), ("deleting", deleting),
            *((f"lambda {i}", f) for i, f in enumerate(lambdas))]


def main():
    for label, subject in subjects():
        code = getattr(subject, "__code__", subject)
        print(label, [getattr(code, f) for f in FIELDS])
        if inspect.isfunction(subject):
            found = inspect.getclosurevars(subject)
            print("   ", sorted(found.nonlocals.items(), key=repr),
                  sorted(found.globals), sorted(found.builtins), sorted(found.unbound))
    plain(1, k=2)
    print(closure_maker(1)(2), parameter_cell(1, 2)(), comprehensions(5),
          captured_in_comprehension(2)[1](), list(generator(3)), deleting(1))
