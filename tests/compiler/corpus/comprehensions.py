"""Comprehensions run in place with their own names, and := that binds in
the enclosing function."""
import traceback

x = "module x"
squares = [x * x for x in range(4)]
late = [lambda: i for i in range(3)]
table = {k: v for k, v in zip("abc", range(3)) if v != 1}
found = [last := n for n in range(3)]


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


def module_level():
    return x, squares, [f() for f in late], table, found, last


def kinds(items):
    return ([i * 2 for i in items if i % 2],
            {i % 3 for i in items},
            {i: str(i) for i in items if i > 2},
            [(a, b) for a in range(3) for b in range(a) if a != b],
            [[c * r for c in range(3)] for r in range(3)])


def no_leak():
    value = "kept"
    result = [value for value in range(3)]
    try:
        unbound = [y for y in range(2)]
        return value, result, unbound, y
    except NameError as e:
        return value, result, str(e)


def unbound_after():
    out = [z for z in range(2)]
    return z


def capture():
    fns = [lambda: n for n in range(3)]
    bound = [lambda n=n: n for n in range(3)]
    results = []
    for f in fns + bound:
        results.append(f())
    return results


def walrus(data):
    if (count := len(data)) > 2:
        print("long", count)
    totals = [running := (running if "running" in dir() else 0) + d for d in data] \
        if False else None
    seen = [(last := d) for d in data if d]
    doubled = [y for d in data if (y := d * 2) > 2]
    return count, seen, last, doubled, y, totals


def continued_line(flag):
    # The statement's first line ends with a backslash.
    value = "first" if flag else \
        "second"
    return value


def failing(items):
    return [10 // i for i in items]


def failing_restores():
    i = "before"
    try:
        [1 // i for i in range(2)]
    except ZeroDivisionError as e:
        return i, str(e), frames(e.__traceback__)


def nested_names(rows):
    return [[row for row in row] for row in rows]


class Holder:
    base = 10
    values = [base + k for k in range(2)] if False else [k * 2 for k in range(3)]
    names = ["base" for k in ("base",) if k == "base"]
    try:
        hidden = [base for _ in range(1)]
    except NameError as e:
        hidden = str(e)
    fns = [lambda: k for k in range(2)]


def class_comprehensions():
    return Holder.values, Holder.names, Holder.hidden, Holder.fns[0](), hasattr(Holder, "k")


def closure_in_comprehension():
    scale = 3
    return [scale * v for v in range(3)], {v: (lambda: v * scale)() for v in range(2)}


def main():
    report(module_level)
    report(kinds, [1, 2, 3, 4, 5])
    report(no_leak)
    report(unbound_after)
    report(capture)
    report(walrus, [0, 1, 2, 3])
    report(continued_line, False)
    report(failing, [1, 2, 0])
    report(failing_restores)
    report(nested_names, [[1, 2], [3]])
    report(class_comprehensions)
    report(closure_in_comprehension)
    return [c for c in "ok"]
