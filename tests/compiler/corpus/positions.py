"""Lines and columns of compiled operations: the traceback entries of
errors raised by each kind of operation (lines, end lines, columns), and the
line a frame reports while it calls out of an expression that spans lines."""

import os
import sys
import traceback


def entries(exc):
    """(function, line, end line, column, end column) of this file's entries."""
    here = os.path.basename(__file__)
    return [(f.name, f.lineno, f.end_lineno, f.colno, f.end_colno)
            for f in traceback.extract_tb(exc.__traceback__)
            if os.path.basename(f.filename) == here]


class Slotted:
    __slots__ = ("a",)

    def method(self):
        return self.missing


class Failing:
    def __enter__(self):
        raise RuntimeError("enter")

    def __exit__(self, *exc):
        return False


def failing_decorator(function):
    raise ValueError("decorator")


def call_none():
    value = None
    return value(1)


def missing_attribute():
    value = Slotted()
    return value.missing


def method_on_a_later_line():
    value = Slotted()
    return (value
            .missing_method(
                1))


def chained_attribute_on_a_later_line():
    value = Slotted()
    return value.method(
    ).real


def missing_key():
    table = {"a": 1}
    return table["b"]


def binary_over_lines():
    a, b = 1, 0
    return (a
            /
            b)


def mixed_types():
    return 1 + "a"


def unpacking():
    a, b = [1, 2, 3]
    return a, b


def name_error():
    return undefined_name_here


def unbound_local():
    if False:
        value = 1
    return value


def decorator_raises():
    @staticmethod
    @failing_decorator
    def inner():
        pass
    return inner


def class_decorator_raises():
    @failing_decorator
    class Inner:
        pass
    return Inner


def argument_fails():
    return max(1,
               len(5))


def comparison():
    return 1 < "a"


def store_attribute():
    value = Slotted()
    value.other = 1


def raise_statement():
    raise ValueError("raised")


def in_comprehension():
    return [1 // x for x in (1, 0)]


def in_generator():
    return list(1 // x for x in (1, 0))


def reraised():
    try:
        {}["k"]
    except KeyError:
        raise


def raised_from_handler():
    try:
        {}["k"]
    except KeyError:
        return None + 1


def assertion():
    value = 0
    assert value, "value"


def failed_import():
    import no_such_module_here  # noqa: F401


def with_enter():
    with Failing():
        pass


def formatting():
    return f"{1:q}"


def augmented():
    total = 1
    total += "a"
    return total


def subscript_store():
    value = (1, 2)
    value[0] = 3


def callee_fails():
    return unpacking(
    ) + (
        1,)


CASES = [call_none, missing_attribute, method_on_a_later_line,
         chained_attribute_on_a_later_line, missing_key, binary_over_lines, mixed_types,
         unpacking, name_error, unbound_local, decorator_raises, class_decorator_raises,
         argument_fails, comparison, store_attribute, raise_statement, in_comprehension,
         in_generator, reraised, raised_from_handler, assertion, failed_import, with_enter,
         formatting, augmented, subscript_store, callee_fails]


class Recorder:
    def line(self, *args):
        return sys._getframe(1).f_lineno

    @property
    def attribute(self):
        return sys._getframe(1).f_lineno

    @attribute.setter
    def attribute(self, value):
        value.append(sys._getframe(1).f_lineno)


class Steps:
    """An iterator of no items that notes the line of each step."""

    def __init__(self):
        self.lines = []

    def __iter__(self):
        return self

    def __next__(self):
        self.lines.append(sys._getframe(1).f_lineno)
        raise StopIteration


def lines_during_calls():
    """The caller's line as a callee sees it."""
    recorder = Recorder()
    seen = []
    seen.append(recorder
                .line())
    seen.append(recorder.line(
        1,
        2))
    seen.append(recorder.line(1,
                              recorder
                              .line()))
    seen.append(recorder
                .attribute)
    seen.append(Recorder.line(
        recorder))
    seen.append([recorder
                 .line() for _ in range(1)])
    seen.append(recorder.line(*[
        1]))
    (recorder
     ).attribute = seen
    steps = Steps()
    for _ in (
            steps):
        pass
    seen.append([_ for _ in
                 steps])
    seen.append(list(_ for _ in (
        steps)))
    seen.append(steps.lines)
    return seen


def main():
    for case in CASES:
        try:
            case()
        except Exception as e:
            print(case.__name__, type(e).__name__, entries(e))
        else:
            print(case.__name__, "no error")
    print(lines_during_calls())
