"""Exception context and cause: implicit chaining in handlers and finally
blocks, explicit causes, from None, and sys.exc_info() as handlers nest,
end, and call other functions."""
import sys
import traceback


def chain(e):
    links = []
    while e is not None:
        links.append((type(e).__name__, str(e), e.__suppress_context__,
                      type(e.__cause__).__name__ if e.__cause__ is not None else None))
        e = e.__cause__ or (None if e.__suppress_context__ else e.__context__)
    return links


def report(fn, *args):
    try:
        print(fn.__name__, "->", fn(*args))
    except Exception as e:
        print(fn.__name__, "raised", chain(e))
        print("".join(traceback.format_exception_only(e)), end="")


def current():
    kind = sys.exc_info()[0]
    return kind.__name__ if kind is not None else None


def in_handler():
    try:
        raise KeyError("first")
    except KeyError:
        raise ValueError("second")


def in_finally():
    try:
        raise KeyError("body")
    finally:
        raise ValueError("from finally")


def finally_without_error():
    try:
        pass
    finally:
        raise ValueError("clean finally")


def explicit_cause():
    try:
        {}["missing"]
    except KeyError as e:
        raise RuntimeError("wrapped") from e


def from_none():
    try:
        [][1]
    except IndexError:
        raise LookupError("hidden") from None


def cause_then_context():
    try:
        try:
            raise OSError("deep")
        except OSError as e:
            raise TypeError("middle") from e
    except TypeError:
        raise ValueError("top")


def reraise_keeps_context():
    try:
        raise KeyError("a")
    except KeyError:
        try:
            raise ValueError("b")
        except ValueError:
            pass
        raise


def handler_calls_raiser():
    def raiser():
        raise ValueError("inner")
    try:
        raise KeyError("outer")
    except KeyError:
        try:
            raiser()
        except ValueError as e:
            return chain(e), current()


def context_cycle_is_cut():
    try:
        try:
            raise KeyError("x")
        except KeyError as first:
            saved = first
            raise ValueError("y")
    except ValueError as second:
        try:
            raise saved
        except KeyError as again:
            return again is saved, type(again.__context__).__name__, \
                type(second.__context__).__name__, again.__context__.__context__


def same_exception_no_self_context():
    error = ValueError("same")
    try:
        raise error
    except ValueError:
        try:
            raise error
        except ValueError as e:
            return e.__context__


def exc_info_nesting():
    seen = [current()]
    try:
        raise KeyError("k")
    except KeyError:
        seen.append(current())
        try:
            raise ValueError("v")
        except ValueError:
            seen.append(current())
        seen.append(current())
        seen.append(helper_sees())
    seen.append(current())
    try:
        raise TypeError("t")
    except TypeError:
        pass
    finally:
        seen.append(current())
    try:
        try:
            raise IndexError("i")
        finally:
            seen.append(current())
    except IndexError:
        seen.append(current())
    return seen


def helper_sees():
    return current()


def handler_returns():
    try:
        raise KeyError("r")
    except KeyError:
        return current()


def after_return_in_handler():
    inside = handler_returns()
    return inside, current()


def name_is_cleared():
    try:
        raise KeyError("gone")
    except KeyError as e:
        pass
    try:
        return e
    except UnboundLocalError as error:
        return str(error)


def assert_in_handler():
    try:
        1 / 0
    except ZeroDivisionError:
        assert False, "asserted"


def suppress_flag():
    try:
        try:
            raise KeyError(1)
        except KeyError:
            raise ValueError(2) from None
    except ValueError as e:
        before = e.__suppress_context__, type(e.__context__).__name__
        e.__suppress_context__ = False
        return before, chain(e)


def frames(tb):
    return [(entry.name, entry.lineno) for entry in traceback.extract_tb(tb)]


# A bare `raise` outside the handler's own function raises the handled
# exception again, with no entry for the function it runs in.
def raise_again():
    raise


def raise_again_through_finally():
    try:
        raise
    finally:
        print("finally of the re-raise")


def raise_again_generator():
    yield "first"
    raise


def raise_again_from_generator():
    steps = raise_again_generator()
    next(steps)
    next(steps)


def handler_calls(helper):
    try:
        raise KeyError("handled")
    except KeyError:
        helper()


def traceback_dropped():
    try:
        raise KeyError("dropped")
    except KeyError as e:
        e.with_traceback(None)
        raise


def report_frames(fn, *args):
    try:
        fn(*args)
    except Exception as e:
        names = [arg.__name__ for arg in args]
        print(fn.__name__, names, "raised", repr(e), frames(e.__traceback__))


def main():
    for fn in (in_handler, in_finally, finally_without_error, explicit_cause, from_none,
               cause_then_context, reraise_keeps_context, handler_calls_raiser,
               context_cycle_is_cut, same_exception_no_self_context, exc_info_nesting,
               after_return_in_handler, name_is_cleared, assert_in_handler, suppress_flag):
        report(fn)
    for helper in (raise_again, raise_again_through_finally, raise_again_from_generator):
        report_frames(handler_calls, helper)
    report_frames(traceback_dropped)
    try:
        raise KeyError("at main")
    except KeyError:
        print("in main", current())
    print("after main's handler", current())
    cause_then_context()
