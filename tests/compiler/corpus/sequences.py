"""Slices, unpacking and its errors, displays, f-strings and parameters."""
import traceback


def frames(tb):
    found = []
    for entry in traceback.extract_tb(tb):
        found.append((entry.name, entry.lineno))
    return found


def report(fn, *args, **kwargs):
    try:
        print(fn.__name__, "->", fn(*args, **kwargs))
    except Exception as e:
        print(fn.__name__, "raised", type(e).__name__, e,
              frames(e.__traceback__))


def slices():
    s = list(range(10))
    a = s[2:8:2], s[::-1], s[-3:], s[:0], "text"[1:-1]
    s[1:3] = ["x"]
    del s[::3]
    s[::2] = [0] * len(s[::2])
    return a, s


def extended_slice_mismatch():
    s = [1, 2, 3, 4]
    s[::2] = [1, 2, 3]


def too_many():
    a, b = [1, 2, 3]


def too_few():
    a, b, c = (1, 2)


def starred_too_few():
    a, *b, c = [1]


def not_iterable():
    a, b = 5


def starred():
    first, *middle, last = "abcde"
    *init, tail = [1]
    [x, [y, *z]] = (1, (2, 3, 4))
    return first, middle, last, init, tail, x, y, z


def displays():
    t = (1, *[2, 3], *"ab")
    l = [*range(3), 3]
    s = {*"aab", 1}
    d = {"a": 1, **{"b": 2}, "a": 3}
    return t, l, sorted(map(str, s)), d


def bad_display():
    return [*5]


def bad_mapping():
    return {**[1]}


def fstrings(value=3.14159, name="x"):
    width = 8
    return (f"{value:.2f}|{name!r}|{name!s:>{width}}|{value!a}|{'{'}{{}}|"
            f"{value:{width}.{2}}|{3 + 4}")


def params(a, b=2, /, c=3, *args, d, e=5, **kwargs):
    return a, b, c, args, d, e, kwargs


def star_call_errors():
    return params(*1)


def star_star_errors():
    return params(1, d=1, **{"d": 2})


def main():
    for fn in (slices, extended_slice_mismatch, too_many, too_few, starred_too_few,
               not_iterable, starred, displays, bad_display, bad_mapping, fstrings,
               star_call_errors, star_star_errors):
        report(fn)
    report(params, 1, d=4)
    report(params, 1, 2, 3, 4, 5, d=6, f=7)
    report(params)
    report(params, 1, b=2, d=3)
    report(params, 1, 2, 3, d=1, c=2)
    print(params.__defaults__, params.__kwdefaults__, params.__code__.co_varnames,
          params.__code__.co_argcount, params.__code__.co_posonlyargcount,
          params.__code__.co_kwonlyargcount, params.__name__, params.__qualname__)
    print(divmod(7, 2), 7 // 2, -7 % 3, 2 ** -1, 5 @ 1 if False else ~5, 1 << 3, -(-3),
          +True, 6 & 3 | 8 ^ 1, not 0, "a" in "abc", 1 not in [1], None is None, 1 is not 1.0)
    return fstrings()
