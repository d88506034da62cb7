"""try/except*: splitting groups, naked exceptions, raising inside the
clauses, and how the interpreter merges what goes on."""
import sys
import traceback


def frames(tb):
    return [(entry.name, entry.lineno) for entry in traceback.extract_tb(tb)]


def describe(exc, depth=0):
    line = "  " * depth + repr(exc)
    if exc.__context__ is not None and depth == 0:
        line += f" (context {exc.__context__!r})"
    print(line)
    for inner in getattr(exc, "exceptions", ()):
        describe(inner, depth + 1)


def report(fn, *args):
    try:
        print(fn.__name__, args, "->", fn(*args))
    except BaseException as e:
        print(fn.__name__, "raised", type(e).__name__, frames(e.__traceback__))
        describe(e)


def report_group(fn):
    # A group that except* makes anew, or a naked exception's wrapper raised
    # again, gets no entry for the function it leaves; its parts keep theirs.
    try:
        fn()
    except ExceptionGroup as e:
        print(fn.__name__, "raised", frames(e.__traceback__))
        describe(e)
        for inner in e.exceptions:
            print(" ", repr(inner), frames(inner.__traceback__))


def group():
    return ExceptionGroup("many", [ValueError(1), TypeError(2), ValueError(3),
                                   ExceptionGroup("inner", [KeyError(4), OSError(5)])])


def split_several():
    seen = []
    try:
        raise group()
    except* ValueError as values:
        seen.append(("values", repr(values), sys.exc_info()[1] is values))
    except* (KeyError, TypeError) as others:
        seen.append(("others", repr(others)))
    except* OSError:
        seen.append(("os", repr(sys.exc_info()[1])))
    else:
        seen.append("else")
    finally:
        seen.append("finally")
    return seen


def rest_goes_on():
    try:
        raise group()
    except* ValueError:
        print("values handled")


def naked(exc):
    try:
        raise exc
    except* ValueError as e:
        print("wrapped", repr(e), e.__traceback__ is None)
        return_value = "caught"
    except* KeyError:
        print("key error")
        return_value = "key"
    return return_value


def raise_in_clause():
    try:
        raise group()
    except* ValueError:
        raise RuntimeError("from the clause")
    except* TypeError as e:
        raise e.exceptions[0] from None


def reraise_in_clause():
    try:
        raise group()
    except* ValueError:
        raise
    except* TypeError:
        pass


def reraise_naked():
    try:
        raise ValueError("alone")
    except* ValueError:
        raise


def group_through_finally():
    try:
        try:
            raise group()
        except* ValueError:
            raise IndexError("new")
    finally:
        print("finally after except*")


def group_caught_in_function():
    try:
        try:
            raise group()
        except* ValueError:
            raise KeyError("new")
    except ExceptionGroup as e:
        print("caught here", frames(e.__traceback__))
        raise


def nothing_raised():
    try:
        value = 1
    except* ValueError:
        value = 2
    else:
        value += 10
    return value


def bad_types(kind):
    try:
        raise ValueError(kind)
    except* kind:
        pass


def name_cleared():
    try:
        raise ValueError(1)
    except* ValueError as e:
        pass
    try:
        return e
    except UnboundLocalError as error:
        return str(error)


def nested():
    try:
        try:
            raise group()
        except* KeyError:
            print("inner key")
            raise IndexError("inner new")
    except* IndexError as e:
        print("outer index", repr(e))
    except* Exception as e:
        print("outer rest", repr(e))
    return "nested done"


def in_loop():
    found = []
    for i in range(3):
        try:
            if i % 2:
                raise ExceptionGroup("loop", [ValueError(i)])
            found.append(i)
        except* ValueError as e:
            for inner in e.exceptions:
                if inner.args[0] == 1:
                    found.append("one")
                    break
    return found


class Handled(Exception):
    pass


def main():
    report(split_several)
    report(rest_goes_on)
    report(naked, ValueError("v"))
    report(naked, KeyError("k"))
    report(naked, OSError("o"))
    report_group(raise_in_clause)
    report(reraise_in_clause)
    report_group(reraise_naked)
    report_group(group_through_finally)
    report_group(group_caught_in_function)
    report(nothing_raised)
    for kind in [ExceptionGroup, (ValueError, BaseExceptionGroup), int, (ValueError, 1)]:
        report(bad_types, kind)
    report(name_cleared)
    report(nested)
    report(in_loop)
    try:
        raise ExceptionGroup("end", [Handled("h"), ValueError("v")])
    except* Handled:
        print("handled")
