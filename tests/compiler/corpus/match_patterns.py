"""match statements: every pattern kind, bindings, guards, the order in
which the interpreter evaluates and binds, and its errors."""
import collections
import traceback
from dataclasses import dataclass


def frames(tb):
    return [(entry.name, entry.lineno) for entry in traceback.extract_tb(tb)]


def show(value):
    text = repr(value)
    return type(value).__name__ if " at 0x" in text else text


def report(fn, *args):
    try:
        print(fn.__name__, [show(a) for a in args], "->", fn(*args))
    except Exception as e:
        print(fn.__name__, "raised", type(e).__name__, e, frames(e.__traceback__))


class Color:
    RED = "red"
    GREEN = "green"

    class Nested:
        BLUE = 3


@dataclass
class Point:
    x: int
    y: int


class Box:
    __match_args__ = ("content", "label")

    def __init__(self, content, label=None):
        self.content = content
        self.label = label


class BadArgs:
    __match_args__ = ["a"]


class NotStrArgs:
    __match_args__ = (1,)
    a = 1


class Loud:
    """Says when it is compared, so that the order shows."""

    def __init__(self, name, value):
        self.name = name
        self.value = value

    def __eq__(self, other):
        print("compare", self.name, other)
        return self.value == other

    __hash__ = None


class LoudMapping(collections.abc.Mapping):
    def __init__(self, data):
        self.data = data

    def __getitem__(self, key):
        print("getitem", key)
        return self.data[key]

    def __iter__(self):
        return iter(self.data)

    def __len__(self):
        print("len")
        return len(self.data)

    def get(self, key, default=None):
        print("get", key)
        return self.data.get(key, default)


class LoudSequence(collections.abc.Sequence):
    def __init__(self, items):
        self.items = items

    def __getitem__(self, index):
        print("getitem", index)
        return self.items[index]

    def __len__(self):
        print("len")
        return len(self.items)


def literals(value):
    match value:
        case None:
            return "none"
        case True:
            return "true"
        case False:
            return "false"
        case 0:
            return "zero"
        case -1:
            return "minus one"
        case 1.5 | 2j | -1 + 2j:
            return "number"
        case "text" | b"bytes":
            return "string"
        case _:
            return "other"


def values(value):
    match value:
        case Color.RED:
            return "red"
        case Color.Nested.BLUE:
            return "blue"
        case Color.GREEN as green:
            return "green " + green
    return "none of them"


def sequences(value):
    match value:
        case []:
            return "empty"
        case [x]:
            return f"one {x}"
        case [1, *rest, 9]:
            return f"1..9 with {rest}"
        case (a, b) if a == b:
            return f"pair of {a}"
        case [a, [b, *inner], *_]:
            return f"nested {a} {b} {inner}"
        case [first, *_, last]:
            return f"first {first} last {last}"
        case [*_]:
            return "some sequence"
        case _:
            return "not a sequence"


def mappings(value):
    match value:
        case {"kind": "point", "x": x, "y": y}:
            return f"point {x},{y}"
        case {"kind": "named", **rest}:
            return f"named with {sorted(rest.items())}"
        case {Color.RED: colored}:
            return f"red is {colored}"
        case {}:
            return "some mapping"
        case _:
            return "not a mapping"


def classes(value):
    match value:
        case Point(x=0, y=0):
            return "origin"
        case Point(0, y):
            return f"on the y axis at {y}"
        case Point(x, y) if x == y:
            return f"diagonal {x}"
        case Box(Point() as p, label=str() as label):
            return f"boxed point {p} labelled {label}"
        case Box(int(n) | float(n)):
            return f"boxed number {n}"
        case Box(content=[*items]):
            return f"boxed items {items}"
        case str(s) | bytes(s):
            return f"string {s!r}"
        case int(n) if n > 100:
            return "big"
        case bool(b):
            return f"bool {b}"
        case int(n) | float(n):
            return f"number {n}"
        case dict(d):
            return f"dict {d}"
        case tuple((a, b)):
            return f"tuple pair {a} {b}"
        case object(__class__=cls):
            return f"something of {cls.__name__}"


def or_bindings(value):
    match value:
        case [x, 1] | [1, x] | (x, "x"):
            return f"x={x}"
        case {"a": y} | {"b": y} | Point(x=y):
            return f"y={y}"
    return "no"


def guard_binding():
    # A failed guard leaves its pattern's names bound; a failed pattern binds nothing.
    found = []
    for value in [(1, 2), (3, 3), [4]]:
        match value:
            case (a, b) if a == b:
                found.append(("equal", a, b))
            case (a, b):
                found.append(("pair", a, b))
            case [c]:
                found.append(("single", c, a, b))
    match 5:
        case [late]:
            pass
        case _:
            pass
    try:
        late
    except NameError as e:
        found.append(str(e))
    return found


def strings_are_not_sequences(value):
    match value:
        case [*items]:
            return f"sequence {items}"
        case str() | bytes() | bytearray():
            return "string-like"
    return "other"


class Probe:
    a = Loud("a", 1)
    b = Loud("b", 5)
    c = Loud("c", 2)


def order_of_checks():
    match Loud("subject", 2):
        case 1:
            print("one")
        case 2:
            print("two")
    match [1, 2, 3]:
        case [Probe.a, Probe.b, _]:
            print("no")
        case [_, Probe.c, *_]:
            print("second is two")
    match LoudMapping({"a": 1, "b": 2}):
        case {"a": 1, "c": _}:
            print("no")
        case {"b": 2, **rest}:
            print("rest", rest)
    match LoudSequence([1, 2, 3, 4]):
        case [a, *_, b]:
            print("ends", a, b)
    match LoudSequence([1, 2]):
        case [a, *rest]:
            print("unpacked", a, rest)
    return "done"


def class_errors(kind):
    value = Point(1, 2)
    if kind == "not a class":
        match value:
            case len():
                pass
    elif kind == "too many":
        match value:
            case Point(1, 2, 3):
                pass
    elif kind == "self too many":
        match 5:
            case int(a, b):
                pass
    elif kind == "not a tuple":
        match BadArgs():
            case BadArgs(x):
                pass
    elif kind == "not strings":
        match NotStrArgs():
            case NotStrArgs(x):
                pass
    elif kind == "repeated":
        match value:
            case Point(1, x=1):
                pass
    elif kind == "duplicate key":
        match {"a": 1, "red": 2}:
            case {Color.RED: 1, Color.RED: 2}:
                pass
    return "no error"


def defaultdict_get():
    seen = collections.defaultdict(list)
    match seen:
        case {"missing": _}:
            return "matched"
    return sorted(seen)


def flow(items):
    # break, continue and return out of case bodies, inside try/finally, and
    # a capture that a closure reads.
    seen = []
    for item in items:
        try:
            match item:
                case "stop":
                    break
                case "skip":
                    continue
                case ("return", value):
                    return seen, value, lambda: value
                case (x, y) | [y, x, _]:
                    seen.append((x, y))
                case {"nested": inner}:
                    match inner:
                        case [*_, last] if last > 2:
                            seen.append(("last", last))
                        case _:
                            seen.append("nested other")
        finally:
            seen.append("f")
    return seen


def guard_error(value):
    match value:
        case [x] if 1 / x:
            return "ok"
        case _:
            return "other"


def subject_error():
    match undefined_subject:
        case _:
            pass


def total_captures():
    global captured_global
    match {"g": 5, "h": 6}:
        case {"g": captured_global, "h": local_value}:
            pass
    return captured_global + local_value


def caught_in_place():
    # A pattern that fails with an error inside try: the next round starts clean.
    out = []
    for value in [Point(1, 2), BadArgs(), [(1, 5), 6], [(7, 2), 8], [(3, 3), 9], 5]:
        try:
            match value:
                case BadArgs(x):
                    out.append("bad")
                case Point(x, y):
                    out.append((x, y))
                case [(1, a) | (a, 2), b] as whole:
                    out.append(("alternatives", a, b, len(whole)))
                case _:
                    out.append("other")
        except TypeError as e:
            out.append(str(e))
    return out


class InClass:
    match (1, 2):
        case (first, second):
            total = first + second


captured_at_module = None
match [10, 20]:
    case [captured_at_module, 20]:
        pass


def main():
    for value in [None, True, False, 0, 0.0, -1, 1.5, 2j, -1 + 2j, "text", b"bytes", 7]:
        report(literals, value)
    for value in ["red", "green", 3, 3.0, "blue"]:
        report(values, value)
    for value in [[], [5], (1, 2, 9), [1, 9], (4, 4), [1, [2, 3, 4], 5], (1, 2, 3), range(3),
                  "ab", 5, iter([1])]:
        report(sequences, value)
    for value in [{"kind": "point", "x": 1, "y": 2}, {"kind": "named", "n": 3, "m": 4},
                  {"red": "rose"}, {}, collections.OrderedDict(a=1), [1]]:
        report(mappings, value)
    for value in [Point(0, 0), Point(0, 5), Point(3, 3), Point(1, 2),
                  Box(Point(1, 1), "here"), Box(Point(1, 1), 5), Box(2), Box(2.5),
                  Box([1, 2]), "s", b"b", 500, True, 7, 2.5, {"d": 1}, (1, 2), (1, 2, 3),
                  object()]:
        report(classes, value)
    for value in [[2, 1], [1, 3], ("x", "x"), {"a": 1}, {"b": 2}, Point(7, 8), [5, 5]]:
        report(or_bindings, value)
    report(guard_binding)
    for value in ["abc", b"abc", bytearray(b"abc"), [1], (), memoryview(b"ab")]:
        report(strings_are_not_sequences, value)
    report(order_of_checks)
    for kind in ["not a class", "too many", "self too many", "not a tuple", "not strings",
                 "repeated", "duplicate key", "none"]:
        report(class_errors, kind)
    report(defaultdict_get)
    report(caught_in_place)
    result = flow([(1, 2), [3, 4, 5], {"nested": [1, 3]}, {"nested": [1]}, "skip",
                   ("return", 9), "never"])
    print(result[:2], result[2]())
    print(flow([(1, 2), "stop", (3, 4)]))
    for value in [[1], [0], 5]:
        report(guard_error, value)
    report(subject_error)
    report(total_captures)
    Color.RED = "crimson"
    report(values, "red")
    report(values, "crimson")
    print(InClass.first, InClass.second, InClass.total, captured_at_module)
    match Point(1, 2):
        case Point(x, 3):
            pass
        case Point(len, y):
            pass
    # An error from a pattern, out of main: its traceback lines.
    match Point(1, 2):
        case Point(1, 2, 3):
            pass
