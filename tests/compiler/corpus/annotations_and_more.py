"""Annotations of modules, classes and functions; private names; assert
messages; global in nested functions; del of each target kind; starred
assignment."""
import traceback

count: int = 0
label: "a string annotation"
(parenthesized): int = 5
if True:
    nested_annotation: list = []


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


def annotated(a: int, /, b: "text" = "b", *rest: float, c: list = None, **extra: dict) -> str:
    local: int = 1
    other: str
    return a, b, rest, c, extra, local


class Record:
    """Annotated fields."""
    name: str
    size: int = 3
    __secret: int = 7
    plain = "no annotation"

    def __init__(self, name):
        self.name = name
        self.__hidden = name.upper()

    def reveal(self):
        return self.__hidden, self.__secret, Record.__secret

    def __private(self):
        return "private method"

    def call_private(self, __argument=1):
        return self.__private(), __argument

    class __Inner:
        pass


def annotations():
    return (sorted(__annotations__), annotated.__annotations__, Record.__annotations__,
            annotated(1, c=[2], d=4), count, parenthesized, "label" in globals())


def private_names():
    r = Record("r")
    return (r.reveal(), r.call_private(), sorted([k for k in vars(Record) if "__" in k[1:] and
                                              not k.startswith("__")]),
            r._Record__hidden, Record.call_private.__code__.co_varnames)


def asserts(value):
    assert value, "message for " + repr(value)
    assert value > 1
    return value


def assert_no_message():
    assert False


def global_in_nested():
    def outer():
        def inner():
            global count
            count += 10
            return count
        return inner()
    return outer(), count


class Box:
    def __init__(self):
        self.attr = 1
        self.items = [0, 1, 2, 3, 4, 5]
        self.mapping = {"a": 1, "b": 2}


def deletions():
    box = Box()
    first, second, third = 1, 2, 3
    del box.attr, box.items[1:3], box.mapping["a"]
    del (first, second), [third]
    out = [hasattr(box, "attr"), box.items, box.mapping]
    for name, action in (("attr", lambda: box.attr), ("key", lambda: box.mapping["a"])):
        try:
            action()
        except (AttributeError, KeyError) as e:
            out.append((name, type(e).__name__))
    try:
        del box.missing
    except AttributeError as e:
        out.append(str(e))
    return out


def starred():
    a, *b = range(4)
    *c, d = "xyz"
    e, *f, g = [1, 2]
    [h, *i], j = ([7, 8, 9], 10)
    results = [a, b, c, d, e, f, g, h, i, j]
    for bad in ([1], [1, 2, 3, 4, 5]):
        try:
            k, l, *m, n = bad[:1]
        except ValueError as error:
            results.append(str(error))
    try:
        o, *p = 5
    except TypeError as error:
        results.append(str(error))
    return results


def main():
    report(annotations)
    report(private_names)
    report(asserts, 5)
    report(asserts, 0)
    report(asserts, 1)
    report(assert_no_message)
    report(global_in_nested)
    report(deletions)
    report(starred)
    return count
