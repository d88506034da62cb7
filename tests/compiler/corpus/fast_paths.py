"""Where compiled code takes a short cut: operators on ints, floats, lists and
tuples, method calls, unpacking, global names read through a cache. The edges
of those short cuts, where the general rules take over."""

import builtins


class Loud(int):
    def __add__(self, other):
        return "Loud.__add__"

    def __lt__(self, other):
        return "Loud.__lt__"

    def __floordiv__(self, other):
        return "Loud.__floordiv__"


class Half(float):
    def __mul__(self, other):
        return "Half.__mul__"


class Items(list):
    def __getitem__(self, index):
        return ("Items", index)

    def __setitem__(self, index, value):
        print("Items set", index, value)


def arithmetic():
    edge = 2 ** 30 - 1  # the largest int of one digit
    print(edge + 1, edge * edge, -edge - edge, (-edge) * 4)
    print(edge + 1 == 2 ** 30, type(edge * edge))
    for a, b in [(7, 2), (-7, 2), (7, -2), (-7, -2), (0, 5), (6, 3)]:
        print(a // b, a % b, a / b, divmod(a, b))
    print(7.5 // 2.0, -7.5 % 2.0, 1.0 / 3.0, 0.1 + 0.2, 3.0 - 5.5, 2.0 * -0.0)
    print(True + True, True * 3, 1 + 2.5, 2.5 - 1, 3 // 2.0)
    big = 10 ** 30
    print(big + 1, big - big, big * 2, big // 7, big % 7, -big < 1)
    acc = 0
    for i in range(100):
        acc += i * i
        acc -= 1
        acc *= 1
    print(acc)


def errors():
    for text, action in [
            ("int // 0", lambda: 5 // 0), ("int % 0", lambda: 5 % 0),
            ("float / 0.0", lambda: 1.0 / 0.0), ("int / 0", lambda: 1 / 0),
            ("float // 0.0", lambda: 1.0 // 0.0), ("str + int", lambda: "a" + 1),
            ("int < str", lambda: 1 < "a"), ("list[9]", lambda: [1, 2][9]),
            ("tuple[-9]", lambda: (1, 2)[-9]), ("list[str]", lambda index="a": [1][index]),
    ]:
        try:
            action()
        except Exception as e:
            print(text, type(e).__name__, e)


def comparisons():
    nan = float("nan")
    print(nan < 1.0, nan == nan, nan != nan, 1.0 <= 1.0, 2 > 1, -1 >= -1, 3 != 3)
    print(1 < 2 < 3, 3 > 2 > 2, 1 == 1.0, 2 ** 40 > 2 ** 30, -(2 ** 40) < 5)
    print(Loud(1) + 2, 2 + Loud(1), Loud(1) < 0, Loud(9) // 2, Half(2.0) * 3.0)
    truths = [value for value in (0, 1, -1, 0.0, 2.5, None, True, False, "", "x", [], [0])
              if value]
    print(truths)
    count = 0
    while count < 10:
        count += 1
    print(count)


def sequences():
    values = [1, 2, 3]
    pair = ("a", "b")
    print(values[0], values[-1], pair[1], pair[-2], values[True])
    values[-1] = 30
    values[0] += 10
    print(values)
    extended = [1]
    alias = extended
    alias += [2]  # in place: the same list
    print(extended, alias is extended)
    text = "ab"
    text += "c"
    print(text, values[1:], pair[::-1])
    items = Items([1, 2])
    print(items[0], items[-1])
    items[0] = 5
    grid = [[0] * 3 for _ in range(3)]
    for i in range(3):
        grid[i][i] = i + 1
    print(grid)


def read_len():
    return len("ab")


def read_missing():
    return missing_name


def global_sites():
    # One call site each, read again after every kind of change.
    global missing_name
    seen = []
    saved = builtins.len
    for step in range(8):
        if step == 1:
            globals()["len"] = lambda value: "global"
        elif step == 2:
            del globals()["len"]
        elif step == 3:
            builtins.len = lambda value: "builtin"
        elif step == 4:
            builtins.len = saved
        elif step == 5:
            globals()["unrelated"] = step
        elif step == 6:
            missing_name = "now set"
        elif step == 7:
            del missing_name
        try:
            seen.append((read_len(), read_missing()))
        except NameError as e:
            seen.append((read_len(), str(e)))
    print(seen)


class Spots:
    def __init__(self):
        self.calls = []

    def method(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return len(self.calls)

    @staticmethod
    def static(value):
        return ("static", value)

    @classmethod
    def klass(cls, value):
        return (cls.__name__, value)


def methods():
    spots = Spots()
    print(spots.method(1, 2, key=3), spots.static(4), spots.klass(5), Spots.klass(6))
    spots.method = lambda *args: ("instance attribute", args)
    print(spots.method(7))
    print([1, 3, 2].index(3), "a,b".split(","), (1).bit_length(), Spots.static(8))
    try:
        spots.missing(1)
    except AttributeError as e:
        print(type(e).__name__, e)
    order = []
    def owner():
        order.append("owner")
        return spots
    def argument():
        order.append("argument")
        del spots.method  # the attribute was read before the arguments
        return 9
    print(owner().method(argument()), order)
    a, b = (1, 2)
    c, d = [3, 4]
    (e, f), g = [(5, 6), 7]
    print(a, b, c, d, e, f, g)
    for bad in [(1, 2, 3), [1], "xyz", 5]:
        try:
            a, b = bad
        except (ValueError, TypeError) as e:
            print(type(e).__name__, e)


def main():
    arithmetic()
    errors()
    comparisons()
    sequences()
    global_sites()
    methods()
    return "done"
