"""Operands read straight from variables and constants, and results written
into an int or float that nothing else holds: operators whose code rebinds
the caller's variables while it runs, ints updated across the cached range
(-5..256) and the one-digit range (2**30), objects held under two names,
subclasses, NaN in branches, and variables that may be unbound."""

import ctypes
import sys

junk = []


def rebind(**values):
    """Rebinds variables of the operator's caller (two frames up) and
    reuses the memory of what that freed."""
    frame = sys._getframe(2)
    frame.f_locals.update(values)
    ctypes.pythonapi.PyFrame_LocalsToFast(ctypes.py_object(frame), ctypes.c_int(0))
    junk.extend([f"junk{i}"] * 3 for i in range(200))
    del junk[:]


class Left:
    """Gives up on every operator after rebinding the caller's `a` and `b`:
    the right operand's reflected method then reads the left one."""

    def __init__(self, tag):
        object.__setattr__(self, "tag", tag)

    def __add__(self, other):
        rebind(a=None, b=None)
        return NotImplemented

    __sub__ = __mul__ = __truediv__ = __floordiv__ = __mod__ = __add__

    def __lt__(self, other):
        rebind(a=None, b=None)
        return NotImplemented

    def __getitem__(self, index):
        rebind(a=None, i=None)
        return ("item", self.tag, index)

    def __setitem__(self, index, value):
        rebind(a=None, i=None, v=None)
        print("set", self.tag, index, value)

    def __getattr__(self, name):
        rebind(a=None)
        return ("attribute", self.tag, name)

    def __setattr__(self, name, value):
        rebind(a=None, v=None)
        object.__setattr__(self, name, value)

    def __bool__(self):
        rebind(a=None)
        return len(self.tag) > 2

    def __iadd__(self, other):
        rebind(a="rebound in __iadd__")
        return ("iadd", self.tag, other)


class Right:
    def __init__(self, tag):
        self.tag = tag

    def _reflected(self, other):
        return ("reflected", other.tag, self.tag)

    __radd__ = __rsub__ = __rmul__ = __rtruediv__ = __rfloordiv__ = __rmod__ = _reflected

    def __gt__(self, other):
        return ("gt", other.tag, self.tag)


def rebound_operands():
    """Each operator with operands fresh objects held only by the variables
    the operator's code rebinds."""

    def add():
        a, b = Left("+"), Right("+")
        return a + b

    def subtract():
        a, b = Left("-"), Right("-")
        return a - b

    def multiply():
        a, b = Left("*"), Right("*")
        return a * b

    def divide():
        a, b = Left("/"), Right("/")
        return a / b

    def floor_divide():
        a, b = Left("//"), Right("//")
        return a // b

    def remainder():
        a, b = Left("%"), Right("%")
        return a % b

    def less():
        a, b = Left("<"), Right("<")
        return a < b

    def less_branch():
        a, b = Left("< branch"), Right("< branch")
        if a < b:
            return "taken"
        return "not taken"

    results = [operation() for operation in (add, subtract, multiply, divide, floor_divide,
                                             remainder, less, less_branch)]
    i = str(12345)
    a = Left("subscript")
    i = "index" * 2
    results.append(a[i])
    results.append((a, i))
    a, i, v = Left("store"), str(678), str(910)
    a[i] = v
    results.append((a, i, v))
    a = Left("attribute")
    results.append(a.missing)
    a, v = Left("attribute store"), str(1112)
    a.field = v
    results.append((a, v))
    a = Left("truth")
    if a:
        results.append("true")
    results.append(a)
    a = Left("in place")
    a += 1
    results.append(a)
    return results


def crossing_ranges():
    """Updates in place of a variable held by its slot alone, through the
    cached ints and the edge of one digit, in both directions."""
    cached = [int(str(n)) for n in (-5, 0, 255, 256)]
    steps = []
    for start, step, count in [(250, 1, 10), (260, -1, 10), (-1, -1, 8), (-10, 1, 8),
                               (2 ** 30 - 3, 1, 6), (2 ** 30 + 2, -1, 6),
                               (-(2 ** 30) + 2, -1, 6), (-(2 ** 30) - 2, 1, 6)]:
        x = start + 0  # a fresh object, only the slot holds it
        seen = []
        for _ in range(count):
            x += step
            seen.append((x, any(x is c for c in cached)))
        x -= x
        seen.append((x, x is cached[1]))
        steps.append(seen)
    for start in (1000, 2 ** 29, -(2 ** 29)):
        n = start + 1
        n = n * 2
        n = n - 3
        n = 3 * n + 1
        n = n // 7
        n = n % 100003
        n = n - n % 2
        steps.append(n)
    x = 300 + 0
    x = x + x
    y = 1000 + 0
    y = 5 - y
    steps.append((x, y))
    return steps


def shared_objects():
    """Objects held under another name too: only the variable changes."""
    x = 1000 + 1
    y = x
    x += 1
    x = x * 3
    items = [x]
    x -= 7
    f = 1.5 * 3.0
    floats = [f, f]
    f += 1.0
    f = f * 2.0
    g = 0.25 * 2.0
    h = g
    g = g / 4.0
    z = 5000 + 1
    snapshot = locals()
    z += 1
    z = z * 2
    t = 700 * 3
    u = t + 1
    return x, y, items, f, floats, g, h, snapshot["z"], z, t, u


def replaced_values():
    """A result stored over a variable whose old value is held elsewhere
    too, or by the variable alone."""
    a, b = 1.5 * 3.0, 0.25 * 2.0
    d = a * 2.0
    kept = [d]
    d = a - b
    d = a + b
    old = d
    d = a * b
    n = 1000 * 3
    same = n
    n = n // 7
    n = 5000 * 2
    n = 7 * 300
    grid = [[1.0, 2.0], [3.0, 4.0]]
    row = grid[1]
    row[0] -= a * b
    row[1] += row[0] ** 2.0
    counts = [0] * 3
    counts[2] += 1000
    counts[2] *= 3
    return kept, old, d, same, n, grid, counts


def powers():
    results = []
    for base, exponent in [(2.0, 0.5), (2.0, -1.5), (0.5, 1100.0), (10.0, 400.0),
                           (1e-300, 1.05), (1.0, float("nan")), (float("inf"), 0.5),
                           (-8.0, 1.0 / 3.0), (-2.0, 2.0), (0.0, -1.0), (0.0, 0.0),
                           (3.0, 0.0), (2, 0.5), (2.0, 3), (float("nan"), 0.0)]:
        try:
            value = base ** exponent
            results.append((base, exponent, value, type(value).__name__))
        except (OverflowError, ZeroDivisionError, ValueError) as e:
            results.append((base, exponent, type(e).__name__, str(e)))
    x = 16.0 * 1.0
    x **= 0.5
    y = x
    x **= 2.0
    return results, x, y


def subclasses_and_nan():
    class Counter(int):
        pass

    class Weight(float):
        pass

    b = True
    b += 1
    c = False
    c = c - 1
    n = Counter(1000)
    n += 1
    w = Weight(2.5)
    w *= 2.0
    nan = float("nan")
    branches = []
    for left, right in [(nan, 1.0), (nan, nan), (1.0, nan), (2.0, 2.0)]:
        branches.append([left < right, left == right, left != right, left >= right])
        if left < right:
            branches.append("lt")
        if not left == right:
            branches.append("not eq")
        while left != right:
            branches.append("ne")
            break
        if left in [right]:
            branches.append("in")
        if left not in (right,):
            branches.append("not in")
    return b, type(b).__name__, c, n, type(n).__name__, w, type(w).__name__, branches


def maybe_unbound(flag):
    if flag:
        x = 1000 + 1
    x += 1
    return x


def deleted_then_read():
    x = 5000 + 1
    del x
    return x < 3


def unbound_errors():
    results = []
    for call in [lambda: maybe_unbound(True), lambda: maybe_unbound(False),
                 deleted_then_read]:
        try:
            results.append(call())
        except UnboundLocalError as e:
            results.append(str(e))
    return results


def counting_generator(limit):
    n = limit * 1000
    while n > limit * 1000 - 5:
        n -= 1
        received = yield n
        if received:
            n += received


def main():
    print(rebound_operands())
    print(crossing_ranges())
    print(shared_objects())
    print(replaced_values())
    print(powers())
    print(subclasses_and_nan())
    print(unbound_errors())
    stepping = counting_generator(3)
    print(next(stepping), stepping.send(2), stepping.send(None), list(stepping))
    return "done"
