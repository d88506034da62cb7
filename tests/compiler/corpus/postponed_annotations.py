"""Postponed annotations: every annotation is kept as the interpreter's text
of it, none is evaluated, and the code objects carry the future's flag."""
from __future__ import annotations

import typing

count: int = 0
names: list[str]
undefined_here: Missing[int] = "never evaluated"
spaced: dict[  str,   # a comment inside
                 "quoted 'inner'"] = {}
(parenthesized): tuple[int, ...] = (1,)
target = type("Target", (), {})()
target.attribute: Missing = 5
values = {}
values["key"]: Missing = 6


def quotes(a: 'single', b: "double", c: '''triple "mixed" 'quotes\'''') -> "it's":
    pass


def expressions(
    a: 1 + 2 * 3 ** -4,
    b: (-1) ** 2,
    c: not x and (y or z),
    d: a if b else c,
    e: lambda q, *r, s=1, **t: q,
    f: [1, 2.5, 3j, 1e309, -1e309, ...],
    g: {1: "a", **rest},
    h: {1, 2},
    i: (),
    j: (1,),
    k: x[1:2, ::3, ...],
    l: f"{value!r:>{width}} and {other=}",
    m: a < b <= c is not d not in e,
    n: (x for x in y if x),
    o: [*a, *b],
    p: x.y.z(1, *args, key=2, **kwargs),
    q: b"bytes" + rb"raw\n",
    r: 0xFF | 0o17 & ~0b1 ^ 1_000,
    s: (1).real,
    *args: *Ts,
    **kwargs: dict[str, int | None],
) -> typing.Callable[..., None]:
    pass


class Fields:
    plain: int
    generic: list[Fields] = []
    __private: Secret
    nested: Fields.Inner

    def method(self, other: Fields, /, *, flag: bool = False) -> Fields:
        local: NotEvaluatedEither = 1
        return local


def generic[T: int](x: T, *ys: T) -> list[T]:
    return [x, *ys]


def main():
    print(__annotations__)
    print(quotes.__annotations__)
    for name, text in expressions.__annotations__.items():
        print(name, repr(text))
    print(Fields.__annotations__)
    print(Fields.method.__annotations__, Fields().method(Fields()))
    print(generic.__annotations__, generic(1, 2), generic.__type_params__)
    try:
        print(typing.get_type_hints(generic))
    except NameError as e:
        print("NameError", e)
    flag = 0x1000000
    print([bool(code.co_flags & flag) for code in
           (main.__code__, quotes.__code__, Fields.method.__code__, generic.__code__)])
    print(target.__dict__, values)
    return count
